// The program's API as the page calls it: the token, the calls, and whether
// the program is still there to answer.

// A page inside a frame is someone else's trick: it takes nothing from its
// address and has no token.
export const framed = window.top !== window.self;

// The program opens the window at "#c=CODE": a one-time code, spent once for
// the token, which then stays in this tab's sessionStorage so that a reload
// keeps working. The code leaves the address at once; what follows it (say
// "#u=<link>") stays for the page to read as `addressHash`.
let token = "";
let hash = location.hash;
let ready = Promise.resolve();
if (!framed) {
  try { token = sessionStorage.getItem("dv") || ""; } catch (e) { /* storage off: no reload */ }
  const code = /^#c=([^&]*)&?/.exec(hash);
  if (code) {
    hash = "#" + hash.slice(code[0].length);
    history.replaceState(null, "", location.pathname + location.search + (hash.length > 1 ? hash : ""));
    ready = fetch("/api/session", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code: code[1] }),
    }).then((r) => r.json()).then((r) => {
      if (!r.token) return;
      token = r.token;
      try { sessionStorage.setItem("dv", token); } catch (e) { /* kept for this page only */ }
    }).catch(() => { /* no token: every call is refused, and says so */ });
  }
}
export const addressHash = hash;

export const query = encodeURIComponent;

// Every reply must be JSON: plain-text refusals (403/400/404) fail the call
// like a network error. A call that reaches no server at all is marked
// "gone": the program has ended.
export function api(path, options) {
  return ready.then(() => fetch("/api/" + path, { ...options, headers: { "X-DV": token, "Content-Type": "application/json" } })
    .catch((e) => { if (e.name != "AbortError") e.gone = true; throw e; }))
    .then((r) => r.json());
}

// ---- the program has ended -------------------------------------------------
// A call that reached nothing ends the page's work until a ping is answered
// again; each part of the page says how it reacts.
const goneListeners = [], backListeners = [];
let isGone = false;
export const programGone = () => isGone;
export const onGone = (listener) => goneListeners.push(listener);
export const onBack = (listener) => backListeners.push(listener);

// Takes any failed call's error: only one that reached nothing counts.
export function lost(error) {
  if (!error || !error.gone || isGone) return;
  isGone = true;
  for (const listener of goneListeners) listener();
}
export function answered() {
  if (!isGone) return;
  isGone = false;
  for (const listener of backListeners) listener();
}
