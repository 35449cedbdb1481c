/**
 * The import run: the selected rows registered one after the other through the
 * basic registration, each under the request id derived from its content, so a
 * second run of the same file creates nobody. Rows are written in transactions of
 * up to 1,000 rows: a row's refusal happens before it writes anything, so it leaves
 * the other rows of its transaction as they are. The progress counts a row once the
 * transaction that holds it has ended: until then the row may still be lost.
 */
import { ClientError } from '../../base/errors';
import type { ClinicDatabase } from '../clinicDb';
import { BASIC_STORES, importCustomersIn, phonesInUse, type BasicContext, type ImportRowAnswer } from './basic';
import { str } from './common';
import {
  IMPORT_ACTOR_CHANGED,
  IMPORT_AUTH_CODES,
  IMPORT_AUTH_STOPPED,
  IMPORT_OUTCOME_TEXT,
  importRequestId,
  phoneOfField,
  importResultText,
  type CsvRecord,
  type ImportOutcome,
  type PreviewRow,
} from './csv';

/** A whole file at most: every transaction is one more flush to disk. */
export const IMPORT_ROWS_PER_TRANSACTION = 1000;

export interface ImportRowResult {
  row: number;
  outcome: ImportOutcome;
  customerId?: string;
  /** Why a failed row was not stored, when the store said. */
  cause?: string;
  /** What refused a failed row, for a diagnosis: our error's code, or the name and message of another. */
  reason?: string;
}

export interface ImportRun {
  results: ImportRowResult[];
  created: number;
  others: number;
  /** Why the run stopped early, when it did. */
  stopped: string | null;
}

/**
 * Of the phones a file's rows could hold, those the store's live customers have (archived ones
 * included). Every field counts, since the phone's column may still be chosen after this.
 */
export async function storePhones(db: ClinicDatabase, storeId: string, rows: CsvRecord[]): Promise<Set<string>> {
  const phones = new Set<string>();
  for (const record of rows)
    for (const field of record.fields) {
      const phone = phoneOfField(field.trim());
      if (phone !== '') phones.add(phone);
    }
  return db.run(['customers'], 'readonly', (tx) => phonesInUse(tx, storeId, [...phones]));
}

export async function runCustomerImport(
  db: ClinicDatabase,
  rows: PreviewRow[],
  context: BasicContext,
  options: {
    /** Told at the start and as each transaction ends: how many of `total` rows are done. */
    onProgress?: (position: number, total: number) => void;
    /** False once the signed-in staff member or store changed. */
    sameActor?: () => boolean;
  } = {},
): Promise<ImportRun> {
  const storeId = context.actor?.storeId ?? '';
  const results: ImportRowResult[] = [];
  let stopped: string | null = null;
  options.onProgress?.(0, rows.length);
  for (let start = 0; start < rows.length && !stopped; start += IMPORT_ROWS_PER_TRANSACTION) {
    const chunk = rows.slice(start, start + IMPORT_ROWS_PER_TRANSACTION);
    if (options.sameActor && !options.sameActor()) {
      stopped = IMPORT_ACTOR_CHANGED;
      break;
    }
    let answers: ImportRowAnswer[];
    let refusal: string | null = null;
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
        ),
      );
    } catch (error) {
      if (error instanceof ClientError && IMPORT_AUTH_CODES.has(error.code)) {
        stopped = IMPORT_AUTH_STOPPED;
        break;
      }
      // The transaction did not commit: none of its rows is registered, each may be retried.
      const failure = error instanceof ClientError ? error : new ClientError('IMPORT_FAILED', '');
      refusal =
        error instanceof ClientError
          ? null
          : error instanceof Error
            ? `${error.name}: ${error.message}`
            : String(error);
      answers = chunk.map(() => ({ error: failure }));
    }
    for (const [offset, row] of chunk.entries()) {
      const answer = answers[offset];
      if (answer.result?.status === 'created') {
        results.push({ row: row.row, outcome: 'created', customerId: str(answer.result.customer.id) });
      } else if (answer.result || answer.existingPhone) results.push({ row: row.row, outcome: 'excluded' });
      else if (answer.error && IMPORT_AUTH_CODES.has(answer.error.code)) {
        stopped = IMPORT_AUTH_STOPPED;
        break;
      } else
        results.push({
          row: row.row,
          outcome: 'failed',
          ...(answer.error?.message ? { cause: answer.error.message } : {}),
          reason: refusal ?? answer.error?.code ?? 'no error',
        });
    }
    if (!stopped) options.onProgress?.(start + chunk.length, rows.length);
  }
  const created = results.filter((r) => r.outcome === 'created').length;
  return { results, created, others: results.length - created, stopped };
}

/** Said when a run registered nobody and the store gave no reason of its own. */
export const IMPORT_NOBODY = '등록한 고객이 없습니다.';
export const IMPORT_STORE_FAILED = '기록 저장소에 저장하지 못했습니다. 잠시 후 다시 시도해주세요.';

/**
 * How a finished run is shown: its lines and whether it failed. A run that stopped,
 * or registered nobody, failed; the latter says first that nobody was registered and what
 * became of the rows, and last why the store refused them.
 */
export function importSummary(run: ImportRun): { failed: boolean; lines: string[] } {
  if (run.stopped) return { failed: true, lines: [run.stopped] };
  const result = importResultText(run.created, run.others);
  if (run.created > 0 || run.results.length === 0) return { failed: false, lines: [result] };
  const counts = new Map<ImportOutcome, number>();
  for (const row of run.results) counts.set(row.outcome, (counts.get(row.outcome) ?? 0) + 1);
  const outcomes = [...counts].map(([outcome, count]) => `${IMPORT_OUTCOME_TEXT[outcome]} ${count}명`);
  const failed = run.results.filter((row) => row.outcome === 'failed');
  const causes = [...new Set(failed.map((row) => row.cause ?? IMPORT_STORE_FAILED))];
  // The failure first, then the run's own line, then why the store refused rows.
  return { failed: true, lines: [`${IMPORT_NOBODY} ${outcomes.join(', ')}.`, result, ...causes] };
}
