/**
 * The first headquarters account and the emergency approval device of the staff and
 * roles section: the checks made before any hub call, the answers' shapes and the
 * texts of their failures.
 */
import { isRecord } from '../../base/records';

export type HqCall = (input: { action: string } & Record<string, unknown>) => Promise<unknown>;

export interface HqStatus {
  configured: boolean;
  available: boolean;
}

export const HQ_NAME_LIMIT = 80;
export const HQ_CONFIRMATION = '기존 원장을 유지하고 별도의 본사 계정을 생성합니다.';
export const HQ_CREATED = '별도 본사 계정을 만들었습니다. 기존 원장 계정과 로그인은 유지됩니다.';
export const HQ_STATUS_FAILED =
  'PC에서 본사 계정 설정을 확인하지 못했습니다. ‘상태 다시 확인’을 누른 뒤 진행해 주세요.';
export const PC_MANAGER_REQUIRED_TEXT = 'PC 관리자 인증이 필요합니다.';

export function hqStatusOf(answer: unknown): HqStatus {
  if (!isRecord(answer) || answer.ok !== true || typeof answer.configured !== 'boolean') {
    throw Object.assign(new Error(HQ_STATUS_FAILED), { code: 'HQ_STATUS_INVALID' });
  }
  return { configured: answer.configured, available: answer.available === true };
}

export interface HqDraft {
  displayName: string;
  managerPin: string;
  pin: string;
  pinAgain: string;
  confirmed: boolean;
}

export const emptyHqDraft = (): HqDraft => ({
  displayName: '',
  managerPin: '',
  pin: '',
  pinAgain: '',
  confirmed: false,
});

const SIX_DIGITS = /^\d{6}$/;

/** The first failed check of the headquarters form, or null. */
export function hqDraftProblem(draft: HqDraft): string | null {
  const name = draft.displayName.trim();
  if (
    name === '' ||
    name.length > HQ_NAME_LIMIT ||
    !SIX_DIGITS.test(draft.managerPin) ||
    !SIX_DIGITS.test(draft.pin) ||
    !SIX_DIGITS.test(draft.pinAgain) ||
    !draft.confirmed
  ) {
    return '이름, 관리자 PIN, 본사 PIN과 계정 생성 확인을 입력해 주세요.';
  }
  if (draft.pin !== draft.pinAgain) return '본사 PIN과 확인 입력이 다릅니다.';
  return null;
}

const SESSION_CODES = new Set([
  'AUTH_CANCELLED',
  'AUTH_SUPERSEDED',
  'INVALID_AUTH_GRANT',
  'AUTH_REQUIRED',
  'AUTH_GRANT_EXPIRED',
]);
const PIN_CODES = new Set(['INVALID_PIN', 'PIN_INVALID', 'PIN_LOCKED', 'PIN_RATE_LIMITED']);

const codeOf = (error: unknown): string => {
  const code = isRecord(error) || error instanceof Error ? (error as { code?: unknown }).code : undefined;
  return typeof code === 'string' ? code : '';
};

/** The text of a failed headquarters call; the PIN codes take the sign-in screen's texts. */
export function hqFailure(error: unknown, pinText: (error: unknown) => string): string {
  const code = codeOf(error);
  if (code === 'HQ_ALREADY_CONFIGURED') return '본사 계정이 이미 설정되었습니다. 상태를 다시 확인해 주세요.';
  if (SESSION_CODES.has(code))
    return '현재 관리자 로그인을 다시 확인해야 합니다. 다시 로그인한 뒤 본사 설정을 열어 주세요.';
  if (code === 'ROLE_NOT_ALLOWED' || code === 'PC_MANAGER_REQUIRED')
    return '이 PC에 로그인한 실장·원장만 최초 본사를 설정할 수 있습니다.';
  if (PIN_CODES.has(code)) return pinText(error);
  return HQ_STATUS_FAILED;
}

/** Creates the first headquarters account: the form's checks, then one hub call whose answer must name an "hq" member. */
export async function createFirstHq(
  draft: HqDraft,
  call: HqCall,
  pinText: (error: unknown) => string,
): Promise<{ ok: boolean; message: string }> {
  const problem = hqDraftProblem(draft);
  if (problem) return { ok: false, message: problem };
  try {
    const answer = await call({
      action: 'bootstrap-hq',
      input: { displayName: draft.displayName.trim(), pin: draft.pin, managerPin: draft.managerPin, confirmed: true },
    });
    if (!isRecord(answer) || answer.ok !== true || !isRecord(answer.staff) || answer.staff.role !== 'hq') {
      return { ok: false, message: HQ_STATUS_FAILED };
    }
  } catch (error) {
    return { ok: false, message: hqFailure(error, pinText) };
  }
  return { ok: true, message: HQ_CREATED };
}

// ---- Emergency approval device ---------------------------------------------------

export const REASON_LIMIT = 240;

export interface EmergencyStatus {
  designated: boolean;
  approverName: string | null;
  approverDeviceId: string | null;
  directors: Array<{ id: string; displayName: string }>;
  devices: Array<{ id: string; label: string }>;
}

const text = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : null;

/** The status answer, read leniently: a missing list is empty, a designation needs its approver. */
export function emergencyStatusOf(answer: unknown): EmergencyStatus {
  const root = isRecord(answer) ? answer : {};
  const approver = isRecord(root.approver) ? root.approver : isRecord(root.designation) ? root.designation : {};
  const approverDeviceId = text(approver.deviceId ?? approver.approverDeviceId);
  const staff = Array.isArray(root.staff) ? root.staff : Array.isArray(root.directors) ? root.directors : [];
  const devices = Array.isArray(root.devices) ? root.devices : [];
  return {
    designated: approverDeviceId !== null && root.designated !== false,
    approverName: text(approver.displayName ?? approver.name) ?? text(approver.staffId ?? approver.approverStaffId),
    approverDeviceId,
    directors: staff.flatMap((member) => {
      if (!isRecord(member) || member.role !== 'director') return [];
      const id = text(member.id ?? member.staffId);
      return id ? [{ id, displayName: text(member.displayName) ?? id }] : [];
    }),
    devices: devices.flatMap((device) => {
      if (!isRecord(device)) return [];
      const id = text(device.deviceId ?? device.id);
      return id ? [{ id, label: text(device.label ?? device.name) ?? id }] : [];
    }),
  };
}

export interface EmergencyDraft {
  approverStaffId: string;
  approverDeviceId: string;
  pin: string;
  reason: string;
}

/** The first failed check of a designation (or, with `revoke`, a revocation), or null. */
export function emergencyProblem(draft: EmergencyDraft, revoke: boolean): string | null {
  if (!revoke && draft.approverStaffId === '') return '승인할 원장을 선택해 주세요.';
  if (!revoke && draft.approverDeviceId === '') return '승인 기기를 선택해 주세요.';
  if (!SIX_DIGITS.test(draft.pin)) return 'PIN 6자리를 입력해 주세요.';
  const reason = draft.reason.trim();
  if (reason === '') return '사유를 입력해 주세요.';
  if (reason.length > REASON_LIMIT) return `사유는 ${REASON_LIMIT}자 이내로 입력해 주세요.`;
  return null;
}

export const EMERGENCY_DESIGNATED =
  'PC 지정을 저장했습니다. 지정한 폴드의 ‘원장 기기 사전 준비’도 한 번 완료해 주세요.';
export const EMERGENCY_REVOKED =
  'PC에서 비상 승인을 해제했습니다. 오프라인 기기는 다음에 PC와 연결될 때 이 변경을 확인합니다.';
export const EMERGENCY_FAILED = 'PC 부재 대비 승인 기기 상태를 확인하지 못했습니다.';
