// The program opens this page in a window of its own with "?app". Screens are
// often shorter than that window's designed 900 px (a 1366x768 laptop): fit it
// into the screen's work area, as wide and tall as it allows (560x900 at most,
// 360x480 at least), centred. An ordinary tab or a frame leaves its window alone.
// A classic script, loaded before the page is drawn, so the window moves once.
if (window.top === window && new URLSearchParams(location.search).has("app")) {
  const area = screen;
  const width = Math.max(360, Math.min(560, area.availWidth));
  const height = Math.max(480, Math.min(900, area.availHeight));
  moveTo(area.availLeft + Math.max(0, Math.floor((area.availWidth - width) / 2)),
    area.availTop + Math.max(0, Math.floor((area.availHeight - height) / 2)));
  resizeTo(width, height);
}
