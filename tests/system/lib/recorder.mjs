// Recording stand-ins for desktop programs that cannot do their job here
// (there is no desktop session in which xdg-open could open a folder). A
// stand-in is a small shell script of the wanted name in a folder of its
// own; put that folder first on the program's PATH. Each call writes its
// arguments to a file of its own and ends at once with status 0.
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

const shQuote = (s) => `'${String(s).replace(/'/g, `'\\''`)}'`;

// Makes the stand-in "name". Resolves with {bin (the folder for PATH),
// calls() (resolves with one argument list per call, oldest first),
// close()}.
export async function recordingCommand(name) {
  const root = await fsp.mkdtemp(path.join(os.tmpdir(), `dorvala-${name}-`));
  const bin = path.join(root, 'bin');
  const log = path.join(root, 'calls');
  await fsp.mkdir(bin);
  await fsp.mkdir(log);
  // Written under a temporary name and renamed, so that a reader never
  // sees half a call. The name sorts by time of the call.
  const script = `#!/bin/sh
# Test stand-in for ${name}: records the call and does nothing else.
n=${shQuote(log)}/$(date +%s%N)-$$
printf '%s\\0' "$@" > "$n.tmp" && mv "$n.tmp" "$n.call"
`;
  const exe = path.join(bin, name);
  await fsp.writeFile(exe, script, { mode: 0o755 });
  return {
    bin,
    async calls() {
      const names = (await fsp.readdir(log)).filter((n) => n.endsWith('.call')).sort();
      const out = [];
      for (const n of names) {
        const text = await fsp.readFile(path.join(log, n), 'utf8');
        out.push(text === '' ? [] : text.slice(0, -1).split('\0'));
      }
      return out;
    },
    close: () => fsp.rm(root, { recursive: true, force: true }),
  };
}
