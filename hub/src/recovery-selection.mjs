// The recovery selection the desktop program reads at start: "recovery-selection.json" in the
// recovery root names the set in force (`active`), the one before it (`previous`) and a trial
// waiting for the next start (`pending`); each set's hub files lie in "recovery-data/<set id>".
// The program writes the same file (it clears `pending` and marks the client's check), so every
// write here replaces the file whole through a new temporary file renamed over it, and a file this
// stand-in cannot read is refused, never repaired.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { HubError, isObject } from './hub-error.mjs';

export const SELECTION_FILE = 'recovery-selection.json';
export const SELECTION_SCHEMA = 'QV-RECOVERY-SELECTION-1';
export const RECOVERY_DATA_FOLDER = 'recovery-data';
export const RECOVERY_COPY_PREFIX = 'quorvane-recovery-';
const SELECTION_MAX_BYTES = 1_048_576;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** The hub files a recovery set holds, relative to its folder; the stable key only in the store edition. */
export function setFiles(edition) {
  const common = ['db/paired-keln-hub.sqlite', 'db/paired-keln-security.sqlite',
    'db/paired-keln-security.sqlite.desktop-device.json', 'secrets/security-pepper.bin'];
  return edition === 'store' ? [...common, 'certificates/paired-hub-stable-key.pem'] : common;
}

export const isUuidText = (value) => typeof value === 'string' && UUID.test(value);

const notReady = () => new HubError('ARCHIVE_RECOVERY_NOT_READY', 409, 'ARCHIVE_RECOVERY_NOT_READY');

/** The selection in `root` for `edition`; the default when the file is absent, a refusal when it is damaged. */
export function readSelection(root, edition) {
  let bytes;
  try {
    bytes = fs.readFileSync(path.join(root, SELECTION_FILE));
  } catch (error) {
    if (error.code === 'ENOENT') {
      return { schema: SELECTION_SCHEMA, edition, revision: 0, active: null, previous: null, pending: null, hasPrevious: false };
    }
    throw notReady();
  }
  let selection;
  try {
    if (bytes.length > SELECTION_MAX_BYTES) throw new Error('oversized');
    selection = JSON.parse(bytes.toString('utf8'));
  } catch {
    throw notReady();
  }
  if (!isObject(selection) || selection.schema !== SELECTION_SCHEMA || selection.edition !== edition
    || !Number.isSafeInteger(selection.revision) || selection.revision < 0) throw notReady();
  const pending = selection.pending ?? null;
  if (pending !== null && (!isObject(pending) || !isUuidText(pending.id))) throw notReady();
  return selection;
}

// Compact JSON with the members of every object in ascending key order, as the program writes it.
function sortedJson(value) {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(',')}]`;
  if (isObject(value)) {
    return `{${Object.keys(value).sort().map((key) => `${JSON.stringify(key)}:${sortedJson(value[key])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

/** Replaces the selection file with `selection` at the next revision. */
export function writeSelection(root, selection) {
  const next = { ...selection, revision: (Number.isSafeInteger(selection.revision) ? selection.revision : 0) + 1 };
  const temp = path.join(root, `recovery-selection.${process.pid}.${process.hrtime.bigint()}.tmp`);
  const fd = fs.openSync(temp, 'wx', 0o600);
  try {
    fs.writeFileSync(fd, sortedJson(next));
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temp, path.join(root, SELECTION_FILE));
  return next;
}

/** Writes one file of a recovery set durably; the set's folder must be new. */
export function writeSetFile(setFolder, relative, bytes) {
  const target = path.join(setFolder, ...relative.split('/'));
  fs.mkdirSync(path.dirname(target), { recursive: true, mode: 0o700 });
  const fd = fs.openSync(target, 'wx', 0o600);
  try {
    fs.writeFileSync(fd, bytes);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

/** Whether every hub file of the set exists as a regular file. */
export function setComplete(setFolder, edition) {
  return setFiles(edition).every((relative) => {
    try {
      return fs.statSync(path.join(setFolder, ...relative.split('/'))).isFile();
    } catch {
      return false;
    }
  });
}

/** A new random trial or set id. */
export const newId = () => crypto.randomUUID();
