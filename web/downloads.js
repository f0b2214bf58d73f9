// The downloads list: one entry per job, newest first, following the
// program's list while anything runs, with the actions each state allows.
import { api, lost, onBack, onGone, programGone, query } from "./api.js";
import { announce, byId, isolated, make, show } from "./dom.js";
import { formatSize } from "./format.js";
import { showError } from "./analysis.js";
import { noneTicked } from "./list.js";
import { text } from "./texts.js";

export const ACTIVE = ["waiting", "starting", "downloading", "merging", "compressing"];
const ENDS = ["done", "error", "canceled"];
// What the engine writes for a speed or time it does not know.
const EMPTY = ["", "N/A", "NA", "Unknown"];
const entries = new Map();  // job id -> its list entry
let pollTimer = null, pollSerial = 0, starting = false;

export const startingDownload = () => starting;

// What was asked for each job this browser started, so that one that failed
// or was cancelled can be asked for again, after a reload too.
// Kept here as well as stored: a list of hundreds of jobs asks on every poll.
// Enough are kept for the longest list.
let requests = null;
function requestMap() {
  if (!requests) {
    try { requests = JSON.parse(localStorage.getItem("dv.req") || "{}") || {}; } catch (e) { requests = {}; }
  }
  return requests;
}
function remember(pairs) {
  const all = requestMap();
  for (const [id, body] of pairs) all[id] = body;
  const ids = Object.keys(all);
  for (const old of ids.slice(0, Math.max(0, ids.length - 1100))) delete all[old];
  try { localStorage.setItem("dv.req", JSON.stringify(all)); } catch (e) { /* kept for this page only */ }
}
const askedFor = (id) => requestMap()[id] || null;

function choiceText(job) {
  if (job.kind == "audio") return text.choiceAudio(String(job.value || ""));
  if (job.value == "best") return text.choiceBest;
  return job.value ? job.value + "p" : "";
}
const stateText = (state, percent) => (Object.hasOwn(text.state, state) ? text.state[state](percent) : null);

function newEntry(id) {
  const row = make("li", "job"), image = make("img", "jth"), body = make("div", "jb");
  image.alt = "";
  image.loading = "lazy";
  const entry = {
    id, row, image, job: {}, phase: "", percent: 0, seen: "", compressing: null, buttons: {},
    title: make("div", "jt"), choice: make("div", "jc dim"), state: make("div", "pst"),
    bar: make("div", "bar"), fill: make("div", "pb"), note: make("div", "pin dim"), actions: make("div", "acts"),
  };
  entry.title.dir = "auto";
  entry.bar.setAttribute("role", "progressbar");
  entry.bar.setAttribute("aria-valuemin", "0");
  entry.bar.setAttribute("aria-valuemax", "100");
  entry.bar.append(entry.fill);
  const button = (key, className, label, action) => {
    const b = make("button", className + " " + key, label);
    b.onclick = action;
    entry.buttons[key] = b;
    entry.actions.append(b);
  };
  button("cancel", "ghost", text.cancel, () => api("cancel?id=" + query(id)).then(refresh).catch(lost));
  button("openf", "btn", text.openFile, () => api("reveal?mode=file&id=" + query(id)).catch(lost));
  button("opend", "ghost", text.showInFolder, () => api("reveal?id=" + query(id)).catch(lost));
  button("again", "ghost", text.downloadAgain, () => {
    const asked = askedFor(id);
    if (asked) startDownload(asked, entry.buttons.again);
  });
  button("cmpr", "ghost", text.compressVideo, () => compressPanel(entry));
  entry.buttons.cmpr.setAttribute("aria-expanded", "false");
  button("forget", "ghost", text.forget, () => api("forget?id=" + query(id)).then(refresh).catch(lost));
  body.append(entry.title, entry.choice, entry.state, entry.bar, entry.note, entry.actions);
  row.append(image, body);
  row.dataset.id = id;
  entries.set(id, entry);
  return entry;
}

function update(entry, job, fresh) {
  // Unchanged since the last poll: nothing to redraw.
  const seen = JSON.stringify(job) + !!askedFor(entry.id);
  if (!fresh && seen === entry.seen) return;
  entry.seen = seen;
  const was = entry.job.state;
  entry.job = job;
  const title = job.title || text.video;
  if (entry.title.textContent !== title) {
    entry.title.textContent = title;
    entry.title.title = title;
    entry.bar.setAttribute("aria-label", title);
  }
  if (entry.image.getAttribute("src") !== (job.thumbnail || "")) entry.image.src = job.thumbnail || "";
  show(entry.image, !!job.thumbnail);
  entry.choice.textContent = choiceText(job);
  // Progress on screen never goes back within a phase: the engine's early
  // estimates of the size settle, and a second stream starts at 0 again.
  const phase = job.state == "compressing" ? "compress" : "download";
  let percent = +job.percent || 0;
  if (job.state == "merging" || job.state == "done") percent = 100;
  if (phase == entry.phase) percent = Math.max(percent, entry.percent);
  entry.phase = phase;
  entry.percent = percent;
  entry.fill.style.width = percent + "%";
  entry.bar.setAttribute("aria-valuenow", Math.round(percent));
  const state = stateText(job.state, percent);
  if (state !== null && !(fresh && job.state == "starting")) entry.state.textContent = state;
  entry.state.className = "pst" + (job.state == "done" ? " ok" : job.state == "error" ? " bad" : "");
  entry.note.className = "pin dim";
  if (job.state == "done") {
    if (job.missing) entry.note.textContent = text.fileMissing;
    else {
      entry.note.replaceChildren(isolated((job.file || "").split(/[\\/]/).pop()), " • ", isolated(formatSize(job.size)),
        ...job.error ? [" — ", isolated(job.error)] : []);
    }
  } else if (job.state == "error") {
    entry.note.textContent = job.error || text.unexpected;
    entry.note.className = "pin bad";
  } else if (job.state == "downloading" || job.state == "compressing") {
    const eta = EMPTY.includes(job.eta || "") ? "" : text.remaining(job.eta);
    entry.note.textContent = [job.speed, eta].filter((x) => x && !EMPTY.includes(x)).join(" • ");
  } else entry.note.textContent = "";
  const active = ACTIVE.includes(job.state);
  const present = job.state == "done" && !job.missing;
  show(entry.buttons.cancel, active);
  show(entry.buttons.openf, present);
  show(entry.buttons.opend, present);
  show(entry.buttons.again, (job.state == "error" || job.state == "canceled") && !!askedFor(entry.id));
  show(entry.buttons.forget, !active);
  const canCompress = present && job.kind == "video";
  show(entry.buttons.cmpr, canCompress);
  if (!canCompress && entry.compressing) {
    show(entry.compressing.panel, 0);
    entry.buttons.cmpr.setAttribute("aria-expanded", "false");
  }
  if (was && ACTIVE.includes(was) && ENDS.includes(job.state)) ended(job);
}

// «اضغط الفيديو» on a finished video opens a level choice beside it; the
// compressed copy is a job of its own in the list, the original stays. A
// refusal shows in the entry itself.
function compressPanel(entry) {
  if (!entry.compressing) {
    const panel = make("div", "cpanel hide"), level = make("select"), go = make("button", "btn", text.startCompressing);
    const refusal = make("div", "cerr hide");
    level.setAttribute("aria-label", text.compressLevel);
    level.append(...[...byId("lvl").options].map((o) => o.cloneNode(true)));
    level.value = byId("lvl").value;
    refusal.setAttribute("role", "alert");
    go.onclick = () => compress(entry);
    panel.append(level, go, refusal);
    entry.compressing = { panel, level, go, refusal };
    entry.actions.append(panel);
  }
  const open = entry.compressing.panel.classList.contains("hide");
  show(entry.compressing.panel, open);
  show(entry.compressing.refusal, 0);
  entry.buttons.cmpr.setAttribute("aria-expanded", open);
  if (open) entry.compressing.level.focus();
}
function compress(entry) {
  const panel = entry.compressing;
  if (panel.go.disabled) return;
  panel.go.disabled = true;
  show(panel.refusal, 0);
  const refuse = (sentence) => { panel.refusal.textContent = sentence; show(panel.refusal, 1); };
  api("compress", { method: "POST", body: JSON.stringify({ id: entry.id, level: +panel.level.value }) }).then((r) => {
    if (r.error || !r.id) return refuse(r.error || text.unexpected);
    show(panel.panel, 0);
    entry.buttons.cmpr.setAttribute("aria-expanded", "false");
    announce(text.compressStarted(entry.job.title || ""));
    refresh();
  }).catch((e) => { lost(e); if (!programGone()) refuse(text.unexpected); }).finally(() => { panel.go.disabled = false; });
}

// A job seen running that has now ended: tell the screen reader, and the
// desktop when the user allowed notifications.
function ended(job) {
  const headline = stateText(job.state, 100);
  announce(headline + " " + (job.title || ""));
  try {
    if (window.Notification && Notification.permission == "granted") {
      new Notification(headline, {
        body: job.error && job.state != "done" ? job.title + "\n" + job.error : job.title || "",
        icon: "icon-192.png", lang: "ar", dir: "rtl",
      });
    }
  } catch (e) { /* no notification: the list says it */ }
}
function askNotify() {
  try {
    if (!window.Notification || Notification.permission != "default" || localStorage.getItem("dv.notify")) return;
    localStorage.setItem("dv.notify", "1");
    Notification.requestPermission().catch(() => { /* asked once; the list says it anyway */ });
  } catch (e) { /* no notifications here */ }
}

function render(list) {
  list = list.slice().sort((a, b) => (b.created || 0) - (a.created || 0));
  const shown = byId("jobs"), keep = new Set();
  list.forEach((job, i) => {
    keep.add(job.id);
    const entry = entries.get(job.id) || newEntry(job.id);
    update(entry, job);
    // Moved only when out of place: moving a node would take the focus off its buttons.
    if (shown.children[i] !== entry.row) shown.insertBefore(entry.row, shown.children[i] || null);
  });
  for (const [id, entry] of entries) {
    if (keep.has(id)) continue;
    const focused = entry.row.contains(document.activeElement);
    entry.row.remove();
    entries.delete(id);
    if (focused) byId("url").focus();
  }
  show(byId("prog"), list.length > 0);
  // The window's title tells how far the running downloads are.
  const running = list.filter((j) => ACTIVE.includes(j.state));
  if (running.length) {
    const percent = Math.round(running.reduce((sum, j) => sum + entries.get(j.id).percent, 0) / running.length);
    document.title = text.windowTitle(running.length, percent, text.appName);
  } else document.title = text.appName;
}

// The list is asked for at load and then every 700 ms while a job runs.
export function refresh() {
  clearTimeout(pollTimer);
  pollTimer = null;
  const serial = ++pollSerial;
  return api("jobs").then((r) => {
    if (serial !== pollSerial || programGone()) return;
    render(r.jobs || []);
    if ((r.jobs || []).some((j) => ACTIVE.includes(j.state))) pollTimer = setTimeout(refresh, 700);
  }).catch((e) => {
    if (serial !== pollSerial) return;
    lost(e);
    // A refused call (no token) is tried again only while a shown job runs.
    if (!programGone() && [...entries.values()].some((x) => ACTIVE.includes(x.job.state))) pollTimer = setTimeout(refresh, 2000);
  });
}

// Starts a download; the job shows at the top of the list at once.
export function startDownload(body, button) {
  if (starting) return Promise.resolve(false);
  starting = true;
  if (button) button.disabled = true;
  return api("download", { method: "POST", body: JSON.stringify(body) }).then((r) => {
    if (r.error) { showError(r.error); return false; }
    if (!r.id) { showError(text.unexpected); return false; }
    remember([[r.id, body]]);
    const entry = entries.get(r.id) || newEntry(r.id);
    entry.state.textContent = text.downloadStarting;
    update(entry, { id: r.id, state: "starting", percent: 0, title: body.title, thumbnail: body.thumbnail, kind: body.kind, value: body.value }, true);
    byId("jobs").prepend(entry.row);
    show(byId("prog"), 1);
    announce(text.downloadStarted(body.title || ""));
    askNotify();
    refresh();
    return true;
  }).catch((e) => { lost(e); return false; }).finally(() => { starting = false; if (button) button.disabled = false; });
}

// Starts the ticked items of a list: one job each, asked for in parts small
// enough for the program's request limit. Each is remembered as a download
// of its own, so that one that failed can be asked for again alone.
const PART = 200;
export async function startList(base, list, button) {
  if (starting) return false;
  starting = true;
  button.disabled = true;
  let started = 0;
  try {
    for (let k = 0; k < list.length; k += PART) {
      const part = list.slice(k, k + PART);
      const r = await api("downloadlist", { method: "POST", body: JSON.stringify({ ...base, items: part }) });
      if (r.error || !Array.isArray(r.ids) || r.ids.length !== part.length) { showError(r.error || text.unexpected); break; }
      const mine = [];
      r.ids.forEach((id, j) => {
        const item = part[j];
        const one = { ...base, url: item.url || base.url, duration: item.duration || 0, title: item.title || "", thumbnail: item.thumbnail || "" };
        if (!item.url) one.item = item.index;
        mine.push([id, one]);
        const entry = entries.get(id) || newEntry(id);
        update(entry, { id, state: "waiting", percent: 0, title: one.title, thumbnail: one.thumbnail, kind: base.kind, value: base.value }, true);
        byId("jobs").prepend(entry.row);
      });
      remember(mine);
      started += part.length;
    }
  } catch (e) {
    lost(e);
    if (!programGone()) showError(text.unexpected);
  } finally {
    starting = false;
    button.disabled = programGone() || noneTicked();
  }
  if (started) {
    show(byId("prog"), 1);
    announce(text.listStarted(started));
    askNotify();
    refresh();
  }
  return started === list.length;
}

// The program gone: the list stops showing progress that no longer happens;
// should it answer again, the list comes back.
onGone(() => {
  clearTimeout(pollTimer);
  pollTimer = null;
  for (const [, entry] of entries) {
    if (!ACTIVE.includes(entry.job.state)) continue;
    entry.seen = "";
    entry.state.textContent = text.stoppedByGone;
    entry.state.className = "pst bad";
    entry.note.textContent = "";
    show(entry.buttons.cancel, 0);
  }
  document.title = text.appName;
});
onBack(refresh);
