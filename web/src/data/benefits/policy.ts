/** The benefit policy of the clinic settings: long absence days and mixed deduction. */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicTransaction } from '../clinicDb';
import { CLINIC_SETTINGS_ID, withSettingsDefaults } from '../clinicSettings';
import { type AnyRecord } from '../customers/common';
import { recordChange } from '../sync/outbox';
import { MANAGER_ROLES, MESSAGES, type BenefitContext } from './model';
import { invalid, wholeAtLeast, requireWriter, run } from './ledgerWrite';

export interface PolicyRequest {
  longAbsenceDays: number;
  mixedDeductionEnabled: boolean;
}

/**
 * The long-absence days as a form holds them: whole days written in ASCII digits, spaces around
 * them allowed. Any other text (a sign, a decimal point, an exponent, a "0x" prefix, full-width
 * digits) reads as no number, which the save refuses with its rule's message.
 */
export function longAbsenceDaysOf(typed: string): number {
  const text = typed.trim();
  return /^[0-9]+$/.test(text) ? Number(text) : Number.NaN;
}

export async function saveBenefitPolicyIn(
  tx: ClinicTransaction,
  request: PolicyRequest,
  context: BenefitContext,
): Promise<AnyRecord> {
  const actor = requireWriter(context.actor);
  if (!MANAGER_ROLES.has(actor.role)) throw new ClientError('FORBIDDEN', MESSAGES.forbiddenManager);
  if (actor.authorizationSource === 'offline-grant' || actor.authenticated !== true) {
    throw new ClientError('ONLINE_AUTH_REQUIRED', '장기 미방문·혜택 정책은 PC 중앙 로그인에서만 변경할 수 있습니다.');
  }
  if (!wholeAtLeast(request.longAbsenceDays, 1)) throw invalid('장기 미방문 기준은 양의 정수여야 합니다.');
  if (typeof request.mixedDeductionEnabled !== 'boolean') throw invalid('복합차감 설정은 참/거짓 값이어야 합니다.');
  const now = context.now ?? new Date();
  const stored = (await tx.objectStore('settings').get(CLINIC_SETTINGS_ID)) as AnyRecord | undefined;
  const merged = withSettingsDefaults(stored);
  const next: AnyRecord & { id: string } = {
    ...(stored ?? {}),
    id: CLINIC_SETTINGS_ID,
    returnCycles: { ...merged.returnCycles, longAbsenceDays: request.longAbsenceDays },
    benefits: { ...merged.benefits, mixedDeductionEnabled: request.mixedDeductionEnabled },
    policyUpdatedBy: actor.id,
    policyUpdatedByRole: actor.role,
  };
  const record = await putRecord<AnyRecord>(tx, 'settings', next, {
    deviceId: context.deviceId,
    actorStoreId: actor.storeId,
    now,
  });
  await recordChange(tx, 'settings', record, stored ? 'update' : 'create', actor, context.deviceId, now);
  return record;
}

export const saveBenefitPolicy = run(saveBenefitPolicyIn);
