import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { STORE_RESOURCES, callRpc, makeHubDataFolder, makeTempDir, startHub } from './helpers.mjs';
import { PORTAL_PORT } from '../src/install-portal.mjs';
import { qrSvg } from '../src/qr-code.mjs';
import { DEMO_STAFF, DEMO_STAFF_PINS } from '../src/demo-staff.mjs';
import { PIN_MAX_ATTEMPTS, SecurityStore } from '../src/security-store.mjs';
import { EditLeases, LEASE_LIFETIME_MS } from '../src/edit-leases.mjs';

test('a demo staff member signs in with the demo PIN, keeps the session, and signs out', async (t) => {
  const hub = await startHub(t);
  const directory = (await callRpc(hub, 'staff-directory')).json.result;
  assert.match(directory.realmId, /^demo-/);
  assert.deepEqual(directory.staffMembers.map((m) => [m.id, m.role, m.storeId, m.employmentState]),
    DEMO_STAFF.map((m) => [m.id, m.role, 'STORE-DEFAULT', 'active']));
  assert.ok(directory.staffMembers.every((m) => !('pinHash' in m) && !('pinSalt' in m)), 'no PIN verifier leaves the hub');

  const before = (await callRpc(hub, 'status')).json.result;
  assert.equal(before.authenticated, false);
  assert.equal(before.actor, null);

  const signedIn = await callRpc(hub, 'authenticate', { centralSessionHours: 8, pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'], staffId: 'STAFF-DEMO-DIRECTOR' });
  assert.equal(signedIn.status, 200);
  const result = signedIn.json.result;
  assert.equal(result.actorId, 'STAFF-DEMO-DIRECTOR');
  assert.equal(result.actorRole, 'director');
  assert.equal(result.authorizationSource, 'paired-native-pin');
  assert.match(result.attributionAuthGrantId, /^grant-/);
  assert.ok(Date.parse(result.expiresAt) - Date.now() > 7.9 * 3_600_000);

  const status = (await callRpc(hub, 'app-session-status', { appId: null })).json.result;
  assert.equal(status.authenticated, true);
  assert.equal(status.actor.staffId, 'STAFF-DEMO-DIRECTOR');

  const loggedOut = await callRpc(hub, 'logout', { reason: 'explicit_logout' });
  assert.equal(loggedOut.status, 200);
  assert.equal(loggedOut.json.result.authenticated, false);
  const after = (await callRpc(hub, 'status')).json.result;
  assert.equal(after.authenticated, false);
  assert.equal(after.state, 'closed');
  assert.equal(after.lastActorId, 'STAFF-DEMO-DIRECTOR', 'the last signed-in member is remembered for the sign-in list');
  assert.ok(after.generation > status.generation);

  const logged = hub.output.stdout + hub.output.stderr;
  for (const pin of Object.values(DEMO_STAFF_PINS)) assert.ok(!logged.includes(pin), 'no PIN in the log');
});

test('sign-in refusals: malformed input, a wrong PIN with the attempts left, then the lock', async (t) => {
  const hub = await startHub(t);
  const cases = [
    { payload: { staffId: '  ', pin: '111111' }, status: 400, code: 'INVALID_ARGUMENT' },
    { payload: { staffId: 'STAFF-DEMO-THERAPIST', pin: '11111' }, status: 400, code: 'INVALID_PIN' },
    { payload: { staffId: 'STAFF-NOBODY', pin: '111111' }, status: 401, code: 'INVALID_PIN' },
  ];
  for (const row of cases) {
    const answer = await callRpc(hub, 'authenticate', row.payload);
    assert.equal(answer.status, row.status, JSON.stringify(row.payload));
    assert.equal(answer.json.errorCode, row.code, JSON.stringify(row.payload));
  }
  const wrong = { staffId: 'STAFF-DEMO-THERAPIST', pin: '999999' };
  for (let attempt = 1; attempt < PIN_MAX_ATTEMPTS; attempt += 1) {
    const answer = await callRpc(hub, 'authenticate', wrong);
    assert.equal(answer.json.errorCode, 'INVALID_PIN');
    assert.equal(answer.json.remainingAttempts, PIN_MAX_ATTEMPTS - attempt);
  }
  const locked = await callRpc(hub, 'authenticate', wrong);
  assert.equal(locked.json.errorCode, 'PIN_LOCKED');
  assert.ok(Date.parse(locked.json.lockedUntil) > Date.now());
  const rightButLocked = await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-THERAPIST', pin: DEMO_STAFF_PINS['STAFF-DEMO-THERAPIST'] });
  assert.equal(rightButLocked.json.errorCode, 'PIN_LOCKED', 'the right PIN waits for the lock to pass');
  const other = await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'] });
  assert.equal(other.status, 200, 'the lock is per staff member');
});

test('the session and the staff list survive a restart on the same data folder', async (t) => {
  const dir = makeTempDir(t);
  const files = makeHubDataFolder(path.join(dir, 'hub-data'));
  const first = await startHub(t, { dir, files });
  await callRpc(first, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'] });
  const created = await callRpc(first, 'manage-staff', { action: 'create', input: { displayName: '새 관리사', pin: '123456', role: 'therapist', staffId: 'STAFF-NEW-1' } });
  assert.equal(created.status, 200);
  const realm = (await callRpc(first, 'status')).json.result.realmId;
  assert.deepEqual(await first.stop(), { code: 0, signal: null });

  for (const file of [files.db, files.securityDb, `${files.securityDb}.desktop-device.json`]) {
    assert.equal(fs.statSync(file).mode & 0o777, 0o600, `${path.basename(file)} is private`);
  }
  const second = await startHub(t, { dir, files });
  const status = (await callRpc(second, 'status')).json.result;
  assert.equal(status.authenticated, true);
  assert.equal(status.realmId, realm);
  const signIn = await callRpc(second, 'authenticate', { staffId: 'STAFF-NEW-1', pin: '123456' });
  assert.equal(signIn.status, 200);
  assert.equal(signIn.json.result.actor.role, 'therapist');
});

test('staff management follows the roles: a director manages therapists, a therapist nobody', async (t) => {
  const hub = await startHub(t);
  const denied = await callRpc(hub, 'manage-staff', { action: 'create', input: { displayName: 'x', pin: '123456', staffId: 'S-1' } });
  assert.equal(denied.json.errorCode, 'AUTH_REQUIRED');
  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-THERAPIST', pin: DEMO_STAFF_PINS['STAFF-DEMO-THERAPIST'] });
  const therapist = await callRpc(hub, 'manage-staff', { action: 'create', input: { displayName: 'x', pin: '123456', staffId: 'S-1' } });
  assert.equal(therapist.json.errorCode, 'ROLE_NOT_ALLOWED');
  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'] });
  const hqByDirector = await callRpc(hub, 'manage-staff', { action: 'update', patch: { employmentState: 'departed' }, staffId: 'STAFF-DEMO-HQ' });
  assert.equal(hqByDirector.json.errorCode, 'ROLE_NOT_ALLOWED');
  const departed = await callRpc(hub, 'manage-staff', { action: 'update', patch: { employmentState: 'departed' }, staffId: 'STAFF-DEMO-THERAPIST' });
  assert.equal(departed.json.result.staff.employmentState, 'departed');
  const reset = await callRpc(hub, 'manage-staff', { action: 'reset-pin', input: { pin: '654321' }, staffId: 'STAFF-DEMO-THERAPIST' });
  assert.equal(reset.status, 200);
  const inactive = await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-THERAPIST', pin: '654321' });
  assert.equal(inactive.json.errorCode, 'STAFF_INACTIVE');
  const hqStatus = await callRpc(hub, 'manage-staff', { action: 'bootstrap-hq-status' });
  assert.deepEqual(hqStatus.json.result, { available: false, configured: true, ok: true });
});

test('the idle deadline follows activity and ends the session when it passes', (t) => {
  const dir = makeTempDir(t);
  const files = makeHubDataFolder(dir);
  let clock = Date.parse('2026-03-01T00:00:00Z');
  const store = new SecurityStore({ file: files.securityDb, pepper: crypto.randomBytes(32), now: () => clock, edition: 'store' });
  store.authenticate({ staffId: 'STAFF-DEMO-THERAPIST', pin: DEMO_STAFF_PINS['STAFF-DEMO-THERAPIST'], centralSessionHours: 8 });
  assert.equal(store.sessionView().idleDeadline, '2026-03-01T08:00:00.000Z', 'without activity reports the central session bounds it');
  store.recordActivity({ idleLockMinutes: 10, centralSessionHours: 8 });
  assert.equal(store.sessionView().idleDeadline, '2026-03-01T00:10:00.000Z');
  clock += 9 * 60_000;
  store.recordActivity({ idleLockMinutes: 10 });
  assert.equal(store.sessionView().idleDeadline, '2026-03-01T00:19:00.000Z');
  clock += 10 * 60_000;
  const view = store.sessionView();
  assert.equal(view.authenticated, false);
  assert.equal(view.state, 'closed');
  store.authenticate({ staffId: 'STAFF-DEMO-THERAPIST', pin: DEMO_STAFF_PINS['STAFF-DEMO-THERAPIST'], centralSessionHours: 99 });
  assert.equal(store.sessionView().expiresAt, new Date(clock + 24 * 3_600_000).toISOString(), 'the central session is capped at 24 hours');
});

test('closing standard input stops the hub with exit code 0', async (t) => {
  const hub = await startHub(t);
  assert.deepEqual(await hub.stop(), { code: 0, signal: null });
  const kinds = hub.record().map((entry) => entry.kind);
  assert.deepEqual(kinds.slice(-2), ['stdin-end', 'exit']);
});

test('edit leases: acquire, keep alive, release; a lapsed lease is free again', (t) => {
  let clock = 0;
  const leases = new EditLeases({ now: () => clock, deviceId: 'pc-1' });
  const actor = { staffId: 'STAFF-DEMO-DIRECTOR', displayName: '데모 실장' };
  const resource = { customerId: 'QV-SYNTH-1', recordId: 'visit-1', recordKind: 'chartSession' };
  const call = (action, extra = {}) => leases.handle({ request: { ...resource, action, ...extra } }, actor, null);
  assert.equal(call('presence').state, 'available');
  const owned = call('acquire');
  assert.equal(owned.state, 'owned');
  assert.equal(owned.lease.resourceKey, 'QV-SYNTH-1:chartSession:visit-1');
  assert.equal(owned.lease.generation, 1);
  assert.deepEqual(owned.lease.holder, { deviceId: 'pc-1', displayName: '데모 실장', staffId: 'STAFF-DEMO-DIRECTOR' });
  clock += LEASE_LIFETIME_MS - 1;
  assert.equal(call('heartbeat', { leaseId: owned.lease.leaseId }).state, 'owned');
  clock += LEASE_LIFETIME_MS - 1;
  assert.equal(call('heartbeat', { leaseId: owned.lease.leaseId }).lease.leaseId, owned.lease.leaseId, 'the heartbeat kept it alive');
  clock += LEASE_LIFETIME_MS;
  assert.equal(call('presence').state, 'available', 'a lease without heartbeat lapses');
  const again = call('acquire');
  assert.equal(again.lease.generation, 2, 'every new lease has a new generation');
  const released = call('release', { leaseId: again.lease.leaseId, acknowledgedOperationId: 'op-1' });
  assert.equal(released.state, 'available');
  assert.equal(released.lease.released, true);
  assert.throws(() => call('Acquire'), { code: 'INVALID_ARGUMENT' });
});

test('first-run status reports the configured shop; a second first owner is refused', async (t) => {
  const hub = await startHub(t);
  assert.deepEqual((await callRpc(hub, 'first-owner-status')).json.result,
    { available: false, configured: true, ok: true, realCustomerDataAllowed: false, syntheticDataOnly: true });
  const create = await callRpc(hub, 'create-first-owner', { confirmed: true, displayName: '원장', pin: '123456' });
  assert.equal(create.status, 409);
  assert.equal(create.json.errorCode, 'FIRST_OWNER_ALREADY_CONFIGURED');
  const lease = await callRpc(hub, 'edit-session', { request: { action: 'presence', customerId: 'c', recordId: 'r', recordKind: 'careRecord' } });
  assert.equal(lease.json.errorCode, 'AUTH_REQUIRED', 'leases need a signed-in staff member');
});

test('the phone-install portal opens for a manager on the LAN, one QR per network, and closes', async (t) => {
  const desktopOnly = await startHub(t, { extraArgs: ['--desktop-only'] });
  assert.equal((await callRpc(desktopOnly, 'android-install-portal-open')).json.errorCode, 'AUTH_REQUIRED');
  await callRpc(desktopOnly, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'] });
  assert.equal((await callRpc(desktopOnly, 'android-install-portal-open')).json.errorCode, 'ANDROID_INSTALL_PORTAL_UNAVAILABLE',
    'without a LAN address there is nothing a phone could reach');

  const hub = await startHub(t, { extraArgs: ['--host', '192.168.10.20', '--hotspot-host', '192.168.137.1', '--port', '43181'] });
  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-THERAPIST', pin: DEMO_STAFF_PINS['STAFF-DEMO-THERAPIST'] });
  assert.equal((await callRpc(hub, 'android-install-portal-open')).json.errorCode, 'ROLE_NOT_ALLOWED');
  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'] });
  const opened = (await callRpc(hub, 'android-install-portal-open')).json.result;
  assert.equal(opened.active, true);
  assert.equal(opened.versionName, '0.3.34');
  assert.ok(Date.parse(opened.expiresAt) > Date.now());
  assert.deepEqual(opened.targets.map((target) => [target.id, target.networkKind, target.pageRequests]),
    [['lan-1', 'regular-lan', 0], ['hotspot', 'hotspot', 0]]);
  for (const target of opened.targets) {
    assert.match(target.url, new RegExp(`^http://(192\\.168\\.10\\.20|192\\.168\\.137\\.1):${PORTAL_PORT}/android-install/[0-9a-f]{32}$`));
    const svg = Buffer.from(target.qrImageDataUrl.replace(/^data:image\/svg\+xml;base64,/, ''), 'base64').toString('utf8');
    assert.equal(svg, qrSvg(target.url), 'the QR image encodes the page address');
  }
  assert.deepEqual((await callRpc(hub, 'android-install-portal-status')).json.result, opened);
  const closed = (await callRpc(hub, 'android-install-portal-close')).json.result;
  assert.equal(closed.active, false);
  assert.deepEqual((await callRpc(hub, 'android-install-portal-status')).json.result, closed);
});

test('the phone-install portal refuses to open without the installer package', async (t) => {
  const dir = makeTempDir(t);
  const resources = path.join(dir, 'paired-hub');
  // The installation without its server folder; the rest links to the repository's copy.
  fs.mkdirSync(resources);
  for (const entry of fs.readdirSync(STORE_RESOURCES)) {
    if (entry !== 'server') fs.symlinkSync(path.join(STORE_RESOURCES, entry), path.join(resources, entry));
  }
  const hub = await startHub(t, { dir, resources, extraArgs: ['--host', '192.168.10.20'] });
  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-HQ', pin: DEMO_STAFF_PINS['STAFF-DEMO-HQ'] });
  assert.equal((await callRpc(hub, 'android-install-portal-open')).json.errorCode, 'ANDROID_PACKAGE_UNAVAILABLE');
  assert.equal((await callRpc(hub, 'android-install-portal-status')).json.result.active, false);
});

test('central sign-in is reported unavailable: no e-mail account, no social provider', async (t) => {
  const hub = await startHub(t);
  const email = await callRpc(hub, 'email-login', { action: 'status' });
  assert.deepEqual([email.json.result.available, email.json.result.account], [false, null]);
  assert.equal((await callRpc(hub, 'email-login', { action: 'login', email: 'a@b.kr', password: 'x' })).json.errorCode, 'HQ_EMAIL_LOGIN_UNAVAILABLE');
  assert.deepEqual((await callRpc(hub, 'social-login', { action: 'providers' })).json.result.providers, []);
  assert.equal((await callRpc(hub, 'social-login', { action: 'begin', provider: 'google' })).json.errorCode, 'HQ_NOT_CONFIGURED');
  assert.equal((await callRpc(hub, 'authenticate-account', { loginName: 'master', pin: '123456' })).json.errorCode, 'HQ_NOT_CONFIGURED');
});

test('a scaled idle minute shrinks the idle deadline, not the central session', async (t) => {
  const dir = makeTempDir(t);
  const files = makeHubDataFolder(dir);
  let clock = Date.parse('2026-03-01T00:00:00Z');
  const store = new SecurityStore({ file: files.securityDb, pepper: crypto.randomBytes(32), now: () => clock, edition: 'store', idleMinuteMs: 10 });
  store.authenticate({ staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'], centralSessionHours: 8 });
  const view = store.sessionView();
  assert.equal(view.idleDeadline, '2026-03-01T00:00:04.800Z', '480 idle minutes of 10 ms');
  assert.equal(view.expiresAt, '2026-03-01T08:00:00.000Z');
  clock += 4_800;
  assert.equal(store.sessionView().authenticated, false);

  // The same through a hub started with the scenario member.
  const hub = await startHub(t, { scenario: { idleMinuteMs: 5 } });
  const signedIn = await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-THERAPIST', pin: DEMO_STAFF_PINS['STAFF-DEMO-THERAPIST'], centralSessionHours: 8 });
  const { idleDeadline, expiresAt, lastActivityAt } = signedIn.json.result;
  assert.equal(Date.parse(idleDeadline) - Date.parse(lastActivityAt), 480 * 5);
  assert.equal(Date.parse(expiresAt) - Date.parse(lastActivityAt), 8 * 3_600_000);
});

test('the questions pages ask as they open are answered as a demo shop\'s hub would', async (t) => {
  const hub = await startHub(t);
  const cases = [
    { action: 'voice-status', payload: {}, result: { recording: null, elapsed: 0, inputSilenced: false, storedCount: 0, pendingCount: 0, engine: { state: 'engine_required' } } },
    { action: 'voice-list', payload: { limit: 50 }, result: { recordings: [], segments: [], nextCursor: null, policy: { version: 1, mode: 'after_confirmation', days: null }, engine: { state: 'engine_required' } } },
    { action: 'voice-sync', payload: {}, result: { requested: true } },
    { action: 'voice-policy', payload: {}, result: { policy: { version: 1, mode: 'after_confirmation', days: null } } },
    { action: 'emergency-manage', payload: { action: 'status' }, result: { designated: false, approver: null, staff: [{ id: 'STAFF-DEMO-DIRECTOR', displayName: '데모 실장', role: 'director' }], devices: [] } },
  ];
  for (const row of cases) {
    const answer = await callRpc(hub, row.action, row.payload);
    assert.equal(answer.status, 200, row.action);
    assert.deepEqual(answer.json.result, row.result, row.action);
  }
  // Beyond the opening questions these services stay refused.
  assert.equal((await callRpc(hub, 'emergency-manage', { action: 'designate', pin: '222222' })).json.errorCode, 'ENGINE_REQUIRED');
  assert.equal((await callRpc(hub, 'voice-read-chunk', { segmentId: 'SEG-1', index: 0 })).json.errorCode, 'INVALID_AUDIO_REQUEST');
});

test('the retention policy of new recordings is set by a manager and read back', async (t) => {
  const hub = await startHub(t);
  const days = { version: 1, mode: 'days_after_confirmation', days: 45 };
  assert.equal((await callRpc(hub, 'voice-policy', { policy: days })).json.errorCode, 'AUTH_REQUIRED');
  await callRpc(hub, 'authenticate', { centralSessionHours: 8, pin: DEMO_STAFF_PINS['STAFF-DEMO-THERAPIST'], staffId: 'STAFF-DEMO-THERAPIST' });
  assert.equal((await callRpc(hub, 'voice-policy', { policy: days })).json.errorCode, 'ROLE_NOT_ALLOWED');
  await callRpc(hub, 'authenticate', { centralSessionHours: 8, pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'], staffId: 'STAFF-DEMO-DIRECTOR' });
  for (const wrong of [
    { version: 1, mode: 'days_after_confirmation', days: 0 },
    { version: 1, mode: 'after_confirmation', days: 30 },
    { version: 2, mode: 'off', days: null },
    { version: 1, mode: 'forever', days: null },
    { version: 1, mode: 'off', days: null, extra: true },
  ]) {
    assert.equal((await callRpc(hub, 'voice-policy', { policy: wrong })).json.errorCode, 'INVALID_AUDIO_REQUEST', JSON.stringify(wrong));
  }
  assert.deepEqual((await callRpc(hub, 'voice-policy', { policy: days })).json.result, { policy: days });
  assert.deepEqual((await callRpc(hub, 'voice-policy', {})).json.result, { policy: days });
  assert.deepEqual((await callRpc(hub, 'voice-list', { limit: 50 })).json.result.policy, days);
});
