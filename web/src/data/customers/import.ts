/**
 * The import run: the selected rows registered one after the other through the
 * basic registration, each under the request id derived from its content, so a
 * second run of the same file creates nobody.
 */
import { ClientError } from '../../base/errors';
import type { ClinicDatabase } from '../clinicDb';
import { saveCustomerBasic, type BasicContext } from './basic';
import { live, str, type AnyRecord } from './common';
import {
  IMPORT_ACTOR_CHANGED,
  IMPORT_AUTH_CODES,
  IMPORT_AUTH_STOPPED,
  importRequestId,
  type ImportOutcome,
  type PreviewRow,
} from './csv';

export interface ImportRowResult {
  row: number;
  outcome: ImportOutcome;
  customerId?: string;
}

export interface ImportRun {
  results: ImportRowResult[];
  created: number;
  others: number;
  /** Why the run stopped early, when it did. */
  stopped: string | null;
}

/** The phone digits of the store's live customers (archived ones included). */
export async function storePhones(db: ClinicDatabase, storeId: string): Promise<Set<string>> {
  const customers = await db.readAll<AnyRecord>('customers');
  return new Set(customers.filter((c) => live(c) && str(c.storeId) === storeId).map((c) => str(c.phoneNormalized)));
}

export async function runCustomerImport(
  db: ClinicDatabase,
  rows: PreviewRow[],
  context: BasicContext,
  options: {
    onProgress?: (position: number, total: number) => void;
    /** False once the signed-in staff member or store changed. */
    sameActor?: () => boolean;
  } = {},
): Promise<ImportRun> {
  const actor = context.actor;
  const storeId = actor?.storeId ?? '';
  const results: ImportRowResult[] = [];
  const existing = await storePhones(db, storeId);
  let stopped: string | null = null;
  for (const [index, row] of rows.entries()) {
    if (options.sameActor && !options.sameActor()) {
      stopped = IMPORT_ACTOR_CHANGED;
      break;
    }
    options.onProgress?.(index + 1, rows.length);
    if (existing.has(row.phone)) {
      results.push({ row: row.row, outcome: 'excluded' });
      continue;
    }
    const requestId = importRequestId(storeId, row.name, row.birth, row.phone);
    try {
      const answer = await saveCustomerBasic(
        db,
        { requestId, storeId, name: row.name, birth: row.birth, phone: row.phone, dataOrigin: 'customer-import' },
        context,
      );
      if (answer.status === 'created') {
        existing.add(row.phone);
        results.push({ row: row.row, outcome: 'created', customerId: str(answer.customer.id) });
      } else {
        results.push({ row: row.row, outcome: 'excluded' });
      }
    } catch (error) {
      const code = error instanceof ClientError ? error.code : '';
      if (IMPORT_AUTH_CODES.has(code)) {
        stopped = IMPORT_AUTH_STOPPED;
        break;
      }
      results.push({ row: row.row, outcome: 'failed' });
    }
  }
  const created = results.filter((r) => r.outcome === 'created').length;
  return { results, created, others: results.length - created, stopped };
}
