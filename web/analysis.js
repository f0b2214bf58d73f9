// One link's analysis and the choices it offers: title, the quality cards,
// compression, the folder. One analysis at a time: Enter, the button, paste
// and a dropped link all come to `analyse`, and a repeat while one runs does
// nothing. Escape abandons it.
import { api, lost, programGone, query } from "./api.js";
import { byId, isolated, make, show } from "./dom.js";
import { formatDuration, formatSize } from "./format.js";
import { linkFromPaste } from "./link.js";
import { setList } from "./list.js";
import { setSubtitles, showSubtitlesFor } from "./subtitles.js";
import { text } from "./texts.js";

let analysed = null;   // the reply of the shown analysis, with its link as `url`
let choice = null;     // the chosen option of it
let asking = null;     // the running analysis' AbortController
let folder = "";

export const shownAnalysis = () => analysed;
export const chosenOption = () => choice;
export const analysing = () => !!asking;
export const chosenFolder = () => folder;

// A link inside a sentence (the refusal names the form it wants) keeps its
// own left-to-right order.
export function sentenceWithLinks(sentence) {
  return String(sentence).split(/(https?:\/\/\S*)/).filter(Boolean).map((part) => {
    if (!/^https?:\/\//.test(part)) return part;
    const link = isolated(part);
    link.dir = "ltr";
    return link;
  });
}

// The engine's own words, in a closed line the user may open.
export function detailsLine(details) {
  const line = make("details", "more"), words = make("div", "", details);
  words.dir = "ltr";
  line.append(make("summary", "", text.details), words);
  return line;
}

export function showError(sentence, details) {
  const box = byId("err");
  box.replaceChildren(...(sentence ? sentenceWithLinks(sentence) : []));
  if (sentence && details) box.append(detailsLine(details));
  show(box, !!sentence);
}

export function clearChoices() {
  analysed = null;
  choice = null;
  show(byId("res"), 0);
  setList(null);
  setSubtitles([]);
}

function choose(card, option) {
  choice = option;
  for (const other of byId("opts").children) {
    const on = other === card;
    other.classList.toggle("sel", on);
    other.setAttribute("aria-checked", on);
    other.tabIndex = on ? 0 : -1;
  }
  show(byId("compBox"), option.kind == "video");
  showSubtitlesFor(option.kind);
}

function optionCard(option) {
  const card = make("div", "opt" + (option.kind == "audio" ? " wide" : "")), words = make("div"), size = make("span", "sz");
  card.setAttribute("role", "radio");
  card.setAttribute("aria-checked", "false");
  card.tabIndex = -1;
  words.append(make("b", "", option.label));
  if (option.sub) {
    const detail = make("small", "", option.sub);
    detail.dir = "auto";
    words.append(detail);
  }
  const written = formatSize(option.size);
  // A list's choices have no size; one video's unknown size is said, and a
  // size from a bit rate is said to be one.
  size.textContent = !written ? (analysed && analysed.list ? "" : text.sizeUnknown)
    : option.approx ? text.sizeAbout(written) : written;
  size.classList.toggle("unknown", !written);
  card.append(words, size);
  card.onclick = () => choose(card, option);
  return card;
}

// The cards are one radio group: arrows move the choice (left is forward in
// this right-to-left page), Home and End go to the ends.
byId("opts").onkeydown = (e) => {
  const cards = [...byId("opts").children], at = cards.indexOf(document.activeElement);
  if (at < 0) return;
  const to = { ArrowLeft: at + 1, ArrowDown: at + 1, ArrowRight: at - 1, ArrowUp: at - 1, Home: 0, End: cards.length - 1 }[e.key];
  if (e.key == " ") { e.preventDefault(); cards[at].click(); return; }
  if (to === undefined) return;
  e.preventDefault();
  const card = cards[(to + cards.length) % cards.length];
  card.click();
  card.focus();
};

// A title longer than its three lines ends in an ellipsis, and «عرض الكل»
// under it opens the rest; a title that fits has no such button.
function showTitle(title) {
  const line = byId("ttl"), more = byId("ttlMore");
  line.textContent = title;
  line.classList.remove("open");
  more.textContent = text.showAll;
  more.setAttribute("aria-expanded", "false");
  measureTitle();
}
// The font's ascent overhangs a line by a pixel or two: only a hidden line
// counts. An opened title keeps its «عرض أقل».
function measureTitle() {
  const line = byId("ttl");
  if (!line.classList.contains("open")) show(byId("ttlMore"), line.scrollHeight > line.clientHeight + 8);
}
// A title that fitted may be cut once the window narrows or the text grows
// (and the other way round): measured again whenever its box changes.
new ResizeObserver(measureTitle).observe(byId("ttl"));
byId("ttlMore").onclick = () => {
  const open = byId("ttl").classList.toggle("open");
  byId("ttlMore").setAttribute("aria-expanded", open);
  byId("ttlMore").textContent = open ? text.showLess : text.showAll;
};

// The line under the title: each part isolated, so a Latin name beside an
// Arabic one keeps its place.
function showMeta(parts) {
  const line = byId("mt");
  line.replaceChildren();
  parts.filter(Boolean).forEach((part, i) => line.append(...(i ? [" • "] : []), isolated(part)));
}

function showChoices(reply) {
  showMeta([reply.uploader, reply.list ? text.listCount(reply.count || 0, (reply.items || []).length, reply.truncated)
    : reply.live ? text.live : formatDuration(reply.duration)]);
  setSubtitles(reply.subtitles);
  setList(reply.list ? reply : null);
  const thumbnail = byId("th");
  thumbnail.src = reply.thumbnail || "";
  show(thumbnail, !!reply.thumbnail);
  // A live broadcast is recorded as it comes, from now on: no qualities to
  // pick, one action.
  const live = !!reply.live && !reply.list;
  show(byId("qh"), !live);
  show(byId("opts"), !live);
  byId("dl").textContent = live ? text.recordStream : text.page.download;
  if (live) {
    byId("opts").replaceChildren();
    choose(null, { kind: "live", value: "record" });
  } else {
    const cards = reply.options.map(optionCard);
    byId("opts").replaceChildren(...cards);
    (cards[reply.options.findIndex((o) => o.value === "1080")] || cards[0]).click();
  }
  show(byId("res"), 1);
  showTitle(reply.title);
}

// Several links pasted at once (one per line) become a list of their own,
// as a page with several videos does; the choices are the usual ones.
export function showLinks(links) {
  if (asking) abandon();
  showError("");
  clearChoices();
  analysed = {
    url: links[0], list: true, count: links.length, title: text.linksList,
    items: links.map((url, i) => ({ index: i + 1, url, title: url })),
    options: ["1080", "720", "480", "360"].map((v) => ({ kind: "video", value: v, label: v + "p" }))
      .concat([{ kind: "video", value: "best", label: text.choiceBest }, { kind: "audio", value: "mp3", label: text.choiceAudio("mp3") }]),
  };
  byId("url").value = links.join(" ");
  showChoices(analysed);
  showMeta([text.linksCount(links.length)]);
}

export async function analyse() {
  const pasted = byId("url").value.trim();
  if (!pasted || asking) return;
  // Share text leaves its link in the field; anything else goes as it is,
  // for the program to refuse in its own words.
  const link = linkFromPaste(pasted) || pasted;
  byId("url").value = link;
  const mine = asking = new AbortController();
  showError("");
  clearChoices();
  show(byId("busy"), 1);
  byId("go").disabled = true;
  try {
    const reply = await api("info?url=" + query(link), { signal: mine.signal });
    if (mine !== asking) return;
    if (reply.error) showError(reply.error, reply.details);
    else {
      analysed = reply;
      analysed.url = link;
      choice = null;
      showChoices(reply);
    }
  } catch (e) {
    if (mine === asking) { lost(e); clearChoices(); showError(text.unexpected); }
  } finally {
    if (mine === asking) { asking = null; show(byId("busy"), 0); byId("go").disabled = false; }
  }
}

export function abandon() {
  if (!asking) return;
  asking.abort();
  asking = null;
  show(byId("busy"), 0);
  byId("go").disabled = false;
  byId("url").focus();
}
addEventListener("keydown", (e) => { if (e.key == "Escape") abandon(); });
byId("stop").onclick = abandon;

// ---- the folder ----------------------------------------------------------------
export function setFolder(dir) {
  folder = dir;
  const line = byId("dir");
  line.replaceChildren(isolated(folder));
  line.title = folder;
}
byId("pick").onclick = () => api("pickfolder?cur=" + query(folder)).then((r) => {
  if (r.error) showError(r.error);
  else if (r.dir) setFolder(r.dir);
}).catch((e) => { lost(e); if (!programGone()) showError(text.unexpected); });
