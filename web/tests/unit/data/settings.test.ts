import { describe, expect, it, vi } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { mergeQuestions } from '../../../src/data/customers/questions';
import type { DeviceKind, Platform } from '../../../src/data/host';
import type { Role } from '../../../src/data/roles';
import {
  createFirstHq,
  emergencyProblem,
  hqDraftProblem,
  hqFailure,
  type HqDraft,
} from '../../../src/data/settings/accounts';
import { archiveItem, consultationProblem, moved, newItem } from '../../../src/data/settings/consultation';
import { protectedChanges, saveClinicSettings } from '../../../src/data/settings/save';
import {
  BUILD_FEATURES,
  settingsSections,
  shownSection,
  type SectionFacts,
  type SettingsFeatures,
} from '../../../src/data/settings/sections';

const ALL: SettingsFeatures = { appointments: true, voice: true, archive: true, notices: true };

const facts = (
  role: Role,
  deviceKind: DeviceKind,
  platform: Platform,
  more: Partial<SectionFacts> = {},
): SectionFacts => ({ role, deviceKind, platform, offline: false, master: false, features: ALL, ...more });

describe('settings sections: one table over role, device and host', () => {
  it.each<[string, SectionFacts, string[]]>([
    [
      'a director on the Windows PC',
      facts('director', 'desktop_client', 'windows'),
      ['screen', 'staff', 'operations', 'appointments', 'devices', 'recording', 'archive', 'notices', 'account'],
    ],
    [
      'headquarters on the Windows PC has no own account',
      facts('hq', 'desktop_client', 'windows'),
      ['screen', 'staff', 'operations', 'appointments', 'devices', 'recording', 'archive', 'notices'],
    ],
    [
      'a therapist on the Windows PC',
      facts('therapist', 'desktop_client', 'windows'),
      ['screen', 'devices', 'recording', 'notices', 'account'],
    ],
    [
      'a director signed in offline',
      facts('director', 'desktop_client', 'windows', { offline: true }),
      ['screen', 'staff', 'appointments', 'devices', 'recording', 'archive', 'notices'],
    ],
    [
      'a director under a headquarters master identity',
      facts('director', 'desktop_client', 'windows', { master: true }),
      ['screen', 'staff', 'operations', 'appointments', 'devices', 'recording', 'archive', 'notices'],
    ],
    [
      'a director on a Windows tablet',
      facts('director', 'windows_tablet', 'windows'),
      ['screen', 'staff', 'operations', 'appointments', 'devices', 'recording', 'archive'],
    ],
    [
      'a director on an Android tablet',
      facts('director', 'android_tablet', 'android'),
      ['screen', 'staff', 'operations', 'devices', 'recording'],
    ],
    [
      'a director in the browser preview on a PC',
      facts('director', 'desktop_client', 'browser'),
      ['screen', 'staff', 'operations', 'appointments', 'devices', 'recording'],
    ],
    [
      'a director without the optional functions',
      facts('director', 'desktop_client', 'windows', {
        features: { appointments: false, voice: false, archive: false, notices: false },
      }),
      ['screen', 'staff', 'operations', 'devices', 'account'],
    ],
    [
      'a therapist with this build',
      facts('therapist', 'desktop_client', 'windows', { features: BUILD_FEATURES }),
      ['screen', 'devices', 'recording', 'notices', 'account'],
    ],
    [
      'a director with this build',
      facts('director', 'desktop_client', 'windows', { features: BUILD_FEATURES }),
      ['screen', 'staff', 'operations', 'appointments', 'devices', 'recording', 'archive', 'notices', 'account'],
    ],
  ])('%s', (_, given, sections) => {
    expect(settingsSections(given)).toEqual(sections);
  });

  it('falls back to the own screen when the chosen section is no longer offered', () => {
    expect(shownSection('staff', ['screen', 'devices'])).toBe('screen');
    expect(shownSection('devices', ['screen', 'devices'])).toBe('devices');
  });
});

let counter = 0;
const database = () => openClinicDatabase(`qv-settings-${Date.now()}-${counter++}`, { announce: () => undefined });

const actorOf = (authorizationSource: string) => ({
  id: 'STAFF-1',
  storeId: 'STORE-1',
  role: 'director',
  authenticated: true,
  authorizationSource,
  authGrantId: 'grant-1',
});

async function stored(db: ClinicDatabase) {
  return db.readOne<Record<string, unknown>>('settings', 'clinic-settings');
}

describe('settings save', () => {
  it.each<[string, boolean, string, Record<string, unknown>, string | null]>([
    [
      'a central sign-in changes the sales standards',
      true,
      'paired-native-pin',
      { salesAnalytics: { minimumSampleSize: 5 } },
      null,
    ],
    [
      'a local PIN sign-in on the PC changes the sales standards',
      true,
      'paired-native-local-pin',
      { salesAnalytics: { minimumSampleSize: 5 } },
      '직원·역할·PIN 관리는 PC 중앙 로그인에서만 가능합니다.',
    ],
    ['a local PIN sign-in changes the chart layout', true, 'paired-native-local-pin', { chartLayout: 'focus' }, null],
    [
      'an offline sign-in outside the program changes the login hours',
      false,
      'offline-grant',
      { security: { centralSessionHours: 12 } },
      '운영·권한·통계 설정은 PC 중앙 로그인에서만 변경할 수 있습니다.',
    ],
    [
      'a local PIN sign-in sends the protected defaults unchanged',
      true,
      'paired-native-local-pin',
      { salesAnalytics: { minimumSampleSize: 10, reRegistrationWindowDays: 90 }, historyLayout: 'combined' },
      null,
    ],
  ])('%s', async (_, native, source, update, refusal) => {
    const db = await database();
    const attempt = saveClinicSettings(db, update, { actor: actorOf(source), native, deviceId: 'DEV-1' });
    if (refusal === null) {
      await attempt;
      expect(await stored(db)).toMatchObject(update);
    } else {
      await expect(attempt).rejects.toMatchObject({ code: 'ONLINE_AUTH_REQUIRED', message: refusal });
      expect(await stored(db)).toBeNull();
      expect(await db.readAll('syncOutbox')).toEqual([]);
    }
  });

  it('merges nested groups member by member, keeps the id and store, and writes its outbox item', async () => {
    const db = await database();
    const context = { actor: actorOf('paired-native-pin'), native: true, deviceId: 'DEV-1' };
    await saveClinicSettings(db, { security: { centralSessionHours: 12 }, storeId: 'STORE-1' }, context);
    const second = await saveClinicSettings(
      db,
      { security: { idleLockMinutes: 15 }, id: 'other', storeId: 'X' },
      context,
    );
    expect(second).toMatchObject({
      id: 'clinic-settings',
      storeId: 'STORE-1',
      revision: 2,
      security: { centralSessionHours: 12, idleLockMinutes: 15, pinMaxAttempts: 5, pinLockSeconds: 30 },
    });
    const outbox = await db.readAll<Record<string, unknown>>('syncOutbox');
    expect(outbox).toHaveLength(1);
    expect(outbox[0]).toMatchObject({ storeName: 'settings', recordId: 'clinic-settings', revision: 2 });
  });

  it('counts a protected member as changed only when its JSON differs from the stored value or the default', () => {
    expect(protectedChanges({ security: { centralSessionHours: 8 } }, null)).toEqual(['security']);
    expect(
      protectedChanges({ care: { multiTherapistCareEnabled: false } }, { care: { multiTherapistCareEnabled: false } }),
    ).toEqual([]);
    expect(protectedChanges({ chartLayout: 'focus', benefits: { mixedDeductionEnabled: true } }, null)).toEqual([]);
  });
});

describe('consultation items', () => {
  const items = mergeQuestions(undefined);
  const first = items[0];
  const multi = items.find((item) => item.kind === 'multi')!;
  const replace = (changed: typeof first) => items.map((item) => (item.id === changed.id ? changed : item));

  it.each<[string, typeof items, string | null]>([
    ['the defaults', items, null],
    ['a repeated id', [...items, { ...first }], '상담 항목의 식별자가 중복되었습니다. 다시 확인해 주세요.'],
    [
      'an empty id',
      [...items, { ...newItem(''), id: ' ' }],
      '상담 항목의 식별자가 중복되었습니다. 다시 확인해 주세요.',
    ],
    ['an empty label', replace({ ...multi, label: '  ' }), '항목 이름을 입력해 주세요.'],
    [
      'no option left',
      replace({ ...multi, options: multi.options.map((o) => ({ ...o, archived: true })) }),
      `'${multi.label}'에 선택지를 하나 이상 남겨주세요.`,
    ],
    [
      'an empty option label',
      replace({ ...multi, options: [{ ...multi.options[0], label: ' ' }] }),
      `'${multi.label}'의 선택지 이름을 입력해 주세요.`,
    ],
    [
      'repeated option labels',
      replace({ ...multi, options: [multi.options[0], { ...multi.options[0], id: 'x-copy' }] }),
      `'${multi.label}'에 같은 이름의 선택지가 있습니다.`,
    ],
    [
      'repeated option ids',
      replace({ ...multi, options: [multi.options[0], { ...multi.options[0], label: '다른 이름' }] }),
      `'${multi.label}'의 선택지 식별자가 중복되었습니다.`,
    ],
    ['an archived item is not checked', replace({ ...multi, label: '', archived: true }), null],
  ])('%s', (_, given, problem) => {
    expect(consultationProblem(given)).toBe(problem);
  });

  it('drops an item added in this edit and keeps a saved one archived', () => {
    const added = newItem('custom-1');
    const saved = new Set(items.map((item) => item.id));
    expect(archiveItem([...items, added], 'custom-1', saved)).toHaveLength(items.length);
    const archived = archiveItem(items, first.id, saved);
    expect(archived).toHaveLength(items.length);
    expect(archived[0].archived).toBe(true);
    expect(added.options).toEqual([{ id: 'custom-1-other', value: '기타', label: '기타', archived: false }]);
  });

  it('moves within bounds only', () => {
    expect(moved(['a', 'b', 'c'], 1, -1)).toEqual(['b', 'a', 'c']);
    expect(moved(['a', 'b', 'c'], 0, -1)).toEqual(['a', 'b', 'c']);
    expect(moved(['a', 'b', 'c'], 2, 1)).toEqual(['a', 'b', 'c']);
  });
});

describe('first headquarters account', () => {
  const good: HqDraft = {
    displayName: '본사',
    managerPin: '111111',
    pin: '222222',
    pinAgain: '222222',
    confirmed: true,
  };
  const missing = '이름, 관리자 PIN, 본사 PIN과 계정 생성 확인을 입력해 주세요.';

  it.each<[string, HqDraft, string]>([
    ['no name', { ...good, displayName: ' ' }, missing],
    ['a name over 80 characters', { ...good, displayName: '가'.repeat(81) }, missing],
    ['a short manager PIN', { ...good, managerPin: '11111' }, missing],
    ['a short new PIN', { ...good, pin: '2222', pinAgain: '2222' }, missing],
    ['no confirmation', { ...good, confirmed: false }, missing],
    ['differing PINs', { ...good, pinAgain: '333333' }, '본사 PIN과 확인 입력이 다릅니다.'],
  ])('%s is refused without a hub call', async (_, draft, message) => {
    const call = vi.fn();
    expect(hqDraftProblem(draft)).toBe(message);
    expect(await createFirstHq(draft, call, () => 'PIN')).toEqual({ ok: false, message });
    expect(call).not.toHaveBeenCalled();
  });

  it('sends the trimmed name with both PINs and checks the answer names a headquarters member', async () => {
    const call = vi.fn().mockResolvedValue({ ok: true, staff: { role: 'hq' } });
    expect(await createFirstHq({ ...good, displayName: ' 본사 관리 ' }, call, () => 'PIN')).toEqual({
      ok: true,
      message: '별도 본사 계정을 만들었습니다. 기존 원장 계정과 로그인은 유지됩니다.',
    });
    expect(call).toHaveBeenCalledExactlyOnceWith({
      action: 'bootstrap-hq',
      input: { displayName: '본사 관리', pin: '222222', managerPin: '111111', confirmed: true },
    });
    const director = vi.fn().mockResolvedValue({ ok: true, staff: { role: 'director' } });
    expect((await createFirstHq(good, director, () => 'PIN')).ok).toBe(false);
  });

  it.each<[string, string]>([
    ['HQ_ALREADY_CONFIGURED', '본사 계정이 이미 설정되었습니다. 상태를 다시 확인해 주세요.'],
    ['AUTH_GRANT_EXPIRED', '현재 관리자 로그인을 다시 확인해야 합니다. 다시 로그인한 뒤 본사 설정을 열어 주세요.'],
    ['PC_MANAGER_REQUIRED', '이 PC에 로그인한 실장·원장만 최초 본사를 설정할 수 있습니다.'],
    ['PIN_LOCKED', 'sign-in text'],
    ['SOMETHING_ELSE', 'PC에서 본사 계정 설정을 확인하지 못했습니다. ‘상태 다시 확인’을 누른 뒤 진행해 주세요.'],
  ])('%s reads as its text', (code, text) => {
    expect(hqFailure(Object.assign(new Error(code), { code }), () => 'sign-in text')).toBe(text);
  });
});

describe('emergency approval device', () => {
  const draft = { approverStaffId: 'D1', approverDeviceId: 'DEV-9', pin: '123456', reason: '휴가' };
  it.each<[string, typeof draft, boolean, string | null]>([
    ['a complete designation', draft, false, null],
    ['no director', { ...draft, approverStaffId: '' }, false, '승인할 원장을 선택해 주세요.'],
    ['no device', { ...draft, approverDeviceId: '' }, false, '승인 기기를 선택해 주세요.'],
    ['a revocation needs no device', { ...draft, approverDeviceId: '' }, true, null],
    ['a five-digit PIN', { ...draft, pin: '12345' }, true, 'PIN 6자리를 입력해 주세요.'],
    ['a blank reason', { ...draft, reason: '  ' }, false, '사유를 입력해 주세요.'],
    ['a reason of 241 characters', { ...draft, reason: '가'.repeat(241) }, false, '사유는 240자 이내로 입력해 주세요.'],
  ])('%s', (_, given, revoke, problem) => {
    expect(emergencyProblem(given, revoke)).toBe(problem);
  });
});
