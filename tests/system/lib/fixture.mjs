// The set-up most system test files share, made once here: local media and
// the server for them (and any further media servers a file asks for), a
// scratch folder, a program instance, a Chromium with watched pages. Each
// piece on request. Called at the top of a test file, it registers that
// file's before/after hooks (and afterEach, with a browser) and returns an
// object whose fields are filled in before the first test:
//
//   const fx = systemFixture({ name: 'downloads', instance: { seed: true } });
//   let media, server, inst, scratch;
//   before(async () => ({ media, server, inst, scratch } = await fx.ready));
//
// A file's own before hooks wait for fx.ready: node:test runs the hooks of
// one level side by side, not one after the other.
//
// fx.media, fx.server         makeMedia() and its server (media: false for none)
// fx.servers.NAME             a server for each servers: { NAME: async () => root }
// fx.scratch                  a fresh temporary folder (scratch: false for none)
// fx.inst                     startInstance(options): instance: true, an object,
//                             or (fx) => options, read after the rest is made
// fx.browser, fx.ctx          launchBrowser(browser) when browser: { width, height }
// fx.freshDir(name)           a new path in scratch (not made)
// fx.tempDir(prefix)          a new folder made in scratch
// fx.openPage(options)        a watched tab of the program's page (below);
//                             fx.tabs holds the open ones
//
// prepare(fx) runs before the instance starts, cleanup(fx) after it stopped.
import assert from 'node:assert/strict';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { knownVersion, startInstance } from './instance.mjs';
import { makeMedia } from './media.mjs';
import { startMediaServer } from './mediaServer.mjs';

// Waits end as soon as their condition holds; the limit only has to cover
// the program's own limits for a slow yt-dlp on a busy machine (a probe
// 90 s; an update 30 + 120 + 30 s).
export const PAGE_WAIT_MS = 240_000;

export function systemFixture({
  name, media = true, servers = {}, scratch = true, instance = false, stopOptions, version = false, browser = false,
  prepare, cleanup,
} = {}) {
  let dirCount = 0;
  let settle;
  const fx = {
    ready: new Promise((resolve, reject) => {
      settle = { resolve, reject };
    }),
    media: undefined, server: undefined, servers: {}, scratch: undefined, inst: undefined, browser: undefined, ctx: undefined,
    freshDir: (what = 'dl') => path.join(fx.scratch, `${++dirCount}-${what}`),
    tempDir: (prefix) => fsp.mkdtemp(path.join(fx.scratch, prefix)),
    openPage: (options) => openPage(fx, options),
    tabs: [], // the open tabs, closed and checked after each test
  };

  fx.ready.catch(() => {}); // a file that never waits for it still sees the hook fail
  before(async () => {
    try {
      await setUp();
      settle.resolve(fx);
    } catch (e) {
      settle.reject(e);
      throw e;
    }
  });

  async function setUp() {
    if (media) {
      fx.media = await makeMedia();
      fx.server = await startMediaServer(fx.media.root);
    }
    for (const [key, makeRoot] of Object.entries(servers)) fx.servers[key] = await startMediaServer(await makeRoot());
    if (scratch) fx.scratch = await fsp.mkdtemp(path.join(os.tmpdir(), `dorvala-${name}-`));
    if (prepare) await prepare(fx);
    if (instance) {
      const options = typeof instance === 'function' ? await instance(fx) : instance === true ? {} : instance;
      fx.inst = await startInstance(options);
      if (version) await knownVersion(fx.inst); // learned in the background after the start
    }
    if (browser) {
      fx.browser = await launchBrowser(browser);
      fx.ctx = fx.browser.context;
      fx.ctx.setDefaultTimeout(PAGE_WAIT_MS);
    }
  }

  after(async () => {
    await fx.browser?.close();
    await fx.inst?.stop(stopOptions);
    await fx.server?.close();
    for (const s of Object.values(fx.servers)) await s.close();
    if (cleanup) await cleanup(fx);
    if (fx.scratch) await fsp.rm(fx.scratch, { recursive: true, force: true });
  });

  if (browser) {
    afterEach(async () => {
      for (const { page, seen } of fx.tabs.splice(0)) {
        await page.close();
        assert.deepEqual(seen.errors, [], 'the page threw');
        assert.deepEqual(seen.csp, [], 'the page ran into its own content policy');
      }
    });
  }
  return fx;
}

// Opens the program's page in a new tab the way the program opens its
// window: at "#c=CODE" with a fresh one-time code from the hand-off (and
// hash after it), or at url. setup(page) runs before the page loads (for
// routes that must catch the requests made at load). seen.api lists every
// request to the instance's /api/ as {name, query, search, headers, body};
// seen.other every other address; seen.errors what the page threw; seen.csp
// every content policy refusal. After each test the tab is closed, and a
// page that threw or ran into its own policy fails the test.
async function openPage(fx, { instance = fx.inst, hash = '', url, setup } = {}) {
  const page = await fx.ctx.newPage();
  const seen = { api: [], other: [], errors: [], csp: [] };
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) seen.csp.push(m.text());
  });
  const origin = new URL(instance.base).origin;
  page.on('request', (req) => {
    const u = new URL(req.url());
    if (u.origin === origin && u.pathname.startsWith('/api/')) {
      seen.api.push({
        name: u.pathname.slice(5), query: Object.fromEntries(u.searchParams), search: u.search, headers: req.headers(),
        body: req.postData(),
      });
    } else {
      seen.other.push(req.url());
    }
  });
  if (setup) await setup(page);
  fx.tabs.push({ page, seen });
  await page.goto(url ?? await instance.pageUrl(hash));
  await page.evaluate(() => document.fonts.ready);
  return { page, seen };
}

// The page tests' set-up: a seeded instance whose engine version is known,
// and a Chromium whose window has the app window's inner size.
export function pageFixture(name, options = {}) {
  return systemFixture({ name, scratch: false, instance: { seed: true }, version: true, browser: { width: 544, height: 861 }, ...options });
}
