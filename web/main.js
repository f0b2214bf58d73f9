// The page's start: the controls that tie the parts together, and what the
// page does when the program ends or comes back.
import { addressHash, answered, api, framed, lost, onBack, onGone, programGone } from "./api.js";
import { analyse, analysing, chosenFolder, chosenOption, clearChoices, setFolder, showLinks, shownAnalysis, showError } from "./analysis.js";
import { byId, show } from "./dom.js";
import { refresh, startDownload, startList, startingDownload } from "./downloads.js";
import { clipboardOfferAllowed, followVersion, loadSettings, showAppVersion, showVersion } from "./footer.js";
import { noneTicked, tickedItems } from "./list.js";
import { chosenSubtitle } from "./subtitles.js";
import { text } from "./texts.js";

// The markup's words come from the one table of sentences.
for (const node of document.querySelectorAll("[data-text]")) node.textContent = text.page[node.dataset.text];
for (const node of document.querySelectorAll("[data-label]")) node.setAttribute("aria-label", text.page[node.dataset.label]);
for (const node of document.querySelectorAll("[data-placeholder]")) node.placeholder = text.page[node.dataset.placeholder];

// ---- the program has ended -------------------------------------------------
// A call that reaches nothing means the program is gone: say so at the top
// and keep pinging; should the program answer again, the page comes back.
const CONTROLS = ["go", "paste", "dl", "pick", "upd"];
onGone(() => {
  byId("gone").textContent = text.programGone;
  show(byId("gone"), 1);
  for (const id of CONTROLS) byId(id).disabled = true;
  document.body.classList.add("off");
});
onBack(() => {
  show(byId("gone"), 0);
  document.body.classList.remove("off");
  for (const id of CONTROLS) byId(id).disabled = id == "go" && analysing() || id == "dl" && noneTicked();
});

const ping = () => api("ping").then(answered).catch(lost);
ping();
setInterval(ping, 4000);
showVersion("?");
api("init").then((r) => {
  setFolder(r.dir || "");
  followVersion(r.ytdlp);
  showAppVersion(r.appVersion);
}).catch(lost);
loadSettings();
refresh({ full: true });

// ---- controls ----------------------------------------------------------------
byId("go").onclick = analyse;
byId("url").onkeydown = (e) => { if (e.key == "Enter") { e.preventDefault(); analyse(); } };
// Choices belong to the link they were made for: editing it puts them away.
byId("url").oninput = () => {
  const shown = shownAnalysis();
  if (shown && byId("url").value.trim() !== shown.url) clearChoices();
};
// The links in a text: one per line, blank lines and "#" lines left out.
const linksIn = (pasted) => (pasted || "").split(/\r?\n/).map((l) => l.trim()).filter((l) => l && !l.startsWith("#"));

// A link, or several (one per line: they become a list), goes to analysis.
function takeLinks(pasted) {
  const links = linksIn(pasted);
  if (links.length > 1) { showLinks(links); return; }
  if (!links.length) return;
  byId("url").value = links[0];
  clearChoices();
  analyse();
}

function pasteNote(sentence) {
  byId("pasteNote").textContent = sentence || "";
  show(byId("pasteNote"), !!sentence);
}
byId("paste").onclick = async () => {
  pasteNote("");
  let pasted;
  try { pasted = await navigator.clipboard.readText(); } catch (e) {
    // No permission to read: the keyboard still pastes.
    pasteNote(text.pasteRefused);
    byId("url").focus();
    return;
  }
  if (!pasted.trim()) { pasteNote(text.clipboardEmpty); return; }
  takeLinks(pasted);
};
// Several lines pasted into the field: an input would join them into one.
byId("url").addEventListener("paste", (e) => {
  const pasted = e.clipboardData ? e.clipboardData.getData("text") : "";
  if (linksIn(pasted).length < 2) return;
  e.preventDefault();
  takeLinks(pasted);
});

// ---- a link on the clipboard -----------------------------------------------------
// Offered when the window comes back, only once the user allowed it in the
// settings; a link once offered is not offered again.
let offered = "";
async function offerClipboard() {
  if (!clipboardOfferAllowed() || document.visibilityState != "visible" || programGone()) return;
  let pasted = "";
  try { pasted = (await navigator.clipboard.readText()).trim(); } catch (e) { return; }
  if (!/^https?:\/\/\S+$/i.test(pasted) || pasted === offered || pasted === byId("url").value.trim()) return;
  offered = pasted;
  byId("offerLink").textContent = pasted;
  show(byId("offer"), 1);
}
addEventListener("focus", offerClipboard);
byId("offerYes").onclick = () => { show(byId("offer"), 0); takeLinks(offered); };
byId("offerNo").onclick = () => show(byId("offer"), 0);

byId("dl").onclick = () => {
  const shown = shownAnalysis(), option = chosenOption();
  if (!option || !shown || startingDownload()) return;
  showError("");
  const level = option.kind == "video" && byId("cmp").checked ? +byId("lvl").value : 0;
  const track = chosenSubtitle(option.kind), subtitle = track ? { sub: track.lang, autoSub: !!track.auto } : {};
  // The top of the page is free for the next link once the jobs are in the
  // list; unless the user has gone on to another link meanwhile.
  const clearIfStarted = (ok) => {
    if (ok && shownAnalysis() === shown) { byId("url").value = ""; clearChoices(); byId("url").focus(); }
  };
  if (shown.list) {
    if (noneTicked()) return;
    startList({ url: shown.url, kind: option.kind, value: option.value, dir: chosenFolder(), compress: level, ...subtitle },
      tickedItems(), byId("dl")).then(clearIfStarted);
    return;
  }
  if (option.kind == "live") {
    startDownload({ url: shown.url, kind: "live", value: "record", dir: chosenFolder(), title: shown.title || "", thumbnail: shown.thumbnail || "" },
      byId("dl")).then(clearIfStarted);
    return;
  }
  const body = {
    url: shown.url, kind: option.kind, value: option.value, dir: chosenFolder(), compress: level, duration: shown.duration,
    title: shown.title || "", thumbnail: shown.thumbnail || "", ...subtitle,
  };
  startDownload(body, byId("dl")).then(clearIfStarted);
};

// A link dropped anywhere on the page is analysed.
addEventListener("dragover", (e) => { e.preventDefault(); document.body.classList.add("drop"); });
addEventListener("dragleave", (e) => { if (!e.relatedTarget) document.body.classList.remove("drop"); });
addEventListener("drop", (e) => {
  e.preventDefault();
  document.body.classList.remove("drop");
  const data = e.dataTransfer;
  takeLinks(data.getData("text/uri-list") || data.getData("text/plain"));
});

// "#u=<link>" (after a code: "#c=CODE&u=<link>") opens the page straight into
// an analysis; a remainder that is not valid percent-encoding is taken as it
// stands rather than breaking the page.
if (!framed && addressHash.startsWith("#u=")) {
  let link = addressHash.slice(3);
  try { link = decodeURIComponent(link); } catch (e) { /* taken as it stands */ }
  byId("url").value = link;
  analyse();
}
