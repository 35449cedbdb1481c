/**
 * Uses of an account and their counting against a membership's limits: a use is a
 * consume (or its correction) that counts sessions; its cancel or restore counts in
 * the month of the use it answers.
 */
import { ClientError } from '../../base/errors';
import { type ClinicTransaction } from '../clinicDb';
import { str, live, type AnyRecord } from '../customers/common';
import { businessDay } from '../seoul';
import { MESSAGES } from './model';
import { invalid, isNumber } from './ledgerWrite';

export function isUse(entry: AnyRecord): boolean {
  const delta = Number(entry.delta);
  return (
    (entry.action === 'consume' || entry.action === 'correct') && delta < 0 && Number(entry.usageDelta ?? 0) === -delta
  );
}

/** The month a use counts in: an answer to a use counts in the month of the use it answers. */
export function usageMonth(entry: AnyRecord, byId: Map<string, AnyRecord>): string {
  let current = entry;
  const seen = new Set<string>();
  while ((current.action === 'cancel' || current.action === 'restore') && Number(current.usageDelta ?? 0) !== 0) {
    const id = str(current.id);
    if (seen.has(id)) throw new ClientError('BENEFIT_HISTORY_INVALID', '혜택 취소 원본의 연결을 확인해야 합니다.');
    seen.add(id);
    const answered = byId.get(str(current.originalEntryId));
    if (!answered) throw new ClientError('BENEFIT_HISTORY_INVALID', '이용한도를 계산할 혜택 원본이 없습니다.');
    current = answered;
  }
  return businessDay(current.occurredAt).slice(0, 7);
}

/** Uses of an account in the month of `date` and in all, over its entries. */
export function usageCounts(entries: AnyRecord[], date: string): { monthly: number; period: number } {
  const byId = new Map(entries.map((entry) => [str(entry.id), entry]));
  const month = date.slice(0, 7);
  let monthly = 0;
  let period = 0;
  for (const entry of entries) {
    if (!live(entry)) continue;
    const usage = Number(entry.usageDelta ?? 0);
    if (!usage) continue;
    period += usage;
    if (usageMonth(entry, byId) === month) monthly += usage;
  }
  return { monthly, period };
}

export async function accountEntries(tx: ClinicTransaction, accountId: string): Promise<AnyRecord[]> {
  return (await tx.objectStore('benefitLedgerEntries').index('accountId').getAll(accountId)) as AnyRecord[];
}

/** The use tests for `quantity` uses of `account` at `date`; limits only without the usage policy. */
export function checkUse(
  account: AnyRecord,
  quantity: number,
  date: string,
  programId: string | null,
  counts: { monthly: number; period: number },
  relaxed: boolean,
): void {
  if (!(isNumber(quantity) && quantity > 0)) throw invalid('차감량은 0보다 커야 합니다.');
  if (account.status !== 'active') throw new ClientError('BENEFIT_INACTIVE', MESSAGES.inactive);
  const from = str(account.validFrom);
  const until = str(account.validUntil);
  if ((from && date < from) || (until && date > until)) throw new ClientError('BENEFIT_EXPIRED', MESSAGES.expired);
  const programs = Array.isArray(account.programIds) ? (account.programIds as string[]) : [];
  if (
    (account.type === 'pass' || account.type === 'membership') &&
    programs.length > 0 &&
    !programs.includes(str(programId))
  ) {
    throw new ClientError('PROGRAM_NOT_INCLUDED', MESSAGES.notIncluded);
  }
  if (relaxed) return;
  if (Number.isSafeInteger(account.monthlyLimit) && counts.monthly + quantity > Number(account.monthlyLimit)) {
    throw new ClientError('LIMIT_EXCEEDED', MESSAGES.monthLimit);
  }
  if (Number.isSafeInteger(account.periodLimit) && counts.period + quantity > Number(account.periodLimit)) {
    throw new ClientError('LIMIT_EXCEEDED', MESSAGES.periodLimit);
  }
}
