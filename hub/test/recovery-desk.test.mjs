// The stand-in's restore and recovery steps: the hub files checked slice by slice against their
// manifest and kept as a recovery set, the prepared switch handed to the recovery selection the
// program reads at start, the trial's completion, the return to the data before it, and the
// first-run token of a PC without staff.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { RecoveryDesk } from '../src/recovery-desk.mjs';
import { codeOf, makeTempDir } from './helpers.mjs';

const REALM = 'demo-0123456789abcdef';
const SET = {
  'db/paired-keln-hub.sqlite': Buffer.from('hub database bytes of the old PC'),
  'db/paired-keln-security.sqlite': Buffer.from('{"staff":[]}'),
  'db/paired-keln-security.sqlite.desktop-device.json': Buffer.from('{"realmId":"demo-0123456789abcdef"}'),
  'secrets/security-pepper.bin': crypto.randomBytes(32),
  'certificates/paired-hub-stable-key.pem': Buffer.from('-----BEGIN PRIVATE KEY-----'),
};
const FILE_ID = 'db/paired-keln-hub.sqlite';
const FILE = SET[FILE_ID];
const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const manifest = {
  format: 'QV-PC-AUTHORITY-1',
  files: Object.entries(SET).map(([id, bytes]) => ({ id, bytes: bytes.length, sha256: sha(bytes) })),
  storeId: 'STORE-DEFAULT',
  realmId: REALM,
  edition: 'store',
};
const COPY = 'quorvane-recovery-e4eaaaf2-d142-11e1-b3e4-080027620cdd';
const client = { name: COPY, digest: 'a'.repeat(64), version: 12, counts: { customers: 2 }, storeId: 'STORE-DEFAULT',
  deviceId: 'device-web-1', realmId: REALM };

/** A security store with the given staff, one of them signed in (or none). */
function security({ staff = [], signedIn = null } = {}) {
  return {
    realmId: REALM,
    activeSession: () => (signedIn ? { member: staff.find((m) => m.id === signedIn), session: {} } : null),
    directory: () => ({ staffMembers: staff }),
  };
}
const director = { id: 'STAFF-D', role: 'director', employmentState: 'active' };
const therapist = { id: 'STAFF-T', role: 'therapist', employmentState: 'active' };


/** A desk of a run in `root` (a new temporary folder unless given), in the trial `trialId` if any. */
function desk(t, options, { root = makeTempDir(t), trialId = '' } = {}) {
  const file = path.join(root, 'db', 'paired-keln-hub.sqlite.recovery.json');
  return {
    root,
    file,
    desk: new RecoveryDesk({ file, security: security(options), now: () => Date.parse('2026-12-14T03:00:00Z'),
      recovery: { root, edition: 'store', trialId } }),
  };
}

const bound = (request, actorId = 'STAFF-D') => ({ expected: { actorId, realmId: REALM }, request });
const selectionFile = (root) => path.join(root, 'recovery-selection.json');
const readSelection = (root) => JSON.parse(fs.readFileSync(selectionFile(root), 'utf8'));

/** Restores the whole set through `send` and answers the recovery id. */
function restoreSet(send) {
  const id = send({ action: 'restore-begin', manifest }).id;
  for (const [fileId, bytes] of Object.entries(SET)) {
    send({ action: 'restore-chunk', id, fileId, offset: 0, data: bytes.toString('base64') });
  }
  return send({ action: 'restore-finish', id }).id;
}

test('the hub files arrive in order and must make a complete set matching their manifest', (t) => {
  const { desk: d, root } = desk(t, { staff: [director], signedIn: 'STAFF-D' });
  const send = (request) => d.archive(bound(request));
  const chunk = (id, offset, bytes) => ({ action: 'restore-chunk', id, fileId: FILE_ID, offset, data: bytes.toString('base64') });
  const withFiles = (files) => ({ action: 'restore-begin', manifest: { ...manifest, files } });

  const first = send({ action: 'restore-begin', manifest }).id;
  const refusals = [
    ['a slice at the wrong offset', () => send(chunk(first, 5, FILE.subarray(0, 5))), 'ARCHIVE_RESTORE_ORDER'],
    ['a slice past the file', () => send(chunk(first, 0, Buffer.concat([FILE, FILE]))), 'ARCHIVE_RESTORE_ORDER'],
    ['an unknown file', () => send({ ...chunk(first, 0, FILE), fileId: 'other' }), 'ARCHIVE_RESTORE_INVALID'],
    ['a finish with the files short', () => send({ action: 'restore-finish', id: first }), 'ARCHIVE_RESTORE_DIGEST'],
    ['a manifest of another format', () => send({ action: 'restore-begin', manifest: { ...manifest, format: 'X' } }), 'ARCHIVE_AUTHORITY_INVALID'],
    ['a manifest of the other edition', () => send({ action: 'restore-begin', manifest: { ...manifest, edition: 'headquarters' } }), 'ARCHIVE_AUTHORITY_INVALID'],
    ['a manifest with repeated ids', () => send(withFiles([...manifest.files, manifest.files[0]])), 'ARCHIVE_AUTHORITY_INVALID'],
    ['a set without the stable key', () => send(withFiles(manifest.files.slice(0, 4))), 'ARCHIVE_AUTHORITY_INCOMPLETE'],
    ['a file outside the set', () => send(withFiles([...manifest.files.slice(0, 4), { ...manifest.files[4], id: '../../escape.pem' }])), 'ARCHIVE_AUTHORITY_INCOMPLETE'],
    ['a capture, which the stand-in does not provide', () => send({ action: 'capture' }), 'ARCHIVE_UNAVAILABLE'],
  ];
  for (const [name, action, expected] of refusals) assert.equal(codeOf(action), expected, name);
  assert.equal(fs.existsSync(path.join(root, 'escape.pem')), false);

  // Other bytes of the right length fail the digest, and no set is written.
  const damaged = send({ action: 'restore-begin', manifest }).id;
  for (const [fileId, bytes] of Object.entries(SET)) {
    send({ action: 'restore-chunk', id: damaged, fileId, offset: 0, data: Buffer.alloc(bytes.length, 1).toString('base64') });
  }
  assert.equal(codeOf(() => send({ action: 'restore-finish', id: damaged })), 'ARCHIVE_RESTORE_DIGEST');
  assert.equal(fs.existsSync(path.join(root, 'recovery-data')), false);

  const id = send({ action: 'restore-begin', manifest }).id;
  send(chunk(id, 0, FILE.subarray(0, 10)));
  send(chunk(id, 10, FILE.subarray(10)));
  for (const [fileId, bytes] of Object.entries(SET).slice(1)) {
    send({ action: 'restore-chunk', id, fileId, offset: 0, data: bytes.toString('base64') });
  }
  const { id: recoveryId } = send({ action: 'restore-finish', id });
  for (const [fileId, bytes] of Object.entries(SET)) {
    assert.deepEqual(fs.readFileSync(path.join(root, 'recovery-data', recoveryId, fileId)), bytes, fileId);
  }
});

test('a prepared switch becomes the pending trial of the recovery selection the program reads at start', (t) => {
  const { desk: d, root } = desk(t, { staff: [director], signedIn: 'STAFF-D' });
  const send = (request) => d.archive(bound(request));
  // Members the program and earlier writers keep in the file survive the hand-over.
  fs.writeFileSync(selectionFile(root), JSON.stringify({ schema: 'QV-RECOVERY-SELECTION-1', edition: 'store',
    revision: 4, active: null, previous: null, pending: null, hasPrevious: false, note: 'kept' }));
  const recoveryId = restoreSet(send);
  const clients = [
    ['a digest that is not hexadecimal', { ...client, digest: 'x'.repeat(64) }],
    ['a copy name without its UUID', { ...client, name: 'quorvane-recovery-1' }],
    ['a copy of another store', { ...client, storeId: 'STORE-OTHER' }],
    ['a copy of another realm', { ...client, realmId: 'demo-ffffffffffffffff' }],
    ['a copy without its device', { ...client, deviceId: null }],
    ['a copy without its version', { ...client, version: 0 }],
  ];
  for (const [name, given] of clients) {
    assert.equal(codeOf(() => send({ action: 'recovery.prepare', recoveryId, client: given })), 'ARCHIVE_RECOVERY_INVALID', name);
  }
  const { selection } = send({ action: 'recovery.prepare', recoveryId, client });
  const identity = { storeId: 'STORE-DEFAULT', deviceId: 'device-web-1', realmId: REALM };
  assert.deepEqual(selection, { id: recoveryId, edition: 'store', ...identity, createdAt: '2026-12-14T03:00:00.000Z',
    client: { name: COPY, digest: 'a'.repeat(64), version: 12, counts: { customers: 2 }, ...identity } });
  assert.equal(codeOf(() => send({ action: 'recovery.schedule', id: selection.id })), 'ARCHIVE_RECOVERY_INVALID');
  assert.equal(readSelection(root).pending, null);

  const scheduled = send({ action: 'recovery.schedule', id: selection.id, confirmed: true });
  assert.equal(scheduled.restartRequired, true);
  const written = fs.readFileSync(selectionFile(root), 'utf8');
  const file = JSON.parse(written);
  assert.deepEqual(file.pending, { id: scheduled.trialId, selection, verifyClient: true });
  assert.match(file.pending.id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.equal(file.revision, 5);
  assert.equal(file.note, 'kept');
  // Compact, members in ascending order, as the program writes the file too.
  assert.deepEqual(Object.keys(file), [...Object.keys(file)].sort());
  assert.equal(written.includes(' '), false);
  assert.deepEqual(fs.readdirSync(root).filter((name) => name.endsWith('.tmp')), []);
});

test('a set that lost a file, or a damaged selection, is never scheduled and the file is left alone', (t) => {
  const { desk: d, root } = desk(t, { staff: [director], signedIn: 'STAFF-D' });
  const send = (request) => d.archive(bound(request));
  const recoveryId = restoreSet(send);
  const { selection } = send({ action: 'recovery.prepare', recoveryId, client });
  fs.rmSync(path.join(root, 'recovery-data', recoveryId, 'secrets', 'security-pepper.bin'));
  assert.equal(codeOf(() => send({ action: 'recovery.schedule', id: selection.id, confirmed: true })), 'ARCHIVE_RECOVERY_NOT_READY');
  assert.equal(fs.existsSync(selectionFile(root)), false);

  const other = restoreSet(send);
  const prepared = send({ action: 'recovery.prepare', recoveryId: other, client }).selection;
  const damaged = [
    ['not JSON', '{'],
    ['the other edition', JSON.stringify({ schema: 'QV-RECOVERY-SELECTION-1', edition: 'headquarters', revision: 1 })],
    ['a pending trial without a UUID', JSON.stringify({ schema: 'QV-RECOVERY-SELECTION-1', edition: 'store', revision: 1, pending: { id: 'X' } })],
  ];
  for (const [name, content] of damaged) {
    fs.writeFileSync(selectionFile(root), content);
    assert.equal(codeOf(() => send({ action: 'recovery.schedule', id: prepared.id, confirmed: true })), 'ARCHIVE_RECOVERY_NOT_READY', name);
    assert.equal(fs.readFileSync(selectionFile(root), 'utf8'), content, name);
  }
});

test('the trial run completes its switch, a later run returns to the data before it', (t) => {
  const staff = { staff: [director], signedIn: 'STAFF-D' };
  const { desk: first, root } = desk(t, staff);
  const send = (d, request) => d.archive(bound(request));
  const { selection } = send(first, { action: 'recovery.prepare', recoveryId: restoreSet((r) => send(first, r)), client });
  const { trialId } = send(first, { action: 'recovery.schedule', id: selection.id, confirmed: true });
  const refusals = [
    ['a completion outside the trial', first, { action: 'recovery.complete', confirmed: true }, 'ARCHIVE_RECOVERY_NOT_PENDING'],
    ['a completion by a run of another trial', desk(t, staff, { root, trialId: crypto.randomUUID() }).desk,
      { action: 'recovery.complete', confirmed: true }, 'ARCHIVE_RECOVERY_NOT_PENDING'],
    ['a return before any switch', first, { action: 'recovery.return', confirmed: true }, 'ARCHIVE_RECOVERY_RETURN_UNAVAILABLE'],
  ];
  for (const [name, d, request, expected] of refusals) assert.equal(codeOf(() => send(d, request)), expected, name);
  assert.deepEqual(send(first, { action: 'recovery.status' }), { canReturn: false });

  // The restart: the program starts the hub for the trial.
  const trial = desk(t, staff, { root, trialId }).desk;
  assert.equal(codeOf(() => send(trial, { action: 'recovery.complete' })), 'ARCHIVE_RECOVERY_INVALID');
  assert.deepEqual(send(trial, { action: 'recovery.complete', confirmed: true }), { restartRequired: true, canReturn: true });
  let file = readSelection(root);
  assert.deepEqual([file.active, file.previous, file.pending, file.hasPrevious], [selection, null, null, true]);
  // The trial's own run offers no return: its restart comes first.
  assert.deepEqual(send(trial, { action: 'recovery.status' }), { canReturn: false });

  const active = desk(t, staff, { root }).desk;
  assert.deepEqual(send(active, { action: 'recovery.status' }), { canReturn: true });
  assert.equal(codeOf(() => send(active, { action: 'recovery.return' })), 'ARCHIVE_RECOVERY_INVALID');
  assert.deepEqual(send(active, { action: 'recovery.return', confirmed: true }), { restartRequired: true });
  file = readSelection(root);
  assert.deepEqual([file.active, file.previous, file.pending, file.hasPrevious], [null, null, null, false]);
  assert.deepEqual(send(active, { action: 'recovery.status' }), { canReturn: false });
  // The set stays on the PC.
  assert.ok(fs.existsSync(path.join(root, 'recovery-data', selection.id, FILE_ID)));
});

test('the archive steps need the signed-in director or headquarters user the binding names', (t) => {
  const cases = [
    ['nobody signed in', { staff: [director] }, 'STAFF-D', 'AUTH_REQUIRED'],
    ['a therapist', { staff: [therapist], signedIn: 'STAFF-T' }, 'STAFF-T', 'AUTH_REQUIRED'],
    ['another actor in the binding', { staff: [director], signedIn: 'STAFF-D' }, 'STAFF-X', 'ARCHIVE_SESSION_CHANGED'],
    ['the director', { staff: [director], signedIn: 'STAFF-D' }, 'STAFF-D', 'answered'],
  ];
  for (const [name, options, actorId, expected] of cases) {
    const { desk: d } = desk(t, options);
    assert.equal(codeOf(() => d.archive(bound({ action: 'recovery.status' }, actorId))), expected, name);
  }
});

test('a new PC restores under its first-run token, which only the restore steps accept', (t) => {
  assert.equal(codeOf(() => desk(t, { staff: [director] }).desk.firstRun({ action: 'start', confirmed: true })), 'FIRST_OWNER_ALREADY_CONFIGURED');
  const { desk: d } = desk(t);
  assert.equal(codeOf(() => d.firstRun({ action: 'start' })), 'FIRST_RUN_RECOVERY_CONFIRMATION_REQUIRED');
  const stale = d.firstRun({ action: 'start', confirmed: true }).token;
  const { token } = d.firstRun({ action: 'start', confirmed: true });
  assert.match(token, /^[0-9a-f]{64}$/);
  const refusals = [
    ['the token of an earlier session', { action: 'verify', token: stale }, 'FIRST_RUN_RECOVERY_EXPIRED'],
    ['no token', { action: 'request', request: { action: 'restore-begin', manifest } }, 'FIRST_RUN_RECOVERY_EXPIRED'],
    ['the return of a running shop', { action: 'request', token, request: { action: 'recovery.return', confirmed: true } }, 'FIRST_RUN_RECOVERY_STEP_REFUSED'],
    ['the completion of a switch', { action: 'request', token, request: { action: 'recovery.complete', confirmed: true } }, 'FIRST_RUN_RECOVERY_STEP_REFUSED'],
    ['a capture', { action: 'request', token, request: { action: 'capture' } }, 'FIRST_RUN_RECOVERY_STEP_REFUSED'],
  ];
  for (const [name, input, expected] of refusals) assert.equal(codeOf(() => d.firstRun(input)), expected, name);
  assert.deepEqual(d.firstRun({ action: 'verify', token }), { valid: true });

  const send = (request) => d.firstRun({ action: 'request', token, request });
  const { selection } = send({ action: 'recovery.prepare', recoveryId: restoreSet(send), client });
  assert.equal(send({ action: 'recovery.schedule', id: selection.id, confirmed: true }).restartRequired, true);
  // Scheduling ends the session.
  assert.equal(codeOf(() => d.firstRun({ action: 'verify', token })), 'FIRST_RUN_RECOVERY_EXPIRED');
  assert.deepEqual(d.firstRun({ action: 'end', token }), { ended: true });
});
