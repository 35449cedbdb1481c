// The social sign-in the stand-in plays under a test scenario: the provider's browser step, the
// link of an existing account and a new shop's sign-up by e-mailed code, and the sign-in of the
// staff member an account stands for.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PRIVACY_VERSION, SocialDesk, TERMS_VERSION } from '../src/social-desk.mjs';
import { codeOf } from './helpers.mjs';

const CODE = '246810';
const ACCOUNTS = [
  { id: 'acc-hq', name: '본사 계정', role: 'hq', staffId: 'STAFF-HQ' },
  { id: 'acc-dir', name: '김실장', role: 'director', storeName: '강남점', staffId: 'STAFF-D', linkedOnly: true },
];
const consent = { termsVersion: TERMS_VERSION, privacyVersion: PRIVACY_VERSION, accepted: true };

/** A security store whose staff are given; records who was signed in and who was added. */
function security(staff) {
  const members = staff.map((id) => ({ id, employmentState: 'active' }));
  const seen = { signedIn: [], added: [] };
  return {
    seen,
    device: { storeId: 'STORE-DEFAULT' },
    directory: () => ({ staffMembers: members }),
    addStaff(member) {
      members.push({ ...member, employmentState: 'active' });
      seen.added.push(member);
    },
    save() {},
    signInLinked(staffId, hours) {
      seen.signedIn.push([staffId, hours]);
    },
    sessionView: () => ({ actorId: seen.signedIn.at(-1)?.[0] ?? null }),
  };
}

function desk({ staff = ['STAFF-HQ', 'STAFF-D'], scenario = {} } = {}) {
  let now = Date.parse('2026-12-14T03:00:00Z');
  const store = security(staff);
  const d = new SocialDesk({ scenario: { accounts: ACCOUNTS, code: CODE, resendAfterMs: 30_000, ...scenario },
    security: store, now: () => now });
  return { d, store, advance: (ms) => { now += ms; } };
}


test('without a scenario no provider is offered and every step is refused', () => {
  const d = new SocialDesk({ scenario: null, security: security([]) });
  assert.deepEqual(d.handle({ action: 'providers' }), { ok: true, providers: [] });
  assert.deepEqual(d.handle({ action: 'status' }), { ok: true, state: 'idle' });
  assert.equal(codeOf(() => d.handle({ action: 'begin', provider: 'google' })), 'HQ_NOT_CONFIGURED');
});

test('the browser step hands over an address the program accepts, and ends at the next status', () => {
  const { d } = desk();
  assert.deepEqual(d.handle({ action: 'providers' }).providers.map((p) => p.provider), ['google', 'naver']);
  for (const provider of ['google', 'naver']) {
    const begun = d.handle({ action: 'begin', provider, centralSessionHours: 8 });
    assert.equal(begun.state, 'pending');
    const url = new URL(begun.nativeOpenUrl);
    assert.equal(url.protocol, 'https:');
    assert.equal(url.searchParams.get('code_challenge_method'), 'S256');
    for (const key of ['state', 'nonce', 'code_challenge']) assert.match(url.searchParams.get(key), /^[A-Za-z0-9_-]{43}$/);
    assert.equal(new URL(url.searchParams.get('redirect_uri')).pathname.endsWith(`/callback/${provider}`), true);
  }
  const ready = d.handle({ action: 'status' });
  assert.equal(ready.state, 'ready');
  // An account reached only through a link is not offered before it.
  assert.deepEqual(ready.accounts.map((a) => a.id), ['acc-hq']);
  assert.deepEqual(ready.signupOptions, { newStore: true, termsVersion: TERMS_VERSION, privacyVersion: PRIVACY_VERSION });
  assert.equal(codeOf(() => d.handle({ action: 'begin', provider: 'kakao' })), 'HQ_CENTRAL_SOCIAL_PROVIDER_INVALID');
});

test('an existing account is linked by the e-mailed code, resent only once its time has passed', () => {
  const { d, store, advance } = desk({ scenario: { emailRequired: true } });
  d.handle({ action: 'begin', provider: 'google', centralSessionHours: 12 });
  assert.equal(d.handle({ action: 'status' }).state, 'email-required');
  assert.equal(codeOf(() => d.handle({ action: 'beginEmailLink', email: 'not an address' })), 'HQ_CENTRAL_EMAIL_INPUT_INVALID');
  const sent = d.handle({ action: 'beginEmailLink', email: 'owner@example.com' });
  assert.equal(sent.state, 'email-sent');
  assert.equal(sent.resendAvailableAt, Date.parse('2026-12-14T03:00:30Z'));
  const refusals = [
    ['a resend before its time', { action: 'resendEmailLink', emailOperationId: sent.emailOperationId }, 'HQ_CENTRAL_EMAIL_TRY_LATER'],
    ['a resend of another mail', { action: 'resendEmailLink', emailOperationId: 'mail-other' }, 'HQ_CENTRAL_EMAIL_SUPERSEDED'],
    ['a wrong code', { action: 'confirmEmailLink', code: '111111' }, 'HQ_CENTRAL_EMAIL_CODE_INVALID'],
    ['a code that is no six digits', { action: 'confirmEmailLink', code: '24681' }, 'HQ_CENTRAL_EMAIL_CODE_INVALID'],
    ['a finish before the link', { action: 'finish', accountId: 'acc-dir' }, 'HQ_CENTRAL_EMAIL_SUPERSEDED'],
  ];
  for (const [name, input, expected] of refusals) assert.equal(codeOf(() => d.handle(input)), expected, name);
  advance(30_000);
  const again = d.handle({ action: 'resendEmailLink', emailOperationId: sent.emailOperationId });
  assert.notEqual(again.emailOperationId, sent.emailOperationId);
  assert.equal(codeOf(() => d.handle({ action: 'confirmEmailLink', code: CODE })), 'answered');
  assert.deepEqual(d.handle({ action: 'status' }).accounts.map((a) => a.id), ['acc-hq', 'acc-dir']);
  const finished = d.handle({ action: 'finish', accountId: 'acc-dir' });
  assert.equal(finished.ok, true);
  assert.deepEqual(store.seen.signedIn, [['STAFF-D', 12]]);
  assert.deepEqual(d.handle({ action: 'status' }), { ok: true, state: 'idle' });
});

test("a new shop signs up with its code and consent, and a PC without staff joins it as its first director", () => {
  const { d, store } = desk({ staff: [] });
  d.handle({ action: 'begin', provider: 'naver' });
  d.handle({ action: 'status' });
  const invalid = [
    ['another kind', { kind: 'branch', displayName: '김원장', storeName: '새 매장' }],
    ['an empty manager name', { kind: 'new-store', displayName: '  ', storeName: '새 매장' }],
    ['a shop name of 81 characters', { kind: 'new-store', displayName: '김원장', storeName: '가'.repeat(81) }],
    ['a control character', { kind: 'new-store', displayName: '김\u0007원장', storeName: '새 매장' }],
  ];
  for (const [name, input] of invalid) {
    assert.equal(codeOf(() => d.handle({ action: 'beginSignup', ...input })), 'HQ_CENTRAL_EMAIL_INPUT_INVALID', name);
  }
  const sent = d.handle({ action: 'beginSignup', kind: 'new-store', displayName: '김원장', storeName: '가'.repeat(80) });
  assert.equal(sent.state, 'signup-email-sent');
  assert.equal(codeOf(() => d.handle({ action: 'finishSignup', consent })), 'HQ_CENTRAL_EMAIL_SUPERSEDED');
  assert.equal(d.handle({ action: 'confirmSignup', code: CODE }).state, 'signup-ready');
  const consents = [
    ['no consent', undefined],
    ['not accepted', { ...consent, accepted: false }],
    ['other terms', { ...consent, termsVersion: 'terms-1999' }],
  ];
  for (const [name, given] of consents) {
    assert.equal(codeOf(() => d.handle({ action: 'finishSignup', consent: given })), 'HQ_SIGNUP_CONSENT_REQUIRED', name);
  }
  const done = d.handle({ action: 'finishSignup', consent });
  assert.equal(done.state, 'signup-completed');
  assert.match(done.signup.storeId, /^STORE-[0-9A-F]{8}$/);
  d.handle({ action: 'connect' });
  assert.deepEqual(store.seen.added.map((m) => [m.displayName, m.role]), [['김원장', 'director']]);
  assert.deepEqual(store.seen.signedIn.map(([id]) => id), [`STAFF-${done.signup.storeId}`]);
});

test('a PC with staff is not joined to a new shop, and a flow past its time is over', () => {
  const { d, advance } = desk();
  d.handle({ action: 'begin', provider: 'google' });
  d.handle({ action: 'status' });
  d.handle({ action: 'beginSignup', kind: 'new-store', displayName: '김원장', storeName: '새 매장' });
  d.handle({ action: 'confirmSignup', code: CODE });
  d.handle({ action: 'finishSignup', consent });
  assert.equal(codeOf(() => d.handle({ action: 'connect' })), 'HQ_CENTRAL_SOCIAL_CONNECT_STAFF_EXISTS');
  d.handle({ action: 'begin', provider: 'google' });
  advance(10 * 60_000);
  assert.equal(codeOf(() => d.handle({ action: 'finish', accountId: 'acc-hq' })), 'HQ_CENTRAL_EMAIL_EXPIRED');
});
