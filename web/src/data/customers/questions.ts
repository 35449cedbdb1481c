/**
 * The consultation questions of the first-visit questionnaire: the defaults (with
 * English and Japanese labels), the merge of a store's own list over them, and the
 * snapshot stored with every intake. The goal options carry the return check-in's
 * goal ids, so a later check-in compares like with like.
 */
import { isRecord } from '../../base/records';

export type Language = 'ko' | 'en' | 'ja';
export type QuestionGroup = '고객 확인' | '고민·목표' | '관리 선호' | '공통';
export type QuestionKind = 'single' | 'multi' | 'scale' | 'text';

export interface QuestionOption {
  id: string;
  value: string | number;
  label: string;
  archived: boolean;
  en?: string;
  ja?: string;
}

export interface ConsultationQuestion {
  id: string;
  field: string | null;
  label: string;
  group: QuestionGroup;
  kind: QuestionKind;
  options: QuestionOption[];
  enabled: boolean;
  archived: boolean;
  required: boolean;
}

export const GROUPS: readonly QuestionGroup[] = ['고객 확인', '고민·목표', '관리 선호', '공통'];
const KINDS: readonly QuestionKind[] = ['single', 'multi', 'scale', 'text'];

type OptionSpec = [id: string | null, label: string, en: string, ja: string];

function options(prefix: string, specs: OptionSpec[]): QuestionOption[] {
  return specs.map(([id, label, en, ja], index) => ({
    id: id ?? `${prefix}-${index + 1}`,
    value: id ?? label,
    label,
    archived: false,
    en,
    ja,
  }));
}

function question(
  id: string,
  field: string,
  label: string,
  group: QuestionGroup,
  kind: QuestionKind,
  opts: QuestionOption[],
  required = false,
): ConsultationQuestion {
  return { id, field, label, group, kind, options: opts, enabled: true, archived: false, required };
}

/** The return check-in's goal ids, shared with the questionnaire's goal options. */
export const GOAL_OPTIONS: OptionSpec[] = [
  ['pain-relief', '통증·불편 완화', 'Pain and discomfort relief', '痛み・不快感の緩和'],
  ['circulation', '부종·순환', 'Swelling and circulation', 'むくみ・循環'],
  ['body-balance', '체형 균형', 'Body balance', '体型バランス'],
  ['face-balance', '얼굴 균형', 'Facial balance', '顔のバランス'],
  ['skin-condition', '피부 컨디션', 'Skin condition', '肌のコンディション'],
  ['relaxation', '긴장 완화', 'Relaxation', '緊張の緩和'],
  ['other', '기타', 'Other', 'その他'],
];

export const CONCERN_OPTIONS: OptionSpec[] = [
  ['face', '얼굴 균형', 'Facial balance', '顔のバランス'],
  ['tmj', '악관절', 'Jaw joint', '顎関節'],
  ['neck', '목·어깨', 'Neck and shoulders', '首・肩'],
  ['back', '등·허리', 'Back and waist', '背中・腰'],
  ['pelvis', '골반·하체', 'Pelvis and legs', '骨盤・下半身'],
  ['skin', '피부 고민', 'Skin concerns', '肌の悩み'],
  ['other', '기타·복합 고민', 'Other or several concerns', 'その他・複合的な悩み'],
];

export const DEFAULT_QUESTIONS: readonly ConsultationQuestion[] = Object.freeze([
  question(
    '1',
    'job',
    '직업군',
    '고객 확인',
    'single',
    options('job', [
      [null, '사무·컴퓨터', 'Office and computer work', '事務・パソコン作業'],
      [null, '장시간 서서 근무', 'Standing for long hours', '長時間の立ち仕事'],
      [null, '서비스·판매', 'Service and sales', 'サービス・販売'],
      [null, '운전·이동', 'Driving and travel', '運転・移動'],
      [null, '육체·현장', 'Physical or field work', '肉体労働・現場'],
      [null, '의료·돌봄', 'Medical and care work', '医療・介護'],
      [null, '운동·강사', 'Sports and instruction', '運動・講師'],
      [null, '주부', 'Homemaker', '主婦・主夫'],
      [null, '학생', 'Student', '学生'],
      [null, '자영업', 'Self-employed', '自営業'],
      [null, '기타', 'Other', 'その他'],
    ]),
  ),
  question(
    '2',
    'referral',
    '방문 경로',
    '고객 확인',
    'single',
    options('referral', [
      [null, '지인 소개', 'Referred by someone', '知人の紹介'],
      [null, '검색·지도', 'Search or map', '検索・地図'],
      [null, '인스타그램', 'Instagram', 'インスタグラム'],
      [null, '기존 고객', 'Returning customer', '既存のお客様'],
      [null, '지나가다 발견', 'Passing by', '通りがかり'],
      [null, '기타', 'Other', 'その他'],
    ]),
  ),
  question('3', 'concerns', '고민 부위', '고민·목표', 'multi', options('concerns', CONCERN_OPTIONS), true),
  question('4', 'goals', '이번 관리의 목표', '고민·목표', 'multi', options('goals', GOAL_OPTIONS)),
  question(
    '5',
    'allergy',
    '알레르기·주의사항',
    '고민·목표',
    'single',
    options('allergy', [
      [null, '없음', 'None', 'なし'],
      [null, '있음', 'Yes', 'あり'],
      [null, '확인 필요', 'Needs checking', '確認が必要'],
      [null, '기타', 'Other', 'その他'],
    ]),
  ),
  question(
    '6',
    'pressure',
    '선호 압 강도',
    '관리 선호',
    'scale',
    (['매우 약함', '약함', '보통', '강함', '매우 강함'] as const).map((label, i) => ({
      id: `pressure-${i + 1}`,
      value: i + 1,
      label,
      archived: false,
      en: ['Very light', 'Light', 'Medium', 'Firm', 'Very firm'][i],
      ja: ['とても弱い', '弱い', '普通', '強い', 'とても強い'][i],
    })),
  ),
  question(
    '7',
    'heat',
    '열감 선호',
    '관리 선호',
    'single',
    options('heat', [
      [null, '피하고 싶음', 'Prefer to avoid', '避けたい'],
      [null, '약하게', 'Mild', '弱め'],
      [null, '보통', 'Medium', '普通'],
      [null, '따뜻하게', 'Warm', '温かめ'],
      [null, '기타', 'Other', 'その他'],
    ]),
  ),
  question(
    'aroma',
    'aroma',
    '향 선호',
    '관리 선호',
    'single',
    options('aroma', [
      [null, '무향', 'Unscented', '無香'],
      [null, '은은하게', 'Subtle', 'ほのかに'],
      [null, '무관', 'No preference', 'こだわらない'],
      [null, '민감', 'Sensitive', '敏感'],
      [null, '기타', 'Other', 'その他'],
    ]),
  ),
  question(
    'preferredCare',
    'preferredCare',
    '선호 관리',
    '관리 선호',
    'multi',
    options('preferred', [
      [null, '수기 관리', 'Hand care', 'ハンドケア'],
      [null, '기기 관리', 'Device care', '機器ケア'],
      [null, '스트레칭·교정', 'Stretching and alignment', 'ストレッチ・矯正'],
      [null, '피부 관리', 'Skin care', 'スキンケア'],
      [null, '복합 관리', 'Combined care', '複合ケア'],
      [null, '상담 후 결정', 'Decide after consultation', '相談後に決める'],
      [null, '기타', 'Other', 'その他'],
    ]),
  ),
  question(
    'dislikedCare',
    'dislikedCare',
    '비선호 관리',
    '관리 선호',
    'multi',
    options('disliked', [
      [null, '강한 압', 'Firm pressure', '強い圧'],
      [null, '열감', 'Heat', '熱感'],
      [null, '향', 'Scents', '香り'],
      [null, '기기 관리', 'Device care', '機器ケア'],
      [null, '괄사·스크래핑', 'Gua sha and scraping', 'かっさ・スクレイピング'],
      [null, '얼굴·두피 접촉', 'Face and scalp contact', '顔・頭皮への接触'],
      [null, '특별히 없음', 'Nothing in particular', '特になし'],
      [null, '기타', 'Other', 'その他'],
    ]),
  ),
  question('8', 'specialNote', '특이사항', '공통', 'text', []),
]);

export const QUESTION_LABELS: Record<string, { en: string; ja: string }> = {
  '1': { en: 'Occupation', ja: '職業' },
  '2': { en: 'How you found us', ja: '来店のきっかけ' },
  '3': { en: 'Areas of concern', ja: 'お悩みの部位' },
  '4': { en: 'Goals for this care', ja: '今回のケアの目標' },
  '5': { en: 'Allergies and precautions', ja: 'アレルギー・注意事項' },
  '6': { en: 'Preferred pressure', ja: 'お好みの圧の強さ' },
  '7': { en: 'Heat preference', ja: '温熱の好み' },
  aroma: { en: 'Scent preference', ja: '香りの好み' },
  preferredCare: { en: 'Preferred care', ja: 'お好みのケア' },
  dislikedCare: { en: 'Care you would rather avoid', ja: '苦手なケア' },
  '8': { en: 'Special notes', ja: '特記事項' },
};

const defaultsById = new Map(DEFAULT_QUESTIONS.map((q) => [q.id, q]));

/**
 * The store's list merged over the defaults; a missing list means the defaults.
 * A default's field and kind never change; unknown ids become store-defined
 * questions; plain option strings become legacy options.
 */
export function mergeQuestions(stored: unknown): ConsultationQuestion[] {
  if (!Array.isArray(stored)) return DEFAULT_QUESTIONS.map((q) => structuredClone(q));
  const merged: ConsultationQuestion[] = [];
  for (const item of stored) {
    if (!isRecord(item) || typeof item.id !== 'string' || item.id === '') continue;
    const base = defaultsById.get(item.id);
    const group = GROUPS.includes(item.group as QuestionGroup)
      ? (item.group as QuestionGroup)
      : (base?.group ?? '고민·목표');
    const kind = base?.kind ?? (KINDS.includes(item.kind as QuestionKind) ? (item.kind as QuestionKind) : 'multi');
    const rawOptions = Array.isArray(item.options) ? item.options : null;
    const opts: QuestionOption[] = rawOptions
      ? rawOptions.map((option, index) =>
          typeof option === 'string'
            ? { id: `${item.id}-legacy-${index}`, value: option, label: option, archived: false }
            : {
                ...(base?.options.find((o) => isRecord(option) && o.id === option.id) ?? {}),
                ...(option as QuestionOption),
              },
        )
      : structuredClone(base?.options ?? []);
    const field = base ? base.field : null;
    merged.push({
      id: item.id,
      field,
      label: typeof item.label === 'string' && item.label.trim() !== '' ? item.label : (base?.label ?? '새 상담 항목'),
      group,
      kind,
      options: opts,
      enabled: item.enabled !== false,
      archived: item.archived === true,
      required: field === 'job' || field === 'referral' ? false : item.required === true,
    });
  }
  const legacy = stored.every((item) => isRecord(item) && item.kind === undefined && item.field === undefined);
  if (legacy) {
    for (const id of ['aroma', 'preferredCare', 'dislikedCare']) {
      if (!merged.some((q) => q.id === id)) merged.push(structuredClone(defaultsById.get(id)!));
    }
  }
  return merged;
}

export function questionLabel(q: ConsultationQuestion, language: Language): string {
  if (language === 'ko') return q.label;
  return QUESTION_LABELS[q.id]?.[language] ?? q.label;
}

export function optionLabel(option: QuestionOption, language: Language): string {
  if (language === 'ko') return option.label;
  return option[language] ?? option.label;
}

/** Labels of the chosen values, in `language`, else Korean, else the raw value. */
export function answerLabels(q: ConsultationQuestion, answer: unknown, language: Language): string[] {
  const values = Array.isArray(answer)
    ? answer
    : answer === null || answer === undefined || answer === ''
      ? []
      : [answer];
  return values.map((value) => {
    const option = q.options.find((o) => o.value === value || o.id === value);
    return option ? optionLabel(option, language) : String(value);
  });
}

export interface IntakeForm {
  name: string;
  birth: string;
  phone: string;
  gender: string;
  job: string;
  referral: string;
  concerns: string[];
  goals: string[];
  allergy: string;
  pressure: number | null;
  heat: string;
  aroma: string;
  preferredCare: string[];
  dislikedCare: string[];
  sectionNotes: { basic: string; concern: string; preference: string };
  specialNote: string;
  customAnswers: Record<string, unknown>;
}

export function emptyIntakeForm(): IntakeForm {
  return {
    name: '',
    birth: '',
    phone: '',
    gender: '',
    job: '',
    referral: '',
    concerns: [],
    goals: [],
    allergy: '',
    pressure: null,
    heat: '',
    aroma: '',
    preferredCare: [],
    dislikedCare: [],
    sectionNotes: { basic: '', concern: '', preference: '' },
    specialNote: '',
    customAnswers: {},
  };
}

/** The answer a question holds in the form. */
export function answerOf(form: IntakeForm, q: ConsultationQuestion): unknown {
  if (q.field) return (form as unknown as Record<string, unknown>)[q.field];
  return form.customAnswers[q.id];
}

export function isAnswered(form: IntakeForm, q: ConsultationQuestion): boolean {
  const answer = answerOf(form, q);
  if (Array.isArray(answer)) return answer.length > 0;
  if (typeof answer === 'string') return answer.trim() !== '';
  return answer !== null && answer !== undefined;
}

export interface ConsultationSnapshot {
  schemaVersion: 1;
  questions: Array<{
    id: string;
    field: string | null;
    label: string;
    group: QuestionGroup;
    kind: QuestionKind;
    required: boolean;
    answer: unknown;
    answerLabels: string[];
    options: Array<{ id: string; value: string | number; label: string; archived: boolean }>;
  }>;
}

export function consultationSnapshot(
  questions: ConsultationQuestion[],
  form: IntakeForm,
  language: Language,
): ConsultationSnapshot {
  return {
    schemaVersion: 1,
    questions: questions
      .filter((q) => q.enabled && !q.archived)
      .map((q) => {
        const answer = answerOf(form, q);
        const copy = q.kind === 'multi' ? (Array.isArray(answer) ? [...answer] : []) : (answer ?? '');
        return {
          id: q.id,
          field: q.field,
          label: q.label,
          group: q.group,
          kind: q.kind,
          required: q.required,
          answer: copy,
          answerLabels: answerLabels(q, answer, language),
          options: q.options.map(({ id, value, label, archived }) => ({ id, value, label, archived })),
        };
      }),
  };
}

/** What a visit keeps of its questionnaire, with the labels the records page shows them under. */
export const VISIT_FIELD_LABELS = Object.freeze({ concerns: '고민', goals: '목표', memo: '상담 특이사항' });

/** The questionnaire's own fields outside its questions, as the Korean form names them. */
export const INTAKE_LABELS = Object.freeze({ gender: '성별', note: '기타·메모', basicNote: '기본 메모' });

/** Labels (Korean) of ids in the concern and goal lists. */
export function concernLabel(id: string): string {
  return CONCERN_OPTIONS.find(([optionId]) => optionId === id)?.[1] ?? id;
}

export function goalLabel(id: string): string {
  return GOAL_OPTIONS.find(([optionId]) => optionId === id)?.[1] ?? id;
}
