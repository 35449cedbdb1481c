/** The five body drawings, their domains and the symptoms marked on them. */

export type DomainId = 'body' | 'skin' | 'tmj';
export type ViewId = 'face' | 'tmj' | 'front' | 'back' | 'sides';

export interface ChartView {
  id: ViewId;
  domain: DomainId;
  label: string;
  image: string;
  fields: readonly string[];
}

/** In this order in every views list. */
export const CHART_VIEWS: readonly ChartView[] = [
  {
    id: 'face',
    domain: 'skin',
    label: '얼굴 피부',
    image: '/assets/chart-face.png',
    fields: ['건조', '유분', '민감', '홍조', '모공', '탄력'],
  },
  {
    id: 'tmj',
    domain: 'tmj',
    label: '악관절',
    image: '/assets/chart-tmj.png',
    fields: ['좌우 균형', '개구 제한', '개구 편위', '관절음', '통증', '교근 긴장'],
  },
  {
    id: 'front',
    domain: 'body',
    label: '체형 전면',
    image: '/assets/chart-front.png',
    fields: ['좌우 비대칭', '어깨 높이', '흉곽 정렬', '골반 높이', '부종', '긴장'],
  },
  {
    id: 'back',
    domain: 'body',
    label: '체형 후면',
    image: '/assets/chart-back.png',
    fields: ['어깨 높이', '견갑 위치', '척추 정렬', '골반 높이', '부종', '긴장'],
  },
  {
    id: 'sides',
    domain: 'body',
    label: '좌·우 측면',
    image: '/assets/chart-sides.png',
    fields: ['머리 위치', '어깨 말림', '흉추 정렬', '골반 기울기', '무릎 정렬', '발목 정렬'],
  },
];

export const VIEW_IDS: readonly ViewId[] = CHART_VIEWS.map((view) => view.id);

export function chartView(id: string): ChartView | null {
  return CHART_VIEWS.find((view) => view.id === id) ?? null;
}

export const DOMAINS: Readonly<Record<DomainId, { label: string; summary: string; short: string }>> = {
  body: { label: '체형 관리', summary: '정렬·통증·긴장·부종과 방사 범위', short: '체형' },
  skin: { label: '피부 관리', summary: '트러블·흉터·민감·건조와 피부 범위', short: '피부' },
  tmj: { label: '악관절·얼굴', summary: '관절 움직임·근육 긴장·안면 균형', short: '턱관절' },
};

export const DOMAIN_ORDER: readonly DomainId[] = ['body', 'skin', 'tmj'];

export interface Symptom {
  id: string;
  label: string;
  color: string;
}

export const SYMPTOMS: Readonly<Record<DomainId, readonly Symptom[]>> = {
  body: [
    { id: 'pain', label: '통증·압통', color: '#e45d65' },
    { id: 'tension', label: '긴장·경직', color: '#2877cc' },
    { id: 'edema', label: '부종·순환', color: '#8068c7' },
    { id: 'alignment', label: '비대칭·정렬', color: '#159b92' },
    { id: 'radiating', label: '방사통', color: '#e68a35' },
  ],
  skin: [
    { id: 'acne', label: '여드름·트러블', color: '#df606b' },
    { id: 'scar', label: '흉터·색소', color: '#a36b50' },
    { id: 'sensitive', label: '홍조·민감', color: '#e47a9c' },
    { id: 'dry', label: '건조·장벽', color: '#2e85c7' },
    { id: 'edema', label: '부종', color: '#8068c7' },
    { id: 'elasticity', label: '탄력', color: '#159b92' },
  ],
  tmj: [
    { id: 'pain', label: '압통·통증', color: '#e45d65' },
    { id: 'masseter', label: '교근 긴장', color: '#2877cc' },
    { id: 'limit', label: '움직임 제한', color: '#8068c7' },
    { id: 'sound', label: '관절음', color: '#e68a35' },
    { id: 'deviation', label: '편위·비대칭', color: '#159b92' },
  ],
};

/** The symptom the chart document workspace starts each domain with. */
export const DOCUMENT_DEFAULT_SYMPTOM: Readonly<Record<DomainId, string>> = {
  body: 'tension',
  skin: 'dry',
  tmj: 'masseter',
};

export function viewsOf(domain: DomainId): ChartView[] {
  return CHART_VIEWS.filter((view) => view.domain === domain);
}

export function symptomOf(domain: DomainId, id: string): Symptom {
  return SYMPTOMS[domain].find((symptom) => symptom.id === id) ?? SYMPTOMS[domain][0];
}

export type AnnotationTool = 'point' | 'brush' | 'line' | 'text';

/** One mark on a drawing; points are fractions of the drawing's width and height. */
export interface Annotation {
  id: string;
  tool: AnnotationTool;
  symptom: string;
  label: string;
  color: string;
  severity: number;
  size?: number;
  text: string;
  points: { x: number; y: number }[];
  createdAt?: string;
  updatedAt?: string;
}

export type AnnotationsByView = Record<string, Annotation[]>;

export function annotationId(now: number = Date.now()): string {
  const bytes = new Uint8Array(4);
  crypto.getRandomValues(bytes);
  return `annotation-${now}-${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

/** The number of marks over all views. */
export function markCount(drawings: AnnotationsByView | null | undefined): number {
  if (!drawings) return 0;
  return Object.values(drawings).reduce((sum, list) => sum + (Array.isArray(list) ? list.length : 0), 0);
}
