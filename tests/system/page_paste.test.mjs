// Links as people paste them, through the page in Chromium and the real
// program: share text around a link, a scheme in capitals, a bare host; the
// refusal of what holds no link keeps the link it names in its own order;
// an estimated size says so.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { pageFixture } from './lib/fixture.mjs';
import { facts, fixtures } from './lib/media.mjs';

const fx = pageFixture('page-paste');
let server;
before(async () => ({ server } = await fx.ready));

async function openPage() {
  const { page, seen } = await fx.openPage();
  await page.waitForFunction(() => document.getElementById('ver').textContent.startsWith('المحرك جاهز'));
  const info = () => seen.api.filter((c) => c.name === 'info').map((c) => c.query.url);
  return { page, info };
}

async function analyse(page, pasted) {
  await page.fill('#url', pasted);
  await page.press('#url', 'Enter');
  await page.waitForFunction(() => document.getElementById('busy').classList.contains('hide')
    && !document.getElementById('go').disabled);
}

describe('pasted links', () => {
  test('share text, a scheme in capitals and a bare host all reach the analysis as the link', async () => {
    const { page, info } = await openPage();
    const link = server.url(fixtures.pageDash);
    const cases = [
      [`شوف الفيديو ده ${link} جامد جدا!`, link],
      [`«${link.replace('http://', 'HTTP://')}».`, link],
    ];
    for (const [pasted, want] of cases) {
      await analyse(page, pasted);
      assert.equal(await page.isVisible('#err'), false, await page.textContent('#err'));
      assert.equal(await page.inputValue('#url'), want);
      assert.equal(info().at(-1), want);
      assert.equal(await page.textContent('#ttl'), facts.titles.pageDash);
    }
    // A size from a bit rate says it is one.
    const sizes = await page.$$eval('#opts .sz', (n) => n.map((x) => x.textContent));
    assert.ok(sizes.length > 0 && sizes.every((s) => s.startsWith('حوالي ')), sizes.join(' | '));

    // A bare host gets https:// in front. Its name would need a name
    // server, so this one request is answered in the browser and never
    // reaches the program.
    await page.route('**/api/info?*', (route) => route.fulfill({ json: { error: 'x' } }));
    await analyse(page, 'شوف ده www.example.com/watch?v=1');
    assert.equal(info().at(-1), 'https://www.example.com/watch?v=1');
    assert.equal(await page.inputValue('#url'), 'https://www.example.com/watch?v=1');
    await page.unroute('**/api/info?*');
  });

  test('what holds no link is refused, the link of the sentence isolated left to right', async () => {
    const { page } = await openPage();
    await analyse(page, 'مفيش رابط هنا خالص');
    assert.equal(await page.isVisible('#err'), true);
    const bdi = await page.$eval('#err bdi', (b) => ({ dir: b.dir, text: b.textContent }));
    assert.deepEqual(bdi, { dir: 'ltr', text: 'https://' });
    assert.equal(await page.textContent('#err'), 'ده مش رابط. الصق رابط يبدأ بـ https://');
  });

  test('a failure shows a fixed sentence, the engine\'s words only in a closed details line', async () => {
    const { page } = await openPage();
    await analyse(page, server.url('nothere.html'));
    assert.equal(await page.isVisible('#err'), true);
    assert.equal(await page.$eval('#err', (e) => e.firstChild.textContent), 'الصفحة أو الملف مش موجود، اتأكد من الرابط.');
    assert.equal(await page.$eval('#err details', (d) => d.open), false);
    assert.equal(await page.textContent('#err summary'), 'التفاصيل');
    assert.match(await page.$eval('#err details div', (d) => d.textContent), /404/);
  });
});
