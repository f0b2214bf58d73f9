// How numbers are written on the page.

// Sizes in base 1024: B and KB whole, MB and GB with one decimal; nothing for 0.
export function formatSize(bytes) {
  if (!bytes) return "";
  const units = ["B", "KB", "MB", "GB"];
  let n = bytes, unit = 0;
  while (n >= 1024 && unit < 3) { n /= 1024; unit++; }
  return (unit > 1 ? (Math.round(n * 10) / 10).toFixed(1) : Math.round(n)) + " " + units[unit];
}

// A duration in seconds as h:mm:ss from one hour on, m:ss below; nothing for 0.
export function formatDuration(seconds) {
  if (!seconds) return "";
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60), two = (v) => String(v).padStart(2, "0");
  return (h ? h + ":" + two(m) : m) + ":" + two(s % 60);
}
