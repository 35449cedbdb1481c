/**
 * Texts and input rules of the sign-in screen. Everything here is pure: the
 * screen refuses bad input with these before any native call.
 */
import { ClientError } from '../../base/errors';

// ---- Staff PIN ------------------------------------------------------------------

export const PIN_LENGTH = 6;

/** Keeps digits only, at most six. */
export function sanitizePin(value: string): string {
  return value.replace(/[^0-9]/g, '').slice(0, PIN_LENGTH);
}

export const isSixDigitPin = (value: string): boolean => /^[0-9]{6}$/.test(value);

export const PIN_INVALID_TEXT = '선택한 직원 ID가 PC 허브에 등록되어 있지 않거나 PIN이 맞지 않습니다.';
export const PIN_LIMITED_PREFIX = 'PIN 입력이 잠시 제한되었습니다.';
export const PIN_LIMITED_UNKNOWN_TEXT = 'PIN 입력이 잠시 제한되었습니다. 잠시 후 다시 시도하세요.';
export const PIN_LIMIT_OVER_TEXT = '안내된 대기 시간이 지났습니다. PIN을 확인한 뒤 다시 시도하세요.';
export const PIN_CONNECTION_TEXT =
  'PC 내부 서비스에 연결하지 못해 PIN을 확인하지 못했습니다. PIN 불일치가 아니며, ‘PC 서비스 다시 확인’ 후 다시 로그인하세요.';
export const PIN_SUPERSEDED_TEXT =
  '진행 중 직원 세션이나 권한 상태가 바뀌어 이번 요청을 중단했습니다. 현재 직원과 준비 상태를 확인한 뒤 다시 시도하세요.';
export const PIN_LOGOUT_PENDING_TEXT =
  '이 기기의 로그아웃 처리를 마치는 중입니다. 완료 후 현재 직원의 PIN으로 다시 진행하세요. 기기 연결과 고객 기록은 유지됩니다.';
export const STAFF_INACTIVE_TEXT = '휴직·퇴사 처리된 직원은 로그인할 수 없습니다.';
export const HQ_AUTHORITY_MANAGED_STAFF_TEXT =
  '본사 연결 직원의 이름·직책·재직 상태는 ‘매장 분석 → 본사·조사 도구 → 매장·직원 관리’에서 변경한 뒤 이 PC에 적용해 주세요. PIN 복구는 기존 매장 화면에서 가능합니다.';
export const PIN_GENERAL_TEXT = '직원 인증을 완료하지 못했습니다.';

const CONNECTION_CODES = new Set([
  'HUB_UNREACHABLE',
  'STATUS_FAILED',
  'RECONNECT_FAILED',
  'AUTH_FAILED',
  'NATIVE_PLUGIN_ERROR',
  'NATIVE_UNAVAILABLE',
]);

/** Codes that say the PC's internal service could not be reached (never a wrong PIN). */
export function isConnectionCode(code: string): boolean {
  return CONNECTION_CODES.has(code) || code.startsWith('DESKTOP_BRIDGE_') || code.startsWith('HUB_');
}

/** Seconds left until `lockedUntil` (rounded up), or null when the time is unreadable. */
export function secondsLeft(lockedUntil: unknown, now: number): number | null {
  const at =
    typeof lockedUntil === 'string'
      ? Date.parse(lockedUntil)
      : typeof lockedUntil === 'number' && Number.isFinite(lockedUntil)
        ? lockedUntil
        : Number.NaN;
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - now) / 1000));
}

export const isPinLockCode = (code: string): boolean => code === 'PIN_RATE_LIMITED' || code === 'PIN_LOCKED';

export function pinLockText(seconds: number | null): string {
  if (seconds === null) return PIN_LIMITED_UNKNOWN_TEXT;
  if (seconds <= 0) return PIN_LIMIT_OVER_TEXT;
  return `${PIN_LIMITED_PREFIX} ${seconds}초 후 다시 시도하세요.`;
}

export const pinCountdownText = (seconds: number): string => `${seconds}초 후 재시도할 수 있습니다.`;

interface ErrorLike {
  code?: unknown;
  message?: unknown;
  remainingAttempts?: unknown;
  lockedUntil?: unknown;
  details?: unknown;
}

/** A member of the error itself or of its `details`. */
export function errorMember(error: unknown, key: 'remainingAttempts' | 'lockedUntil'): unknown {
  if (typeof error !== 'object' || error === null) return undefined;
  const record = error as ErrorLike;
  if (record[key] !== undefined) return record[key];
  const details = record.details;
  return typeof details === 'object' && details !== null ? (details as Record<string, unknown>)[key] : undefined;
}

const HANGUL = /[\uAC00-\uD7A3]/;
const CODE_TOKEN = /[A-Z_]{4,}/;

/**
 * The error's own message when a person can read it: Korean text that names no
 * code. Hub and native messages are often the bare code or English, which a
 * panel never shows.
 */
export function readableMessage(error: unknown): string | null {
  const message = typeof error === 'object' && error !== null ? (error as ErrorLike).message : undefined;
  if (typeof message !== 'string') return null;
  const text = message.trim();
  return HANGUL.test(text) && !CODE_TOKEN.test(text) ? text : null;
}

export function errorCode(error: unknown): string {
  const code = (error as ErrorLike | null)?.code;
  return typeof code === 'string' ? code.trim().toUpperCase() : '';
}

/** The text under the PIN field for a failed sign-in. */
export function pinErrorText(error: unknown, now: number): string {
  const code = errorCode(error);
  const record = (typeof error === 'object' && error !== null ? error : {}) as ErrorLike;
  if (code === 'PIN_INVALID' || code === 'INVALID_PIN') {
    const remaining = errorMember(record, 'remainingAttempts');
    return typeof remaining === 'number' && Number.isSafeInteger(remaining) && remaining >= 0
      ? `${PIN_INVALID_TEXT} 남은 시도 ${remaining}회`
      : PIN_INVALID_TEXT;
  }
  if (isPinLockCode(code)) return pinLockText(secondsLeft(errorMember(record, 'lockedUntil'), now));
  if (isConnectionCode(code)) return PIN_CONNECTION_TEXT;
  if (code === 'AUTH_CANCELLED' || code === 'AUTH_SESSION_SUPERSEDED' || code === 'AUTH_SUPERSEDED')
    return PIN_SUPERSEDED_TEXT;
  if (code === 'LOGOUT_PENDING') return PIN_LOGOUT_PENDING_TEXT;
  if (code === 'STAFF_INACTIVE') return STAFF_INACTIVE_TEXT;
  if (code === 'HQ_AUTHORITY_MANAGED_STAFF') return HQ_AUTHORITY_MANAGED_STAFF_TEXT;
  return readableMessage(record) ?? PIN_GENERAL_TEXT;
}

// ---- Headquarters master ------------------------------------------------------------

export const MASTER_LOGIN_NAME = /^[a-zA-Z0-9][a-zA-Z0-9._-]{2,63}$/;
export const MASTER_LOGIN_INVALID_TEXT = '계정명과 6자리 PIN을 확인해주세요.';

/** Refuses before any call: the account name must match the pattern (which also caps it at 64). */
export function checkMasterLogin(loginName: string, pin: string): ClientError | null {
  if (!MASTER_LOGIN_NAME.test(loginName) || !isSixDigitPin(pin)) {
    return new ClientError('HQ_MASTER_LOGIN_INVALID', MASTER_LOGIN_INVALID_TEXT);
  }
  return null;
}

// ---- E-mail ---------------------------------------------------------------------

export const EMAIL_MAX = 254;
export const PASSWORD_MAX = 128;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/;
export const EMAIL_INPUT_INVALID_TEXT = '이메일과 비밀번호를 확인해주세요.';

export function checkEmailLogin(email: string, password: string): ClientError | null {
  if (email.length > EMAIL_MAX || !EMAIL_PATTERN.test(email) || password === '' || password.length > PASSWORD_MAX) {
    return new ClientError('HQ_AUTH_INVALID_CREDENTIALS', EMAIL_INPUT_INVALID_TEXT);
  }
  return null;
}

export const EMAIL_ERROR_TEXTS: Record<string, string> = {
  HQ_EMAIL_STAFF_LINK_REQUIRED:
    '이 이메일의 매장 소속과 현재 PC의 직원 연결을 확인해야 합니다. 기존 자료는 유지됩니다.',
  HQ_AUTH_INVALID_CREDENTIALS: '이메일과 비밀번호를 확인해주세요.',
  HQ_AUTH_LOGIN_REQUIRED: '로그인 유지시간이 끝났거나 비밀번호가 변경됐습니다. 다시 로그인해주세요.',
  HQ_EMAIL_SESSION_CHANGED: '저장된 로그인 상태를 사용할 수 없습니다. 이메일과 비밀번호로 다시 로그인해주세요.',
  HQ_AUTH_TRY_LATER: '로그인 시도가 많아 잠시 기다려야 합니다. 30초 뒤 다시 시도해주세요.',
  HQ_AUTH_BUSY: '이전 로그인 확인이 진행 중입니다. 잠시 기다려주세요.',
  // The PC's hub offers no e-mail sign-in (no central account is connected): not a network fault.
  HQ_EMAIL_LOGIN_UNAVAILABLE:
    '이 PC에는 이메일로 로그인할 중앙 계정이 연결되어 있지 않습니다. 매장 직원은 직원 PIN으로 로그인해주세요.',
};
export const EMAIL_GENERAL_TEXT = '중앙 계정에 연결하지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시도해주세요.';
export const RESUME_WITHOUT_ACCOUNT_TEXT =
  '저장된 간편로그인 상태를 사용할 수 없습니다. 위의 Google·네이버 버튼으로 다시 로그인해주세요.';

export function emailErrorText(error: unknown): string {
  return EMAIL_ERROR_TEXTS[errorCode(error)] ?? EMAIL_GENERAL_TEXT;
}

/** Errors of the sign-in steps themselves, shown as the step's own message. */
export const STEP_CODES = new Set([
  'STORAGE_NOT_READY',
  'RECOVERY_IN_PROGRESS',
  'HQ_MASTER_PC_REQUIRED',
  'AUTH_RESULT_INVALID',
  'HQ_MASTER_LOGIN_INVALID',
]);

// ---- Social sign-in -------------------------------------------------------------

export const SOCIAL_ERROR_RULES: ReadonlyArray<[readonly string[], string]> = [
  [['HQ_SIGNUP_CONSENT_'], '가입 전 개인정보 처리방침과 이용약관을 확인하고 동의한 뒤 다시 완료해주세요.'],
  [
    ['OBSERVATION_TIMEOUT'],
    '응답을 제시간에 확인하지 못했습니다. 같은 요청의 결과를 확인하거나 간편로그인을 취소해주세요.',
  ],
  [['CODE_INVALID'], '인증번호가 맞지 않습니다. 가장 최근 메일의 여섯 자리 번호를 확인해주세요.'],
  [
    ['EMAIL_DAILY_LIMIT'],
    '오늘의 메일 발송 한도에 도달했습니다. 한국 시간 다음 오전 9시 이후 다시 시도해주세요. 다른 로그인 방법이 있다면 이용할 수 있습니다.',
  ],
  [
    ['EMAIL_MONTHLY_LIMIT'],
    '최근 31일의 메일 발송 한도에 도달했습니다. 시간이 지나 이전 발송분이 한도에서 빠지면 다시 보낼 수 있습니다. 다른 로그인 방법이 있다면 이용해주세요.',
  ],
  [
    ['TRY_LATER', 'RATE_LIMIT', 'BUSY'],
    '이전 확인이 진행 중이거나 시도가 많습니다. 잠시 뒤 같은 요청의 결과를 확인해주세요.',
  ],
  [['EXPIRED', 'EXHAUSTED', 'SUPERSEDED'], '인증 유효시간이 끝났습니다. 상태를 확인한 뒤 다시 시작해주세요.'],
  [
    ['ACCOUNT_NOT_FOUND', 'AMBIGUOUS'],
    '현재 매장 또는 본사에서 연결할 기존 계정을 확인하지 못했습니다. 가입한 이메일과 소속을 확인해주세요.',
  ],
  [['CONFLICT', 'ALREADY_LINKED'], '이미 다른 계정과 연결된 간편로그인입니다. 기존 연결을 덮어쓰지 않았습니다.'],
  [
    ['ACCOUNT_CHANGED', 'SCOPE', 'REVOKED', 'STAFF_LINK_REQUIRED'],
    '계정 또는 PC의 연결 상태가 바뀌었습니다. 기존 자료는 유지되며, 현재 소속을 확인해야 합니다.',
  ],
  [['BROWSER'], '인증 브라우저를 열지 못했습니다. 같은 요청의 결과를 확인한 뒤 브라우저를 다시 열어주세요.'],
];
export const SOCIAL_GENERAL_TEXT =
  '간편로그인 처리 결과를 확인하지 못했습니다. 새 요청을 만들기 전에 같은 요청의 결과를 확인해주세요.';

/** The social panel's text for an error code, by the code's content, checked in order. */
export function socialErrorText(error: unknown): string {
  const code = errorCode(error);
  for (const [parts, text] of SOCIAL_ERROR_RULES) if (parts.some((part) => code.includes(part))) return text;
  return SOCIAL_GENERAL_TEXT;
}

export const SOCIAL_STATUS_FAILED_TEXT =
  '간편로그인 연결 상태를 확인하지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시도해주세요.';
export const SOCIAL_NO_PROVIDER_TEXT =
  '이 PC에서 사용할 수 있는 간편로그인이 없습니다. 아래 이메일 로그인을 이용해주세요.';
export const SOCIAL_EXPIRED_TEXT = '로그인 확인 시간이 지났습니다. 간편로그인을 다시 시작해주세요.';

export const SIGNUP_COMPLETED_TEXT = '새 매장 가입을 마쳤습니다. 이 PC의 매장 연결과 자료는 바뀌지 않았습니다.';
export const SIGNUP_CONNECT_TEXT = '새 매장 가입을 마쳤습니다. 이 PC를 새 매장에 연결하면 관리자 계정으로 시작합니다.';

export const RESEND_LABEL = '인증메일 다시 받기';

/** The resend button's label: the seconds left until the mail may be sent again, rounded up. */
export function resendLabel(resendAvailableAt: number | null, now: number): string {
  const left = resendAvailableAt === null ? 0 : Math.ceil((resendAvailableAt - now) / 1000);
  return left > 0 ? `${RESEND_LABEL} · ${left}초 후` : RESEND_LABEL;
}

export const SHOP_TEXT_MAX = 80;

/** A manager's or shop's name for a sign-up: 1 to 80 characters after trimming, no control characters. */
export function shopTextAccepted(value: string): boolean {
  const length = [...value.trim()].length;
  return length >= 1 && length <= SHOP_TEXT_MAX && !/\p{Cc}/u.test(value);
}

// ---- Screen texts -----------------------------------------------------------------

export const EMPTY_STAFF_TEXT =
  '로그인 가능한 재직 직원이 없습니다. PC 설정의 직원 관리에서 재직 직원을 확인해 주세요.';
export const STAFF_UNREAD_TEXT = '직원 명단을 아직 확인하지 못했습니다. PC 서비스 복구 후 다시 표시됩니다.';
export const RECONNECT_OK_TEXT = 'PC 연결 서비스를 다시 확인했습니다. 직원 PIN을 입력하세요.';
export const RECONNECT_FAILED_TEXT = 'PC 내부 서비스 복구를 아직 확인하지 못했습니다.';
/** While a check runs: what it waits for (the service starting and answering), not the internet. */
export const RECONNECT_WAITING_TEXT =
  'PC 내부 서비스가 시작되어 응답하기를 기다리고 있습니다. 인터넷 연결과는 관계없습니다.';
export const STATE_LOGOUT_PENDING_TEXT =
  '이전 직원의 로그아웃을 PC 내부 서비스에 확인하고 있습니다. 계정과 기록은 유지됩니다.';
export const STATE_DISCONNECTED_TEXT =
  'PC 내부 서비스에 연결하지 못했습니다. 아래 ‘PC 서비스 다시 확인’으로 직원 명단을 다시 불러오세요.';
export const STATE_CONNECTED_TEXT = 'PC 내부 서비스 연결됨 · 직원 PIN으로 잠금을 해제하세요.';
export const SWITCH_OFFER_TEXT = '다른 창에서 직원이 바뀌었습니다. 이 창의 미저장 내용은 자동으로 버리지 않았습니다.';
export const SWITCH_BUTTON_TEXT = '작성 종료 확인 후 현재 로그인으로 전환';
export const SWITCH_RECORDING_TEXT = '이 창의 녹음을 마친 뒤 직원을 전환해주세요.';

// ---- PIN recovery -------------------------------------------------------------------

export const PIN_RECOVERY_DONE_TEXT = '새 PIN을 저장했습니다. 새 PIN으로 로그인하세요.';
export const PIN_RECOVERY_MISMATCH_TEXT = '새 PIN 두 칸을 같게 입력해주세요.';
export const PIN_RECOVERY_PENDING_TEXT =
  '아직 본인확인이 끝나지 않았습니다. 브라우저에서 확인을 마친 뒤 다시 눌러주세요.';
export const PIN_RECOVERY_CODE_TEXT = '인증번호가 맞지 않습니다. 가장 최근 메일의 여섯 자리 번호를 확인해주세요.';
export const PIN_RECOVERY_EXPIRED_TEXT =
  'PIN 복구 유효시간이 끝났거나 상태가 바뀌었습니다. 처음부터 다시 진행해주세요.';
export const PIN_RECOVERY_UNAVAILABLE_TEXT =
  '이 PC에서는 이 방법으로 PIN을 복구할 수 없습니다. 매장관리자에게 PIN 재설정을 요청해주세요.';
export const PIN_RECOVERY_GENERAL_TEXT =
  'PIN 복구를 마치지 못했습니다. 기존 PIN은 바뀌지 않았습니다. 다시 시도해주세요.';

/** A PIN recovery failure: a manager's PIN as the sign-in shows it, else by the code's content. */
export function pinRecoveryErrorText(error: unknown, now: number = Date.now()): string {
  const code = errorCode(error);
  if (code === 'PIN_INVALID' || code === 'INVALID_PIN' || isPinLockCode(code)) return pinErrorText(error, now);
  if (code.includes('CODE_INVALID')) return PIN_RECOVERY_CODE_TEXT;
  if (code.includes('EXPIRED') || code.includes('CHANGED') || code === 'PIN_RECOVERY_INVALID') {
    return PIN_RECOVERY_EXPIRED_TEXT;
  }
  if (code.includes('UNAVAILABLE') || code === 'HQ_NOT_CONFIGURED' || code.includes('FORBIDDEN')) {
    return PIN_RECOVERY_UNAVAILABLE_TEXT;
  }
  return PIN_RECOVERY_GENERAL_TEXT;
}
