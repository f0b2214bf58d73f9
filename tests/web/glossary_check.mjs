// One voice: every sentence lives in one of two tables (web/texts.js for the
// page, platform/messages.h for the program), and the words README's glossary
// replaces appear nowhere else. Fails on:
//  - Arabic text in a page module other than web/texts.js (comments aside);
//  - Arabic text in a string of the program's sources outside
//    platform/messages.h;
//  - a replaced word in the page's markup or in any string of the program's
//    sources, platform/messages.h included.
// Run by CTest (label unit): node tests/web/glossary_check.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const read = (f) => fs.readFileSync(path.join(root, f), 'utf8');

// The glossary's table: | concept | word | instead of |
const readme = read('README.md');
const section = readme.slice(readme.indexOf('## Glossary'));
const rows = section.slice(0, section.indexOf('\n## ', 3)).split('\n').filter((l) => /^\|[^-]/.test(l)).slice(1);
const replaced = rows.flatMap((r) => r.split('|')[3].split('،').map((w) => w.trim()).filter(Boolean));
if (replaced.length < 10) throw new Error(`README's glossary gave only ${replaced.length} replaced words`);

const ARABIC = /[\u0600-\u06FF]/;
const faults = [];

// JavaScript without its comments ("//" after a colon is a link, not a comment).
const jsCode = (s) => s.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:\\])\/\/.*$/gm, '$1');
// The string literals of C++ code, comments left out.
const cppStrings = (s) => (s.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:"\\])\/\/.*$/gm, '$1')
  .match(/"(?:[^"\\\n]|\\.)*"/g) || []);

for (const f of fs.readdirSync(path.join(root, 'web')).sort()) {
  const file = `web/${f}`;
  if (f.endsWith('.js') && f !== 'texts.js') {
    jsCode(read(file)).split('\n').forEach((line, i) => {
      if (ARABIC.test(line)) faults.push(`${file}:${i + 1}: Arabic text outside web/texts.js: ${line.trim()}`);
    });
  }
  if (f.endsWith('.html')) {
    for (const w of replaced) if (read(file).includes(w)) faults.push(`${file}: «${w}» (see README's glossary)`);
  }
}

const sourceDirs = ['api', 'app', 'desktop', 'engine', 'platform', 'server'];
for (const dir of sourceDirs) {
  for (const f of fs.readdirSync(path.join(root, dir)).sort()) {
    const file = `${dir}/${f}`;
    if (!/\.(cpp|h)$/.test(f)) continue;
    for (const literal of cppStrings(read(file))) {
      if (file !== 'platform/messages.h' && ARABIC.test(literal)) {
        faults.push(`${file}: Arabic text ${literal} (sentences belong in platform/messages.h)`);
      }
      for (const w of replaced) {
        if (literal.includes(w)) faults.push(`${file}: «${w}» in ${literal} (see README's glossary)`);
      }
    }
  }
}

if (faults.length) {
  console.error(faults.join('\n'));
  process.exit(1);
}
console.log(`glossary: ${replaced.length} replaced words, page modules and program sources clean`);
