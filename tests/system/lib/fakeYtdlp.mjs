// A stand-in for yt-dlp, for the few misbehaviours the real one cannot be
// made to show on local media: a line of output far longer than any the
// program reads, and error output of tens of megabytes. It is a small
// Python script put in place of yt-dlp in a copied engine folder (the real
// ffmpeg stays beside it); the program starts it exactly as it would start
// yt-dlp, with the download arguments.
//
// What it does is chosen by the last element of the link it is given, so
// one engine folder serves every case (the link is never fetched):
//
//   .../longline  writes a 2 MiB line on standard output, then progress
//                 lines and the final path, and exits 0
//   .../flood     writes 40 MiB on standard error in 1 KiB lines, with a
//                 progress line on standard output every 4 MiB, then the
//                 final path, and exits 0
//
// In both cases it first writes a small file "<case>.mp4" (FILE_BYTES
// bytes) into the job's staging folder and names it as its result, both on
// standard output ("DVF|...") and through "--print-to-file" (with the title
// "<case>" the program names the file by). Its last act before exiting is
// to create "<case>.mp4.exited" in the download folder: a run that left it
// blocked on a full pipe never gets that far.
import fsp from 'node:fs/promises';
import path from 'node:path';
import { engineDirOf, engineSeed, seedEngine } from './instance.mjs';

export const FILE_BYTES = 100_000;
export const LONG_LINE_BYTES = 2 * 1024 * 1024;
export const FLOOD_BYTES = 40 * 1024 * 1024;
export const STANDIN_VERSION = '2099.01.01';

const script = `#!/usr/bin/env python3
# Stands in for yt-dlp in tests: the real yt-dlp cannot be made to write a
# 2 MiB line or tens of MB of error output.
import os, sys

args = sys.argv[1:]
if '--version' in args:
    print('${STANDIN_VERSION}')
    sys.exit(0)

folder = args[args.index('-P') + 1]
if folder.startswith('home:'):  # the folder goes typed, as yt-dlp's "-P TYPE:PATH"
    folder = folder[len('home:'):]
# As yt-dlp does, a relative folder counts from the working folder the
# program gave the run (its staging folder).
folder = os.path.abspath(folder)
i = args.index('--print-to-file')
print_file = args[i + 2].replace('%%', '%')
case = args[-1].rstrip('/').rsplit('/', 1)[-1]
result = os.path.join(folder, case + ".mp4")  # a media name: the run keeps only those
with open(result, 'wb') as f:
    f.write(b'v' * ${FILE_BYTES})

out = sys.stdout.buffer
err = sys.stderr.buffer

def progress(done):
    out.write(b'DVP|%d|${FILE_BYTES}|NA|1.00MiB/s|00:01\\n' % done)
    out.flush()

if case == 'longline':
    out.write(b'L' * ${LONG_LINE_BYTES} + b'\\n')
    for k in range(1, 11):
        progress(k * ${FILE_BYTES / 10})
elif case == 'flood':
    line = b'E' * 1023 + b'\\n'
    per_mib = 1024
    for mib in range(${FLOOD_BYTES / (1024 * 1024)}):
        err.write(line * per_mib)
        if mib % 4 == 3:
            progress(min(${FILE_BYTES}, (mib + 1) * 2500))
    err.flush()
else:
    err.write(b'ERROR: stand-in: unknown case\\n')
    sys.exit(1)

out.write(('DVF|' + result + '\\n').encode())
out.flush()
with open(print_file, 'a') as f:
    f.write('DVF|' + result + '\\n')
    f.write('DVT|' + case + '\\n')  # the title the program names the file by
# Beside the job's private staging folder, which the program removes at the end.
open(os.path.join(os.path.dirname(folder), case + '.mp4.exited'), 'w').close()
sys.exit(0)
`;

// Makes localAppData's engine folder a copy of the real one (from the shared
// seed) with the stand-in in yt-dlp's place.
export async function installFakeYtdlp(localAppData) {
  await seedEngine(await engineSeed(), localAppData);
  const target = path.join(engineDirOf(localAppData), 'yt-dlp');
  await fsp.rm(target, { force: true });
  await fsp.writeFile(target, script, { mode: 0o755 });
  await fsp.chmod(target, 0o755);
  return target;
}
