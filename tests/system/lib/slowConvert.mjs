// A sound-heavy clip whose conversion to MP3 takes several seconds: five
// minutes of a tone under a tiny still picture. The download is small and
// quick, but the extraction that follows keeps yt-dlp's own ffmpeg busy long
// enough for a test to act while it runs. Made once into the temporary
// folder, like the other media.
import { createHash } from 'node:crypto';
import os from 'node:os';
import path from 'node:path';
import { ffmpegPath } from './media.mjs';
import { buildOnce, runOk } from './run.mjs';

export const slowConvertSeconds = 300;

const args = [
  '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
  '-f', 'lavfi', '-i', `color=c=gray:size=64x36:rate=1:duration=${slowConvertSeconds}`,
  '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${slowConvertSeconds}`,
  '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
  '-c:a', 'aac', '-ac', '2', '-b:a', '32k', '-movflags', '+faststart', 'talk.mp4',
];

// Resolves with the folder that holds "talk.mp4".
export async function makeSlowConvertMedia(parentDir = os.tmpdir()) {
  const ffmpeg = await ffmpegPath();
  const key = createHash('sha256').update(JSON.stringify(args)).digest('hex').slice(0, 12);
  return buildOnce(path.join(parentDir, `dorvala-talk-${key}`), (work) => runOk(ffmpeg, args, { cwd: work, timeout: 120_000 }));
}
