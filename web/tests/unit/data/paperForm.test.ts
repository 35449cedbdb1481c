import { describe, expect, it } from 'vitest';
import {
  EMPTY_PAPER_INPUT,
  PAPER_FORM_TEXTS,
  customerFields,
  formSections,
  missingBeforePrint,
  missingMessage,
  policyLabel,
  type PaperFormMode,
} from '../../../src/data/customers/paperForm';

const TODAY = '2026-12-14';
const adult = { id: 'C1', name: ' 김하늘 ', birth: '1990-01-31', phone: '', phoneNormalized: '0212345678' };

describe('paper form', () => {
  it.each<[string, PaperFormMode, Record<string, unknown> | null, object]>([
    ['blank mode leaves every customer line empty', 'blank', adult, { name: '', birth: '', phone: '', guardian: true }],
    [
      'customer mode fills name, birth and the Seoul phone 2-4-4, no guardian for an adult',
      'customer_basic',
      adult,
      { name: '김하늘', birth: '1990-01-31', phone: '02-1234-5678', guardian: false },
    ],
    [
      'a customer turning 14 tomorrow still needs the guardian',
      'customer_basic',
      { ...adult, birth: '2012-12-15', phone: '010-1234-5678' },
      { name: '김하늘', birth: '2012-12-15', phone: '010-1234-5678', guardian: true },
    ],
    [
      'a customer who turned 14 today does not',
      'customer_basic',
      { ...adult, birth: '2012-12-14' },
      { guardian: false },
    ],
    ['an unknown birth date keeps the guardian block', 'customer_basic', { ...adult, birth: '' }, { guardian: true }],
    ['customer mode without a customer is blank', 'customer_basic', null, { name: '', guardian: true }],
  ])('%s', (_name, mode, customer, expected) => {
    expect(customerFields(mode, customer, TODAY)).toMatchObject(expected);
  });

  it('names what is missing before printing, operator fields first, then the care type', () => {
    expect(missingBeforePrint(EMPTY_PAPER_INPUT)).toEqual([
      '운영 사업체',
      '대표 성명',
      '개인정보 문의 담당',
      '개인정보 문의 연락처',
      '관리 종류',
    ]);
    const filled = {
      ...EMPTY_PAPER_INPUT,
      business: '쿼베인 강남점',
      representative: '홍길동',
      privacyContact: '실장',
      privacyPhone: ' ',
      careTypes: ['바디' as const],
    };
    expect(missingBeforePrint(filled)).toEqual(['개인정보 문의 연락처']);
    expect(missingMessage(['개인정보 문의 연락처'])).toBe('개인정보 문의 연락처 항목을 입력한 뒤 인쇄해주세요.');
    expect(missingMessage([])).toBeNull();
  });

  it('has six numbered sections with the decisions the form asks for, each with both boxes', () => {
    const sections = formSections({ ...EMPTY_PAPER_INPUT, careTypes: ['피부', '운동'], careName: '얼굴 균형' });
    expect(sections.map((s) => s.number)).toEqual(['01', '02', '03', '04', '05', '06']);
    expect(sections.flatMap((s) => s.decisions.map((d) => [d.label, d.optional]))).toEqual([
      ['고객 설명 확인 서명', false],
      ['일반 개인정보의 재방문 상담 보관·활용', true],
      ['직업군 수집·이용', true],
      ['방문 경로 수집·이용', true],
      ['현재 관리·운동에 필요한 건강정보 처리', false],
      ['재방문 상담을 위한 건강정보 보관·활용', true],
    ]);
    expect(sections[0].lines.slice(0, 2)).toEqual(['관리 종류: 피부 · 운동', '관리명: 얼굴 균형']);
    expect(sections[3].lines).toEqual(['고객 성명', '개인정보 선택 확인일', '고객 서명']);
    expect(sections[5].lines.join(' ')).toContain(PAPER_FORM_TEXTS.keepingPeriod);
    // Without a chosen type, the form prints the empty boxes for the customer to mark.
    expect(formSections(EMPTY_PAPER_INPUT)[0].lines[0]).toBe('관리 종류: □ 피부 □ 바디 □ 운동');
  });

  it('reads the default standard while the headquarters policy is unknown', () => {
    expect(policyLabel(null)).toBe('기본 기준 · 본사 설정 미확인');
    expect(policyLabel({ label: ' ' })).toBe('기본 기준 · 본사 설정 미확인');
    expect(policyLabel({ label: '본사 기준 2026-11' })).toBe('본사 기준 2026-11');
  });
});
