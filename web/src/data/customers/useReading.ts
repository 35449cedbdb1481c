/**
 * The director's separate reading of restricted records ("이 목적의 관리자 별도 열람"): the
 * targets of a restricted use control as this device still stores them, read straight from the
 * clinic database (the pages' snapshot holds them back). Charts come with their text, their
 * drawings and their earlier originals; a memo field with its text; the other health records
 * with the texts they hold. Nothing is written or kept: the reading lives only in the screen
 * that asked for it.
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { BODY_AREAS, GOALS } from '../care/checkIn';
import { isChartDocument, storedContent, type Block } from '../chart/document';
import type { AnnotationsByView } from '../chart/views';
import { str, type AnyRecord } from './common';
import { SOURCE_STORES } from './dataRequestTargets';

/** One version of a chart: the current one or an earlier original. */
export interface ReadingVersion {
  revision: number | null;
  at: string;
  blocks: Block[];
  drawings: AnnotationsByView;
}

export interface ReadingItem {
  key: string;
  storeName: string;
  kind: string;
  field: string | null;
  /** The field's label for a memo field. */
  label: string;
  date: string;
  /**
   * What the record or field holds, one entry a text; null when this device no longer stores
   * its original (cleaned by a data request, or never stored here).
   */
  texts: string[] | null;
  /** A chart's versions, the current one first; null for anything else. */
  chart: { current: ReadingVersion; originals: ReadingVersion[] } | null;
}

export const READING_GONE = '이 기기에 저장된 원문이 없습니다.';

const LABELS: Record<string, Map<string, string>> = {
  goals: new Map(GOALS),
  bodyAreas: new Map(BODY_AREAS),
};

// Members that carry bookkeeping, not what was written about the customer.
const SKIPPED = new Set([
  'dataRequestRedaction',
  'dataRequestRedactions',
  'customerUseRestricted',
  'requestFingerprint',
  'editFence',
]);
const HANGUL = /[가-힣]/;

/** The texts written in a record: its strings that hold Korean, in the record's order, once each. */
function writtenTexts(value: unknown, out: string[] = []): string[] {
  if (typeof value === 'string') {
    const text = value.trim();
    if (HANGUL.test(text) && !out.includes(text)) out.push(text);
  } else if (Array.isArray(value)) {
    for (const item of value) writtenTexts(item, out);
  } else if (isRecord(value)) {
    for (const [key, member] of Object.entries(value)) if (!SKIPPED.has(key)) writtenTexts(member, out);
  }
  return out;
}

/** A memo field's text: a list of goals or body areas by their names, else the text itself. */
function fieldTexts(field: string, value: unknown): string[] | null {
  if (Array.isArray(value)) {
    const names = value
      .map((item) => (typeof item === 'string' ? (LABELS[field]?.get(item) ?? item) : ''))
      .filter((item) => item !== '');
    return names.length > 0 ? [names.join(', ')] : null;
  }
  return typeof value === 'string' && value.trim() !== '' ? [value] : null;
}

function version(content: { blocks: Block[]; drawings: AnnotationsByView }, revision: unknown, at: unknown) {
  return {
    revision: typeof revision === 'number' ? revision : null,
    at: str(at),
    blocks: content.blocks,
    drawings: content.drawings,
  };
}

/** A chart record's current version and its earlier originals, the newest original first. */
function chartVersions(record: AnyRecord): { current: ReadingVersion; originals: ReadingVersion[] } {
  const current = version(storedContent(record), record.revision, record.updatedAt);
  if (!isChartDocument(record)) return { current, originals: [] };
  const document = (record.payload as AnyRecord).document as AnyRecord;
  const originals = (Array.isArray(document.originals) ? (document.originals as unknown[]) : [])
    .filter(isRecord)
    .map((original) =>
      version(
        storedContent({
          payload: { document: { version: 1, blocks: original.blocks }, annotationsByView: original.annotationsByView },
        }),
        original.revision,
        original.at,
      ),
    )
    .sort((a, b) => (b.revision ?? 0) - (a.revision ?? 0));
  return { current, originals };
}

function belongs(storeName: string, record: AnyRecord, storeId: string, customerId: string): boolean {
  const own =
    storeName === 'customers'
      ? record.id === customerId
      : record.customerId === customerId || (storeName === 'careEpisodes' && record.activeCustomerId === customerId);
  return own && (record.storeId === undefined || record.storeId === null || record.storeId === storeId);
}

/** The restricted `targets` of the customer as this device stores them, in the targets' order. */
export async function readRestricted(
  db: ClinicDatabase,
  storeId: string,
  customerId: string,
  targets: readonly unknown[],
): Promise<ReadingItem[]> {
  const wanted = targets.filter(
    (t): t is AnyRecord => isRecord(t) && SOURCE_STORES.includes(str(t.storeName)) && str(t.recordId) !== '',
  );
  const stores = [...new Set(wanted.map((t) => str(t.storeName)))];
  if (stores.length === 0) return [];
  return db.run(stores, 'readonly', async (tx) => {
    const items: ReadingItem[] = [];
    for (const target of wanted) {
      const storeName = str(target.storeName);
      const field = typeof target.field === 'string' && target.field !== '' ? target.field : null;
      const found = (await tx.objectStore(storeName).get(str(target.recordId))) as AnyRecord | undefined;
      const record = found && belongs(storeName, found, storeId, customerId) ? found : null;
      const whole = record && field === null && record.dataRequestRedacted !== true ? record : null;
      const chart = whole && storeName === 'chartSessions' ? chartVersions(whole) : null;
      const documentDate = isChartDocument(whole ?? {})
        ? str(((whole!.payload as AnyRecord).document as AnyRecord).date)
        : '';
      items.push({
        key: `${storeName}/${str(target.recordId)}/${field ?? ''}`,
        storeName,
        kind: str(target.kind),
        field,
        label: str(target.label),
        date: str(target.visitDate) || documentDate || str(record?.date),
        texts: field
          ? record
            ? fieldTexts(field, record[field])
            : null
          : whole
            ? chart
              ? []
              : writtenTexts(whole)
            : null,
        chart,
      });
    }
    return items;
  });
}
