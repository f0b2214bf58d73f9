// One voice: every sentence lives in one of two tables (web/texts.js for the
// page, platform/messages.h for the program), and the words README's glossary
// replaces appear nowhere else. Fails on:
//  - Arabic text in a page module other than web/texts.js (comments aside);
//  - Arabic text in a string of the program's sources outside
//    platform/messages.h;
//  - a replaced word in the page's markup, in any string of web/texts.js or
//    in any string of the program's sources, platform/messages.h included.
// Before the real tree it checks itself on tests/web/glossary_fixture, a
// small tree with one planted fault of each kind, and fails unless it finds
// exactly those.
// Run by CTest (label unit): node tests/web/glossary_check.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

// The glossary's table: | concept | word | instead of |
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const section = readme.slice(readme.indexOf('## Glossary'));
const rows = section.slice(0, section.indexOf('\n## ', 3)).split('\n').filter((l) => /^\|[^-]/.test(l)).slice(1);
const replaced = rows.flatMap((r) => r.split('|')[3].split('،').map((w) => w.trim()).filter(Boolean));
if (replaced.length < 10) throw new Error(`README's glossary gave only ${replaced.length} replaced words`);

const ARABIC = /[\u0600-\u06FF]/;

// JavaScript without its comments ("//" after a colon is a link, not a comment).
const jsCode = (s) => s.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:\\])\/\/.*$/gm, '$1');
// The string literals of JavaScript code ('', "" and template), comments left out.
const jsStrings = (s) => jsCode(s).match(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`(?:[^`\\]|\\.)*`/g) || [];
// The string literals of C++ code, comments left out.
const cppStrings = (s) => (s.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:"\\])\/\/.*$/gm, '$1')
  .match(/"(?:[^"\\\n]|\\.)*"/g) || []);

// The faults of the tree at `top`, one line each.
function check(top) {
  const faults = [];
  const read = (f) => fs.readFileSync(path.join(top, f), 'utf8');
  const list = (dir) => (fs.existsSync(path.join(top, dir)) ? fs.readdirSync(path.join(top, dir)).sort() : []);
  const replacedIn = (file, literals) => {
    for (const literal of literals) {
      for (const w of replaced) if (literal.includes(w)) faults.push(`${file}: «${w}» in ${literal} (see README's glossary)`);
    }
  };

  for (const f of list('web')) {
    const file = `web/${f}`;
    if (f === 'texts.js') replacedIn(file, jsStrings(read(file)));
    else if (f.endsWith('.js')) {
      jsCode(read(file)).split('\n').forEach((line, i) => {
        if (ARABIC.test(line)) faults.push(`${file}:${i + 1}: Arabic text outside web/texts.js: ${line.trim()}`);
      });
    }
    if (f.endsWith('.html')) {
      for (const w of replaced) if (read(file).includes(w)) faults.push(`${file}: «${w}» (see README's glossary)`);
    }
  }

  for (const dir of ['api', 'app', 'desktop', 'engine', 'platform', 'server']) {
    for (const f of list(dir)) {
      const file = `${dir}/${f}`;
      if (!/\.(cpp|h)$/.test(f)) continue;
      const literals = cppStrings(read(file));
      if (file !== 'platform/messages.h') {
        for (const literal of literals) {
          if (ARABIC.test(literal)) faults.push(`${file}: Arabic text ${literal} (sentences belong in platform/messages.h)`);
        }
      }
      replacedIn(file, literals);
    }
  }
  return faults;
}

// The fixture holds one fault per kind, each named in a "// planted" note
// beside it; a replaced word in a comment is no fault.
const fixture = path.join(here, 'glossary_fixture');
const found = check(fixture).map((f) => f.split(':')[0]).sort();
const planted = ['engine/probe.cpp', 'engine/probe.cpp', 'platform/messages.h', 'web/analysis.js', 'web/index.html', 'web/texts.js'];
if (JSON.stringify(found) !== JSON.stringify(planted)) {
  console.error(`glossary self-test: found faults in ${JSON.stringify(found)}, planted in ${JSON.stringify(planted)}:\n${check(fixture).join('\n')}`);
  process.exit(1);
}

const faults = check(root);
if (faults.length) {
  console.error(faults.join('\n'));
  process.exit(1);
}
console.log(`glossary: ${replaced.length} replaced words; the planted faults found; page table, markup, modules and program sources clean`);
