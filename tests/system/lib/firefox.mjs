// Firefox (Debian's firefox-esr) driven over WebDriver BiDi, for the page on
// a machine whose only browser is Firefox. playwright-core cannot drive it:
// its Firefox needs a patched build, and its BiDi mode asks for commands that
// Firefox ESR lacks (emulation.setMediaFeaturesOverride). So this speaks the
// few BiDi commands the tests need itself, through the WebSocket client that
// playwright-core carries; nothing leaves 127.0.0.1.
import { spawn } from 'node:child_process';
import fsp from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

export const FIREFOX = process.env.DV_FIREFOX || '/usr/bin/firefox-esr';

const require = createRequire(import.meta.url);
const { ws: WebSocket } = require(path.join(path.dirname(require.resolve('playwright-core/package.json')), 'lib', 'utilsBundle.js'));

// Starts a headless Firefox with a fresh profile and home of its own.
// Resolves with {evaluate(expression), navigate(url), close()}; evaluate
// runs an expression (awaiting a promise) in the tab and resolves with its
// value, which must be a string, number, boolean or null.
export async function launchFirefox({ timeout = 120_000 } = {}) {
  const root = await fsp.mkdtemp(path.join(os.tmpdir(), 'dorvala-firefox-'));
  const profile = path.join(root, 'profile');
  await fsp.mkdir(profile);
  // No first-run pages, updates or telemetry: nothing to fetch.
  await fsp.writeFile(path.join(profile, 'user.js'), [
    'user_pref("browser.shell.checkDefaultBrowser", false);',
    'user_pref("app.update.enabled", false);',
    'user_pref("datareporting.policy.dataSubmissionEnabled", false);',
    'user_pref("toolkit.telemetry.enabled", false);',
    'user_pref("network.proxy.type", 0);',
    'user_pref("browser.startup.homepage_override.mstone", "ignore");',
    'user_pref("intl.accept_languages", "ar");',
  ].join('\n'));
  const env = { ...process.env, HOME: root, DISPLAY: '', WAYLAND_DISPLAY: '', MOZ_HEADLESS: '1' };
  const proc = spawn(FIREFOX, ['--headless', '--no-remote', '--remote-debugging-port=0', '--profile', profile, '--window-size=560,900'],
    { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  let log = '';
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Firefox did not open its BiDi port within ${timeout} ms:\n${log}`)), timeout);
    proc.stderr.setEncoding('utf8');
    proc.stderr.on('data', (d) => {
      log += d;
      const m = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Firefox ended (${code}) before its BiDi port opened:\n${log}`));
    });
  });
  const sock = new WebSocket(`${address}/session`);
  await new Promise((resolve, reject) => {
    sock.on('open', resolve);
    sock.on('error', reject);
  });
  let next = 0;
  const waiting = new Map();
  sock.on('message', (data) => {
    const m = JSON.parse(String(data));
    const w = m.id !== undefined && waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (m.type === 'error') w.reject(new Error(`${m.error}: ${m.message}`));
    else w.resolve(m.result);
  });
  const command = (method, params) => new Promise((resolve, reject) => {
    const id = ++next;
    waiting.set(id, { resolve, reject });
    sock.send(JSON.stringify({ id, method, params }));
  });
  await command('session.new', { capabilities: {} });
  const tree = await command('browsingContext.getTree', {});
  const context = tree.contexts[0].context;
  return {
    async navigate(url) {
      await command('browsingContext.navigate', { context, url, wait: 'complete' });
    },
    async evaluate(expression) {
      const r = await command('script.evaluate', { target: { context }, expression, awaitPromise: true });
      if (r.type === 'exception') throw new Error(`in Firefox: ${r.exceptionDetails?.text}`);
      return r.result.value ?? null;
    },
    async close() {
      sock.close();
      proc.kill('SIGKILL');
      await exited;
      await fsp.rm(root, { recursive: true, force: true });
    },
  };
}
