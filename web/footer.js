// The footer: the engine's state and version, and its update button.
import { api, lost, programGone } from "./api.js";
import { showError } from "./analysis.js";
import { byId, make, show } from "./dom.js";
import { formatSize } from "./format.js";
import { text } from "./texts.js";

// "المحرك جاهز • إصدار V": the number in a part of its own that a narrow
// window leaves out.
// A version not yet known ("?") is not shown at all.
function setVersion(version, note) {
  byId("ver").replaceChildren(text.engineReady, ...(version && version != "?" ? [make("span", "vn", text.versionPart(version) + note)] : []));
}

// A first start extracts the engine behind the page: until it is in place
// the program knows no version ("?") and the footer says it is preparing.
// While the version shows "?" the page asks again each second.
let versionKnown = false, lastVersion = "";
export function showVersion(version) {
  if (versionKnown) return;
  if (version != "?") { versionKnown = true; lastVersion = version; setVersion(version, ""); return; }
  api("engine").then((r) => {
    if (versionKnown) return;
    if (r.state == "failed") showError(r.error);
    else if (r.state == "preparing") byId("ver").textContent = text.enginePreparing;
    else setVersion("?", "");
  }).catch(lost);
}
const askVersion = (round) => setTimeout(() => api("init").then((r) => {
  showVersion(r.ytdlp);
  if (r.ytdlp == "?" && round < 300) askVersion(round + 1);
}).catch(lost), 1000);

// The program's own version, when init names it.
export function showAppVersion(version) {
  byId("appVer").textContent = version ? text.appVersion(version) : "";
}

// The version init brought; one still being learned is asked for again.
export function followVersion(version) {
  showVersion(version);
  if (version == "?") askVersion(1);
}

// An update's failure shows beside its button: a short Arabic line, and the
// engine's own words only in a details line the user opens.
function updateError(message) {
  const line = byId("upderr");
  line.replaceChildren();
  if (message) {
    const foreign = /[A-Za-z]/.test(message);
    let head = foreign && message.includes(":") ? message.slice(0, message.indexOf(":")).trim() + "." : message;
    if (/[A-Za-z]/.test(head)) head = text.updateFailed;
    line.append(make("span", "", head));
    if (foreign) {
      const details = make("details"), summary = make("summary", "", text.details), words = make("div", "", message);
      details.append(summary, words);
      line.append(" ", details);
    }
  }
  show(line, !!message);
}

byId("upd").onclick = () => {
  const button = byId("upd");
  button.disabled = true;
  byId("ver").textContent = text.engineUpdating;
  updateError("");
  api("update").then((r) => {
    button.disabled = false;
    versionKnown = true;
    lastVersion = r.after;
    setVersion(r.after, r.error ? "" : r.before != r.after ? text.engineUpdated : text.engineLatest);
    updateError(r.error);
  }).catch((e) => {
    lost(e);
    if (programGone()) return;
    // No answer: the button works again and says why nothing changed.
    button.disabled = false;
    setVersion(lastVersion, "");
    updateError(text.updateFailed);
  });
};

// The footer's height varies (a narrow window, an update's error): the main
// action keeps clear of it.
const footer = document.querySelector("footer");
new ResizeObserver(() => document.documentElement.style.setProperty("--fh", footer.offsetHeight + "px")).observe(footer);

// ---- the «⋮» menu: the downloads folder and the settings --------------------
const SPEEDS = [0, 256, 512, 1024, 2048, 5120, 10240];  // KiB/s; 0: no limit
let settings = null;

function menuError(sentence) {
  byId("menuErr").textContent = sentence || "";
  show(byId("menuErr"), !!sentence);
}

function toggleMenu(open) {
  const button = byId("moreBtn");
  show(byId("menu"), open);
  button.setAttribute("aria-expanded", open);
  menuError("");
  if (open) byId("openFolder").focus();
}
byId("moreBtn").onclick = () => toggleMenu(byId("menu").classList.contains("hide"));
addEventListener("keydown", (e) => {
  if (e.key == "Escape" && !byId("menu").classList.contains("hide")) { toggleMenu(false); byId("moreBtn").focus(); }
});
addEventListener("click", (e) => {
  if (!byId("menu").classList.contains("hide") && !e.target.closest("#menu, #moreBtn")) toggleMenu(false);
});

byId("openFolder").onclick = () => api("openfolder", { method: "POST" }).then((r) => {
  if (r.error) menuError(r.error);
}).catch((e) => { lost(e); if (!programGone()) menuError(text.folderFailed); });

// The settings apply to the page at once: the theme and the text size here,
// the clipboard offer in main.js (`clipboardOfferAllowed`).
function applySettings(s) {
  settings = s;
  const root = document.documentElement;
  root.dataset.theme = s.theme == "light" || s.theme == "system" ? s.theme : "dark";
  if (s.largeText) root.dataset.large = "";
  else delete root.dataset.large;
  byId("setAtOnce").value = String(s.atOnce || 3);
  if (!SPEEDS.includes(+s.speedLimit)) SPEEDS.push(+s.speedLimit);
  fillSpeeds();
  byId("setSpeed").value = String(+s.speedLimit || 0);
  byId("setTheme").value = root.dataset.theme;
  byId("setLarge").checked = !!s.largeText;
  byId("setClipboard").checked = !!s.clipboardOffer;
  show(byId("settings"), 1);
}
function fillSpeeds() {
  byId("setSpeed").replaceChildren(...SPEEDS.sort((a, b) => a - b).map((k) => {
    const option = make("option", "", k ? text.perSecond(formatSize(k * 1024)) : text.noLimit);
    option.value = String(k);
    return option;
  }));
}
export const clipboardOfferAllowed = () => !!settings && !!settings.clipboardOffer;

// Saves one setting; the program answers with all of them.
export function saveSetting(change) {
  menuError("");
  return api("settings", { method: "POST", body: JSON.stringify(change) }).then((r) => {
    if (r.error) { menuError(r.error); applySettings(settings); return; }
    applySettings(r);
  }).catch((e) => {
    lost(e);
    if (programGone()) return;
    menuError(text.settingsFailed);
    if (settings) applySettings(settings);
  });
}
byId("setAtOnce").onchange = () => saveSetting({ atOnce: +byId("setAtOnce").value });
byId("setSpeed").onchange = () => saveSetting({ speedLimit: +byId("setSpeed").value });
byId("setTheme").onchange = () => saveSetting({ theme: byId("setTheme").value });
byId("setLarge").onchange = () => saveSetting({ largeText: byId("setLarge").checked });
byId("setClipboard").onchange = () => saveSetting({ clipboardOffer: byId("setClipboard").checked });

// A program without settings answers no JSON: the settings stay hidden.
export function loadSettings() {
  return api("settings").then((r) => { if (r && typeof r == "object" && !r.error) applySettings(r); })
    .catch((e) => lost(e));
}
