// The link in what the user pasted, by the program's own rule (the program
// applies it again to whatever arrives): the first http(s) link of share
// text, its scheme in any letter case, without the sentence's punctuation
// around it; else the first bare host with a dot and a path, with
// "https://" in front. null when the text holds neither.
const SPACE = /[\s\u00a0\u200b\u200e\u200f\u202a-\u202e\u2066-\u2069\u061c\u3000\u202f]+/;
const TRAILING = /[.,!?;:"'\u060c\u061b\u061f\u00bb\u201d]+$/;

function trimSentence(word) {
  for (;;) {
    let cut = word.replace(TRAILING, "");
    for (const [open, close] of [["(", ")"], ["[", "]"]]) {
      const count = (c) => cut.split(c).length - 1;
      if (cut.endsWith(close) && count(open) < count(close)) cut = cut.slice(0, -1);
    }
    if (cut === word || !cut) return cut || word;
    word = cut;
  }
}

const BARE = /^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}(?::\d{1,5})?\/.*/;

export function linkFromPaste(pasted) {
  const words = String(pasted || "").split(SPACE).filter(Boolean);
  for (const word of words) {
    const at = word.search(/https?:\/\//i);
    if (at < 0) continue;
    const secure = /^https/i.test(word.slice(at));
    const rest = trimSentence(word.slice(at + (secure ? 8 : 7)));
    if (!rest || rest.startsWith("/")) continue;
    return (secure ? "https://" : "http://") + rest;
  }
  for (const word of words) {
    const bare = trimSentence(word);
    if (BARE.test(bare) && !bare.includes("..")) return "https://" + bare;
  }
  return null;
}
