// The downloads list: one entry per job, newest first, following the
// program's list while anything runs, with the actions each state allows.
// Every action either does what it says or says in its entry why not.
import { api, lost, onBack, onGone, programGone, query } from "./api.js";
import { announce, byId, isolated, make, show } from "./dom.js";
import { formatDuration, formatSize } from "./format.js";
import { detailsLine, sentenceWithLinks, showError } from "./analysis.js";
import { noneTicked } from "./list.js";
import { text } from "./texts.js";

export const ACTIVE = ["waiting", "starting", "downloading", "merging", "compressing", "recording"];
const ENDS = ["done", "error", "canceled", "interrupted", "paused"];
// Entries whose bar stopped short: drawn grey.
const STOPPED = ["canceled", "paused", "interrupted", "error"];
// What «امسح المنتهية» forgets (as the program does): a paused or
// interrupted download stays to be resumed; an interrupted recording never
// resumes, so it is finished.
const finishedForGood = (j) => ["done", "error", "canceled"].includes(j.state) || j.state == "interrupted" && j.kind == "live";
// What the engine writes for a speed or time it does not know.
const EMPTY = ["", "N/A", "NA", "Unknown"];
// A cancel waits this long for «تراجع»; past this share it asks instead.
const UNDO_MS = 5000, ASK_PAST = 50;
// The search field shows over more entries than this.
const SEARCH_FROM = 10;

const entries = new Map();  // job id -> its list entry
const known = new Map();    // job id -> the program's last record of it
let pollTimer = null, pollSerial = 0, starting = false, revision = null;

export const startingDownload = () => starting;
export const anyRunning = () => [...known.values()].some((j) => ACTIVE.includes(j.state));

// Pages of earlier versions kept every request here for «تحميل تاني»; the
// program keeps them now (/api/retry), so the copy only goes.
try { localStorage.removeItem("dv.req"); } catch (e) { /* no storage: nothing kept */ }

// A finished video says the height of its file: a list's "1080p or lower"
// may have given less.
function choiceText(job) {
  if (job.kind == "audio") return text.choiceAudio(String(job.value || ""));
  if (job.kind == "live") return text.recording;
  if (job.state == "done" && job.height > 0) return job.height + "p";
  if (job.value == "best") return text.choiceBest;
  return job.value ? job.value + "p" : "";
}
const stateText = (state, percent) => (Object.hasOwn(text.state, state) ? text.state[state](percent) : null);

// The engine's speed ("376.05KiB/s", "1.2MiB/s") written with the page's
// size rule and «/ث»; nothing when it is not a speed.
const UNIT = { B: 1, KiB: 1024, MiB: 1024 ** 2, GiB: 1024 ** 3, KB: 1000, MB: 1000 ** 2, GB: 1000 ** 3 };
export function speedText(speed) {
  const m = /^\s*([\d.]+)\s*(B|KiB|MiB|GiB|KB|MB|GB)\/s\s*$/.exec(speed || "");
  if (!m) return "";
  const size = formatSize(Math.round(parseFloat(m[1]) * UNIT[m[2]]));
  return size ? text.perSecond(size) : "";
}

// A compressed copy: «22 → 7 م.ب (−68 %)», both sizes in megabytes; the
// numbers are isolated left to right, so the arrow points from the old size
// to the new one.
function compressedSizes(before, after) {
  const mb = (n) => String(Math.round(n / 1024 ** 2 * 10) / 10);
  const sizes = text.compressedSizes(mb(before), mb(after), Math.round((1 - after / before) * 100));
  const ltr = (words) => { const node = isolated(words); node.dir = "ltr"; return node; };
  const line = make("bdi");
  line.append(ltr(sizes.change), sizes.unit, ltr(sizes.saved));
  return line;
}

function newEntry(id) {
  const row = make("li", "job"), image = make("img", "jth"), body = make("div", "jb");
  image.alt = "";
  image.loading = "lazy";
  const entry = {
    id, row, image, job: {}, phase: "", percent: 0, seen: "", compressing: null, buttons: {}, undo: null,
    title: make("div", "jt"), titleText: make("span"), tag: make("span", "tag hide"),
    choice: make("div", "jc dim"), state: make("div", "pst"), bar: make("div", "bar"), fill: make("div", "pb"),
    note: make("div", "pin dim"), actions: make("div", "acts"), failure: make("div", "afail hide"),
  };
  entry.titleText.dir = "auto";
  entry.title.append(entry.titleText, entry.tag);
  entry.failure.setAttribute("role", "alert");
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
  button("cancel", "ghost", text.cancel, () => askCancel(entry));
  button("pause", "ghost", text.pause, () => act(entry, "pause?id=" + query(id), { method: "POST" }));
  button("stopRec", "btn", text.stopRecording, () => act(entry, "stop?id=" + query(id), { method: "POST" }));
  button("resume", "btn", text.resume, () => act(entry, "resume?id=" + query(id), { method: "POST" }));
  button("openf", "btn", text.openFile, () => act(entry, "reveal?mode=file&id=" + query(id), {}, text.fileMissing));
  button("opend", "ghost", text.showInFolder, () => act(entry, "reveal?id=" + query(id), {}, text.fileMissing));
  button("again", "ghost", text.downloadAgain, () => retry(entry));
  button("cmpr", "ghost", text.compressVideo, () => compressPanel(entry));
  entry.buttons.cmpr.setAttribute("aria-expanded", "false");
  button("forget", "ghost", text.forget, () => act(entry, "forget?id=" + query(id)));
  button("undo", "btn", text.undo, () => undoCancel(entry));
  button("sure", "btn", text.yesCancel, () => { endAsk(entry); act(entry, "cancel?id=" + query(id)); });
  button("keep", "ghost", text.noKeep, () => endAsk(entry));
  entry.actions.append(entry.failure);
  body.append(entry.title, entry.choice, entry.state, entry.bar, entry.note, entry.actions);
  row.append(image, body);
  row.dataset.id = id;
  entries.set(id, entry);
  return entry;
}

// One action of an entry: its refusal ({"error"}), a reply that is no
// answer (the record is gone: `missing` says why), or no reply at all shows
// in the entry; the list is asked for again when it worked.
function act(entry, path, options = {}, missing = text.actionFailed) {
  show(entry.failure, 0);
  const fail = (sentence) => { entry.failure.textContent = sentence; show(entry.failure, 1); };
  return api(path, options).then((r) => {
    if (r && r.error) { fail(r.error); return null; }
    refresh();
    return r;
  }).catch((e) => {
    lost(e);
    if (!programGone()) fail(missing);
    return null;
  });
}

// «تحميل تاني»: the program runs the job again from its own record of it.
function retry(entry) {
  const button = entry.buttons.again;
  if (button.disabled) return;
  button.disabled = true;
  show(entry.failure, 0);
  api("retry?id=" + query(entry.id), { method: "POST" }).then((r) => {
    if (r.error) { entry.failure.textContent = r.error; show(entry.failure, 1); return; }
    announce(text.downloadStarted(entry.job.title || ""));
    refresh({ full: true });
  }).catch((e) => {
    lost(e);
    if (!programGone()) { entry.failure.textContent = text.actionFailed; show(entry.failure, 1); }
  }).finally(() => { button.disabled = false; });
}

// Cancel waits five seconds for «تراجع»; a download past half way asks first.
function askCancel(entry) {
  if (entry.percent > ASK_PAST && entry.job.state == "downloading") {
    entry.asking = true;
    entry.state.textContent = text.confirmCancel;
    drawButtons(entry);
    entry.buttons.sure.focus();
    return;
  }
  entry.undo = setTimeout(() => {
    entry.undo = null;
    act(entry, "cancel?id=" + query(entry.id));
    entry.seen = "";
  }, UNDO_MS);
  entry.state.textContent = text.canceling;
  drawButtons(entry);
  entry.buttons.undo.focus();
}
function undoCancel(entry) {
  clearTimeout(entry.undo);
  entry.undo = null;
  entry.seen = "";
  update(entry, entry.job, true);
  entry.buttons.cancel.focus();
}
function endAsk(entry) {
  entry.asking = false;
  entry.seen = "";
  update(entry, entry.job, true);
}

function drawButtons(entry) {
  const job = entry.job, state = job.state, b = entry.buttons;
  const active = ACTIVE.includes(state), deciding = !!entry.undo || !!entry.asking;
  const present = state == "done" && !job.missing || state == "canceled" && !!job.kept;
  show(b.cancel, active && !deciding);
  const recording = job.kind == "live";
  show(b.pause, !recording && (state == "downloading" || state == "waiting" || state == "starting") && !deciding);
  show(b.stopRec, recording && state == "recording" && !deciding);
  // A broadcast goes on without us: a broken recording starts afresh («تحميل تاني»).
  show(b.resume, !recording && (state == "paused" || state == "interrupted"));
  show(b.openf, present);
  show(b.opend, present);
  show(b.again, (state == "error" || state == "canceled" && !job.kept || recording && state == "interrupted") && !deciding);
  show(b.forget, !active);
  show(b.undo, !!entry.undo);
  show(b.sure, !!entry.asking);
  show(b.keep, !!entry.asking);
  const canCompress = state == "done" && !job.missing && (job.kind == "video" || job.kind == "live");
  show(b.cmpr, canCompress);
  if (!canCompress && entry.compressing) {
    show(entry.compressing.panel, 0);
    b.cmpr.setAttribute("aria-expanded", "false");
  }
}

function update(entry, job, fresh) {
  // Unchanged since the last poll: nothing to redraw.
  const seen = JSON.stringify(job);
  if (!fresh && seen === entry.seen) return;
  entry.seen = seen;
  const was = entry.job.state;
  entry.job = job;
  const title = job.title || text.video;
  if (entry.titleText.textContent !== title) {
    entry.titleText.textContent = title;
    entry.title.title = title;
    entry.bar.setAttribute("aria-label", title);
  }
  const copy = job.originalSize > 0;
  entry.tag.textContent = copy ? text.compressedCopy : "";
  show(entry.tag, copy);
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
  entry.row.classList.toggle("stopped", STOPPED.includes(job.state));
  // A recording has no end to measure against: no bar while it records.
  show(entry.bar, job.state != "recording");
  const state = stateText(job.state, percent);
  if (entry.undo) entry.state.textContent = text.canceling;
  else if (entry.asking) entry.state.textContent = text.confirmCancel;
  else if (state !== null && !(fresh && job.state == "starting")) entry.state.textContent = state;
  entry.state.className = "pst" + (job.state == "done" ? " ok" : job.state == "error" ? " bad" : "");
  entry.note.className = "pin dim";
  if (job.state == "done") {
    if (job.missing) entry.note.textContent = text.fileMissing;
    else {
      const size = copy ? compressedSizes(job.originalSize, job.size) : isolated(formatSize(job.size));
      entry.note.replaceChildren(isolated((job.file || "").split(/[\\/]/).pop()), " • ", size,
        ...job.error ? [" — ", isolated(job.error)] : []);
    }
  } else if (job.state == "error") {
    entry.note.replaceChildren(...sentenceWithLinks(job.error || text.unexpected));
    if (job.details) entry.note.append(" ", detailsLine(job.details));
    entry.note.className = "pin bad";
  } else if (job.state == "canceled" && job.kept) {
    entry.note.textContent = text.keptAfterCancel;
    entry.note.className = "pin kept";
  } else if (job.state == "recording") {
    // No share of a whole: how long and how much so far, each isolated so
    // that "41 KB" keeps its order in the right-to-left line.
    const size = formatSize(job.size);
    entry.note.replaceChildren(text.recordedSoFar + " ", isolated(formatDuration(job.recorded) || "0:00"), ...size ? [" • ", isolated(size)] : []);
  } else if (job.state == "downloading" || job.state == "compressing") {
    const eta = EMPTY.includes(job.eta || "") ? "" : text.remaining(job.eta);
    entry.note.replaceChildren(...[speedText(job.speed), eta].filter(Boolean).flatMap((x, i) => (i ? [" • ", isolated(x)] : [isolated(x)])));
  } else if (job.error && (job.state == "interrupted" || job.state == "paused")) {
    entry.note.textContent = job.error;
  } else entry.note.textContent = "";
  drawButtons(entry);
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
// Asked once, on the first download; the answer is the browser's to keep.
function askNotify() {
  try {
    if (!window.Notification || Notification.permission != "default" || localStorage.getItem("dv.notify")) return;
    localStorage.setItem("dv.notify", "1");
    Notification.requestPermission().catch(() => { /* asked once; the list says it anyway */ });
  } catch (e) { /* no notifications here */ }
}

// ---- drawing the list ----------------------------------------------------------
function render() {
  // Newest first; a list's items (one moment) top to bottom as the page showed them.
  const list = [...known.values()].sort((a, b) => (b.created || 0) - (a.created || 0) || (a.place || 0) - (b.place || 0));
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
    clearTimeout(entry.undo);
    entry.row.remove();
    entries.delete(id);
    if (focused) byId("url").focus();
  }
  show(byId("prog"), list.length > 0);
  show(byId("clear"), list.some(finishedForGood));
  show(byId("find"), list.length > SEARCH_FROM);
  filter();
  // The window's title tells how far the running downloads are.
  const running = list.filter((j) => ACTIVE.includes(j.state));
  if (running.length) {
    const percent = Math.round(running.reduce((sum, j) => sum + entries.get(j.id).percent, 0) / running.length);
    document.title = text.windowTitle(running.length, percent, text.appName);
  } else document.title = text.appName;
}

// The search over the list: entries whose title holds the words.
function filter() {
  const words = byId("find").classList.contains("hide") ? "" : byId("find").value.trim().toLowerCase();
  let shownCount = 0;
  for (const [, entry] of entries) {
    const match = !words || (entry.job.title || "").toLowerCase().includes(words);
    show(entry.row, match);
    if (match) shownCount++;
  }
  byId("noMatch").textContent = text.noMatch;
  show(byId("noMatch"), !!words && !shownCount);
}
byId("find").oninput = filter;

// ---- following the program's list ------------------------------------------
// While anything runs the page asks only for what changed since the last
// reply's revision; a full reply replaces the list. Whether a finished file
// is still there ("missing") is known from full replies only, so the full
// list is asked for when the list is shown or the window comes back.
export function refresh({ full = false } = {}) {
  clearTimeout(pollTimer);
  pollTimer = null;
  const serial = ++pollSerial;
  const since = !full && revision !== null ? "?since=" + query(revision) : "";
  return api("jobs" + since).then((r) => {
    if (serial !== pollSerial || programGone()) return;
    const jobs = Array.isArray(r.jobs) ? r.jobs : [];
    if (r.full === false) {
      for (const job of jobs) known.set(job.id, { ...job, missing: known.get(job.id)?.missing ?? false });
    } else {
      known.clear();
      for (const job of jobs) known.set(job.id, job);
    }
    revision = r.rev ?? null;
    render();
    if (anyRunning()) pollTimer = setTimeout(refresh, 700);
  }).catch((e) => {
    if (serial !== pollSerial) return;
    lost(e);
    // A refused call (no token) is tried again only while a shown job runs.
    if (!programGone() && anyRunning()) pollTimer = setTimeout(refresh, 2000);
  });
}
const refreshFull = () => { if (document.visibilityState == "visible") refresh({ full: true }); };
document.addEventListener("visibilitychange", refreshFull);
addEventListener("focus", refreshFull);

// A job the page just started shows at once, before the next reply.
function showStarted(id, job) {
  known.set(id, { created: Date.now() / 1000, ...job, id });
  const entry = entries.get(id) || newEntry(id);
  update(entry, known.get(id), true);
  byId("jobs").prepend(entry.row);
  return entry;
}

// Starts a download; the job shows at the top of the list at once.
export function startDownload(body, button) {
  if (starting) return Promise.resolve(false);
  starting = true;
  if (button) button.disabled = true;
  return api("download", { method: "POST", body: JSON.stringify(body) }).then((r) => {
    if (r.error) { showError(r.error); return false; }
    if (!r.id) { showError(text.unexpected); return false; }
    const entry = showStarted(r.id, { state: "starting", percent: 0, title: body.title, thumbnail: body.thumbnail, kind: body.kind, value: body.value });
    entry.state.textContent = text.downloadStarting;
    show(byId("prog"), 1);
    announce(text.downloadStarted(body.title || ""));
    askNotify();
    refresh();
    return true;
  }).catch((e) => { lost(e); if (!programGone()) showError(text.unexpected); return false; })
    .finally(() => { starting = false; if (button) button.disabled = false; });
}

// Starts the ticked items of a list: one job each, asked for in parts small
// enough for the program's request limit.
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
      r.ids.forEach((id, j) => {
        const title = part[j].title || "", thumbnail = part[j].thumbnail || "";
        showStarted(id, { state: "waiting", percent: 0, title, thumbnail, kind: base.kind, value: base.value });
      });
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

// «امسح المنتهية»: the finished entries leave the list; their files stay.
// The button shows only when there is one.
byId("clear").onclick = () => {
  show(byId("clearErr"), 0);
  api("forget?all=1").then((r) => {
    if (r.error) throw Object.assign(new Error(r.error), { sentence: r.error });
    refresh({ full: true });
  }).catch((e) => {
    lost(e);
    if (programGone()) return;
    byId("clearErr").textContent = e.sentence || text.actionFailed;
    show(byId("clearErr"), 1);
  });
};

// Closing the window while downloads run: they go on in the background,
// and the browser asks whether to stay.
addEventListener("beforeunload", (e) => {
  if (!anyRunning() || programGone()) return;
  e.preventDefault();
  e.returnValue = text.leaving;
});

// The program gone: the list stops showing progress that no longer happens;
// should it answer again, the list comes back.
onGone(() => {
  clearTimeout(pollTimer);
  pollTimer = null;
  for (const [, entry] of entries) {
    if (!ACTIVE.includes(entry.job.state)) continue;
    clearTimeout(entry.undo);
    entry.undo = null;
    entry.seen = "";
    entry.state.textContent = text.stoppedByGone;
    entry.state.className = "pst bad";
    entry.note.textContent = "";
    for (const key of ["cancel", "pause", "undo"]) show(entry.buttons[key], 0);
  }
  document.title = text.appName;
});
onBack(() => refresh({ full: true }));
