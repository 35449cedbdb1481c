/**
 * The director's separate reading of restricted records ("이 목적의 관리자 별도 열람"): the
 * targets of a restricted use control as this device still stores them, read straight from the
 * clinic database (the pages' snapshot holds them back). Each record shows every field written
 * in it under the label its own page gives it, numbers and text in any script alike; the
 * record's bookkeeping (ids, stamps, revisions, status codes, sync marks) is left out. Charts
 * come with their text, their drawings and their earlier originals; a memo field with its text.
 * Nothing is written or kept: the reading lives only in the screen that asked for it.
 */
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { careFieldText, CARE_FIELD_LABELS, REMOVED_PROGRAM } from '../care/careDraft';
import {
  BODY_AREAS,
  CHECK_IN_LABELS,
  GOALS,
  label as labelOf,
  PRECAUTION_STATES,
  PRECAUTION_TAGS,
} from '../care/checkIn';
import { SELECTION_REASONS } from '../care/cycles';
import { chartFieldText, DIFFERENCE_LABELS } from '../chart/detailed';
import { isChartDocument, storedContent, type Block } from '../chart/document';
import type { AnnotationsByView } from '../chart/views';
import { str, type AnyRecord } from './common';
import { GENERAL_FIELDS, SOURCE_STORES } from './dataRequestTargets';
import { concernLabel, DEFAULT_QUESTIONS, goalLabel, GROUPS, INTAKE_LABELS, VISIT_FIELD_LABELS } from './questions';

/** One version of a chart: the current one or an earlier original. */
export interface ReadingVersion {
  revision: number | null;
  at: string;
  blocks: Block[];
  drawings: AnnotationsByView;
}

/** One written field of a record: its label and what it holds, as text. */
export interface ReadingField {
  label: string;
  text: string;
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
   * The fields written in the record (a memo field: its text under its label), in the order
   * its page shows them; null when this device no longer stores its original (cleaned by a
   * data request, or never stored here).
   */
  fields: ReadingField[] | null;
  /** A chart's versions, the current one first; null for anything else. */
  chart: { current: ReadingVersion; originals: ReadingVersion[] } | null;
}

export const READING_GONE = '이 기기에 저장된 원문이 없습니다.';

const MEMO_LABELS: Record<string, ReadonlyArray<[string, string]>> = { goals: GOALS, bodyAreas: BODY_AREAS };

/** Whether a value holds anything written: not absent, blank, or an empty list or object. */
function written(value: unknown): boolean {
  if (value === undefined || value === null) return false;
  if (typeof value === 'string') return value.trim() !== '';
  if (typeof value === 'number') return Number.isFinite(value);
  if (Array.isArray(value)) return value.some(written);
  if (isRecord(value)) return Object.values(value).some(written);
  return typeof value === 'boolean';
}

/** A value as text: a list joined by " · ", a number or text as it is. */
function plainText(value: unknown): string {
  if (Array.isArray(value)) return value.filter(written).map(plainText).join(' · ');
  if (isRecord(value)) return JSON.stringify(value);
  return String(value).trim();
}

const ids = (value: unknown): string[] => (Array.isArray(value) ? value.map((item) => str(item)).filter(Boolean) : []);
const named = (list: ReadonlyArray<[string, string]>, value: unknown) =>
  ids(value)
    .map((id) => labelOf(list, id))
    .join(' · ');

function field(out: ReadingField[], label: string, value: unknown, text: (value: unknown) => string = plainText) {
  if (written(value)) out.push({ label, text: text(value) });
}

type Names = (programId: string) => string;

/** A care record's fields, as the care record editor names and shows them. */
function careFields(record: AnyRecord, names: Names): ReadingField[] {
  const out: ReadingField[] = [];
  for (const [member, label] of Object.entries(CARE_FIELD_LABELS)) {
    field(out, label, record[member], (value) =>
      CARE_LISTS.has(member) && !Array.isArray(value) ? plainText(value) : careFieldText(member, value, names),
    );
  }
  return out;
}
const CARE_LISTS = new Set(['performedCareItems', 'responseTags', 'recommendedProgramIds']);

/** A visit's questionnaire fields, as the records page names them. */
function visitFields(record: AnyRecord): ReadingField[] {
  const out: ReadingField[] = [];
  field(out, VISIT_FIELD_LABELS.concerns, record.concerns, (v) => ids(v).map(concernLabel).join(' · '));
  field(out, VISIT_FIELD_LABELS.goals, record.goals, (v) => ids(v).map(goalLabel).join(' · '));
  field(out, VISIT_FIELD_LABELS.memo, record.memo);
  return out;
}

/**
 * An intake's fields: the customer's details, then every question as the customer answered it
 * (its own label and answer labels kept with the intake), then the notes of each step.
 */
function intakeFields(record: AnyRecord): ReadingField[] {
  const form = isRecord(record.form) ? record.form : {};
  const out: ReadingField[] = [];
  const general = new Map(GENERAL_FIELDS);
  for (const member of ['name', 'birth', 'phone'] as const) field(out, general.get(member)!, form[member]);
  field(out, INTAKE_LABELS.gender, form.gender);
  const snapshot = isRecord(form.consultationSnapshot) ? form.consultationSnapshot : null;
  const questions: AnyRecord[] = Array.isArray(snapshot?.questions)
    ? (snapshot.questions as unknown[]).filter(isRecord)
    : DEFAULT_QUESTIONS.filter((q) => q.field !== null).map((q) => ({ label: q.label, answer: form[q.field!] }));
  for (const question of questions) {
    const answerLabels = ids(question.answerLabels);
    field(out, str(question.label), answerLabels.length > 0 ? answerLabels : question.answer);
  }
  const notes = isRecord(form.sectionNotes) ? form.sectionNotes : {};
  field(out, INTAKE_LABELS.basicNote, notes.basic);
  field(out, `${GROUPS[1]} · ${INTAKE_LABELS.note}`, notes.concern);
  field(out, `${GROUPS[2]} · ${INTAKE_LABELS.note}`, notes.preference);
  return out;
}

/** A return check-in's fields, as the check-in page names them. */
function checkInFields(record: AnyRecord): ReadingField[] {
  const care = isRecord(record.priorityCare) ? record.priorityCare : {};
  const precautions = isRecord(record.precautions) ? record.precautions : {};
  const out: ReadingField[] = [];
  field(out, CHECK_IN_LABELS.bodyAreas, care.bodyAreaIds, (v) => named(BODY_AREAS, v));
  field(out, CHECK_IN_LABELS.goals, care.goalIds, (v) => named(GOALS, v));
  field(out, CHECK_IN_LABELS.otherNote, care.otherNote);
  field(out, CHECK_IN_LABELS.precautionState, precautions.state, (v) => labelOf(PRECAUTION_STATES, str(v)));
  field(out, CHECK_IN_LABELS.precautionTags, precautions.tags, (v) => named(PRECAUTION_TAGS, v));
  field(out, CHECK_IN_LABELS.precautionNote, precautions.note);
  field(out, CHECK_IN_LABELS.overrideReason, record.overrideReasonCode, (v) => labelOf(SELECTION_REASONS, str(v)));
  field(out, CHECK_IN_LABELS.overrideReasonNote, record.overrideReasonNote);
  return out;
}

/** A chart's fields beside its text and drawings, as the review of a kept chart draft names them. */
function chartFields(record: AnyRecord, names: Names): ReadingField[] {
  const payload = isRecord(record.payload) ? record.payload : {};
  const out: ReadingField[] = [];
  for (const [member, value] of [
    ['records', payload.records],
    ['customFields', payload.customFields],
    ['selectedPrograms', payload.selectedPrograms],
    ['assessment', record.assessment],
  ] as const) {
    field(out, DIFFERENCE_LABELS[member], value, (v) => chartFieldText(member, v, names));
  }
  return out;
}

/** The written fields of a whole record of `storeName`. */
function recordFields(storeName: string, record: AnyRecord, names: Names): ReadingField[] {
  switch (storeName) {
    case 'careRecords':
      return careFields(record, names);
    case 'visits':
      return visitFields(record);
    case 'intakes':
      return intakeFields(record);
    case 'returnCheckIns':
      return checkInFields(record);
    case 'chartSessions':
      return chartFields(record, names);
    default:
      return [];
  }
}

/** A memo field: a list of goals or body areas by their names, else the text itself. */
function memoFields(field: string, label: string, value: unknown): ReadingField[] {
  const list = MEMO_LABELS[field];
  const text = Array.isArray(value) && list ? named(list, value) : written(value) ? plainText(value) : '';
  return text === '' ? [] : [{ label, text }];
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
  // Care records and charts name programs by id: their names come from the store's programs.
  const withPrograms = stores.some((name) => name === 'careRecords' || name === 'chartSessions');
  return db.run(withPrograms ? [...stores, 'programs'] : stores, 'readonly', async (tx) => {
    const programs = withPrograms ? ((await tx.objectStore('programs').getAll()) as AnyRecord[]) : [];
    const names: Names = (id) => str(programs.find((program) => program.id === id)?.name) || REMOVED_PROGRAM;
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
        fields: field
          ? record
            ? memoFields(field, str(target.label), record[field])
            : null
          : whole
            ? recordFields(storeName, whole, names)
            : null,
        chart,
      });
    }
    return items;
  });
}
