// A page module: its Arabic lives in texts.js (a comment may say «مثلًا»).
export const shown = "لصق"; // planted: Arabic outside the page's table
export const link = "https://example.test/watch"; // not a comment: a link
