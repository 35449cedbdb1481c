// The stand-in's restore and recovery steps: the hub files checked slice by slice against their
// manifest, the prepared and scheduled switch, the return to the data before a completed switch,
// and the first-run token of a PC without staff.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { RecoveryDesk } from '../src/recovery-desk.mjs';
import { makeTempDir } from './helpers.mjs';

const REALM = 'demo-0123456789abcdef';
const FILE = Buffer.from('hub database bytes of the old PC');
const manifest = {
  format: 'QV-PC-AUTHORITY-1',
  files: [{ id: 'hub-db', bytes: FILE.length, sha256: crypto.createHash('sha256').update(FILE).digest('hex') }],
  storeId: 'STORE-DEFAULT',
  realmId: REALM,
  edition: 'store',
};
const client = { name: 'quorvane-recovery-1', digest: 'a'.repeat(64), counts: { customers: 2 } };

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

function code(action) {
  try {
    action();
  } catch (error) {
    return error.code;
  }
  return 'answered';
}

function desk(t, options) {
  const file = path.join(makeTempDir(t), 'hub.recovery.json');
  return { file, desk: new RecoveryDesk({ file, security: security(options), now: () => Date.parse('2026-12-14T03:00:00Z') }) };
}

const bound = (request, actorId = 'STAFF-D') => ({ expected: { actorId, realmId: REALM }, request });

test('the hub files arrive in order and must match their manifest before a switch is prepared', (t) => {
  const { desk: d } = desk(t, { staff: [director], signedIn: 'STAFF-D' });
  const send = (request) => d.archive(bound(request));
  const chunk = (id, offset, bytes) => ({ action: 'restore-chunk', id, fileId: 'hub-db', offset, data: bytes.toString('base64') });

  const first = send({ action: 'restore-begin', manifest }).id;
  const refusals = [
    ['a slice at the wrong offset', () => send(chunk(first, 5, FILE.subarray(0, 5))), 'ARCHIVE_RESTORE_ORDER'],
    ['a slice past the file', () => send(chunk(first, 0, Buffer.concat([FILE, FILE]))), 'ARCHIVE_RESTORE_ORDER'],
    ['an unknown file', () => send({ ...chunk(first, 0, FILE), fileId: 'other' }), 'ARCHIVE_RESTORE_INVALID'],
    ['a finish with the file short', () => send({ action: 'restore-finish', id: first }), 'ARCHIVE_RESTORE_DIGEST'],
    ['a manifest of another format', () => send({ action: 'restore-begin', manifest: { ...manifest, format: 'X' } }), 'ARCHIVE_AUTHORITY_INVALID'],
    ['a manifest with repeated ids', () => send({ action: 'restore-begin', manifest: { ...manifest, files: [...manifest.files, ...manifest.files] } }), 'ARCHIVE_AUTHORITY_INVALID'],
    ['a capture, which the stand-in does not provide', () => send({ action: 'capture' }), 'ARCHIVE_UNAVAILABLE'],
  ];
  for (const [name, action, expected] of refusals) assert.equal(code(action), expected, name);

  // Other bytes of the right length fail the digest.
  const damaged = send({ action: 'restore-begin', manifest }).id;
  send(chunk(damaged, 0, Buffer.alloc(FILE.length, 1)));
  assert.equal(code(() => send({ action: 'restore-finish', id: damaged })), 'ARCHIVE_RESTORE_DIGEST');

  const id = send({ action: 'restore-begin', manifest }).id;
  send(chunk(id, 0, FILE.subarray(0, 10)));
  send(chunk(id, 10, FILE.subarray(10)));
  const { id: recoveryId } = send({ action: 'restore-finish', id });
  assert.equal(code(() => send({ action: 'recovery.prepare', recoveryId, client: { ...client, digest: 'x' } })), 'ARCHIVE_RECOVERY_INVALID');
  const { selection } = send({ action: 'recovery.prepare', recoveryId, client });
  assert.deepEqual(selection.client, client);
  assert.equal(selection.storeId, 'STORE-DEFAULT');
  assert.equal(code(() => send({ action: 'recovery.schedule', id: selection.id })), 'ARCHIVE_RECOVERY_INVALID');
  assert.deepEqual(send({ action: 'recovery.schedule', id: selection.id, confirmed: true }), { restartRequired: true, selection });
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
    assert.equal(code(() => d.archive(bound({ action: 'recovery.status' }, actorId))), expected, name);
  }
});

test('a return to the data before the switch is offered once a switch completed, and survives a restart', (t) => {
  const { desk: d, file } = desk(t, { staff: [director], signedIn: 'STAFF-D' });
  const send = (request) => d.archive(bound(request));
  assert.deepEqual(send({ action: 'recovery.status' }), { canReturn: false });
  assert.equal(code(() => send({ action: 'recovery.return', confirmed: true })), 'ARCHIVE_RECOVERY_RETURN_UNAVAILABLE');
  send({ action: 'recovery.complete', confirmed: true });
  const again = new RecoveryDesk({ file, security: security({ staff: [director], signedIn: 'STAFF-D' }) });
  assert.deepEqual(again.archive(bound({ action: 'recovery.status' })), { canReturn: true });
  assert.equal(code(() => again.archive(bound({ action: 'recovery.return' }))), 'ARCHIVE_RECOVERY_INVALID');
  assert.deepEqual(again.archive(bound({ action: 'recovery.return', confirmed: true })), { restartRequired: true });
  assert.deepEqual(again.archive(bound({ action: 'recovery.status' })), { canReturn: false });
  assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).canReturn, false);
});

test('a new PC restores under its first-run token, which only the restore steps accept', (t) => {
  assert.equal(code(() => desk(t, { staff: [director] }).desk.firstRun({ action: 'start', confirmed: true })), 'FIRST_OWNER_ALREADY_CONFIGURED');
  const { desk: d } = desk(t);
  assert.equal(code(() => d.firstRun({ action: 'start' })), 'FIRST_RUN_RECOVERY_CONFIRMATION_REQUIRED');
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
  for (const [name, input, expected] of refusals) assert.equal(code(() => d.firstRun(input)), expected, name);
  assert.deepEqual(d.firstRun({ action: 'verify', token }), { valid: true });

  const send = (request) => d.firstRun({ action: 'request', token, request });
  const id = send({ action: 'restore-begin', manifest }).id;
  send({ action: 'restore-chunk', id, fileId: 'hub-db', offset: 0, data: FILE.toString('base64') });
  const { selection } = send({ action: 'recovery.prepare', recoveryId: send({ action: 'restore-finish', id }).id, client });
  assert.equal(send({ action: 'recovery.schedule', id: selection.id, confirmed: true }).restartRequired, true);
  // Scheduling ends the session.
  assert.equal(code(() => d.firstRun({ action: 'verify', token })), 'FIRST_RUN_RECOVERY_EXPIRED');
  assert.deepEqual(d.firstRun({ action: 'end', token }), { ended: true });
});
