/** Phrases ("매크로") of the chart editor: the defaults, their automatic fields, checks and the abbreviation match. */
import { dottedDate, seoulDate, seoulTime } from '../seoul';

export interface Macro {
  id: string;
  alias: string;
  text: string;
  enabled: boolean;
}

export interface Template {
  id: string;
  alias: string;
  label: string;
  text: string;
}

export const TEMPLATES: readonly Template[] = [
  {
    id: 'care-outline',
    alias: '기록',
    label: '관리 기록 틀',
    text: '{{방문일}} · {{작성자}}\n고객이 말한 내용: \n관리사 관찰: \n실제로 수행한 관리: \n다음 확인사항: ',
  },
  { id: 'customer-report', alias: '말씀', label: '고객이 말한 내용', text: '고객이 말한 내용: ' },
  { id: 'observation', alias: '관찰', label: '관리사 관찰', text: '관리사 관찰: ' },
  { id: 'performed-care', alias: '관리', label: '실제로 수행한 관리', text: '실제로 수행한 관리: ' },
  { id: 'next-check', alias: '다음', label: '다음 확인사항', text: '다음 확인사항: ' },
];

export function defaultMacros(): Macro[] {
  return TEMPLATES.map((template) => ({
    id: `macro-${template.id}`,
    alias: template.alias,
    text: template.text,
    enabled: true,
  }));
}

export const AUTOMATIC_FIELDS = ['오늘', '시간', '방문일', '고객명', '작성자'] as const;

export interface ExpansionContext {
  now?: Date;
  /** The record's date (year-month-day), else today. */
  recordDate?: string | null;
  customerName: string;
  actorName: string;
}

/** The text with its automatic fields filled in; unknown placeholders stay as written. */
export function expandMacro(text: string, context: ExpansionContext): string {
  const now = context.now ?? new Date();
  const values: Record<string, string> = {
    오늘: dottedDate(seoulDate(now)),
    시간: seoulTime(now),
    방문일: dottedDate(context.recordDate || seoulDate(now)),
    고객명: context.customerName,
    작성자: context.actorName,
  };
  return text.replace(/\{\{([^{}]*)\}\}/g, (whole, name: string) =>
    Object.hasOwn(values, name) ? values[name] : whole,
  );
}

export const MACRO_MESSAGES = {
  alias: '약어는 공백 없이 1~24자로 적어 주세요.',
  text: '넣을 문구를 1~2,000자로 적어 주세요.',
  duplicate: '같은 약어가 있습니다. 다른 약어를 적어 주세요.',
  fields: '사용할 수 있는 자동 항목은 오늘·시간·방문일·고객명·작성자입니다.',
  writeFailed: '문구 설정을 보관하지 못했습니다. 다시 저장해 주세요.',
} as const;

const ALIAS = /^[\p{L}\p{N}_-]{1,24}$/u;

/** The first failing check's message, or null when the macro may be saved. */
export function macroProblem(candidate: Macro, macros: readonly Macro[]): string | null {
  const alias = candidate.alias.trim();
  if (!ALIAS.test(alias)) return MACRO_MESSAGES.alias;
  if (candidate.text.trim() === '' || candidate.text.length > 2000) return MACRO_MESSAGES.text;
  const lower = alias.toLowerCase();
  if (macros.some((macro) => macro.id !== candidate.id && macro.alias.trim().toLowerCase() === lower)) {
    return MACRO_MESSAGES.duplicate;
  }
  for (const match of candidate.text.matchAll(/\{\{([^{}]*)\}\}/g)) {
    if (!(AUTOMATIC_FIELDS as readonly string[]).includes(match[1])) return MACRO_MESSAGES.fields;
  }
  return null;
}

export interface AbbreviationWord {
  word: string;
  start: number;
}

/** The word before the caret that may be an alias: 1 to 24 letters, digits, "_" or "-" after the start, a space or "(". */
export function wordBeforeCaret(text: string, caret: number): AbbreviationWord | null {
  const match = /(^|[ (])([\p{L}\p{N}_-]{1,24})$/u.exec(text.slice(0, caret));
  if (!match) return null;
  return { word: match[2], start: caret - match[2].length };
}

/** Up to five enabled macros whose alias begins with the word, ignoring case. */
export function abbreviationCandidates(word: string, macros: readonly Macro[]): Macro[] {
  const lower = word.toLowerCase();
  return macros.filter((macro) => macro.enabled && macro.alias.toLowerCase().startsWith(lower)).slice(0, 5);
}

export function readMacros(value: unknown): Macro[] {
  if (!Array.isArray(value)) return defaultMacros();
  return value.filter(
    (macro): macro is Macro =>
      typeof macro === 'object' &&
      macro !== null &&
      typeof macro.id === 'string' &&
      typeof macro.alias === 'string' &&
      typeof macro.text === 'string' &&
      typeof macro.enabled === 'boolean',
  );
}
