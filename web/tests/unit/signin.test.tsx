import { render } from 'preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../../src/native/bridge';
import {
  EMAIL_GENERAL_TEXT,
  HQ_AUTHORITY_MANAGED_STAFF_TEXT,
  MASTER_LOGIN_INVALID_TEXT,
  PIN_CONNECTION_TEXT,
  PIN_GENERAL_TEXT,
  PIN_INVALID_TEXT,
  PIN_LIMIT_OVER_TEXT,
  PIN_LIMITED_UNKNOWN_TEXT,
  PIN_LOGOUT_PENDING_TEXT,
  PIN_SUPERSEDED_TEXT,
  RECONNECT_FAILED_TEXT,
  RECONNECT_OK_TEXT,
  RECONNECT_WAITING_TEXT,
  SOCIAL_GENERAL_TEXT,
  SOCIAL_NO_PROVIDER_TEXT,
  STATE_CONNECTED_TEXT,
  STATE_DISCONNECTED_TEXT,
  STAFF_INACTIVE_TEXT,
  checkEmailLogin,
  checkMasterLogin,
  emailErrorText,
  PIN_RECOVERY_CODE_TEXT,
  PIN_RECOVERY_EXPIRED_TEXT,
  PIN_RECOVERY_GENERAL_TEXT,
  PIN_RECOVERY_UNAVAILABLE_TEXT,
  pinErrorText,
  pinRecoveryErrorText,
  resendLabel,
  sanitizePin,
  shopTextAccepted,
  socialErrorText,
} from '../../src/pages/signin/messages';
import { USER_MANUAL } from '../../src/data/manual/document';
import SignInScreen, { deviceLabel } from '../../src/pages/signin/SignInScreen';
import { DEMO_GUIDE_TITLE } from '../../src/pages/signin/DemoGuide';
import { readProviders, readSocialAnswer } from '../../src/pages/signin/SocialPanel';
import { refreshStatus, resetSessionController } from '../../src/session/controller';
import { RECONNECT_BUSY_MS } from '../../src/pages/signin/ConnectionSection';
import { session } from '../../src/state/session';
import type { FakeAnswer, FakeHostController } from '../support/fakeHost';

const NOW = Date.parse('2026-12-13T10:00:00Z');
const REALM = 'demo-0123456789abcdef';

describe('texts under the PIN field', () => {
  it.each([
    [{ code: 'PIN_INVALID' }, PIN_INVALID_TEXT],
    [{ code: 'INVALID_PIN', remainingAttempts: 3 }, `${PIN_INVALID_TEXT} 남은 시도 3회`],
    [{ code: 'invalid_pin', details: { remainingAttempts: 0 } }, `${PIN_INVALID_TEXT} 남은 시도 0회`],
    [
      { code: 'PIN_LOCKED', lockedUntil: new Date(NOW + 30_000).toISOString() },
      'PIN 입력이 잠시 제한되었습니다. 30초 후 다시 시도하세요.',
    ],
    [
      { code: 'PIN_RATE_LIMITED', lockedUntil: new Date(NOW + 1_200).toISOString() },
      'PIN 입력이 잠시 제한되었습니다. 2초 후 다시 시도하세요.',
    ],
    [{ code: 'PIN_LOCKED', lockedUntil: 'later' }, PIN_LIMITED_UNKNOWN_TEXT],
    [{ code: 'PIN_LOCKED', lockedUntil: new Date(NOW - 1).toISOString() }, PIN_LIMIT_OVER_TEXT],
    [{ code: 'HUB_UNREACHABLE' }, PIN_CONNECTION_TEXT],
    [{ code: 'STATUS_FAILED' }, PIN_CONNECTION_TEXT],
    [{ code: 'RECONNECT_FAILED' }, PIN_CONNECTION_TEXT],
    [{ code: 'AUTH_FAILED', message: 'connection refused' }, PIN_CONNECTION_TEXT],
    [{ code: 'NATIVE_PLUGIN_ERROR' }, PIN_CONNECTION_TEXT],
    [{ code: 'DESKTOP_BRIDGE_TASK_FAILED' }, PIN_CONNECTION_TEXT],
    [{ code: 'AUTH_CANCELLED' }, PIN_SUPERSEDED_TEXT],
    [{ code: 'AUTH_SESSION_SUPERSEDED' }, PIN_SUPERSEDED_TEXT],
    [{ code: 'AUTH_SUPERSEDED' }, PIN_SUPERSEDED_TEXT],
    [{ code: 'LOGOUT_PENDING' }, PIN_LOGOUT_PENDING_TEXT],
    [{ code: 'STAFF_INACTIVE' }, STAFF_INACTIVE_TEXT],
    [{ code: 'HQ_AUTHORITY_MANAGED_STAFF' }, HQ_AUTHORITY_MANAGED_STAFF_TEXT],
    [{ code: 'SOMETHING_ELSE', message: '허브가 거절했습니다.' }, '허브가 거절했습니다.'],
    [{ code: 'SOMETHING_ELSE' }, PIN_GENERAL_TEXT],
    ['plain text', PIN_GENERAL_TEXT],
  ])('%j', (error, text) => {
    expect(pinErrorText(error, NOW)).toBe(text);
  });
});

describe('input rules', () => {
  it.each([
    ['12a34b56', '123456'],
    ['１２３456', '456'],
    ['1234567', '123456'],
    [' 12 34 ', '1234'],
  ])('the PIN field keeps only digits of %j', (typed, kept) => {
    expect(sanitizePin(typed)).toBe(kept);
  });

  it.each([
    ['master.one', '123456', true],
    ['ab1', '123456', true],
    ['a'.repeat(64), '123456', true],
    ['a'.repeat(65), '123456', false],
    ['a'.repeat(121), '123456', false],
    [' master.one', '123456', false],
    ['master.one ', '123456', false],
    ['', '123456', false],
    ['.master', '123456', false],
    ['ab', '123456', false],
    ['master.one', '12345', false],
    ['master.one', '12345a', false],
  ])('master account %j with PIN %j passes: %s', (loginName, pin, passes) => {
    const refused = checkMasterLogin(loginName, pin);
    if (passes) expect(refused).toBeNull();
    else expect(refused).toMatchObject({ code: 'HQ_MASTER_LOGIN_INVALID', message: MASTER_LOGIN_INVALID_TEXT });
  });

  it.each([
    ['staff@example.com', 'secret', true],
    ['staff@example', 'secret', false],
    ['staff example.com', 'secret', false],
    [`${'a'.repeat(243)}@example.com`, 'secret', false],
    ['staff@example.com', '', false],
    ['staff@example.com', 'p'.repeat(129), false],
    ['staff@example.com', 'p'.repeat(128), true],
  ])('e-mail %j passes: %s', (email, password, passes) => {
    expect(checkEmailLogin(email, password) === null).toBe(passes);
  });
});

describe('central sign-in texts', () => {
  it.each([
    [
      'HQ_EMAIL_STAFF_LINK_REQUIRED',
      '이 이메일의 매장 소속과 현재 PC의 직원 연결을 확인해야 합니다. 기존 자료는 유지됩니다.',
    ],
    ['HQ_AUTH_INVALID_CREDENTIALS', '이메일과 비밀번호를 확인해주세요.'],
    ['HQ_AUTH_LOGIN_REQUIRED', '로그인 유지시간이 끝났거나 비밀번호가 변경됐습니다. 다시 로그인해주세요.'],
    ['HQ_EMAIL_SESSION_CHANGED', '저장된 로그인 상태를 사용할 수 없습니다. 이메일과 비밀번호로 다시 로그인해주세요.'],
    ['HQ_AUTH_TRY_LATER', '로그인 시도가 많아 잠시 기다려야 합니다. 30초 뒤 다시 시도해주세요.'],
    ['HQ_AUTH_BUSY', '이전 로그인 확인이 진행 중입니다. 잠시 기다려주세요.'],
    [
      'HQ_EMAIL_LOGIN_UNAVAILABLE',
      '이 PC에는 이메일로 로그인할 중앙 계정이 연결되어 있지 않습니다. 매장 직원은 직원 PIN으로 로그인해주세요.',
    ],
    ['HQ_CENTRAL_UNREACHABLE', EMAIL_GENERAL_TEXT],
  ])('e-mail %s', (code, text) => {
    expect(emailErrorText({ code })).toBe(text);
  });

  it.each([
    ['HQ_SIGNUP_CONSENT_REQUIRED', '가입 전 개인정보 처리방침과 이용약관을 확인하고 동의한 뒤 다시 완료해주세요.'],
    [
      'HQ_CENTRAL_SOCIAL_OBSERVATION_TIMEOUT',
      '응답을 제시간에 확인하지 못했습니다. 같은 요청의 결과를 확인하거나 간편로그인을 취소해주세요.',
    ],
    ['HQ_EMAIL_CODE_INVALID', '인증번호가 맞지 않습니다. 가장 최근 메일의 여섯 자리 번호를 확인해주세요.'],
    [
      'HQ_EMAIL_DAILY_LIMIT',
      '오늘의 메일 발송 한도에 도달했습니다. 한국 시간 다음 오전 9시 이후 다시 시도해주세요. 다른 로그인 방법이 있다면 이용할 수 있습니다.',
    ],
    [
      'HQ_EMAIL_MONTHLY_LIMIT',
      '최근 31일의 메일 발송 한도에 도달했습니다. 시간이 지나 이전 발송분이 한도에서 빠지면 다시 보낼 수 있습니다. 다른 로그인 방법이 있다면 이용해주세요.',
    ],
    ['HQ_AUTH_RATE_LIMITED', '이전 확인이 진행 중이거나 시도가 많습니다. 잠시 뒤 같은 요청의 결과를 확인해주세요.'],
    ['HQ_SOCIAL_BUSY', '이전 확인이 진행 중이거나 시도가 많습니다. 잠시 뒤 같은 요청의 결과를 확인해주세요.'],
    ['HQ_SOCIAL_EXPIRED', '인증 유효시간이 끝났습니다. 상태를 확인한 뒤 다시 시작해주세요.'],
    ['HQ_SOCIAL_SUPERSEDED', '인증 유효시간이 끝났습니다. 상태를 확인한 뒤 다시 시작해주세요.'],
    [
      'HQ_ACCOUNT_NOT_FOUND',
      '현재 매장 또는 본사에서 연결할 기존 계정을 확인하지 못했습니다. 가입한 이메일과 소속을 확인해주세요.',
    ],
    ['HQ_SOCIAL_ALREADY_LINKED', '이미 다른 계정과 연결된 간편로그인입니다. 기존 연결을 덮어쓰지 않았습니다.'],
    [
      'HQ_SOCIAL_REVOKED',
      '계정 또는 PC의 연결 상태가 바뀌었습니다. 기존 자료는 유지되며, 현재 소속을 확인해야 합니다.',
    ],
    [
      'HQ_SOCIAL_BROWSER_OPEN_FAILED',
      '인증 브라우저를 열지 못했습니다. 같은 요청의 결과를 확인한 뒤 브라우저를 다시 열어주세요.',
    ],
    // The checks run in order: a consent code wins over anything later in the list.
    ['HQ_SIGNUP_CONSENT_EXPIRED', '가입 전 개인정보 처리방침과 이용약관을 확인하고 동의한 뒤 다시 완료해주세요.'],
    ['HQ_NOT_CONFIGURED', SOCIAL_GENERAL_TEXT],
  ])('social %s', (code, text) => {
    expect(socialErrorText({ code })).toBe(text);
  });

  it('offers only enabled Google and Naver providers and refuses unknown states', () => {
    expect(
      readProviders({
        providers: [
          { provider: 'naver', enabled: true },
          { provider: 'kakao', enabled: true },
          { provider: 'google', enabled: false },
        ],
      }),
    ).toEqual(['naver']);
    expect(readProviders({ providers: [] })).toEqual([]);
    expect(() => readSocialAnswer({ state: 'waiting', expiresAt: NOW })).toThrow(
      expect.objectContaining({ code: 'HQ_CENTRAL_SOCIAL_RESPONSE_INVALID' }),
    );
    expect(() => readSocialAnswer({ state: 'pending' })).toThrow(
      expect.objectContaining({ code: 'HQ_CENTRAL_SOCIAL_RESPONSE_INVALID' }),
    );
    expect(readSocialAnswer({ state: 'idle' }).state).toBe('idle');
    expect(
      readSocialAnswer({
        state: 'ready',
        expiresAt: NOW,
        accounts: [
          { id: 'a1', name: '김실장', role: 'director', storeName: '강남점' },
          { id: 'a2', name: '본사', role: 'hq' },
          { id: 'a3', name: '', role: 'therapist' },
          { id: 'a4', name: '누구', role: 'owner' },
        ],
      }).accounts,
    ).toEqual([
      { id: 'a1', name: '김실장', role: 'director', scope: '강남점' },
      { id: 'a2', name: '본사', role: 'hq', scope: '본사' },
    ]);
  });

  it('reads the code mail and the sign-up offer of an answer', () => {
    const sent = readSocialAnswer({
      state: 'email-sent',
      expiresAt: NOW + 600_000,
      emailOperationId: 'mail-1',
      resendAvailableAt: NOW + 30_000,
    });
    expect([sent.emailOperationId, sent.resendAvailableAt, sent.signup]).toEqual(['mail-1', NOW + 30_000, null]);
    const offers: [unknown, unknown][] = [
      [
        { newStore: true, termsVersion: 't1', privacyVersion: 'p1' },
        { termsVersion: 't1', privacyVersion: 'p1' },
      ],
      [{ newStore: false, termsVersion: 't1', privacyVersion: 'p1' }, null],
      [{ newStore: true, termsVersion: '', privacyVersion: 'p1' }, null],
      [{ newStore: true, termsVersion: 't1' }, null],
      [undefined, null],
    ];
    for (const [signupOptions, signup] of offers) {
      expect(readSocialAnswer({ state: 'ready', expiresAt: NOW, signupOptions }).signup).toEqual(signup);
    }
    const odd = readSocialAnswer({
      state: 'email-sent',
      expiresAt: NOW,
      emailOperationId: ' ',
      resendAvailableAt: 1.5,
    });
    expect([odd.emailOperationId, odd.resendAvailableAt]).toEqual([null, null]);
  });

  it.each([
    [NOW + 30_000, '인증메일 다시 받기 · 30초 후'],
    [NOW + 29_001, '인증메일 다시 받기 · 30초 후'],
    [NOW + 1, '인증메일 다시 받기 · 1초 후'],
    [NOW, '인증메일 다시 받기'],
    [NOW - 5_000, '인증메일 다시 받기'],
    [null, '인증메일 다시 받기'],
  ])('resend available at %s', (at, label) => {
    expect(resendLabel(at, NOW)).toBe(label);
  });

  it.each([
    ['김원장', true],
    ['  김원장  ', true],
    ['가'.repeat(80), true],
    ['가'.repeat(81), false],
    ['   ', false],
    ['', false],
    ['김\u0007원장', false],
    ['김원장\n', false],
  ])('sign-up name %j accepted: %s', (text, accepted) => {
    expect(shopTextAccepted(text)).toBe(accepted);
  });

  it.each([
    ['HQ_RECOVERY_EMAIL_CODE_INVALID', PIN_RECOVERY_CODE_TEXT],
    ['PIN_RECOVERY_EXPIRED', PIN_RECOVERY_EXPIRED_TEXT],
    ['PIN_RECOVERY_CHANGED', PIN_RECOVERY_EXPIRED_TEXT],
    ['PIN_RECOVERY_INVALID', PIN_RECOVERY_EXPIRED_TEXT],
    ['HQ_RECOVERY_EMAIL_UNAVAILABLE', PIN_RECOVERY_UNAVAILABLE_TEXT],
    ['PIN_RECOVERY_FORBIDDEN', PIN_RECOVERY_UNAVAILABLE_TEXT],
    ['HQ_NOT_CONFIGURED', PIN_RECOVERY_UNAVAILABLE_TEXT],
    ['DESKTOP_BRIDGE_REQUEST_FAILED', PIN_RECOVERY_GENERAL_TEXT],
  ])('PIN recovery %s', (code, text) => {
    expect(pinRecoveryErrorText({ code })).toBe(text);
  });

  it("a manager's wrong PIN in a recovery reads as at sign-in", () => {
    const error = { code: 'INVALID_PIN', remainingAttempts: 2 };
    expect(pinRecoveryErrorText(error, NOW)).toBe(pinErrorText(error, NOW));
  });

  it.each([
    [true, false, null, '매장 PC'],
    [false, false, 'abcdef0123456789', '매장 태블릿 · 기기 abcdef01'],
    [false, true, null, '매장 폴더블 · 기기 준비 중'],
  ])('device label (pc %s, foldable %s)', (pc, foldable, id, label) => {
    expect(deviceLabel(pc, foldable, id)).toBe(label);
  });
});

// ---- The screen ----------------------------------------------------------------------

let host: FakeHostController;
let root: HTMLElement;
const directory = {
  realmId: REALM,
  deviceId: 'dev-1',
  staffMembers: [
    { id: 'STAFF-DEMO-THERAPIST', displayName: '데모 관리사', role: 'therapist', storeId: 'STORE-DEFAULT' },
    { id: 'STAFF-DEMO-DIRECTOR', displayName: '데모 실장', role: 'director', storeId: 'STORE-DEFAULT' },
  ],
};
const install = (answers: Record<string, FakeAnswer | FakeAnswer[]> = {}) =>
  (host = installQvFakeHost({
    answers: {
      hub_staff_directory: { resolve: directory },
      hub_email_login: { resolve: { ok: true, available: false, account: null } },
      desktop_first_run: [{ resolve: { ok: true, providers: [] } }],
      ...answers,
    },
  }));
const button = (text: string) =>
  [...root.querySelectorAll<HTMLButtonElement>('button')].find((entry) => entry.textContent?.trim() === text)!;
const typeInto = (input: HTMLInputElement, value: string) => {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
// Effects run after the next frame, which the faked clock has to reach.
const settle = async () => {
  for (let i = 0; i < 4; i++) await vi.advanceTimersByTimeAsync(40);
};
const signInCalls = () =>
  host.calls.filter(
    (call) =>
      ['hub_authenticate', 'hub_authenticate_account'].includes(call.command) ||
      (call.command === 'hub_email_login' && (call.args.input as { action?: string })?.action !== 'status'),
  );

beforeAll(async () => {
  installQvFakeHost();
  await invoke('app_build_info');
});

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  resetSessionController();
  session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  vi.useRealTimers();
});

async function openPinPanel() {
  render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
  await settle();
  button('기존 계정의 이메일 연결·이전').click();
  await vi.advanceTimersByTimeAsync(750);
  await settle();
}

describe('sign-in screen', () => {
  it('shows the central sign-in first with the empty provider text', async () => {
    install();
    render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
    await settle();
    expect(root.querySelector('h1')?.textContent).toBe('오늘의 업무 시작');
    expect(root.textContent).toContain(
      '이 PC에서 사용할 수 있는 간편로그인이 없습니다. 아래 이메일 로그인을 이용해주세요.',
    );
    expect(root.textContent).toContain('이메일 로그인');
    expect(button('프로그램 전체 종료')).toBeDefined();
    render(null, root);
    install();
    render(<SignInScreen secondary customer={null} onLeave={() => undefined} />, root);
    await settle();
    expect(button('프로그램 전체 종료')).toBeUndefined();
    expect(root.textContent).not.toContain('간편로그인 · 회원가입');
    expect(host.commands()).not.toContain('desktop_first_run');
  });

  it('lists the staff, keeps only digits in the PIN and enables unlocking at six', async () => {
    install();
    await openPinPanel();
    expect(root.textContent).toContain('직원 명단 2');
    expect([...root.querySelectorAll('.qv-staff-name')].map((entry) => entry.textContent)).toEqual([
      '데모 실장',
      '데모 관리사',
    ]);
    const pin = root.querySelector<HTMLInputElement>('input[aria-label=PIN]')!;
    typeInto(pin, '12ab34');
    await settle();
    expect(pin.value).toBe('1234');
    expect(button('잠금 해제').disabled).toBe(true);
    button('5').click();
    button('6').click();
    button('7').click();
    await settle();
    expect(pin.value).toBe('123456');
    expect(button('잠금 해제').disabled).toBe(false);
    button('←').click();
    await settle();
    expect(button('잠금 해제').disabled).toBe(true);
    button('지움').click();
    await settle();
    expect(pin.value).toBe('');
    expect(signInCalls()).toEqual([]);
  });

  it('counts a PIN lock down from 30 and re-enables the field at 0', async () => {
    install();
    await openPinPanel();
    // The hub wrapper keeps `details` of a rejection; the lock time travels there.
    host.setAnswer('hub_authenticate', {
      reject: {
        code: 'PIN_LOCKED',
        message: 'PIN_LOCKED',
        details: { lockedUntil: new Date(Date.now() + 30_000).toISOString() },
      },
    });
    const pin = root.querySelector<HTMLInputElement>('input[aria-label=PIN]')!;
    typeInto(pin, '111111');
    await settle();
    button('잠금 해제').click();
    await settle();
    expect(root.textContent).toContain('PIN 입력이 잠시 제한되었습니다. 30초 후 다시 시도하세요.');
    expect(root.textContent).toContain('30초 후 재시도할 수 있습니다.');
    expect(pin.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(root.textContent).toContain('20초 후 재시도할 수 있습니다.');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(pin.disabled).toBe(false);
    expect(root.textContent).toContain(PIN_LIMIT_OVER_TEXT);
  });

  it('shows a wrong PIN with the attempts left and signs in on the right one', async () => {
    install({
      hub_authenticate: [
        { reject: { code: 'INVALID_PIN', message: 'INVALID_PIN', details: { remainingAttempts: 4 } } },
        {
          resolve: {
            ok: true,
            authenticated: true,
            actorId: 'STAFF-DEMO-DIRECTOR',
            actorRole: 'director',
            actorDisplayName: '데모 실장',
            storeId: 'STORE-DEFAULT',
            authorizationSource: 'paired-native-pin',
            attributionAuthGrantId: 'grant-1',
          },
        },
      ],
    });
    await openPinPanel();
    const pin = root.querySelector<HTMLInputElement>('input[aria-label=PIN]')!;
    typeInto(pin, '000000');
    await settle();
    button('잠금 해제').click();
    await settle();
    expect(root.textContent).toContain(`${PIN_INVALID_TEXT} 남은 시도 4회`);
    expect(pin.value).toBe('000000');
    typeInto(pin, '222222');
    await settle();
    button('잠금 해제').click();
    await settle();
    expect(session.get().actor).toMatchObject({ id: 'STAFF-DEMO-DIRECTOR' });
    expect(host.calls.filter((call) => call.command === 'hub_authenticate').map((call) => call.args)).toEqual([
      { staffId: 'STAFF-DEMO-DIRECTOR', pin: '000000', centralSessionHours: 8 },
      { staffId: 'STAFF-DEMO-DIRECTOR', pin: '222222', centralSessionHours: 8 },
    ]);
  });

  it.each([
    [' master.one', '123456'],
    ['master.one', '12345'],
    ['m'.repeat(65), '123456'],
  ])('refuses the master account %j before any call', async (loginName, pinText) => {
    install();
    await openPinPanel();
    button('본사 마스터').click();
    await settle();
    const [name, pin] = root.querySelectorAll<HTMLInputElement>('.qv-signin-master input');
    typeInto(name, loginName);
    typeInto(pin, pinText);
    await settle();
    button('본사 마스터 계정으로 시작').click();
    await settle();
    expect(root.textContent).toContain(MASTER_LOGIN_INVALID_TEXT);
    expect(signInCalls()).toEqual([]);
  });

  it('refuses a malformed e-mail before any call', async () => {
    install();
    render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
    await settle();
    const before = signInCalls().length;
    const [email, password] = root.querySelectorAll<HTMLInputElement>('.qv-signin-email input');
    typeInto(email, 'staff@example');
    typeInto(password, 'secret');
    await settle();
    button('로그인').click();
    await settle();
    expect(root.textContent).toContain('이메일과 비밀번호를 확인해주세요.');
    expect(signInCalls().length).toBe(before);
  });

  it("refuses a malformed e-mail itself, without the browser's own validation", async () => {
    install();
    render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
    await settle();
    const form = root.querySelector<HTMLFormElement>('form.qv-signin-email')!;
    expect(form.noValidate).toBe(true);
  });

  it("the manual's sign-in chapter leads through what the screen shows", async () => {
    install();
    render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
    await vi.advanceTimersByTimeAsync(750);
    await settle();
    const shown = () =>
      [root.textContent, ...[...root.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'))].join(
        '\n',
      );
    const seen = [shown()];
    button('직원 PIN으로 시작').click();
    await settle();
    seen.push(shown());
    const chapter = USER_MANUAL.sections.find((section) => section.id === 'sign-in')!;
    const named = [chapter.summary, ...chapter.steps].flatMap((text) =>
      [...text.matchAll(/‘([^’]+)’/g)].map((match) => match[1]),
    );
    expect(named).toEqual(expect.arrayContaining(['오늘의 업무 시작', '직원 선택', '잠금 해제']));
    for (const name of named) expect(seen.join('\n'), name).toContain(name);
  });

  it('gives the PIN field the focus after "직원 PIN으로 시작", so the digits typed next go there', async () => {
    install();
    render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
    await vi.advanceTimersByTimeAsync(750);
    await settle();
    button('직원 PIN으로 시작').click();
    await settle();
    const field = root.querySelector<HTMLInputElement>('input[aria-label="PIN"]');
    expect(field).not.toBeNull();
    expect(document.activeElement).toBe(field);
  });

  it('moves the focus to the PIN field when another staff member is chosen, but not while arrowing through the list', async () => {
    install();
    await openPinPanel();
    const pin = root.querySelector<HTMLInputElement>('input[aria-label="PIN"]')!;
    const radios = [...root.querySelectorAll<HTMLInputElement>('input[name=qv-staff]')];
    expect(radios.map((radio) => radio.value)).toEqual(['STAFF-DEMO-DIRECTOR', 'STAFF-DEMO-THERAPIST']);
    radios[1].focus();
    radios[1].click();
    await settle();
    expect(radios[1].checked).toBe(true);
    expect(document.activeElement).toBe(pin);
    // An arrow key chooses the next member by a click of the browser's own, between its key events.
    radios[0].focus();
    radios[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
    radios[0].click();
    radios[0].dispatchEvent(new KeyboardEvent('keyup', { key: 'ArrowUp', bubbles: true }));
    await settle();
    expect(radios[0].checked).toBe(true);
    expect(document.activeElement).toBe(radios[0]);
  });

  it('empties the PIN field when another staff member is chosen, so only the digits typed for that member are sent', async () => {
    install({ hub_authenticate: { reject: { code: 'INVALID_PIN', message: 'INVALID_PIN' } } });
    await openPinPanel();
    const pin = root.querySelector<HTMLInputElement>('input[aria-label="PIN"]')!;
    const radios = [...root.querySelectorAll<HTMLInputElement>('input[name=qv-staff]')];
    radios[1].click();
    await settle();
    typeInto(pin, '111');
    button('4').click();
    await settle();
    expect(pin.value).toBe('1114');
    radios[0].click();
    await settle();
    expect(pin.value).toBe('');
    for (const digit of '222222') button(digit).click();
    await settle();
    expect(pin.value).toBe('222222');
    button('잠금 해제').click();
    await settle();
    expect(host.calls.filter((call) => call.command === 'hub_authenticate').map((call) => call.args)).toEqual([
      { staffId: 'STAFF-DEMO-DIRECTOR', pin: '222222', centralSessionHours: 8 },
    ]);
  });

  it('keeps a PIN lock and a wrong PIN with the member they were answered for; any choice empties the PIN and gives it the keys', async () => {
    const lockedUntil = new Date(NOW + 30_000).toISOString();
    install({
      hub_authenticate: [
        { reject: { code: 'PIN_LOCKED', message: 'PIN_LOCKED', details: { lockedUntil } } },
        { reject: { code: 'INVALID_PIN', message: 'INVALID_PIN', details: { remainingAttempts: 4 } } },
      ],
    });
    await openPinPanel();
    const pin = root.querySelector<HTMLInputElement>('input[aria-label="PIN"]')!;
    const [director, therapist] = [...root.querySelectorAll<HTMLInputElement>('input[name=qv-staff]')];
    const lockText = 'PIN 입력이 잠시 제한되었습니다.';
    const state = () => ({
      chosen: director.checked ? 'director' : therapist.checked ? 'therapist' : null,
      pin: pin.value,
      disabled: pin.disabled,
      focused: document.activeElement === pin,
      alert: root.querySelector('.qv-signin-pin [role=alert]')?.textContent ?? null,
    });
    const press = async (radio: HTMLInputElement) => {
      // A pointer press focuses the button before its click.
      radio.focus();
      radio.click();
      await settle();
    };
    const typeAndUnlock = async (digits: string) => {
      typeInto(pin, digits);
      await settle();
      button('잠금 해제').click();
      await settle();
    };

    await typeAndUnlock('111111');
    expect(state()).toMatchObject({ chosen: 'director', disabled: true, alert: expect.stringContaining(lockText) });

    // The lock is the director's: the therapist's PIN field is open, empty and takes the keys.
    await press(therapist);
    expect(state()).toEqual({ chosen: 'therapist', pin: '', disabled: false, focused: true, alert: null });
    await typeAndUnlock('000000');
    expect(state().alert).toBe(`${PIN_INVALID_TEXT} 남은 시도 4회`);

    // Back to the director while the lock runs: it is still there, the therapist's refusal is not.
    await press(director);
    expect(state()).toMatchObject({
      chosen: 'director',
      pin: '',
      disabled: true,
      alert: expect.stringContaining(lockText),
    });
    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    expect(pin.disabled).toBe(false);

    // The member already chosen, pressed again: the typed digits go, the field has the focus.
    typeInto(pin, '123');
    await settle();
    await press(director);
    expect(state()).toEqual({ chosen: 'director', pin: '', disabled: false, focused: true, alert: null });
    await press(therapist);
    expect(state()).toEqual({ chosen: 'therapist', pin: '', disabled: false, focused: true, alert: null });
    expect(host.calls.filter((call) => call.command === 'hub_authenticate').map((call) => call.args.staffId)).toEqual([
      'STAFF-DEMO-DIRECTOR',
      'STAFF-DEMO-THERAPIST',
    ]);
  });

  it("hands the focus the engine gives the radio button after a press on a member's name to the PIN field at once", async () => {
    install({});
    await openPinPanel();
    const pin = root.querySelector<HTMLInputElement>('input[aria-label="PIN"]')!;
    const radios = [...root.querySelectorAll<HTMLInputElement>('input[name=qv-staff]')];
    // A press on the name's label: its click chooses the member, then the engine focuses the
    // radio button; a key typed next may come before any timer of the page has run.
    for (const radio of [radios[1], radios[1], radios[0]]) {
      radio.click();
      radio.focus();
      expect(document.activeElement).toBe(pin);
      await settle();
      expect(document.activeElement).toBe(pin);
    }
    // Tabbing onto the list later keeps the focus on the radio button.
    radios[0].focus();
    expect(document.activeElement).toBe(radios[0]);
  });

  it('shows the unread and empty staff texts', async () => {
    install({ hub_staff_directory: { reject: { code: 'HUB_UNREACHABLE' } } });
    await openPinPanel();
    expect(root.textContent).toContain('직원 명단을 아직 확인하지 못했습니다. PC 서비스 복구 후 다시 표시됩니다.');
    host.setAnswer('hub_staff_directory', {
      resolve: { ...directory, staffMembers: [{ ...directory.staffMembers[0], employmentState: 'leave' }] },
    });
    await vi.advanceTimersByTimeAsync(3_000);
    await settle();
    expect(root.textContent).toContain(
      '로그인 가능한 재직 직원이 없습니다. PC 설정의 직원 관리에서 재직 직원을 확인해 주세요.',
    );
  });

  it('while the PC service cannot start, names it (not the internet), says what the check waits for and drops every stale line once it is back', async () => {
    const down = { reject: { code: 'HUB_UNREACHABLE', message: 'HUB_UNREACHABLE' } };
    install({
      hub_status: down,
      hub_staff_directory: down,
      desktop_first_run: down,
      // The service starts a minute after the press.
      hub_reconnect: { resolve: { paired: true, networkConnected: true }, delayMs: 60_000 },
    });
    await refreshStatus();
    render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
    await vi.advanceTimersByTimeAsync(750);
    await settle();
    const social = () => root.querySelector('.qv-social')!.textContent!;
    const connection = () => root.querySelector('.qv-signin-connection')!.textContent!;
    expect(social()).toContain(STATE_DISCONNECTED_TEXT);
    expect(root.textContent).not.toContain('인터넷 연결을 확인');
    expect(connection()).toContain(STATE_DISCONNECTED_TEXT);
    expect(root.textContent).not.toContain(DEMO_GUIDE_TITLE);

    // The check stays busy a while, saying what it waits for; then it says the recovery is not
    // confirmed yet and may be pressed again, while the service still starts.
    button('PC 서비스 다시 확인').click();
    await settle();
    expect(button('연결 확인 중').disabled).toBe(true);
    expect(connection()).toContain(RECONNECT_WAITING_TEXT);
    await vi.advanceTimersByTimeAsync(RECONNECT_BUSY_MS);
    await settle();
    expect(button('PC 서비스 다시 확인').disabled).toBe(false);
    expect(connection()).toContain(RECONNECT_FAILED_TEXT);
    expect(connection()).not.toContain(RECONNECT_WAITING_TEXT);

    // The service is up: the check ends well and nothing of the outage is left on the screen.
    host.setAnswer('hub_status', { resolve: { paired: true, authenticated: false, networkConnected: true } });
    host.setAnswer('hub_staff_directory', { resolve: directory });
    host.setAnswer('desktop_first_run', { resolve: { ok: true, providers: [] } });
    await vi.advanceTimersByTimeAsync(60_000);
    await settle();
    expect(connection()).toContain(STATE_CONNECTED_TEXT);
    expect(connection()).toContain(RECONNECT_OK_TEXT);
    for (const stale of [STATE_DISCONNECTED_TEXT, RECONNECT_FAILED_TEXT, RECONNECT_WAITING_TEXT])
      expect(root.textContent).not.toContain(stale);
    expect(social()).toContain(SOCIAL_NO_PROVIDER_TEXT);
    expect(root.textContent).toContain(DEMO_GUIDE_TITLE);
  });

  it("drops a failed check's line when the service is found connected another way", async () => {
    install({
      hub_status: { reject: { code: 'HUB_UNREACHABLE', message: 'HUB_UNREACHABLE' } },
      hub_reconnect: { reject: { code: 'HUB_UNREACHABLE', message: 'HUB_UNREACHABLE' } },
    });
    await refreshStatus();
    render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
    await settle();
    button('PC 서비스 다시 확인').click();
    await settle();
    expect(root.textContent).toContain(RECONNECT_FAILED_TEXT);
    host.setAnswer('hub_status', { resolve: { paired: true, authenticated: false, networkConnected: true } });
    await refreshStatus();
    await settle();
    expect(root.textContent).toContain(STATE_CONNECTED_TEXT);
    expect(root.textContent).not.toContain(RECONNECT_FAILED_TEXT);
  });

  it('the connection check reports success and failure', async () => {
    install({
      hub_status: { resolve: { paired: true, networkConnected: false } },
      hub_reconnect: [{ resolve: { paired: true, networkConnected: true } }, { reject: { code: 'HUB_UNREACHABLE' } }],
    });
    render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
    await settle();
    button('PC 서비스 다시 확인').click();
    await settle();
    expect(root.textContent).toContain('PC 연결 서비스를 다시 확인했습니다. 직원 PIN을 입력하세요.');
    expect(root.textContent).toContain('PC 내부 서비스 연결됨 · 직원 PIN으로 잠금을 해제하세요.');
  });
});

// ---- What a panel shows for a failure ----------------------------------------------------

describe('error displays never show a code', () => {
  const FAILURES = [
    { code: 'HQ_NOT_CONFIGURED', message: 'HQ_NOT_CONFIGURED' },
    { code: 'HQ_EMAIL_LOGIN_UNAVAILABLE', message: 'HQ_EMAIL_LOGIN_UNAVAILABLE' },
    { code: 'AUTH_RESULT_INVALID', message: 'AUTH_RESULT_INVALID' },
    { code: 'STORAGE_NOT_READY', message: 'STORAGE_NOT_READY' },
    { code: 'DESKTOP_BRIDGE_INVALID_REQUEST', message: 'unknown action' },
    { code: 'SOMETHING_ELSE', message: '허브 오류 SOMETHING_ELSE' },
    { code: 'INVALID_ARGUMENT', message: 'payload must be an object' },
    { code: 'PIN_LOCKED', message: 'PIN_LOCKED' },
    { code: 'SWITCH_FAILED', message: 'SWITCH_FAILED' },
  ];
  const candidate = {
    id: 'STAFF-DEMO-DIRECTOR',
    displayName: '데모 실장',
    role: 'director' as const,
    storeId: 'STORE-DEFAULT',
    authenticated: true as const,
    authorizationSource: 'paired-native-pin',
  };
  const screen = async () => {
    render(<SignInScreen secondary={false} customer={null} onLeave={() => undefined} />, root);
    await settle();
  };
  const PANELS: Array<[string, (failure: { reject: unknown }) => Promise<void>]> = [
    [
      'staff PIN',
      async (failure) => {
        install({ hub_authenticate: failure });
        await openPinPanel();
        typeInto(root.querySelector<HTMLInputElement>('input[aria-label=PIN]')!, '123456');
        await settle();
        button('잠금 해제').click();
      },
    ],
    [
      'headquarters master',
      async (failure) => {
        install({ hub_authenticate_account: failure });
        await openPinPanel();
        button('본사 마스터').click();
        await settle();
        const [name, pin] = root.querySelectorAll<HTMLInputElement>('.qv-signin-master input');
        typeInto(name, 'master.one');
        typeInto(pin, '123456');
        await settle();
        button('본사 마스터 계정으로 시작').click();
      },
    ],
    [
      'e-mail',
      async (failure) => {
        install({ hub_email_login: [{ resolve: { ok: true, available: false, account: null } }, failure] });
        await screen();
        const [email, password] = root.querySelectorAll<HTMLInputElement>('.qv-signin-email input');
        typeInto(email, 'staff@example.com');
        typeInto(password, 'secret');
        await settle();
        button('로그인').click();
      },
    ],
    [
      'e-mail resume',
      async (failure) => {
        install({
          hub_email_login: [
            { resolve: { ok: true, available: true, account: { email: 'staff@example.com' } } },
            failure,
          ],
        });
        await screen();
        button('현재 계정으로 이어서 사용').click();
      },
    ],
    [
      'social',
      async (failure) => {
        install({
          desktop_first_run: [
            { resolve: { ok: true, providers: [{ provider: 'google', enabled: true }] } },
            { resolve: { state: 'idle' } },
            failure,
          ],
        });
        await screen();
        root.querySelector<HTMLButtonElement>('.qv-social-google')!.click();
      },
    ],
    [
      'staff switch',
      async (failure) => {
        install({ hub_status: failure });
        session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: candidate });
        await screen();
        button('작성 종료 확인 후 현재 로그인으로 전환').click();
      },
    ],
  ];

  it.each(PANELS.flatMap(([panel, run]) => FAILURES.map((failure) => [panel, failure.code, failure, run] as const)))(
    '%s, %s',
    async (_panel, _code, failure, run) => {
      await run({ reject: failure });
      await settle();
      const shown = [...root.querySelectorAll('[role=alert], .qv-signin-error')]
        .map((entry) => entry.textContent ?? '')
        .join('\n');
      expect(shown).toMatch(/[\uAC00-\uD7A3]/);
      expect(shown).not.toMatch(/[A-Z_]{4,}/);
    },
  );
});
