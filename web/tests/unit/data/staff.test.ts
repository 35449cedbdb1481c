import { describe, expect, it, vi } from 'vitest';
import type { Role } from '../../../src/data/roles';
import {
  archiveTexts,
  departedCount,
  draftOf,
  emptyDraft,
  pinDigits,
  resetStaffPin,
  saveStaff,
  visibleStaff,
  type ListedStaff,
  type StaffDraft,
  type StaffActor,
  type StaffSaveContext,
} from '../../../src/data/staff';

const member = (
  id: string,
  displayName: string,
  role: Role,
  employmentState: ListedStaff['employmentState'] = 'active',
) => ({ id, displayName, role, storeId: 'STORE-A', employmentState, defaultDeviceId: null }) satisfies ListedStaff;

const DIRECTOR = member('D1', '김원장', 'director');
const HQ = member('H1', '본사', 'hq');
const THERAPISTS = [
  member('T3', '하관리', 'therapist', 'departed'),
  member('T2', '나관리', 'therapist', 'leave'),
  member('T1', '다관리', 'therapist'),
  member('T4', '가관리', 'therapist'),
];
const MEMBERS = [DIRECTOR, HQ, ...THERAPISTS];

describe('staff list', () => {
  it.each<[Role, boolean, string[]]>([
    ['hq', false, ['T4', 'D1', 'T1', 'H1', 'T2']],
    ['hq', true, ['T4', 'D1', 'T1', 'H1', 'T2', 'T3']],
    ['director', false, ['T4', 'T1', 'T2']],
    ['director', true, ['T4', 'T1', 'T2', 'T3']],
    ['therapist', true, []],
  ])('%s with departed %s sees %j in order', (role, departed, ids) => {
    expect(visibleStaff(MEMBERS, role, departed).map((m) => m.id)).toEqual(ids);
  });

  it('counts only the departed members the actor may see', () => {
    const departedDirector = member('D9', '전원장', 'director', 'departed');
    expect(departedCount([...MEMBERS, departedDirector], 'director')).toBe(1);
    expect(departedCount([...MEMBERS, departedDirector], 'hq')).toBe(2);
  });

  it('keeps digits only, at most six, in PIN inputs', () => {
    expect(pinDigits('12a-34 5678')).toBe('123456');
  });
});

const directorActor: StaffActor = { id: 'D1', role: 'director', storeId: 'STORE-A' };
const hqActor: StaffActor = { id: 'H1', role: 'hq', storeId: 'STORE-A' };
const newTherapist: StaffDraft = { ...emptyDraft('director'), name: ' 새관리 ', staffId: ' T9 ', pin: '123456' };
const create = (actor = directorActor, members = MEMBERS): StaffSaveContext => ({
  actor,
  members,
  selected: null,
  mode: 'create',
});
const edit = (selected: ListedStaff | null, actor = directorActor, members = MEMBERS): StaffSaveContext => ({
  actor,
  members,
  selected,
  mode: 'edit',
});

describe('staff save checks refuse in order without a hub call', () => {
  const loneDirector = [DIRECTOR, ...THERAPISTS];
  it.each<[string, StaffDraft, StaffSaveContext, string]>([
    ['empty name first', { ...newTherapist, name: ' ', staffId: '', pin: '' }, create(), '직원 이름을 입력하세요.'],
    ['empty id', { ...newTherapist, staffId: '  ', pin: '' }, create(), '직원ID를 입력하세요.'],
    ['create PIN of five digits', { ...newTherapist, pin: '12345' }, create(), '초기 PIN 6자리를 입력하세요.'],
    ['edit with nobody selected', newTherapist, edit(null), '수정할 직원을 선택하세요.'],
    ['director edits a director', draftOf(DIRECTOR), edit(DIRECTOR), '현재 권한으로 이 직원을 수정할 수 없습니다.'],
    [
      'director assigns the director role',
      { ...newTherapist, role: 'director' },
      create(),
      '현재 권한으로 지정할 수 없는 직원 역할입니다.',
    ],
    [
      'create with the id of a departed member',
      { ...newTherapist, staffId: 'T3' },
      create(),
      '이미 사용한 직원ID입니다. 퇴사한 직원은 보관 목록에서 복원하세요.',
    ],
    [
      'edit that changes the id',
      { ...draftOf(THERAPISTS[2]), staffId: 'T1-NEW' },
      edit(THERAPISTS[2]),
      '직원ID는 과거 기록 연결을 위해 변경할 수 없습니다.',
    ],
    [
      'the last active manager goes on leave',
      { ...draftOf(DIRECTOR), employmentState: 'leave' },
      edit(DIRECTOR, hqActor, loneDirector),
      '마지막 재직 관리자는 퇴사·휴직·일반 관리사로 변경할 수 없습니다.',
    ],
    [
      'the last active manager becomes a therapist',
      { ...draftOf(DIRECTOR), role: 'therapist' },
      edit(DIRECTOR, hqActor, loneDirector),
      '마지막 재직 관리자는 퇴사·휴직·일반 관리사로 변경할 수 없습니다.',
    ],
  ])('%s', async (_, draft, context, message) => {
    const call = vi.fn();
    expect(await saveStaff(draft, context, call)).toEqual({ ok: false, message });
    expect(call).not.toHaveBeenCalled();
  });

  it.each<[string, ListedStaff, string, string]>([
    ['a director resets a director', DIRECTOR, '123456', '현재 권한으로 이 직원의 PIN을 초기화할 수 없습니다.'],
    ['a PIN of five digits', THERAPISTS[2], '12345', 'PIN 초기화에는 6자리 숫자가 필요합니다.'],
  ])('PIN reset: %s', async (_, target, pin, message) => {
    const call = vi.fn();
    expect(await resetStaffPin(target, pin, directorActor, call)).toEqual({ ok: false, message });
    expect(call).not.toHaveBeenCalled();
  });
});

describe('staff save calls', () => {
  it('creates with the trimmed record, the actor store and the PIN', async () => {
    const call = vi.fn().mockResolvedValue({ ok: true });
    expect(await saveStaff(newTherapist, create(), call)).toEqual({ ok: true, message: '직원을 추가했습니다.' });
    expect(call).toHaveBeenCalledExactlyOnceWith({
      action: 'create',
      input: {
        id: 'T9',
        staffId: 'T9',
        displayName: '새관리',
        name: '새관리',
        role: 'therapist',
        employmentState: 'active',
        storeId: 'STORE-A',
        defaultDeviceId: null,
        pin: '123456',
      },
    });
  });

  it('archives by an update without a PIN', async () => {
    const call = vi.fn().mockResolvedValue({ ok: true });
    const target = THERAPISTS[2];
    const outcome = await saveStaff({ ...draftOf(target), employmentState: 'departed' }, edit(target), call);
    expect(outcome.ok).toBe(true);
    const sent = call.mock.calls[0][0];
    expect(sent).toMatchObject({ action: 'update', staffId: 'T1', patch: { employmentState: 'departed' } });
    expect(sent.patch).not.toHaveProperty('pin');
    expect(archiveTexts(target, false)).toEqual({
      question: '다관리 직원을 삭제(퇴사 보관)할까요? 과거 담당 기록은 그대로 보존됩니다.',
      done: '직원을 삭제(퇴사 보관)했습니다. 이전 담당 이력은 유지됩니다.',
    });
  });

  it.each<[string, unknown, string]>([
    [
      'the last active headquarters',
      Object.assign(new Error('LAST_ACTIVE_HQ'), { code: 'LAST_ACTIVE_HQ' }),
      '마지막 재직 본사는 휴직·퇴사 처리하거나 다른 역할로 바꿀 수 없습니다. 먼저 다른 본사 계정을 만들어 주세요.',
    ],
    ['a Korean hub message', new Error('허브 연결이 끊겼습니다.'), '허브 연결이 끊겼습니다.'],
    ['an English message', new Error('boom'), '직원 정보를 저장하지 못했습니다. 입력값은 유지했습니다.'],
  ])('a failure from %s keeps the form with its text', async (_, error, message) => {
    const call = vi.fn().mockRejectedValue(error);
    expect(await saveStaff(newTherapist, create(hqActor), call)).toEqual({ ok: false, message });
  });
});
