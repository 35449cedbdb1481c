/**
 * "기기별 사용 확인": for one account, the basis both sides hold, each device's uses
 * beyond it that the PC has not taken yet, and the remaining value they leave.
 * Uses of one transaction count once however many sources carry it; uses of
 * equal size on different devices are separate uses.
 */
import { isRecord } from '../../base/records';
import { str, type AnyRecord } from '../customers/common';
import type { Expected } from './exchange';
import { receiptStatus, type CustomerExchange } from './exchangeRecords';
import { usageCounts } from './usage';

export const MISSING_NOTE = '아직 받지 못한 기록이 있을 수 있습니다. 미확인 사용을 0으로 간주하지 않습니다.';

export interface DeviceUse {
  label: string;
  /** Net quantity used beyond the basis; negative when uses were restored. */
  used: number;
}

export interface UsageComparison {
  basis: { label: string; value: number } | null;
  devices: DeviceUse[];
  /** The provisional remaining value, null while data may be missing. */
  remaining: number | null;
  missing: boolean;
  /** Limit warnings of a membership: [period label, limit, actual uses]. */
  limits: [string, number, number][];
}

const entriesOn = (transaction: AnyRecord, accountId: string) =>
  (Array.isArray(transaction.entries) ? (transaction.entries as AnyRecord[]) : []).filter(
    (entry) => entry.accountId === accountId,
  );

export function usageComparison(
  expected: Expected,
  data: CustomerExchange,
  account: AnyRecord,
  today: string,
): UsageComparison {
  const accountId = str(account.id);
  const head = data.heads.get(accountId);
  const items = ((data.comparison?.input as AnyRecord | undefined)?.items ?? []) as AnyRecord[];
  const counted = new Set<string>();
  const devices: DeviceUse[] = [];
  const extraEntries: AnyRecord[] = [];
  const add = (label: string, transactions: AnyRecord[]) => {
    let used = 0;
    for (const transaction of transactions) {
      const id = str(transaction.id);
      if (counted.has(id)) continue;
      counted.add(id);
      for (const entry of entriesOn(transaction, accountId)) {
        // Only uses and their answers count; registrations, grants and adjustments are not uses.
        if (!Number(entry.usageDelta)) continue;
        used -= Number(entry.delta) || 0;
        extraEntries.push(entry);
      }
    }
    if (used !== 0) devices.push({ label, used });
  };
  const taken = (transaction: AnyRecord) => {
    const status = receiptStatus(data, str(transaction.id));
    return status === 'confirmed' || status === 'resolved';
  };
  // This device's own uses as they stand now; other devices' as their sources last said.
  add(
    'PC',
    data.transactions.filter((t) => !taken(t)),
  );
  let number = 0;
  for (const item of items) {
    if (item.deviceId === expected.deviceId || !isRecord(item.source)) continue;
    const source = item.source as AnyRecord;
    const kind = str(source.kind);
    const label = kind === 'mobile' || kind === 'android' ? '휴대폰' : `기기 ${++number}`;
    const open = (Array.isArray(source.transactions) ? (source.transactions as AnyRecord[]) : []).filter(
      (t) => !taken(t),
    );
    add(label, open);
  }
  const basisValue = head && typeof head.currentValue === 'number' ? head.currentValue : null;
  const missing = basisValue === null || data.comparison === null;
  const basis =
    basisValue === null
      ? null
      : { label: head!.baselineReviewId ? '양쪽이 확인한 동일 기준' : '마지막 PC 확인 기준', value: basisValue };
  const remaining = missing ? null : basisValue! - devices.reduce((sum, d) => sum + d.used, 0);

  const limits: [string, number, number][] = [];
  if (account.type === 'membership') {
    const known = new Set(data.entries.map((e) => str(e.id)));
    const all = [
      ...data.entries.filter((e) => e.accountId === accountId),
      ...extraEntries.filter((e) => !known.has(str(e.id))),
    ];
    const counts = usageCounts(all, today);
    if (Number.isSafeInteger(account.monthlyLimit) && counts.monthly > Number(account.monthlyLimit)) {
      limits.push([`${today.slice(0, 7)} 월 한도`, Number(account.monthlyLimit), counts.monthly]);
    }
    if (Number.isSafeInteger(account.periodLimit) && counts.period > Number(account.periodLimit)) {
      limits.push(['전체 이용 한도', Number(account.periodLimit), counts.period]);
    }
  }
  return { basis, devices, remaining, missing, limits };
}
