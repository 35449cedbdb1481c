/**
 * The printable care explanation and personal-data form ("관리 설명·개인정보 처리 안내"): its
 * customer fields in the blank or customer mode, the operator block and care description staff
 * fill before printing, and its six numbered sections. Nothing of it is stored, and printing
 * records no consent.
 */
import { seoulDate } from '../seoul';
import { ageOn, str, type AnyRecord } from './common';
import { phoneText } from './list';

export type PaperFormMode = 'blank' | 'customer_basic';

export const PAPER_FORM_TEXTS = Object.freeze({
  family: '피부 · 바디 · 운동 공통양식',
  title: '관리 설명·개인정보 처리 안내',
  blankButton: '빈 종이 양식 준비',
  customerButton: '이 고객 종이 양식 준비',
  defaultPolicy: '기본 기준 · 본사 설정 미확인',
  printIsNotConsent: '출력과 서명·동의 완료는 별개입니다.',
  agree: '□ 동의',
  disagree: '□ 동의하지 않음',
  keepingPeriod: '마지막 해당 관리·운동일과 관련 이용권 종료일 중 늦은 날',
  printed: '인쇄 창을 열었습니다. 서명·동의 여부는 종이 원본으로 확인해주세요.',
});

export const CARE_TYPES = ['피부', '바디', '운동'] as const;
export type CareType = (typeof CARE_TYPES)[number];

/** What staff fill on the form before printing; none of it is kept. */
export interface PaperFormInput {
  business: string;
  representative: string;
  privacyContact: string;
  privacyPhone: string;
  careTypes: CareType[];
  careName: string;
  careContent: string;
  careArea: string;
  careDay: string;
}

export const EMPTY_PAPER_INPUT: PaperFormInput = Object.freeze({
  business: '',
  representative: '',
  privacyContact: '',
  privacyPhone: '',
  careTypes: [],
  careName: '',
  careContent: '',
  careArea: '',
  careDay: '',
}) as PaperFormInput;

export const OPERATOR_FIELDS: ReadonlyArray<readonly [keyof PaperFormInput, string]> = [
  ['business', '운영 사업체'],
  ['representative', '대표 성명'],
  ['privacyContact', '개인정보 문의 담당'],
  ['privacyPhone', '개인정보 문의 연락처'],
];

export const CARE_FIELDS: ReadonlyArray<readonly [keyof PaperFormInput, string]> = [
  ['careName', '관리명'],
  ['careContent', '관리 내용'],
  ['careArea', '관리 부위'],
  ['careDay', '관리일'],
];

/** The headquarters' form policy as far as this device knows it; null when it is not known. */
export interface PaperFormPolicy {
  label: string;
}

export function policyLabel(policy: PaperFormPolicy | null): string {
  return policy && policy.label.trim() !== '' ? policy.label : PAPER_FORM_TEXTS.defaultPolicy;
}

export interface CustomerFields {
  name: string;
  birth: string;
  phone: string;
  /** Whether the legal guardian's block is printed: unknown age or under 14. */
  guardian: boolean;
}

/**
 * The customer's lines of the form: empty in the blank mode, the name, birth date and phone of
 * the customer in the customer mode. The guardian block is left out only for a customer known
 * to be 14 or older on `today`.
 */
export function customerFields(mode: PaperFormMode, customer: AnyRecord | null, today = seoulDate()): CustomerFields {
  if (mode === 'blank' || !customer) return { name: '', birth: '', phone: '', guardian: true };
  const birth = str(customer.birth);
  const age = /^\d{4}-\d{2}-\d{2}$/.test(birth) ? ageOn(birth, today) : null;
  return {
    name: str(customer.name).trim(),
    birth,
    phone: phoneText(customer),
    guardian: age === null || age < 14,
  };
}

/** The operator fields still empty and whether a care type is missing, in the form's order. */
export function missingBeforePrint(input: PaperFormInput): string[] {
  const missing = OPERATOR_FIELDS.filter(([key]) => str(input[key]).trim() === '').map(([, label]) => label);
  if (input.careTypes.length === 0) missing.push('관리 종류');
  return missing;
}

export function missingMessage(missing: string[]): string | null {
  return missing.length === 0 ? null : `${missing.join(' · ')} 항목을 입력한 뒤 인쇄해주세요.`;
}

export interface Decision {
  id: string;
  label: string;
  optional: boolean;
}

export interface FormSection {
  number: string;
  title: string;
  lines: string[];
  decisions: Decision[];
}

/** The six numbered sections, each decision with the boxes "□ 동의" and "□ 동의하지 않음". */
export function formSections(input: PaperFormInput): FormSection[] {
  const care = [
    `관리 종류: ${input.careTypes.length ? input.careTypes.join(' · ') : CARE_TYPES.map((t) => `□ ${t}`).join(' ')}`,
    ...CARE_FIELDS.map(([key, label]) => `${label}: ${str(input[key]).trim()}`),
  ];
  return [
    {
      number: '01',
      title: '관리 설명',
      lines: [
        ...care,
        '관리의 목적·방법·예상 반응과 주의사항을 설명받았으며, 궁금한 점은 관리 전에 다시 물어볼 수 있습니다.',
        '관리 중 불편하면 언제든 중단을 요청할 수 있습니다.',
      ],
      decisions: [{ id: 'explanation', label: '고객 설명 확인 서명', optional: false }],
    },
    {
      number: '02',
      title: '일반 개인정보',
      lines: [
        '수집 항목: 성명, 생년월일, 연락처 · 목적: 이번 예약과 관리 진행 · 이번 관리가 끝나면 재방문 보관에 동의한 경우에만 보관합니다.',
        '선택 항목은 동의하지 않아도 관리를 받을 수 있습니다.',
      ],
      decisions: [
        { id: 'general-keep', label: '일반 개인정보의 재방문 상담 보관·활용', optional: true },
        { id: 'job', label: '직업군 수집·이용', optional: true },
        { id: 'referral', label: '방문 경로 수집·이용', optional: true },
      ],
    },
    {
      number: '03',
      title: '건강정보',
      lines: [
        '수집 항목: 불편 부위, 알레르기·주의사항, 관리 반응 · 건강정보는 민감정보로서 별도로 동의를 받습니다.',
        '재방문 보관에 동의하지 않으면 이번 관리가 끝난 뒤 건강정보를 보관하지 않습니다.',
      ],
      decisions: [
        { id: 'health-now', label: '현재 관리·운동에 필요한 건강정보 처리', optional: false },
        { id: 'health-keep', label: '재방문 상담을 위한 건강정보 보관·활용', optional: true },
      ],
    },
    {
      number: '04',
      title: '고객 확인',
      lines: ['고객 성명', '개인정보 선택 확인일', '고객 서명'],
      decisions: [],
    },
    {
      number: '05',
      title: '고객의 권리와 이용 중단 요청',
      lines: [
        '고객은 언제든 자신의 정보의 열람·정정·삭제와 처리 정지를 요청할 수 있습니다.',
        '재방문 보관·활용 동의를 철회하면 그때부터 일반 상담에 사용하지 않습니다. 요청은 개인정보 문의 담당에게 해주세요.',
      ],
      decisions: [],
    },
    {
      number: '06',
      title: '서명한 종이 원본 보관',
      lines: [
        '서명한 종이 원본은 매장의 잠금 보관함에 보관하고, 열람은 개인정보 문의 담당이 관리합니다.',
        `보관 기간: ${PAPER_FORM_TEXTS.keepingPeriod}까지 · 기간이 지난 원본은 복구할 수 없도록 파기합니다.`,
      ],
      decisions: [],
    },
  ];
}

export const GUARDIAN_LINES = ['법정대리인 성명', '고객과의 관계', '법정대리인 연락처', '법정대리인 확인 날짜·서명'];
