// The items of a link that holds several videos (a playlist, a channel): all
// ticked at first. Rows are made in batches as the end of the shown ones
// comes near, so that a list of hundreds opens at once and loads only the
// thumbnails scrolled to; the ticks live here, not in rows.
import { programGone } from "./api.js";
import { byId, make, show } from "./dom.js";
import { formatDuration } from "./format.js";
import { text } from "./texts.js";

const BATCH = 40;
let listed = false, entries = [], ticks = [], rowsMade = 0, nearEnd = null;

// The list of a new analysis, or null when the link is one video.
export function setList(reply) {
  if (nearEnd) { nearEnd.disconnect(); nearEnd = null; }
  listed = !!reply;
  entries = reply && Array.isArray(reply.items) ? reply.items : [];
  ticks = entries.map(() => true);
  rowsMade = 0;
  byId("litems").replaceChildren();
  show(byId("listBox"), listed);
  if (listed) moreRows();
  countTicked();
}

export const noneTicked = () => listed && !ticks.includes(true);
export const tickedItems = () => entries.filter((x, i) => ticks[i]);

function itemRow(i) {
  const entry = entries[i], row = make("li", "it"), label = make("label"), box = make("input"), words = make("span", "itx");
  box.type = "checkbox";
  box.checked = ticks[i];
  box.dataset.i = i;
  label.append(box);
  if (entry.thumbnail) {
    const image = make("img", "ith");
    image.alt = "";
    image.loading = "lazy";
    image.src = entry.thumbnail;
    label.append(image);
  }
  const title = make("span", "itt", entry.title || text.listItem(entry.index));
  title.dir = "auto";
  words.append(title, make("span", "itm", [text.itemNumber(entry.index), formatDuration(entry.duration)].filter(Boolean).join(" • ")));
  label.append(words);
  row.append(label);
  return row;
}

function moreRows() {
  const end = Math.min(entries.length, rowsMade + BATCH), rows = document.createDocumentFragment();
  for (; rowsMade < end; rowsMade++) rows.append(itemRow(rowsMade));
  byId("litems").append(rows);
  if (nearEnd) { nearEnd.disconnect(); nearEnd = null; }
  if (rowsMade >= entries.length) return;
  nearEnd = new IntersectionObserver((seen) => { if (seen.some((e) => e.isIntersecting)) moreRows(); },
    { root: byId("litems"), rootMargin: "0px 0px 400px 0px" });
  nearEnd.observe(byId("litems").lastElementChild);
}

// The count above the rows; with nothing ticked there is nothing to download.
function countTicked() {
  const n = ticks.filter(Boolean).length;
  byId("lcount").textContent = entries.length ? text.tickedCount(n, entries.length) : "";
  const none = noneTicked();
  byId("dl").disabled = programGone() || none;
  show(byId("dlHint"), none);
}

function tickAll(on) {
  ticks.fill(on);
  for (const box of byId("litems").querySelectorAll("input")) box.checked = on;
  countTicked();
}

byId("litems").onchange = (e) => {
  const i = +e.target.dataset.i;
  if (i >= 0 && i < ticks.length) { ticks[i] = e.target.checked; countTicked(); }
};
byId("all").onclick = () => tickAll(true);
byId("none").onclick = () => tickAll(false);
