// A real Chromium for tests that drive the page of a running program: the
// Debian build through playwright-core, headless, with a fresh profile
// folder, and with every flag that keeps it from calling outside hosts on
// its own (updates, sync, safe-browsing lists, QUIC probes).
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.DV_CHROMIUM || '/usr/bin/chromium';

export const chromiumArgs = Object.freeze([
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
]);

// Starts Chromium with a window of width by height CSS pixels (the app
// window of the program is 560 by 900). Resolves with {context, close()};
// close() ends the browser and removes its profile folder.
export async function launchBrowser({ width = 560, height = 900 } = {}) {
  const profile = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [...chromiumArgs],
      viewport: { width, height },
    });
  } catch (e) {
    await fsp.rm(profile, { recursive: true, force: true });
    throw e;
  }
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await fsp.rm(profile, { recursive: true, force: true });
    },
  };
}
