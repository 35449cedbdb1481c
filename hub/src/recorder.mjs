// Test recording: when QV_STANDIN_RECORD names a file, every launch, request and stop is appended
// to it as one JSON line. The file is created with mode 0600 because it holds the bridge token;
// nothing of it ever goes to standard output or the log.
import fs from 'node:fs';

export const RECORD_ENV = 'QV_STANDIN_RECORD';

export function createRecorder(env) {
  const file = env[RECORD_ENV];
  if (!file) return { enabled: false, record() {} };
  return {
    enabled: true,
    record(entry) {
      const line = `${JSON.stringify({ time: new Date().toISOString(), pid: process.pid, ...entry })}\n`;
      fs.appendFileSync(file, line, { mode: 0o600 });
    },
  };
}

/**
 * The entries of a record file's text. The file is appended to while tests read it, so its last
 * line may still be being written: only whole lines (ended by their newline) are entries.
 */
export function recordEntries(text) {
  return text
    .slice(0, text.lastIndexOf('\n') + 1)
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

/** Reads a record file back (used by tests): its whole lines' entries, none before it exists. */
export function readRecord(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
  return recordEntries(text);
}
