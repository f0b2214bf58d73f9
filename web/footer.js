// The footer: the engine's state and version, and its update button.
import { api, lost } from "./api.js";
import { showError } from "./analysis.js";
import { byId, make, show } from "./dom.js";
import { text } from "./texts.js";

// "المحرك جاهز • إصدار V": the number in a part of its own that a narrow
// window leaves out.
function setVersion(version, note) {
  byId("ver").replaceChildren(text.engineReady, make("span", "vn", text.versionPart(version) + note));
}

// A first start extracts the engine behind the page: until it is in place
// the program knows no version ("?") and the footer says it is preparing.
// While the version shows "?" the page asks again each second.
let versionKnown = false;
export function showVersion(version) {
  if (versionKnown) return;
  if (version != "?") { versionKnown = true; setVersion(version, ""); return; }
  api("engine").then((r) => {
    if (versionKnown) return;
    if (r.state == "failed") showError(r.error);
    else if (r.state == "preparing") byId("ver").textContent = text.enginePreparing;
    else setVersion("?", "");
  }).catch(() => { /* the ping tells when the program is gone */ });
}
const askVersion = (round) => setTimeout(() => api("init").then((r) => {
  showVersion(r.ytdlp);
  if (r.ytdlp == "?" && round < 300) askVersion(round + 1);
}).catch(() => { /* the ping tells when the program is gone */ }), 1000);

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
    setVersion(r.after, r.error ? "" : r.before != r.after ? text.engineUpdated : text.engineLatest);
    updateError(r.error);
  }).catch(lost);
};

// The footer's height varies (a narrow window, an update's error): the main
// action keeps clear of it.
const footer = document.querySelector("footer");
new ResizeObserver(() => document.documentElement.style.setProperty("--fh", footer.offsetHeight + "px")).observe(footer);
