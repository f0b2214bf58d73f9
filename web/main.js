// The page's start: the controls that tie the parts together, and what the
// page does when the program ends or comes back.
import { addressHash, answered, api, framed, lost, onBack, onGone } from "./api.js";
import { analyse, analysing, chosenFolder, chosenOption, clearChoices, setFolder, shownAnalysis, showError } from "./analysis.js";
import { byId, show } from "./dom.js";
import { refresh, startDownload, startList, startingDownload } from "./downloads.js";
import { followVersion, showVersion } from "./footer.js";
import { noneTicked, tickedItems } from "./list.js";
import { chosenSubtitle } from "./subtitles.js";
import { text } from "./texts.js";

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
api("init").then((r) => { setFolder(r.dir || ""); followVersion(r.ytdlp); }).catch(() => { /* the ping tells */ });
refresh();

// ---- controls ----------------------------------------------------------------
byId("go").onclick = analyse;
byId("url").onkeydown = (e) => { if (e.key == "Enter") { e.preventDefault(); analyse(); } };
// Choices belong to the link they were made for: editing it puts them away.
byId("url").oninput = () => {
  const shown = shownAnalysis();
  if (shown && byId("url").value.trim() !== shown.url) clearChoices();
};
byId("paste").onclick = async () => {
  let pasted;
  try { pasted = await navigator.clipboard.readText(); } catch (e) { byId("url").focus(); return; }
  if (pasted) { byId("url").value = pasted.trim(); analyse(); }
};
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
  const link = (data.getData("text/uri-list") || data.getData("text/plain") || "").split(/\r?\n/)
    .map((s) => s.trim()).find((s) => s && !s.startsWith("#"));
  if (!link) return;
  byId("url").value = link;
  clearChoices();
  analyse();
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
