// The engine archive the program carries, read from the build's copy of it,
// so that tests can check an extracted engine folder file by file against
// what was put into the program: names, sizes and CRC-32 of every entry.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import zlib from 'node:zlib';
import { defaultExe } from './instance.mjs';

// CTest names the archive in DORVALA_ENGINE_ZIP; otherwise the build leaves
// it in its top folder, next to the executable or one level above it.
export function engineZipPath(exe = defaultExe) {
  const candidates = [
    process.env.DORVALA_ENGINE_ZIP,
    path.join(path.dirname(exe), 'engine.zip'),
    path.join(path.dirname(exe), '..', 'engine.zip'),
  ].filter(Boolean);
  for (const c of candidates) {
    if (fs.existsSync(c)) return path.resolve(c);
  }
  throw new Error(`engine.zip not found (tried ${candidates.join(', ')}): set DORVALA_ENGINE_ZIP`);
}

// The file entries of a zip archive from its central directory:
// [{name (last path element), size (uncompressed), crc}]. Only what the
// engine archive uses is understood: no zip64, no archive spanning disks.
export async function zipEntries(file) {
  const buf = await fsp.readFile(file);
  const EOCD = 0x06054b50;
  let eocd = -1;
  for (let i = buf.length - 22; i >= Math.max(0, buf.length - 22 - 65535); i--) {
    if (buf.readUInt32LE(i) === EOCD) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new Error(`${file}: no end of central directory record`);
  const count = buf.readUInt16LE(eocd + 10);
  let at = buf.readUInt32LE(eocd + 16);
  const entries = [];
  for (let n = 0; n < count; n++) {
    if (buf.readUInt32LE(at) !== 0x02014b50) throw new Error(`${file}: bad central directory header at ${at}`);
    const crc = buf.readUInt32LE(at + 16);
    const size = buf.readUInt32LE(at + 24);
    const nameLen = buf.readUInt16LE(at + 28);
    const extraLen = buf.readUInt16LE(at + 30);
    const commentLen = buf.readUInt16LE(at + 32);
    const name = buf.subarray(at + 46, at + 46 + nameLen).toString('utf8');
    if (size === 0xffffffff) throw new Error(`${file}: zip64 entry ${name} is not expected here`);
    if (!name.endsWith('/')) entries.push({ name: name.split(/[\\/]/).pop(), size, crc });
    at += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

export async function fileCrc32(file) {
  let crc = 0;
  for await (const chunk of fs.createReadStream(file, { highWaterMark: 1 << 20 })) crc = zlib.crc32(chunk, crc);
  return crc >>> 0;
}

// Compares an engine folder with the archive. Returns a list of problems
// (empty when every entry is there whole, executable, and no ".part" file
// is left); the caller asserts on it so that all problems show at once.
export async function engineProblems(engineDir, entries) {
  const problems = [];
  const names = await fsp.readdir(engineDir).catch((e) => {
    problems.push(`${engineDir}: ${e.message}`);
    return [];
  });
  for (const n of names.filter((x) => x.endsWith('.part'))) problems.push(`left-over temporary file ${n}`);
  for (const e of entries) {
    const file = path.join(engineDir, e.name);
    let st;
    try {
      st = await fsp.stat(file);
    } catch {
      problems.push(`${e.name} missing`);
      continue;
    }
    if (!st.isFile()) {
      problems.push(`${e.name} is not a file`);
      continue;
    }
    if (st.size !== e.size) {
      problems.push(`${e.name}: ${st.size} bytes, the archive holds ${e.size}`);
      continue;
    }
    const crc = await fileCrc32(file);
    if (crc !== e.crc) problems.push(`${e.name}: CRC-32 ${crc.toString(16)}, the archive says ${e.crc.toString(16)}`);
    if ((st.mode & 0o777) !== 0o755) problems.push(`${e.name}: mode ${(st.mode & 0o777).toString(8)}, not 755`);
  }
  return problems;
}
