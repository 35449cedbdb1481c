/**
 * The settings save of the settings page: every change of the clinic settings record
 * goes through here, with the sign-in rule of the protected members, the merge over the
 * defaults and the stored record, and the record written with its outbox item.
 */
import { ClientError, koreanMessage } from '../../base/errors';
import { isRecord } from '../../base/records';
import { putRecord, type ClinicDatabase } from '../clinicDb';
import { DEFAULT_STORE_ID } from '../clinicSchema';
import { CLINIC_SETTINGS_DEFAULTS, CLINIC_SETTINGS_ID, withSettingsDefaults } from '../clinicSettings';
import { recordChange, type SyncActor } from '../sync/outbox';
import { centralSignIn, offlineSignIn } from './sections';

export const PROTECTED_MEMBERS = [
  'voiceCapture',
  'returnCycles',
  'benefits',
  'salesAnalytics',
  'security',
  'care',
  'consultationQuestions',
] as const;

/** Groups merged member by member rather than replaced. */
const NESTED_GROUPS = new Set(['voiceCapture', 'returnCycles', 'benefits', 'salesAnalytics', 'security', 'care']);

export const CENTRAL_ONLY_MESSAGE = '직원·역할·PIN 관리는 PC 중앙 로그인에서만 가능합니다.';
export const LOCAL_PIN_MESSAGE = '운영·권한·통계 설정은 PC 중앙 로그인에서만 변경할 수 있습니다.';
export const SETTINGS_SAVE_FAILED = '화면 설정을 저장하지 못했습니다.';

type AnyRecord = Record<string, unknown>;

/** Canonical JSON text: object members sorted, so key order is not a change. */
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (isRecord(value)) {
    return `{${Object.keys(value)
      .filter((key) => value[key] !== undefined)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

/** The protected members the update changes against the stored record (or the defaults). */
export function protectedChanges(update: AnyRecord, stored: AnyRecord | null | undefined): string[] {
  const defaults = CLINIC_SETTINGS_DEFAULTS as unknown as AnyRecord;
  return PROTECTED_MEMBERS.filter((member) => {
    if (!(member in update)) return false;
    const before = stored && member in stored ? stored[member] : defaults[member];
    return canonical(update[member]) !== canonical(before);
  });
}

export interface SettingsSaveContext {
  actor: SyncActor & { authorizationSource?: string | null };
  /** The window runs in the desktop or tablet program. */
  native: boolean;
  deviceId: string | null;
  now?: Date;
}

/** Saves one change of the settings record; refuses a protected change outside the PC's central sign-in. */
export async function saveClinicSettings(
  db: ClinicDatabase,
  update: AnyRecord,
  context: SettingsSaveContext,
): Promise<AnyRecord> {
  const { actor } = context;
  const now = context.now ?? new Date();
  return db.run(['settings', 'syncOutbox'], 'readwrite', async (tx) => {
    const stored = ((await tx.objectStore('settings').get(CLINIC_SETTINGS_ID)) as AnyRecord | undefined) ?? null;
    const changed = protectedChanges(update, stored).length > 0;
    if (changed && context.native && (actor.authenticated !== true || !centralSignIn(actor.authorizationSource))) {
      throw new ClientError('ONLINE_AUTH_REQUIRED', CENTRAL_ONLY_MESSAGE);
    }
    if (changed && offlineSignIn(actor.authorizationSource)) {
      throw new ClientError('ONLINE_AUTH_REQUIRED', LOCAL_PIN_MESSAGE);
    }
    const merged: AnyRecord = withSettingsDefaults(stored);
    for (const [key, value] of Object.entries(update)) {
      if (value === undefined) continue;
      const base = merged[key];
      merged[key] = NESTED_GROUPS.has(key) && isRecord(base) && isRecord(value) ? { ...base, ...value } : value;
    }
    const storeId =
      (typeof stored?.storeId === 'string' && stored.storeId) ||
      (typeof update.storeId === 'string' && update.storeId) ||
      DEFAULT_STORE_ID;
    const revision = (typeof stored?.revision === 'number' ? stored.revision : 0) + 1;
    const record = await putRecord<AnyRecord>(
      tx,
      'settings',
      { ...merged, id: CLINIC_SETTINGS_ID, storeId },
      { deviceId: context.deviceId, actorStoreId: actor.storeId, now },
      revision,
    );
    await recordChange(tx, 'settings', record, stored ? 'update' : 'create', actor, context.deviceId, now);
    return record;
  });
}

/** The text shown for a failed save: the thrown Korean message, else the page's sentence. */
export function settingsSaveFailure(error: unknown, fallback = SETTINGS_SAVE_FAILED): string {
  return koreanMessage(error, fallback);
}
