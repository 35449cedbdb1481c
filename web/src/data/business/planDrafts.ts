/**
 * The draft of the store analysis page's open goal editor ("운영 목표"), kept on this device in
 * `syncMeta` (never synchronised) per store, staff member and month: the program's exit keeps what
 * was typed, and the editor opened again for that month starts from it until it is saved or
 * closed.
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';

/** The editor's fields as typed: numbers stay text until the plan is saved. */
export interface PlanForm {
  region: string;
  numbers: Record<string, string>;
  rows: Array<{ programId: string; targetVisits: string; expectedSpend: string }>;
}

export interface PlanDraftOwner {
  storeId: string;
  staffId: string;
}

export function planDraftKey(owner: PlanDraftOwner, month: string): string {
  return SYNC_META_FAMILIES.marketPlanDraft + JSON.stringify([owner.storeId, owner.staffId, month]);
}

const text = (value: unknown): value is string => typeof value === 'string';

/** The form a stored draft holds, or null when there is none or it is not one. */
export function planFormOf(value: unknown): PlanForm | null {
  if (!isRecord(value) || value.version !== 1 || !isRecord(value.form)) return null;
  const { region, numbers, rows } = value.form;
  if (!text(region) || !isRecord(numbers) || !Array.isArray(rows)) return null;
  if (!Object.values(numbers).every(text)) return null;
  const rowsOk = rows.every(
    (row) => isRecord(row) && text(row.programId) && text(row.targetVisits) && text(row.expectedSpend),
  );
  if (!rowsOk) return null;
  return structuredClone({ region, numbers, rows }) as PlanForm;
}

export async function readPlanDraft(db: ClinicDatabase, key: string): Promise<PlanForm | null> {
  const entry = await db.run('syncMeta', 'readonly', (tx) => tx.objectStore('syncMeta').get(key));
  return isRecord(entry) ? planFormOf(entry.value) : null;
}

export async function keepPlanDraft(db: ClinicDatabase, key: string, form: PlanForm, now = new Date()): Promise<void> {
  await db.run('syncMeta', 'readwrite', (tx) =>
    tx.objectStore('syncMeta').put({
      id: key,
      value: { version: 1, form: structuredClone(form) },
      localOnly: true,
      updatedAt: now.toISOString(),
    }),
  );
}

export async function dropPlanDraft(db: ClinicDatabase, key: string): Promise<void> {
  await db.run('syncMeta', 'readwrite', (tx) => tx.objectStore('syncMeta').delete(key));
}
