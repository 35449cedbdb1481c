// PIN recovery at the stand-in: a manager's approval on this PC, a director's recovery by an
// e-mailed code and the phone identity check, each ending in a new PIN the staff member signs in with.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import { test } from 'node:test';
import { DEMO_STAFF_PINS } from '../src/demo-staff.mjs';
import { PinRecovery } from '../src/pin-recovery.mjs';
import { SecurityStore } from '../src/security-store.mjs';
import { codeOf, makeTempDir } from './helpers.mjs';

const CODE = '135790';
const THERAPIST = 'STAFF-DEMO-THERAPIST';
const DIRECTOR = 'STAFF-DEMO-DIRECTOR';
const HQ = 'STAFF-DEMO-HQ';

function setup(t, scenario = { code: CODE }) {
  let now = Date.parse('2026-12-14T03:00:00Z');
  const security = new SecurityStore({ file: path.join(makeTempDir(t), 'security.json'), pepper: crypto.randomBytes(32),
    now: () => now, edition: 'store' });
  const recovery = new PinRecovery({ security, scenario, rpcPort: () => 43999, now: () => now });
  const signsInWith = (staffId, pin) => {
    try {
      security.authenticate({ staffId, pin });
      security.logout();
      return true;
    } catch {
      return false;
    }
  };
  return { security, recovery, signsInWith, advance: (ms) => { now += ms; } };
}


const staff = (recovery, action, input) => recovery.manageStaff({ action, input });

test("a manager's approval lets a therapist set a new PIN once", (t) => {
  const { recovery, signsInWith, advance } = setup(t);
  const approve = (actorStaffId, targetStaffId, managerPin) =>
    staff(recovery, 'recovery-approve', { actorStaffId, targetStaffId, managerPin });
  const refusals = [
    ['a therapist approving', () => approve(THERAPIST, THERAPIST, DEMO_STAFF_PINS[THERAPIST]), 'PIN_RECOVERY_FORBIDDEN'],
    ['a director approving a director', () => approve(DIRECTOR, DIRECTOR, DEMO_STAFF_PINS[DIRECTOR]), 'PIN_RECOVERY_FORBIDDEN'],
    ['an unknown member', () => approve(DIRECTOR, 'STAFF-NOBODY', DEMO_STAFF_PINS[DIRECTOR]), 'PIN_RECOVERY_FORBIDDEN'],
    ["the manager's wrong PIN", () => approve(DIRECTOR, THERAPIST, '000000'), 'INVALID_PIN'],
  ];
  for (const [name, action, expected] of refusals) assert.equal(codeOf(action), expected, name);
  assert.equal(codeOf(() => approve(HQ, DIRECTOR, DEMO_STAFF_PINS[HQ])), 'answered', 'headquarters approves a director');

  const { approvalId, token } = approve(DIRECTOR, THERAPIST, DEMO_STAFF_PINS[DIRECTOR]);
  const complete = (input) => staff(recovery, 'recovery-complete', { approvalId, token, newPin: '482913', ...input });
  assert.equal(codeOf(() => complete({ token: 'x'.repeat(43) })), 'PIN_RECOVERY_INVALID');
  assert.equal(codeOf(() => complete({ newPin: '12345' })), 'PIN_INVALID');
  assert.equal(complete({}).staffId, THERAPIST);
  // Used once.
  assert.equal(codeOf(() => complete({})), 'PIN_RECOVERY_INVALID');
  assert.equal(signsInWith(THERAPIST, '482913'), true);
  assert.equal(signsInWith(THERAPIST, DEMO_STAFF_PINS[THERAPIST]), false);

  const late = approve(DIRECTOR, THERAPIST, DEMO_STAFF_PINS[DIRECTOR]);
  advance(10 * 60_000);
  assert.equal(codeOf(() => staff(recovery, 'recovery-complete', { ...late, newPin: '111222' })), 'PIN_RECOVERY_EXPIRED');
  const cancelled = approve(DIRECTOR, THERAPIST, DEMO_STAFF_PINS[DIRECTOR]);
  assert.deepEqual(staff(recovery, 'recovery-cancel', cancelled), { ok: true, cancelled: true });
  assert.equal(codeOf(() => staff(recovery, 'recovery-complete', { ...cancelled, newPin: '111222' })), 'PIN_RECOVERY_INVALID');
});

test("a director's recovery by e-mail takes the mailed code before the new PIN", (t) => {
  const { recovery, signsInWith } = setup(t);
  const send = (action, input) => staff(recovery, `director-recovery-${action}`, { staffId: DIRECTOR, ...input });
  assert.equal(codeOf(() => staff(recovery, 'director-recovery-request', { staffId: THERAPIST })), 'PIN_RECOVERY_FORBIDDEN');
  const { requestId } = send('request', {});
  const { challengeId } = send('email-send', { requestId });
  const refusals = [
    ['another request', () => send('email-send', { requestId: 'pin-recovery-x' }), 'PIN_RECOVERY_INVALID'],
    ['another challenge', () => send('email-verify', { requestId, challengeId: 'c', code: CODE }), 'PIN_RECOVERY_CHANGED'],
    ['a wrong code', () => send('email-verify', { requestId, challengeId, code: '000000' }), 'HQ_RECOVERY_EMAIL_CODE_INVALID'],
    ['a new PIN before the code', () => send('complete', { requestId, newPin: '593017' }), 'PIN_RECOVERY_CHANGED'],
  ];
  for (const [name, action, expected] of refusals) assert.equal(codeOf(action), expected, name);
  assert.equal(send('email-verify', { requestId, challengeId, code: CODE }).state, 'verified');
  assert.equal(send('complete', { requestId, newPin: '593017' }).state, 'completed');
  assert.equal(signsInWith(DIRECTOR, '593017'), true);
  assert.equal(send('status', {}).state, 'none');
});

test('the phone identity check opens its page on the hub and then lets the member set a PIN', (t) => {
  const { recovery, signsInWith } = setup(t);
  assert.equal(codeOf(() => recovery.identity({ action: 'begin', staffId: THERAPIST })), 'PIN_RECOVERY_FORBIDDEN');
  const { requestId } = recovery.identity({ action: 'begin', staffId: HQ, purpose: 'pin-recovery' });
  assert.equal(codeOf(() => recovery.identity({ action: 'complete', requestId, newPin: '720481', confirmed: true })),
    'PIN_RECOVERY_CHANGED');
  const opened = recovery.identity({ action: 'open-identity', requestId });
  assert.equal(opened.state, 'identity_pending');
  assert.equal(opened.identityOpened, true);
  assert.match(opened.nativeOpenUrl, /^http:\/\/127\.0\.0\.1:43999\/desktop\/v1\/administrator-identity\/verify\?token=[A-Za-z0-9_-]{43}$/);
  assert.equal(recovery.identity({ action: 'status', requestId }).state, 'verified');
  assert.equal(codeOf(() => recovery.identity({ action: 'complete', requestId, newPin: '720481' })), 'PIN_RECOVERY_CHANGED');
  recovery.identity({ action: 'complete', requestId, newPin: '720481', confirmed: true });
  assert.equal(signsInWith(HQ, '720481'), true);
});

test('without the central service neither the e-mail nor the phone recovery is offered', (t) => {
  const { recovery } = setup(t, null);
  assert.equal(codeOf(() => staff(recovery, 'director-recovery-request', { staffId: DIRECTOR })), 'HQ_RECOVERY_EMAIL_UNAVAILABLE');
  assert.equal(codeOf(() => recovery.identity({ action: 'begin', staffId: HQ })), 'HQ_NOT_CONFIGURED');
  assert.equal(recovery.manageStaff({ action: 'create' }), null);
});
