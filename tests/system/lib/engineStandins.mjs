// Stand-ins for yt-dlp for the few things the real one cannot show here:
//  - which "deno" a yt-dlp child would run (the Debian yt-dlp of the tests
//    predates its use of a JavaScript runtime);
//  - a self-update (the real one needs the internet);
//  - a version query that takes its time.
// Each is a small Python script put in yt-dlp's place in a copied engine
// folder (the real ffmpeg and deno stay beside it); the program starts it
// exactly as it would start yt-dlp.
import fsp from 'node:fs/promises';
import path from 'node:path';
import { engineDirOf, engineSeed, seedEngine } from './instance.mjs';

// Fills localAppData's engine folder from the shared seed and puts script
// in yt-dlp's place. Returns the engine folder.
export async function withYtdlp(localAppData, script) {
  await seedEngine(await engineSeed(), localAppData);
  const dir = engineDirOf(localAppData);
  const target = path.join(dir, 'yt-dlp');
  await fsp.rm(target, { force: true });
  await fsp.writeFile(target, script, { mode: 0o755 });
  await fsp.chmod(target, 0o755);
  return dir;
}

// Logs, for every run, one JSON line to "<engine>/runs.log": the kind of run
// (version, probe, download), the "deno" its search path finds, and the
// search path itself; then behaves like a yt-dlp that works: a version, a
// media description, a downloaded file.
export const PATH_PROBE_VERSION = '2024.04.09';
export const pathProbeYtdlp = `#!/usr/bin/python3
# Stands in for yt-dlp: the Debian yt-dlp of the tests does not look for a
# JavaScript runtime, so this one reports which deno it would find.
import json, os, shutil, sys

args = sys.argv[1:]
here = os.path.dirname(os.path.abspath(__file__))
kind = 'version' if '--version' in args else 'probe' if '-J' in args else 'download'
with open(os.path.join(here, 'runs.log'), 'a') as f:
    f.write(json.dumps({'kind': kind, 'deno': shutil.which('deno'), 'path': os.environ.get('PATH', '')}) + '\\n')
if kind == 'version':
    print('${PATH_PROBE_VERSION}')
elif kind == 'probe':
    print(json.dumps({'title': 'probe', 'duration': 1, 'formats': []}))
else:
    folder = args[args.index('-P') + 1]
    if folder.startswith('home:'):
        folder = folder[5:]
    result = os.path.join(folder, 'result.mp4')
    with open(result, 'wb') as f:
        f.write(b'v' * 1000)
    with open(args[args.index('--print-to-file') + 2].replace('%%', '%'), 'a') as f:
        f.write('DVF|' + result + '\\n')
`;

// Before the update it says OLD_VERSION. Its "-U" does what the real one
// does for a zipapp, offline: it writes the release file over itself. The
// release is the real yt-dlp zipapp named in "<engine>/release-from" with
// its bytecode left out, as the project publishes it, and its version set
// to NEW_VERSION.
export const OLD_VERSION = '2000.01.01';
export const NEW_VERSION = '2099.12.31';
export const updatingYtdlp = `#!/usr/bin/python3
# Stands in for yt-dlp during a self-update: the real one needs the internet.
import io, os, re, sys, zipfile

args = sys.argv[1:]
me = os.path.abspath(__file__)
if '--version' in args:
    print('${OLD_VERSION}')
    sys.exit(0)
if '-U' not in args:
    sys.exit(2)
src = open(os.path.join(os.path.dirname(me), 'release-from')).read().strip()
data = open(src, 'rb').read()
zin = zipfile.ZipFile(io.BytesIO(data))
start = min(i.header_offset for i in zin.infolist())
out = io.BytesIO()
out.write(data[:start])
with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:
    for info in zin.infolist():
        if info.filename.endswith('.pyc'):
            continue
        body = zin.read(info)
        if info.filename == 'yt_dlp/version.py':
            body = re.sub(rb"__version__ = '[^']*'", b"__version__ = '${NEW_VERSION}'", body)
        z.writestr(info, body)
print('Updating to ${NEW_VERSION} ...')
with open(me, 'wb') as f:  # in place, as a zipapp updates itself
    f.write(out.getvalue())
print('Updated yt-dlp to ${NEW_VERSION}')
`;

// Takes SECONDS over "--version" (and says VERSION), and logs the start of
// each run to "<engine>/runs.log".
export const slowVersionYtdlp = (seconds, version) => `#!/usr/bin/python3
# Stands in for a yt-dlp whose version query takes its time.
import os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, 'runs.log'), 'a') as f:
    f.write(' '.join(sys.argv[1:]) + '\\n')
if '--version' in sys.argv:
    time.sleep(${seconds})
    print('${version}')
    sys.exit(0)
sys.exit(1)
`;

// The module file Python loads for a yt-dlp module when it imports it from
// the zipapp at path: "....pyc" when bytecode is used, "....py" otherwise.
export function moduleFileProbe(zipapp) {
  return ['-c', `import sys; sys.path.insert(0, ${JSON.stringify(zipapp)}); import yt_dlp.utils as m; print(m.__file__)`];
}
