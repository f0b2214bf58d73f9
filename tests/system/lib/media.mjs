// Test media made locally with the static ffmpeg from npm: a DASH and an HLS
// presentation with two heights, progressive MP4 files, a thumbnail and a few
// HTML pages that describe a video through JSON-LD. Generated once into a
// cache folder named after a hash of the recipe, so every test file of a run
// (and later runs) reuses the same files.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { buildOnce, repoRoot, run, runOk } from './run.mjs';

const npmFfmpeg = path.join(repoRoot, 'node_modules', '@ffmpeg-installer', 'linux-x64', 'ffmpeg');

// The HTML files are templates: the media server replaces this marker with
// "http://127.0.0.1:PORT/" plus the path prefix the page was asked under
// ("/slow/" pages point at slow media). yt-dlp takes contentUrl and
// thumbnailUrl from JSON-LD only when they are absolute, so a relative link
// would not do.
export const BASE_MARKER = '{{BASE}}';

// A title of exactly 299 bytes of UTF-8 (about 160 Arabic letters): more
// than a Linux file name can hold.
function longArabicTitle(bytes) {
  const word = 'فيديو طويل جدا ';
  let t = '';
  while (Buffer.byteLength(t + word) <= bytes) t += word;
  while (Buffer.byteLength(t + 'ا') <= bytes) t += 'ا';
  if (Buffer.byteLength(t) < bytes) t += 'x';
  return t;
}

// Facts about the fixtures that tests assert against.
export const facts = Object.freeze({
  shortDuration: 6, // dash, hls, clip.mp4
  longDuration: 24, // long.mp4
  bigDuration: 30, // big.mp4
  heights: [360, 720], // dash and hls variants
  clipHeight: 360,
  longHeight: 720,
  bigHeight: 1080,
  titles: {
    page: 'Dorvala test clip',
    pageArabic: 'فيديو تجريبي',
    pageOdd: 'تجربة: "ملف" / رقم 1?',
    pageDash: 'Dorvala DASH clip',
    pageHls: 'Dorvala HLS clip',
    pageLong: 'Dorvala long clip',
    // Bidirectional controls around a name that would read "exe.png" backwards.
    pageBidi: '\u202Egnp.exe \u200F\u2067فيلم\u2069\u061C\u200E\u202A\u202B\u202C\u202D\u2066\u2068',
    pageBidiClean: 'gnp.exe فيلم',
    pageBat: 'run',
    pageSame: 'نفس العنوان', // pageSameA and pageSameB
    pageLongTitle: longArabicTitle(299),
    // 4-byte characters, two UTF-16 units each: 300 bytes, 152 units.
    pageEmoji: '😀🎬🔥'.repeat(25) + ' فيديو',
    pageDots: '.....',
  },
  uploaders: {
    page: 'Dorvala Lab',
    pageArabic: 'قناة التجارب',
  },
});

// Relative paths of the fixtures inside the media folder.
export const fixtures = Object.freeze({
  dash: 'dash/manifest.mpd',
  hls: 'hls/master.m3u8',
  clip: 'clip.mp4', // 640x360, 6 s, AAC audio
  long: 'long.mp4', // 1280x720, 24 s, about 2.5 MB, AAC audio: ~10 s under /slow/
  big: 'big.mp4', // 1920x1080, 30 s, about 4.6 MB: re-encoding takes seconds
  thumb: 'thumb.jpg',
  page: 'page.html', // JSON-LD, contentUrl clip.mp4
  pageArabic: 'page-ar.html', // Arabic title and author, contentUrl clip.mp4
  pageOdd: 'page-odd.html', // title with characters Windows forbids in file names
  pageDash: 'page-dash.html', // JSON-LD whose contentUrl is the DASH manifest
  pageHls: 'page-hls.html', // JSON-LD whose contentUrl is the HLS master playlist
  pageLong: 'page-long.html', // JSON-LD, contentUrl long.mp4
  noMedia: 'nomedia.html', // an ordinary page without any video
  // Hostile sites: a real video under a name that is no media.
  payloadExe: 'payload.exe', // clip.mp4's bytes
  runBat: 'run.bat', // clip.mp4's bytes
  pageBat: 'page-bat.html', // JSON-LD, contentUrl run.bat
  pageBidi: 'page-bidi.html', // JSON-LD, a title full of bidirectional controls, contentUrl clip.mp4
  pageSameA: 'page-same-a.html', // title pageSame, contentUrl clip.mp4
  pageSameB: 'page-same-b.html', // title pageSame, contentUrl long.mp4: another video
  pageLongTitle: 'page-longtitle.html', // a 299-byte Arabic title, contentUrl clip.mp4
  pageEmoji: 'page-emoji.html', // a title of emoji, contentUrl clip.mp4
  pageDots: 'page-dots.html', // a title of dots only, contentUrl clip.mp4
  pageTwo: 'page-two.html', // two <video> elements (clip.mp4 and long.mp4), no JSON-LD
  broken: 'broken.mp4', // 64 KiB of text under a video's name: downloads fine, ffmpeg cannot read it
  // Lists and subtitles.
  pageThree: 'page-three.html', // three <video> elements, clip.mp4 each
  pageGone: 'page-gone.html', // two <video> elements: clip.mp4 and a file the server does not have (404)
  pageMany: 'page-many.html', // 500 <video> elements, clip.mp4 each (under a query of its own)
  // A feed: the engine lists its items as references to their own pages
  // (as sites with a page per video do); two of the links are hostile.
  feed: 'feed.xml',
  pageSub: 'page-sub.html', // one <video> (clip.mp4) with an English and an Arabic subtitle track
  pageSubGone: 'page-subgone.html', // one <video> (clip.mp4) with an Arabic track the server does not have (404)
  subAr: 'sub-ar.vtt',
  subEn: 'sub-en.vtt',
  gone: 'gone.mp4', // never made: a 404
});

// Files of fixed bytes, written after the ffmpeg steps.
const blobs = {
  [fixtures.broken]: 'this is no video. '.repeat(3641).slice(0, 64 * 1024),
  [fixtures.subAr]: 'WEBVTT\n\n00:00:00.000 --> 00:00:03.000\nأهلًا بيكم في الدرس\n\n00:00:03.000 --> 00:00:06.000\nده سطر الترجمة التاني\n',
  [fixtures.subEn]: 'WEBVTT\n\n00:00:00.000 --> 00:00:06.000\nWelcome to the lesson\n',
};

// Files that are copies of another fixture, made after the ffmpeg steps.
const copies = {
  [fixtures.payloadExe]: fixtures.clip,
  [fixtures.runBat]: fixtures.clip,
};

const logArgs = ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y'];

// pattern: "testsrc2" (busy, hard to compress) for the short clips,
// "testsrc" (plain) for the long ones, so that re-encoding them at any of the
// program's quality levels gives a smaller file.
function sources(size, seconds, pattern = 'testsrc2') {
  return [
    '-f', 'lavfi', '-i', `${pattern}=size=${size}:rate=25:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${seconds}`,
  ];
}

// Key frames every 2 s at 25 fps, so that every segment starts with one.
const h264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
  '-g', '50', '-keyint_min', '50', '-sc_threshold', '0'];
const aac = (rate) => ['-c:a', 'aac', '-ac', '2', '-b:a', rate];

// Each step runs ffmpeg in its own sub-folder (cwd) with these arguments.
const steps = [
  {
    cwd: 'dash',
    args: [...sources('1280x720', 6),
      '-map', '0:v', '-map', '0:v', '-map', '1:a', ...h264,
      '-s:v:0', '640x360', '-b:v:0', '400k', '-s:v:1', '1280x720', '-b:v:1', '1200k', ...aac('128k'),
      '-f', 'dash', '-seg_duration', '2', '-use_template', '1', '-use_timeline', '1',
      '-adaptation_sets', 'id=0,streams=v id=1,streams=a', 'manifest.mpd'],
  },
  {
    // This ffmpeg build (4.1, 2018) crashes writing the master playlist when
    // "-hls_playlist_type vod" is given; without it the variant playlists
    // still end with #EXT-X-ENDLIST, which is all a VOD reader needs.
    cwd: 'hls',
    args: [...sources('1280x720', 6),
      '-map', '0:v', '-map', '1:a', '-map', '0:v', '-map', '1:a', ...h264,
      '-s:v:0', '640x360', '-b:v:0', '400k', '-s:v:1', '1280x720', '-b:v:1', '1200k', ...aac('96k'),
      '-f', 'hls', '-hls_time', '2', '-hls_list_size', '0', '-hls_segment_filename', 'v%v_%03d.ts',
      '-var_stream_map', 'v:0,a:0 v:1,a:1', '-master_pl_name', 'master.m3u8', 'v%v.m3u8'],
  },
  {
    cwd: '.',
    args: [...sources('640x360', 6), ...h264, '-b:v', '500k', ...aac('96k'),
      '-movflags', '+faststart', 'clip.mp4'],
  },
  {
    cwd: '.',
    args: [...sources('1280x720', 24, 'testsrc'), ...h264, '-b:v', '800k', '-maxrate', '800k', '-bufsize', '1600k',
      ...aac('96k'), '-movflags', '+faststart', 'long.mp4'],
  },
  {
    cwd: '.',
    args: [...sources('1920x1080', 30, 'testsrc'), ...h264, '-b:v', '1500k', '-maxrate', '1500k', '-bufsize', '3000k',
      ...aac('96k'), '-movflags', '+faststart', 'big.mp4'],
  },
  {
    cwd: '.',
    args: ['-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=1:duration=1', '-frames:v', '1', 'thumb.jpg'],
  },
];

function videoPage({ name, author, duration, content, lang = 'en' }) {
  const ld = {
    '@context': 'https://schema.org',
    '@type': 'VideoObject',
    name,
    description: `${name} (local test media)`,
    duration,
    uploadDate: '2024-01-01',
    thumbnailUrl: `${BASE_MARKER}thumb.jpg`,
    author: { '@type': 'Person', name: author },
    contentUrl: `${BASE_MARKER}${content}`,
  };
  const dir = lang === 'ar' ? 'rtl' : 'ltr';
  // "<" inside the JSON would end the script element early; none of the
  // values holds one, and JSON.stringify leaves "/" alone.
  return `<!doctype html>
<html lang="${lang}" dir="${dir}">
<head>
<meta charset="utf-8">
<title>${name}</title>
<script type="application/ld+json">${JSON.stringify(ld)}</script>
</head>
<body>
<h1>${name}</h1>
</body>
</html>
`;
}

const pages = {
  [fixtures.page]: videoPage({ name: facts.titles.page, author: facts.uploaders.page, duration: 'PT6S', content: fixtures.clip }),
  [fixtures.pageArabic]: videoPage({ name: facts.titles.pageArabic, author: facts.uploaders.pageArabic, duration: 'PT6S', content: fixtures.clip, lang: 'ar' }),
  [fixtures.pageOdd]: videoPage({ name: facts.titles.pageOdd, author: facts.uploaders.pageArabic, duration: 'PT6S', content: fixtures.clip, lang: 'ar' }),
  [fixtures.pageDash]: videoPage({ name: facts.titles.pageDash, author: facts.uploaders.page, duration: 'PT6S', content: fixtures.dash }),
  [fixtures.pageHls]: videoPage({ name: facts.titles.pageHls, author: facts.uploaders.page, duration: 'PT6S', content: fixtures.hls }),
  [fixtures.pageLong]: videoPage({ name: facts.titles.pageLong, author: facts.uploaders.page, duration: 'PT24S', content: fixtures.long }),
  [fixtures.pageBat]: videoPage({ name: facts.titles.pageBat, author: facts.uploaders.page, duration: 'PT6S', content: fixtures.runBat }),
  [fixtures.pageBidi]: videoPage({ name: facts.titles.pageBidi, author: facts.uploaders.page, duration: 'PT6S', content: fixtures.clip }),
  [fixtures.pageSameA]: videoPage({ name: facts.titles.pageSame, author: facts.uploaders.pageArabic, duration: 'PT6S', content: fixtures.clip, lang: 'ar' }),
  [fixtures.pageSameB]: videoPage({ name: facts.titles.pageSame, author: facts.uploaders.pageArabic, duration: 'PT24S', content: fixtures.long, lang: 'ar' }),
  [fixtures.pageLongTitle]: videoPage({ name: facts.titles.pageLongTitle, author: facts.uploaders.pageArabic, duration: 'PT6S', content: fixtures.clip, lang: 'ar' }),
  [fixtures.pageEmoji]: videoPage({ name: facts.titles.pageEmoji, author: facts.uploaders.page, duration: 'PT6S', content: fixtures.clip }),
  [fixtures.pageDots]: videoPage({ name: facts.titles.pageDots, author: facts.uploaders.page, duration: 'PT6S', content: fixtures.clip }),
  [fixtures.pageTwo]: `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Two videos</title></head>
<body>
<video controls src="${BASE_MARKER}${fixtures.clip}"></video>
<video controls src="${BASE_MARKER}${fixtures.long}"></video>
</body>
</html>
`,
  [fixtures.pageThree]: `<!doctype html>
<html lang="ar" dir="rtl">
<head><meta charset="utf-8"><title>ثلاث فيديوهات</title></head>
<body>
<video controls src="${BASE_MARKER}${fixtures.clip}"></video>
<video controls src="${BASE_MARKER}${fixtures.clip}"></video>
<video controls src="${BASE_MARKER}${fixtures.clip}"></video>
</body>
</html>
`,
  [fixtures.pageGone]: `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>One gone</title></head>
<body>
<video controls src="${BASE_MARKER}${fixtures.clip}"></video>
<video controls src="${BASE_MARKER}${fixtures.gone}"></video>
</body>
</html>
`,
  [fixtures.pageMany]: `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Many videos</title></head>
<body>
${Array.from({ length: 500 }, (_, i) => `<video controls src="${BASE_MARKER}${fixtures.clip}?n=${i + 1}"></video>`).join('\n')}
</body>
</html>
`,
  [fixtures.feed]: `<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel>
<title>قناة الدروس</title><link>${BASE_MARKER}</link><description>local test feed</description>
<item><title>الدرس الأول</title><link>${BASE_MARKER}page-sub.html</link></item>
<item><title>&#x202E;gnp.exe</title><link>javascript:alert(1)</link></item>
<item><title>--exec touch x</title><link>--exec=touch pwned</link></item>
</channel></rss>
`,
  [fixtures.pageSub]: `<!doctype html>
<html lang="ar" dir="rtl">
<head><meta charset="utf-8"><title>درس بترجمة</title></head>
<body>
<video controls src="${BASE_MARKER}${fixtures.clip}">
<track kind="subtitles" srclang="en" src="${BASE_MARKER}${fixtures.subEn}" label="English">
<track kind="subtitles" srclang="ar" src="${BASE_MARKER}${fixtures.subAr}" label="العربية">
</video>
</body>
</html>
`,
  [fixtures.pageSubGone]: `<!doctype html>
<html lang="ar" dir="rtl">
<head><meta charset="utf-8"><title>ترجمة ضايعة</title></head>
<body>
<video controls src="${BASE_MARKER}${fixtures.clip}">
<track kind="subtitles" srclang="ar" src="${BASE_MARKER}gone.vtt">
</video>
</body>
</html>
`,
  [fixtures.noMedia]: `<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Nothing to see</title></head>
<body><h1>Nothing to see</h1><p>A page without any video on it.</p></body>
</html>
`,
};

let ffmpegPromise;

// Path of a runnable copy of the static ffmpeg. npm may have installed it
// without its execute bit (install scripts off); then a copy in the temporary
// folder gets one. node_modules itself is never changed.
export function ffmpegPath() {
  ffmpegPromise ??= (async () => {
    try {
      await fsp.access(npmFfmpeg, fs.constants.X_OK);
      return npmFfmpeg;
    } catch {
      // fall through to the copy
    }
    const st = await fsp.stat(npmFfmpeg);
    const dir = path.join(os.tmpdir(), `dorvala-ffmpeg-${st.size}`);
    const target = path.join(dir, 'ffmpeg');
    try {
      await fsp.access(target, fs.constants.X_OK);
      return target;
    } catch {
      // make it
    }
    await fsp.mkdir(dir, { recursive: true });
    const part = `${target}.${process.pid}.${Date.now()}.part`;
    await fsp.copyFile(npmFfmpeg, part);
    await fsp.chmod(part, 0o755);
    await fsp.rename(part, target); // atomic: a parallel copy just wins or loses
    return target;
  })();
  return ffmpegPromise;
}

function recipeHash(ffmpegSize) {
  const h = createHash('sha256');
  h.update(JSON.stringify({ steps, pages, copies, blobs, ffmpegSize }));
  return h.digest('hex').slice(0, 12);
}

async function generate(into, ffmpeg) {
  await Promise.all(steps.map(async (step) => {
    const cwd = path.join(into, step.cwd);
    await fsp.mkdir(cwd, { recursive: true });
    await runOk(ffmpeg, [...logArgs, ...step.args], { cwd, timeout: 120_000 });
  }));
  for (const [name, text] of Object.entries(pages)) {
    await fsp.writeFile(path.join(into, name), text);
  }
  for (const [name, from] of Object.entries(copies)) {
    await fsp.copyFile(path.join(into, from), path.join(into, name));
  }
  for (const [name, text] of Object.entries(blobs)) {
    await fsp.writeFile(path.join(into, name), text);
  }
}

const made = new Map();

// Makes (or finds) the media folder under parentDir (default: the system's
// temporary folder) and returns {root, ffmpeg, fixtures, facts}. Test files
// that run in parallel share it: one generates (a few seconds), the others
// wait for it.
export function makeMedia(parentDir = os.tmpdir()) {
  if (!made.has(parentDir)) {
    made.set(parentDir, (async () => {
      const ffmpeg = await ffmpegPath();
      const st = await fsp.stat(npmFfmpeg);
      const root = path.join(parentDir, `dorvala-media-${recipeHash(st.size)}`);
      await buildOnce(root, (work) => generate(work, ffmpeg));
      return { root, ffmpeg, fixtures, facts };
    })());
  }
  return made.get(parentDir);
}

// What ffmpeg says about a media file (or manifest): duration in seconds,
// every stream as {kind: "video"|"audio", codec, width, height}, and the
// first video and audio stream (null when there is none). "ffmpeg -i"
// without an output exits 1 by design; the description on standard error is
// what counts. The path is made absolute: this ffmpeg's DASH reader cannot
// find segments next to a manifest named by a relative path.
export async function describeMedia(file) {
  const ffmpeg = await ffmpegPath();
  const target = /^[a-z]+:\/\//.test(file) ? file : path.resolve(file);
  const r = await run(ffmpeg, ['-hide_banner', '-nostdin', '-i', target], { timeout: 60_000 });
  const text = r.stderr;
  const d = /Duration: (\d+):(\d+):(\d+(?:\.\d+)?)/.exec(text);
  const streams = [];
  for (const m of text.matchAll(/Stream #\d+:\d+[^:]*: (Video|Audio): (\w+)([^\n]*)/g)) {
    const size = m[1] === 'Video' ? /, (\d{2,5})x(\d{2,5})/.exec(m[3]) : null;
    streams.push({
      kind: m[1].toLowerCase(),
      codec: m[2],
      width: size ? Number(size[1]) : null,
      height: size ? Number(size[2]) : null,
    });
  }
  return {
    ok: /Input #0/.test(text),
    duration: d ? Number(d[1]) * 3600 + Number(d[2]) * 60 + Number(d[3]) : null,
    streams,
    video: streams.find((x) => x.kind === 'video') || null,
    audio: streams.find((x) => x.kind === 'audio') || null,
    text,
  };
}

// The subtitle streams ffmpeg finds in a file: [{lang, codec}]. Throws
// when ffmpeg cannot read the file at all.
export async function subtitleStreams(file) {
  const r = await run(await ffmpegPath(), ['-hide_banner', '-nostdin', '-i', file], { timeout: 60_000 });
  if (!/Input #0/.test(r.stderr)) throw new Error(`ffmpeg cannot read ${file}: ${r.stderr}`);
  return [...r.stderr.matchAll(/Stream #\d+:\d+(?:\((\w+)\))?[^:]*: Subtitle: (\w+)/g)].map((m) => ({ lang: m[1], codec: m[2] }));
}
