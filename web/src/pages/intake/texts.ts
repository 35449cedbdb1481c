/** The questionnaire's own texts in the three languages the customer may read it in. */
import { INTAKE_LABELS, type Language } from '../../data/customers/questions';

export interface IntakeTexts {
  steps: [string, string, string, string];
  titles: [string, string, string, string];
  helpers: [string, string, string, string];
  next: string;
  previous: string;
  save: string;
  unanswered: string;
  name: string;
  birth: string;
  phone: string;
  gender: string;
  genders: [string, string, string];
  note: string;
  optional: string;
  basicNote: string;
  allergyHint: string;
}

export const INTAKE_TEXTS: Record<Language, IntakeTexts> = {
  ko: {
    steps: ['고객 확인', '고민·목표', '관리 선호', '상담 확인'],
    titles: ['고객 정보를 확인합니다', '오늘의 고민과 목표', '원하시는 관리 방식', '상담 내용을 확인합니다'],
    helpers: [
      '이름·생년월일·연락처·성별은 꼭 확인해주세요.',
      '불편한 부위와 이번 관리에서 바라는 점을 골라주세요.',
      '압, 열감, 향과 관리 방식의 선호를 알려주세요.',
      '답변을 확인하고 필요하면 수정해주세요.',
    ],
    next: '다음',
    previous: '이전',
    save: '저장하고 빠른 기록으로',
    unanswered: '미응답',
    name: '이름',
    birth: '생년월일 (8자리)',
    phone: '연락처',
    gender: INTAKE_LABELS.gender,
    genders: ['여성', '남성', '기타·응답 안 함'],
    note: INTAKE_LABELS.note,
    optional: '추가 상담·보조 프로필',
    basicNote: INTAKE_LABELS.basicNote,
    allergyHint: '종류와 반응은 기타 메모 또는 음성 기록으로 남겨주세요.',
  },
  en: {
    steps: ['About you', 'Concerns and goals', 'Care preferences', 'Review'],
    titles: [
      'Please confirm your details',
      'Your concerns and goals today',
      'How you like your care',
      'Please review your answers',
    ],
    helpers: [
      'Name, date of birth, phone and gender are required.',
      'Choose the areas that bother you and what you hope for from this care.',
      'Tell us your preferences for pressure, heat, scent and type of care.',
      'Check your answers and edit them if needed.',
    ],
    next: 'Next',
    previous: 'Back',
    save: 'Save and go to quick record',
    unanswered: 'Not answered',
    name: 'Name',
    birth: 'Date of birth (8 digits)',
    phone: 'Phone',
    gender: 'Gender',
    genders: ['Female', 'Male', 'Other / prefer not to say'],
    note: 'Other notes',
    optional: 'Additional profile',
    basicNote: 'Note',
    allergyHint: 'Please describe the type and reaction in the notes or a voice record.',
  },
  ja: {
    steps: ['お客様確認', 'お悩み・目標', 'ケアの好み', '内容確認'],
    titles: ['お客様情報を確認します', '本日のお悩みと目標', 'ご希望のケア方法', 'ご回答を確認します'],
    helpers: [
      'お名前・生年月日・連絡先・性別は必ずご確認ください。',
      '気になる部位と今回のケアで望むことをお選びください。',
      '圧・温熱・香り・ケア方法のお好みをお知らせください。',
      'ご回答を確認し、必要に応じて修正してください。',
    ],
    next: '次へ',
    previous: '戻る',
    save: '保存してクイック記録へ',
    unanswered: '未回答',
    name: 'お名前',
    birth: '生年月日（8桁）',
    phone: '連絡先',
    gender: '性別',
    genders: ['女性', '男性', 'その他・回答しない'],
    note: 'その他・メモ',
    optional: '追加の相談・補助プロフィール',
    basicNote: 'メモ',
    allergyHint: '種類と反応はその他メモまたは音声記録に残してください。',
  },
};

/** Stored gender values are the Korean labels whatever the language shown. */
export const GENDER_VALUES: [string, string, string] = ['여성', '남성', '기타·응답 안 함'];
