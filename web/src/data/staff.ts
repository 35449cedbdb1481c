/**
 * Staff management on the settings page: which sections a person sees, which staff
 * they see and may change, the editor's checks (each refuses before any hub call)
 * and the records sent to the hub's staff management.
 */
import { koreanMessage } from '../base/errors';
import { ROLE_LABELS, type Role } from './roles';

export type EmploymentState = 'active' | 'leave' | 'departed';

/** A listed staff member, as the directory reader gives it. */
export interface ListedStaff {
  id: string;
  displayName: string;
  role: Role;
  storeId: string;
  employmentState: EmploymentState;
  defaultDeviceId: string | null;
}

export interface StaffActor {
  id: string;
  role: Role;
  storeId: string;
}

export const EMPLOYMENT_LABELS: Record<EmploymentState, string> = {
  active: '재직',
  leave: '휴직',
  departed: '퇴사',
};
const EMPLOYMENT_ORDER: EmploymentState[] = ['active', 'leave', 'departed'];

export function roleLabel(role: Role): string {
  return ROLE_LABELS[role].long;
}

/** Roles the actor may give a staff member. */
export function assignableRoles(actorRole: Role): Role[] {
  if (actorRole === 'hq') return ['therapist', 'director', 'hq'];
  if (actorRole === 'director') return ['therapist'];
  return [];
}

export function mayEdit(actorRole: Role, member: Pick<ListedStaff, 'role'>): boolean {
  return actorRole === 'hq' || (actorRole === 'director' && member.role === 'therapist');
}

const collator = new Intl.Collator('ko');

/**
 * The members the actor sees: everyone for headquarters, therapists for a director,
 * nobody otherwise; by employment state, then name; departed only when asked for.
 */
export function visibleStaff(members: ListedStaff[], actorRole: Role, includeDeparted: boolean): ListedStaff[] {
  const seen = members.filter((member) => {
    if (actorRole !== 'hq' && !(actorRole === 'director' && member.role === 'therapist')) return false;
    return includeDeparted || member.employmentState !== 'departed';
  });
  return seen.sort(
    (a, b) =>
      EMPLOYMENT_ORDER.indexOf(a.employmentState) - EMPLOYMENT_ORDER.indexOf(b.employmentState) ||
      collator.compare(a.displayName, b.displayName),
  );
}

/** Departed members the actor would see with the archive shown. */
export function departedCount(members: ListedStaff[], actorRole: Role): number {
  return visibleStaff(members, actorRole, true).filter((m) => m.employmentState === 'departed').length;
}

/** PIN inputs keep digits only, at most six. */
export function pinDigits(value: string): string {
  return value.replace(/\D/g, '').slice(0, 6);
}

export interface StaffDraft {
  staffId: string;
  name: string;
  role: Role;
  employmentState: EmploymentState;
  storeId: string;
  defaultDeviceId: string;
  pin: string;
}

export function emptyDraft(actorRole: Role): StaffDraft {
  return {
    staffId: '',
    name: '',
    role: assignableRoles(actorRole)[0] ?? 'therapist',
    employmentState: 'active',
    storeId: '',
    defaultDeviceId: '',
    pin: '',
  };
}

export function draftOf(member: ListedStaff): StaffDraft {
  return {
    staffId: member.id,
    name: member.displayName,
    role: member.role,
    employmentState: member.employmentState,
    storeId: member.storeId,
    defaultDeviceId: member.defaultDeviceId ?? '',
    pin: '',
  };
}

export interface StaffSaveContext {
  actor: StaffActor;
  members: ListedStaff[];
  /** The member being edited; null for a create. */
  selected: ListedStaff | null;
  mode: 'create' | 'edit';
}

const isManager = (m: Pick<ListedStaff, 'role' | 'employmentState'>) =>
  (m.role === 'director' || m.role === 'hq') && m.employmentState === 'active';

/** The first failed check of a staff save, or null when the draft may be sent. */
export function staffFormProblem(draft: StaffDraft, context: StaffSaveContext): string | null {
  const { actor, members, selected, mode } = context;
  const id = draft.staffId.trim();
  if (draft.name.trim() === '') return '직원 이름을 입력하세요.';
  if (id === '') return '직원ID를 입력하세요.';
  if (mode === 'create' && !/^\d{6}$/.test(draft.pin)) return '초기 PIN 6자리를 입력하세요.';
  if (mode === 'edit' && !selected) return '수정할 직원을 선택하세요.';
  if (mode === 'edit' && selected && !mayEdit(actor.role, selected))
    return '현재 권한으로 이 직원을 수정할 수 없습니다.';
  if (!assignableRoles(actor.role).includes(draft.role)) return '현재 권한으로 지정할 수 없는 직원 역할입니다.';
  if (mode === 'create' && members.some((m) => m.id === id)) {
    return '이미 사용한 직원ID입니다. 퇴사한 직원은 보관 목록에서 복원하세요.';
  }
  if (mode === 'edit' && selected && id !== selected.id) return '직원ID는 과거 기록 연결을 위해 변경할 수 없습니다.';
  if (mode === 'edit' && selected && isManager(selected)) {
    const others = members.filter((m) => m.id !== selected.id && isManager(m));
    if (others.length === 0 && (draft.employmentState !== 'active' || draft.role === 'therapist')) {
      return '마지막 재직 관리자는 퇴사·휴직·일반 관리사로 변경할 수 없습니다.';
    }
  }
  return null;
}

/** The record sent for a create, or as the patch of an update. */
export function staffRecord(draft: StaffDraft, context: StaffSaveContext): Record<string, unknown> {
  const id = draft.staffId.trim();
  const name = draft.name.trim();
  const record: Record<string, unknown> = {
    id,
    staffId: id,
    displayName: name,
    name,
    role: draft.role,
    employmentState: draft.employmentState,
    storeId: draft.storeId.trim() || context.actor.storeId || context.selected?.storeId || '',
    defaultDeviceId: draft.defaultDeviceId.trim() || null,
  };
  if (context.mode === 'create') record.pin = draft.pin;
  return record;
}

export const LAST_ACTIVE_HQ_MESSAGE =
  '마지막 재직 본사는 휴직·퇴사 처리하거나 다른 역할로 바꿀 수 없습니다. 먼저 다른 본사 계정을 만들어 주세요.';
export const HQ_MANAGED_MESSAGE =
  '본사 연결 직원의 이름·직책·재직 상태는 ‘매장 분석 → 본사·조사 도구 → 매장·직원 관리’에서 변경한 뒤 이 PC에 적용해 주세요. PIN 복구는 기존 매장 화면에서 가능합니다.';
export const ONLINE_AUTH_MESSAGE = '직원·역할·PIN 관리는 PC 중앙 로그인에서만 가능합니다.';

function codeOf(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : '';
}

export function staffSaveFailure(error: unknown): string {
  const code = codeOf(error);
  if (code === 'LAST_ACTIVE_HQ') return LAST_ACTIVE_HQ_MESSAGE;
  if (code === 'HQ_AUTHORITY_MANAGED_STAFF') return HQ_MANAGED_MESSAGE;
  if (code === 'ONLINE_AUTH_REQUIRED') return ONLINE_AUTH_MESSAGE;
  return koreanMessage(error, '직원 정보를 저장하지 못했습니다. 입력값은 유지했습니다.');
}

export function pinResetFailure(error: unknown): string {
  const code = codeOf(error);
  if (code === 'LAST_ACTIVE_HQ') return LAST_ACTIVE_HQ_MESSAGE;
  if (code === 'ONLINE_AUTH_REQUIRED') return ONLINE_AUTH_MESSAGE;
  return koreanMessage(error, 'PIN 초기화에 실패했습니다.');
}

/** The archive ("삭제") or restore ("복원") question and its success text. */
export function archiveTexts(member: ListedStaff, restore: boolean): { question: string; done: string } {
  const word = restore ? '재직으로 복원' : '삭제(퇴사 보관)';
  return {
    question: `${member.displayName} 직원을 ${word}할까요? 과거 담당 기록은 그대로 보존됩니다.`,
    done: `직원을 ${word}했습니다. 이전 담당 이력은 유지됩니다.`,
  };
}

export type StaffCall = (input: { action: string } & Record<string, unknown>) => Promise<unknown>;

export type StaffOutcome = { ok: true; message: string } | { ok: false; message: string };

/** A create or edit: the checks, then one hub call. */
export async function saveStaff(draft: StaffDraft, context: StaffSaveContext, call: StaffCall): Promise<StaffOutcome> {
  const problem = staffFormProblem(draft, context);
  if (problem) return { ok: false, message: problem };
  const record = staffRecord(draft, context);
  try {
    if (context.mode === 'create') await call({ action: 'create', input: record });
    else await call({ action: 'update', staffId: context.selected!.id, patch: record });
  } catch (error) {
    return { ok: false, message: staffSaveFailure(error) };
  }
  return { ok: true, message: context.mode === 'create' ? '직원을 추가했습니다.' : '직원 정보를 저장했습니다.' };
}

/** A PIN reset: the actor may edit the member, the PIN is six digits. */
export async function resetStaffPin(
  member: ListedStaff,
  pin: string,
  actor: StaffActor,
  call: StaffCall,
): Promise<StaffOutcome> {
  if (!mayEdit(actor.role, member))
    return { ok: false, message: '현재 권한으로 이 직원의 PIN을 초기화할 수 없습니다.' };
  if (!/^\d{6}$/.test(pin)) return { ok: false, message: 'PIN 초기화에는 6자리 숫자가 필요합니다.' };
  try {
    await call({ action: 'reset-pin', staffId: member.id, input: { pin } });
  } catch (error) {
    return { ok: false, message: pinResetFailure(error) };
  }
  return { ok: true, message: '직원 PIN을 변경했습니다. 다음 로그인부터 적용됩니다.' };
}
