/** Reading the benefit ledger: the customer's statement, the orders of accounts and entries, and the actions a ledger row offers. */
import type { ClinicDatabase } from '../clinicDb';
import { str, live, type AnyRecord } from '../customers/common';
import { businessDay } from '../seoul';
import { BENEFIT_TYPES } from './model';
import { isUse } from './usage';

export interface StatementUse {
  id: string;
  date: string;
  type: string;
  unit: string;
  quantity: number;
  programName: string;
}

export interface Statement {
  notice: string;
  accounts: AnyRecord[];
  uses: StatementUse[];
}

export const STATEMENT_NOTICE = '매장 내부 이용기록이며 결제 영수증이 아닙니다.';

const typeOrder = (type: unknown) => {
  const index = BENEFIT_TYPES.findIndex((kind) => kind.type === type);
  return index < 0 ? BENEFIT_TYPES.length : index;
};

/** A customer's accounts: by kind, then the latest change first. */
export function sortAccounts(accounts: AnyRecord[]): AnyRecord[] {
  const stamp = (account: AnyRecord) => str(account.updatedAt) || str(account.createdAt);
  return [...accounts].sort(
    (a, b) => typeOrder(a.type) - typeOrder(b.type) || (stamp(a) < stamp(b) ? 1 : stamp(a) > stamp(b) ? -1 : 0),
  );
}

/** Entries newest first, then id descending. */
export function sortEntries(entries: AnyRecord[]): AnyRecord[] {
  const stamp = (entry: AnyRecord) => str(entry.occurredAt) || str(entry.createdAt);
  return [...entries].sort((a, b) => {
    if (stamp(a) !== stamp(b)) return stamp(a) < stamp(b) ? 1 : -1;
    return str(a.id) < str(b.id) ? 1 : str(a.id) > str(b.id) ? -1 : 0;
  });
}

/** The read-only customer view: live accounts and the uses no cancel or restore answers. */
export function buildStatement(accounts: AnyRecord[], entries: AnyRecord[], programs: AnyRecord[] = []): Statement {
  const answered = new Set(
    entries
      .filter((entry) => live(entry) && (entry.action === 'cancel' || entry.action === 'restore'))
      .map((entry) => str(entry.originalEntryId)),
  );
  const names = new Map(programs.map((program) => [str(program.id), str(program.name)]));
  const uses = sortEntries(
    entries.filter(
      (entry) =>
        live(entry) &&
        Number(entry.delta) < 0 &&
        (entry.action === 'consume' || entry.action === 'correct') &&
        !answered.has(str(entry.id)),
    ),
  ).map((entry) => ({
    id: str(entry.id),
    date: businessDay(entry.occurredAt),
    type: str(entry.benefitType),
    unit: str(entry.unit),
    quantity: Math.abs(Number(entry.delta)),
    programName: str(entry.programNameSnapshot) || names.get(str(entry.programId)) || '관리 프로그램',
  }));
  return {
    notice: STATEMENT_NOTICE,
    accounts: sortAccounts(accounts.filter(live)).map((account) => ({
      id: account.id,
      type: account.type,
      name: account.name,
      unit: account.unit,
      currentValue: account.currentValue,
      validFrom: account.validFrom ?? null,
      validUntil: account.validUntil ?? null,
    })),
    uses,
  };
}

/** The customer statement read from the database. */
export async function customerStatement(db: ClinicDatabase, customerId: string): Promise<Statement> {
  return db.run(['benefitAccounts', 'benefitLedgerEntries', 'programs'], 'readonly', async (tx) => {
    const accounts = (await tx.objectStore('benefitAccounts').index('customerId').getAll(customerId)) as AnyRecord[];
    const entries = (await tx
      .objectStore('benefitLedgerEntries')
      .index('customerId')
      .getAll(customerId)) as AnyRecord[];
    const programs = (await tx.objectStore('programs').getAll()) as AnyRecord[];
    return buildStatement(accounts, entries, programs);
  });
}

/** Which actions a ledger row offers: none for deleted, answered or answering rows (unless a use). */
export function rowActions(entry: AnyRecord, entries: AnyRecord[]): string[] {
  if (!live(entry)) return [];
  const use = isUse(entry);
  if (str(entry.originalEntryId) && !use) return [];
  if (entries.some((other) => live(other) && other.originalEntryId === entry.id)) return [];
  const actions: string[] = [];
  if (['register', 'grant', 'adjust', 'consume'].includes(str(entry.action)) || use) {
    actions.push(entry.action === 'consume' ? 'restore' : 'cancel');
  }
  if (['grant', 'adjust', 'consume'].includes(str(entry.action)) || use) actions.push('correct');
  return actions;
}
