// The subtitle choice of one video. Arabic, when the source has it, is one
// tick (ticked when it is the site's own track; an automatic translation is
// there to be chosen, not imposed); the other languages are in a picker. Both
// name automatic tracks as such.
import { byId, make, show } from "./dom.js";
import { text } from "./texts.js";

let tracks = [], arabicTrack = -1;
let languageNames = null;
try { languageNames = new Intl.DisplayNames(["ar"], { type: "language" }); } catch (e) { /* the site's labels then */ }

function trackName(track) {
  let name = "";
  // Only a name the browser knows in Arabic; else the site's label or the code.
  try { name = languageNames ? languageNames.of(track.lang) || "" : ""; } catch (e) { /* an odd code */ }
  return (/[\u0600-\u06ff]/.test(name) ? name : track.name || track.lang) + (track.auto ? text.automatic : "");
}

// The tracks of a new analysis (none: the choice hides).
export function setSubtitles(list) {
  tracks = Array.isArray(list) ? list.filter((t) => t && typeof t.lang == "string" && t.lang) : [];
  arabicTrack = tracks.findIndex((t) => /^ar(-|$)/i.test(t.lang));
  const arabic = tracks[arabicTrack];
  show(byId("subArBox"), !!arabic);
  byId("subAr").checked = !!arabic && !arabic.auto;
  byId("subArText").textContent = text.arabicSubtitles + (arabic && arabic.auto ? text.automatic : "");
  const others = tracks.map((t, i) => [t, i]).filter(([, i]) => i !== arabicTrack);
  const none = make("option", "", text.noSubtitles);
  none.value = "";
  byId("subLang").replaceChildren(none, ...others.map(([t, i]) => {
    const option = make("option", "", trackName(t));
    option.value = i;
    return option;
  }));
  byId("subLangText").textContent = arabic ? text.otherLanguage : text.language;
  show(byId("subLangBox"), others.length > 0);
  show(byId("subBox"), tracks.length > 0);
}

// Audio downloads carry no subtitles.
export function showSubtitlesFor(kind) { show(byId("subBox"), kind == "video" && tracks.length > 0); }

// The chosen track for a download of this kind, or null.
export function chosenSubtitle(kind) {
  if (kind != "video") return null;
  const other = byId("subLang").value;
  return tracks[byId("subAr").checked ? arabicTrack : other === "" ? -1 : +other] || null;
}

byId("subAr").onchange = () => { if (byId("subAr").checked) byId("subLang").value = ""; };
byId("subLang").onchange = () => { if (byId("subLang").value) byId("subAr").checked = false; };
