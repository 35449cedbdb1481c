/**
 * A pass account a bundle purchase creates (at registration or exchange) with the
 * "register" entry that gives it its sessions, for the purchase's one benefit
 * transaction.
 */
import { buildEntry, type Scope } from '../benefits/ledgerWrite';
import { str, type AnyRecord } from '../customers/common';

export interface PassLine {
  accountId: string;
  entryId: string;
  name: string;
  quantity: number;
  programId: string;
  purchaseId: string;
  slotId: string;
  reasonCode: 'bundle-registration' | 'bundle-exchange';
  reasonNote: string;
}

export function passRegistration(
  scope: Scope,
  benefitIntent: string,
  fingerprint: string,
  line: PassLine,
): { account: AnyRecord & { id: string }; entry: AnyRecord & { id: string } } {
  const actor = scope.actor;
  const account: AnyRecord & { id: string } = {
    id: line.accountId,
    storeId: actor.storeId,
    customerId: str(scope.customer.id),
    type: 'pass',
    unit: 'session',
    name: line.name,
    status: 'active',
    initialValue: line.quantity,
    currentValue: line.quantity,
    programIds: [line.programId],
    validFrom: null,
    validUntil: null,
    monthlyLimit: null,
    periodLimit: null,
    extraCareRule: null,
    bundlePurchaseId: line.purchaseId,
    bundleSlotId: line.slotId,
    lastIntentId: benefitIntent,
    lastActorId: actor.id,
    lastActorRole: actor.role,
    actorAuthenticated: actor.authenticated === true,
    authorizationSource: actor.authorizationSource ?? null,
  };
  const entry = {
    ...buildEntry(scope, account, benefitIntent, fingerprint, {
      suffix: 'register',
      action: 'register',
      delta: line.quantity,
      usageDelta: 0,
      balanceBefore: 0,
      reasonCode: line.reasonCode,
      reasonNote: line.reasonNote,
      programId: line.programId,
    }),
    id: line.entryId,
    deviceId: scope.deviceId,
  };
  return { account, entry };
}

/** The purchase's record of one slot: the program as it stood, and the pass that holds its sessions. */
export function purchaseLine(
  slot: { id: string; name: string },
  program: AnyRecord,
  quantity: number,
  benefitAccountId: string,
): AnyRecord {
  return {
    slotId: slot.id,
    slotName: slot.name,
    programId: str(program.id),
    name: str(program.name),
    category: str(program.category),
    duration: program.duration ?? program.durationMinutes ?? null,
    unitPrice: program.price ?? null,
    quantity,
    programRevision: program.revision,
    benefitAccountId,
  };
}
