// Checks of one state of the page at every window size, shared by the
// browser tests of the real program: axe-core, the main button of the state
// in sight, nothing wider than the window, the end of the page clear of the
// footer, no button that cuts its label.
//
// axe-core (npm) is evaluated in the page through the browser's developer
// protocol, which the page's content policy does not govern; the policy
// served by the program stays as it is.
//
// DV_SCREENSHOTS=<folder> saves one picture per state and window size, named
// <state>-<size>.png, for a person to look at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export const SHOTS = process.env.DV_SCREENSHOTS || '';

// The app window's page area, a small phone, a laptop, and the app window
// at 200 % zoom (half as many CSS pixels, each drawn twice as large).
export const SIZES = Object.freeze([
  { name: '544x861', width: 544, height: 861, scale: 1 },
  { name: '360x640', width: 360, height: 640, scale: 1 },
  { name: '1280x800', width: 1280, height: 800, scale: 1 },
  { name: '544x861-zoom200', width: 272, height: 430, scale: 2 },
]);

// The protocol session stays open: its emulation ends when it detaches.
const sessions = new WeakMap();
export async function setSize(page, size) {
  if (!sessions.has(page)) sessions.set(page, await page.context().newCDPSession(page));
  await sessions.get(page).send('Emulation.setDeviceMetricsOverride', {
    width: size.width, height: size.height, deviceScaleFactor: size.scale, mobile: false,
  });
  await page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [size.width, size.height]);
}

export async function axe(page) {
  if (!await page.evaluate(() => typeof window.axe === 'object')) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// What must hold whatever the state: the main button of the state in sight
// and on top, nothing wider than the window, the end of the page clear of
// the footer, and no button that cuts its label.
export async function layout(page, main) {
  // The page keeps the room it leaves for the footer (--fh) to the footer's
  // height through a ResizeObserver, which answers on the next rendering
  // step after a resize or a change in the footer (the engine's version
  // arriving, say): measured once the two agree, and a frame has passed for
  // every other observer of the page.
  await page.waitForFunction(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const foot = document.querySelector('footer');
    resolve(getComputedStyle(document.documentElement).getPropertyValue('--fh').trim() === `${foot.offsetHeight}px`);
  }))));
  return page.evaluate((sel) => {
    const foot = document.querySelector('footer').getBoundingClientRect();
    const out = {};
    if (sel) {
      const b = document.querySelector(sel);
      b.scrollIntoView({ block: 'nearest' });
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      out.main = r.top >= 0 && r.bottom <= foot.top + 0.5 && (hit === b || b.contains(hit));
    }
    out.wide = document.documentElement.scrollWidth - document.documentElement.clientWidth;
    if (out.wide > 0) out.wider = [...document.querySelectorAll('body *')].filter((e) => { const r = e.getBoundingClientRect(); return r.width && (r.left < -0.5 || r.right > innerWidth + 0.5); }).map((e) => `${e.tagName}#${e.id}.${e.className}`).slice(0, 8);
    scrollTo(0, document.documentElement.scrollHeight);
    const last = [...document.querySelectorAll('main > *')].filter((e) => e.getClientRects().length).pop();
    out.endClear = last.getBoundingClientRect().bottom <= foot.top + 0.5;
    out.clipped = [...document.querySelectorAll('button')]
      .filter((e) => e.getClientRects().length && e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent);
    scrollTo(0, 0);
    return out;
  }, main);
}

// Every check at every size (or the sizes given), then back to the first.
export async function everySize(page, state, main, sizes = SIZES) {
  for (const size of sizes) {
    await setSize(page, size);
    const what = `${state} at ${size.name}`;
    const l = await layout(page, main);
    if (main) assert.equal(l.main, true, `${what}: ${main} in sight and on top`);
    assert.ok(l.wide <= 0, `${what}: nothing wider than the window: ${l.wider}`);
    assert.equal(l.endClear, true, `${what}: the end of the page scrolls clear of the footer`);
    assert.deepEqual(l.clipped, [], `${what}: buttons show their whole labels`);
    assert.deepEqual(await axe(page), [], `${what}: axe`);
    if (SHOTS) {
      await fsp.mkdir(SHOTS, { recursive: true });
      await page.evaluate(() => document.fonts.ready);
      // Through the same protocol session: a screenshot of Playwright's own
      // would put its viewport back first.
      const { data } = await sessions.get(page).send('Page.captureScreenshot', { format: 'png' });
      await fsp.writeFile(path.join(SHOTS, `${state}-${size.name}.png`), Buffer.from(data, 'base64'));
    }
  }
  await setSize(page, sizes[0]);
}
