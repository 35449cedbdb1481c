/**
 * The customer-list import: reading the chosen file (strict UTF-8, else strict
 * EUC-KR), splitting it into records, finding the name, birth and phone columns,
 * checking every row, and the request id derived from a row so that importing
 * the same row again is answered from its stored result.
 */
import { sha256 } from '@noble/hashes/sha2.js';
import { utf8ToBytes } from '@noble/hashes/utils.js';
import { normalizePhone } from '../phone';
import { hasControl, isRealDate } from './common';

export const CSV_MAX_BYTES = 2 * 1024 * 1024;
export const CSV_MAX_RECORDS = 1001;
export const CSV_MAX_COLUMNS = 100;
export const CSV_TEMPLATE_NAME = '쿼베인-고객명단-빈양식.csv';
export const CSV_TEMPLATE_TEXT = '\ufeff이름,생년월일,전화번호\r\n';

export const CSV_MESSAGES = Object.freeze({
  tooLarge: 'CSV 파일은 2MB 이하로 선택해주세요.',
  encoding: '파일의 문자 형식을 읽지 못했습니다. 엑셀에서 CSV UTF-8 형식으로 다시 저장해주세요.',
  quote: 'CSV 따옴표 형식을 확인해주세요. 엑셀에서 CSV로 다시 저장할 수 있습니다.',
  unclosed: 'CSV의 닫히지 않은 따옴표를 확인해주세요.',
  tooMany: '한 번에 고객 1,000명까지 가져올 수 있습니다. 파일을 나누어주세요.',
  tooFew: '첫 줄에 열 제목, 다음 줄부터 고객 정보를 넣어주세요.',
  columns: '각 줄의 열 개수가 다릅니다. CSV 파일을 확인해주세요.',
  tooWide: '열은 100개까지 읽을 수 있습니다. 필요 없는 열을 지우고 CSV로 다시 저장해주세요.',
  distinct: '이름·생년월일·전화번호에 서로 다른 열을 선택해주세요.',
  nameMissing: '이름이 없습니다.',
  nameInvalid: '이름은 120자 이하이며 줄바꿈·제어문자 없이 입력해주세요.',
  birthFormat: '생년월일은 YYYYMMDD 또는 YYYY-MM-DD·YYYY/MM/DD·YYYY.MM.DD 형식으로 입력해주세요.',
  birthReal: '생년월일의 실제 날짜를 확인해주세요.',
  birthFuture: '미래의 생년월일은 등록할 수 없습니다. 실제 생년월일을 확인해주세요.',
  phone: '전화번호는 숫자 10~11자리와 공백·괄호·하이픈만 사용해주세요. 국가번호는 자동 변환하지 않습니다.',
  phoneInFile: '파일 안에 같은 연락처가 있습니다. 개별 등록에서 확인해주세요.',
  phoneExisting: '기존·보관 고객의 연락처와 같습니다. 개별 등록에서 확인해주세요.',
});

export class CsvError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CsvError';
  }
}

export interface DecodedCsv {
  text: string;
  /** As shown to staff: "UTF-8" or "CP949". */
  encoding: 'UTF-8' | 'CP949';
}

/** Reads the file's bytes; a leading byte-order mark is dropped. */
export function decodeCsv(bytes: Uint8Array): DecodedCsv {
  if (bytes.byteLength > CSV_MAX_BYTES) throw new CsvError(CSV_MESSAGES.tooLarge);
  const strip = (text: string) => (text.startsWith('\ufeff') ? text.slice(1) : text);
  try {
    return { text: strip(new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes)), encoding: 'UTF-8' };
  } catch {
    // Not UTF-8: Korean spreadsheets save CSV in EUC-KR (CP949) by default.
  }
  try {
    return { text: strip(new TextDecoder('euc-kr', { fatal: true }).decode(bytes)), encoding: 'CP949' };
  } catch {
    throw new CsvError(CSV_MESSAGES.encoding);
  }
}

export interface CsvRecord {
  /** The line in the file where the record starts (1-based). */
  line: number;
  fields: string[];
}

/** Splits the text into records of fields; blank records are skipped. */
export function parseCsv(text: string): CsvRecord[] {
  const records: CsvRecord[] = [];
  let fields: string[] = [];
  let field = '';
  let quoted = false;
  let fieldStarted = false;
  let afterQuote = false;
  let line = 1;
  let recordLine = 1;
  const endField = () => {
    fields.push(field);
    field = '';
    fieldStarted = false;
    afterQuote = false;
  };
  const endRecord = () => {
    endField();
    const blank = fields.length === 1 && fields[0] === '';
    if (!blank) {
      records.push({ line: recordLine, fields });
      if (records.length > CSV_MAX_RECORDS) throw new CsvError(CSV_MESSAGES.tooMany);
    }
    fields = [];
  };
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i += 1;
        } else {
          quoted = false;
          afterQuote = true;
        }
      } else {
        if (ch === '\n' || (ch === '\r' && text[i + 1] !== '\n')) line += 1;
        field += ch;
      }
      continue;
    }
    if (ch === ',') {
      endField();
    } else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && text[i + 1] === '\n') i += 1;
      endRecord();
      line += 1;
      recordLine = line;
    } else if (ch === '"') {
      if (fieldStarted || afterQuote) throw new CsvError(CSV_MESSAGES.quote);
      quoted = true;
      fieldStarted = true;
    } else {
      if (afterQuote) throw new CsvError(CSV_MESSAGES.quote);
      field += ch;
      fieldStarted = true;
    }
  }
  if (quoted) throw new CsvError(CSV_MESSAGES.unclosed);
  if (fieldStarted || afterQuote || fields.length > 0) endRecord();
  return records;
}

const NAME_HEADERS = ['이름', '고객명', '성명', 'name'];
const BIRTH_HEADERS = ['생년월일', '생일', 'birth', 'birthday'];
const PHONE_HEADERS = ['전화번호', '휴대전화', '휴대폰', '연락처', 'phone', '휴대폰번호'];

export interface CsvColumns {
  name: number;
  birth: number;
  phone: number;
}

/** Checks the table's shape and guesses the columns from the header (-1 when not found). */
export function readTable(records: CsvRecord[]): { header: string[]; rows: CsvRecord[]; columns: CsvColumns } {
  if (records.length > CSV_MAX_RECORDS) throw new CsvError(CSV_MESSAGES.tooMany);
  if (records.length < 2) throw new CsvError(CSV_MESSAGES.tooFew);
  if (records.some((record) => record.fields.length > CSV_MAX_COLUMNS)) throw new CsvError(CSV_MESSAGES.tooWide);
  const width = records[0].fields.length;
  if (records.some((record) => record.fields.length !== width)) throw new CsvError(CSV_MESSAGES.columns);
  const header = records[0].fields;
  const keys = header.map((cell) => cell.replace(/\s/g, '').toLowerCase());
  const find = (names: string[]) => keys.findIndex((key) => names.includes(key));
  return {
    header,
    rows: records.slice(1),
    columns: { name: find(NAME_HEADERS), birth: find(BIRTH_HEADERS), phone: find(PHONE_HEADERS) },
  };
}

export function checkColumns(columns: CsvColumns): void {
  const chosen = [columns.name, columns.birth, columns.phone];
  if (chosen.some((c) => c < 0) || new Set(chosen).size !== 3) throw new CsvError(CSV_MESSAGES.distinct);
}

export interface PreviewRow {
  /** The line number in the file. */
  row: number;
  name: string;
  /** "YYYY-MM-DD" when valid. */
  birth: string;
  /** The birth as the file holds it (trimmed): what a row with a refused birth shows. */
  birthText: string;
  /** Digits when valid. */
  phone: string;
  /** The phone as the file holds it (trimmed): what a row with a bad phone shows. */
  phoneText: string;
  errors: string[];
  valid: boolean;
}

/** Normalises and checks one birth text; returns the date or the error. */
export function readBirth(text: string, today: string): { birth?: string; error?: string } {
  const value = text.trim();
  const match = /^(\d{4})(\d{2})(\d{2})$/.exec(value) ?? /^(\d{4})([./-])(\d{2})\2(\d{2})$/.exec(value);
  if (!match) return { error: CSV_MESSAGES.birthFormat };
  const parts = match.length === 5 ? [match[1], match[3], match[4]] : [match[1], match[2], match[3]];
  const [y, m, d] = parts.map(Number);
  if (!isRealDate(y, m, d)) return { error: CSV_MESSAGES.birthReal };
  const birth = `${parts[0]}-${parts[1]}-${parts[2]}`;
  if (birth > today) return { error: CSV_MESSAGES.birthFuture };
  return { birth };
}

/** The digits of a field (trimmed) that holds a phone number, '' when it holds none. */
export function phoneOfField(text: string): string {
  // Letters or other signs make the phone bad, not something to strip: "010-77ab-2222" is no number.
  if (!/^[\d\s()-]+$/.test(text)) return '';
  const digits = normalizePhone(text);
  return digits.length >= 10 && digits.length <= 11 ? digits : '';
}

/**
 * Every data row checked. `existingPhones`: the phone digits of the store's live
 * customers (archived ones included), at least those the file's rows hold.
 */
export function previewRows(
  rows: CsvRecord[],
  columns: CsvColumns,
  existingPhones: ReadonlySet<string>,
  today: string,
): PreviewRow[] {
  checkColumns(columns);
  const preview = rows.map((record) => {
    const errors: string[] = [];
    const name = (record.fields[columns.name] ?? '').trim();
    if (name === '') errors.push(CSV_MESSAGES.nameMissing);
    else if ([...name].length > 120 || hasControl(name)) errors.push(CSV_MESSAGES.nameInvalid);
    const birthText = (record.fields[columns.birth] ?? '').trim();
    const birthRead = readBirth(birthText, today);
    if (birthRead.error) errors.push(birthRead.error);
    const phoneText = (record.fields[columns.phone] ?? '').trim();
    const phone = phoneOfField(phoneText);
    if (phone === '') errors.push(CSV_MESSAGES.phone);
    return {
      row: record.line,
      name,
      birth: birthRead.birth ?? '',
      birthText,
      phone,
      phoneText,
      errors,
      valid: false,
    };
  });
  const seen = new Map<string, number>();
  for (const row of preview) if (row.errors.length === 0) seen.set(row.phone, (seen.get(row.phone) ?? 0) + 1);
  for (const row of preview) {
    if (row.errors.length > 0) continue;
    if ((seen.get(row.phone) ?? 0) > 1) row.errors.push(CSV_MESSAGES.phoneInFile);
    else if (existingPhones.has(row.phone)) row.errors.push(CSV_MESSAGES.phoneExisting);
  }
  for (const row of preview) row.valid = row.errors.length === 0;
  return preview;
}

/**
 * The request id of an import row: the SHA-256 of the compact JSON
 * ["customer-import-v1", store, name, birth, phone], its first 16 bytes as a
 * version-4 UUID (version nibble 4, variant bits 10).
 */
export function importRequestId(storeId: string, name: string, birth: string, phone: string): string {
  const digest = sha256(utf8ToBytes(JSON.stringify(['customer-import-v1', storeId, name, birth, phone])));
  const bytes = digest.slice(0, 16);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** Outcome of one row in the import run. */
export type ImportOutcome = 'created' | 'excluded' | 'failed';

export const IMPORT_OUTCOME_TEXT: Record<ImportOutcome, string> = {
  created: '등록 완료',
  excluded: '기존 연락처 확인 필요 · 제외',
  failed: '저장 확인 실패 · 재시도 가능',
};

export const IMPORT_AUTH_CODES: ReadonlySet<string> = new Set([
  'AUTH',
  'LOCAL_AUTH_REQUIRED',
  'FORBIDDEN',
  'LOCAL_AUTH_EXPIRED',
  'AUTH_EXPIRED',
]);
export const IMPORT_AUTH_STOPPED = '현재 로그인 권한을 확인하지 못해 중단했습니다. 계정과 매장을 확인해주세요.';
export const IMPORT_ACTOR_CHANGED = '로그인 계정이나 매장이 바뀌어 가져오기를 중단했습니다. 다시 파일을 선택해주세요.';

export function importProgressText(position: number, total: number): string {
  return `${position} / ${total} 고객을 등록하고 있습니다.`;
}

export function importResultText(created: number, others: number): string {
  return `이번 처리: 등록 ${created}명 · 제외 또는 확인 실패 ${others}명. 완료된 행은 다시 등록하지 않습니다.`;
}
