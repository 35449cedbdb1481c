/**
 * The consultation items editor's model: new items and options, moves, archiving,
 * and the checks a save passes before the items are written to the settings record.
 */
import type { ConsultationQuestion, QuestionKind, QuestionOption } from '../customers/questions';

export const KIND_LABELS: Record<QuestionKind, string> = {
  single: '하나 선택',
  multi: '복수 선택',
  scale: '강도 선택',
  text: '메모',
};

export const LABEL_LIMIT = 80;

export function newItem(id: string): ConsultationQuestion {
  return {
    id,
    field: null,
    label: '새 상담 항목',
    group: '고민·목표',
    kind: 'multi',
    options: [{ id: `${id}-other`, value: '기타', label: '기타', archived: false }],
    enabled: true,
    archived: false,
    required: false,
  };
}

export function newOption(item: ConsultationQuestion, id: string): QuestionOption {
  const label = `선택지 ${item.options.length + 1}`;
  return { id: `${item.id}-${id}`, value: label, label, archived: false };
}

/** The list with the element at `index` moved by `step` (-1 up, +1 down); out of range leaves it. */
export function moved<T>(list: readonly T[], index: number, step: -1 | 1): T[] {
  const target = index + step;
  if (index < 0 || index >= list.length || target < 0 || target >= list.length) return [...list];
  const next = [...list];
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

export function archiveQuestion(item: ConsultationQuestion): string {
  return `'${item.label}'을 상담에서 삭제(보관)할까요? 이전 문진의 질문과 답변은 바뀌지 않습니다.`;
}

/**
 * Archives an item: an item added in this edit (not among `savedIds`) is dropped,
 * any other is kept, marked archived.
 */
export function archiveItem(
  items: readonly ConsultationQuestion[],
  id: string,
  savedIds: ReadonlySet<string>,
): ConsultationQuestion[] {
  if (!savedIds.has(id)) return items.filter((item) => item.id !== id);
  return items.map((item) => (item.id === id ? { ...item, archived: true } : item));
}

/** Items whose answer fields must never be required. */
const NEVER_REQUIRED = new Set(['job', 'referral']);

export function mayRequire(item: ConsultationQuestion): boolean {
  return !NEVER_REQUIRED.has(item.field ?? '');
}

const repeated = (values: string[]) => new Set(values).size !== values.length;

/** The first failed check of a save of the items, or null. */
export function consultationProblem(items: readonly ConsultationQuestion[]): string | null {
  const ids = items.map((item) => item.id);
  if (ids.some((id) => typeof id !== 'string' || id.trim() === '') || repeated(ids)) {
    return '상담 항목의 식별자가 중복되었습니다. 다시 확인해 주세요.';
  }
  for (const item of items) {
    if (item.archived) continue;
    const label = item.label.trim();
    if (label === '') return '항목 이름을 입력해 주세요.';
    const kept = item.options.filter((option) => !option.archived);
    if (item.kind !== 'text' && kept.length === 0) return `'${label}'에 선택지를 하나 이상 남겨주세요.`;
    if (kept.some((option) => option.label.trim() === '')) return `'${label}'의 선택지 이름을 입력해 주세요.`;
    if (repeated(kept.map((option) => option.label.trim()))) return `'${label}'에 같은 이름의 선택지가 있습니다.`;
    if (repeated(item.options.map((option) => option.id))) return `'${label}'의 선택지 식별자가 중복되었습니다.`;
  }
  return null;
}

/** The items as stored: labels trimmed and cut to the limit; the fixed fields never required. */
export function storedItems(items: readonly ConsultationQuestion[]): ConsultationQuestion[] {
  return items.map((item) => ({
    ...item,
    label: item.label.trim().slice(0, LABEL_LIMIT),
    required: mayRequire(item) ? item.required : false,
    options: item.options.map((option) => ({ ...option, label: option.label.trim().slice(0, LABEL_LIMIT) })),
  }));
}

export const CONSULTATION_SAVED = '상담 항목을 이 기기에 저장했습니다. 다음 새 문진부터 적용됩니다.';
export const CONSULTATION_FAILED = '상담 항목을 저장하지 못했습니다. 수정 내용은 유지됩니다.';
