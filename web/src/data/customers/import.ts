/**
 * The import run: the selected rows registered one after the other through the
 * basic registration, each under the request id derived from its content, so a
 * second run of the same file creates nobody. Rows are written in transactions of
 * up to 1,000 rows: a row's refusal happens before it writes anything, so it leaves
 * the other rows of its transaction as they are.
 */
import { ClientError } from '../../base/errors';
import type { ClinicDatabase } from '../clinicDb';
import { BASIC_STORES, importCustomersIn, type BasicContext, type ImportRowAnswer } from './basic';
import { live, str, type AnyRecord } from './common';
import {
  IMPORT_ACTOR_CHANGED,
  IMPORT_AUTH_CODES,
  IMPORT_AUTH_STOPPED,
  importRequestId,
  type ImportOutcome,
  type PreviewRow,
} from './csv';

/** A whole file at most: every transaction is one more flush to disk. */
export const IMPORT_ROWS_PER_TRANSACTION = 1000;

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
    /** Told as rows are written: how many of `total` are done. */
    onProgress?: (position: number, total: number) => void;
    /** False once the signed-in staff member or store changed. */
    sameActor?: () => boolean;
  } = {},
): Promise<ImportRun> {
  const storeId = context.actor?.storeId ?? '';
  const results: ImportRowResult[] = [];
  let stopped: string | null = null;
  for (let start = 0; start < rows.length && !stopped; start += IMPORT_ROWS_PER_TRANSACTION) {
    const chunk = rows.slice(start, start + IMPORT_ROWS_PER_TRANSACTION);
    if (options.sameActor && !options.sameActor()) {
      stopped = IMPORT_ACTOR_CHANGED;
      break;
    }
    let settled = 0;
    let answers: ImportRowAnswer[];
    try {
      // The phones of the store are checked again inside the transaction that writes the rows.
      answers = await db.run(BASIC_STORES, 'readwrite', (tx) =>
        importCustomersIn(
          tx,
          chunk.map((row) => ({
            requestId: importRequestId(storeId, row.name, row.birth, row.phone),
            storeId,
            name: row.name,
            birth: row.birth,
            phone: row.phone,
            dataOrigin: 'customer-import' as const,
          })),
          context,
          () => options.onProgress?.(start + ++settled, rows.length),
        ),
      );
    } catch (error) {
      if (error instanceof ClientError && IMPORT_AUTH_CODES.has(error.code)) {
        stopped = IMPORT_AUTH_STOPPED;
        break;
      }
      // The transaction did not commit: none of its rows is registered, each may be retried.
      answers = chunk.map(() => ({ error: new ClientError('IMPORT_FAILED', '') }));
    }
    for (const [offset, row] of chunk.entries()) {
      const answer = answers[offset];
      if (answer.result?.status === 'created') {
        results.push({ row: row.row, outcome: 'created', customerId: str(answer.result.customer.id) });
      } else if (answer.result || answer.existingPhone) results.push({ row: row.row, outcome: 'excluded' });
      else if (answer.error && IMPORT_AUTH_CODES.has(answer.error.code)) {
        stopped = IMPORT_AUTH_STOPPED;
        break;
      } else results.push({ row: row.row, outcome: 'failed' });
    }
    if (settled < chunk.length) options.onProgress?.(start + chunk.length, rows.length);
  }
  const created = results.filter((r) => r.outcome === 'created').length;
  return { results, created, others: results.length - created, stopped };
}
