// Small JSON state files: read with a size cap, written through a temporary file in the same
// folder that is flushed and renamed over the target, so a crash never leaves half a record.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';

export const STATE_FILE_MAX_BYTES = 64 * 1024 * 1024;

/** Reads a JSON file; absent file gives `fallback`, a damaged or oversized one throws. */
export function readJsonFile(file, fallback) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
  } catch (error) {
    if (error.code === 'ENOENT') return fallback;
    throw error;
  }
  try {
    const size = fs.fstatSync(fd).size;
    if (size > STATE_FILE_MAX_BYTES) throw new Error(`state file too large: ${file}`);
    if (size === 0) return fallback;
    const text = fs.readFileSync(fd, 'utf8');
    return JSON.parse(text);
  } finally {
    fs.closeSync(fd);
  }
}

/** Writes `value` as JSON durably (temporary file, fsync, rename), mode 0600. */
export function writeJsonFile(file, value) {
  const dir = path.dirname(file);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const temp = path.join(dir, `.qv-${crypto.randomBytes(16).toString('hex')}.tmp`);
  const fd = fs.openSync(temp, 'wx', 0o600);
  try {
    fs.writeFileSync(fd, `${JSON.stringify(value)}\n`);
    fs.fsyncSync(fd);
  } catch (error) {
    fs.closeSync(fd);
    fs.rmSync(temp, { force: true });
    throw error;
  }
  fs.closeSync(fd);
  try {
    fs.renameSync(temp, file);
  } catch (error) {
    fs.rmSync(temp, { force: true });
    throw error;
  }
}
