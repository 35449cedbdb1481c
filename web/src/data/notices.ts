/** The component notices' catalogues as the information panel lists them: the filter and the count line. */

export type NoticeFilter = 'all' | 'runtime' | 'build' | 'review';

export interface NoticeComponent {
  id?: string;
  name: string;
  version: string;
  license: string;
  purpose: string;
  reviewNote: string | null;
  notices: Array<{ file: string; kind: string; text?: string; sha256?: string; displaySha256?: string }>;
  editions?: string[];
  usage?: string[];
  /** The licences this version declares, each with the address of its text. */
  declaredLicenses?: Array<{ name: string; url: string }>;
}

export interface NoticeCatalogue {
  schema: string;
  buildVersion: string;
  scope: string;
  excludedScope: string;
  components: NoticeComponent[];
  originals?: Record<string, string>;
}

export const NOTICE_FILTERS: ReadonlyArray<{ id: NoticeFilter; label: string }> = [
  { id: 'all', label: '전체 구성요소' },
  { id: 'runtime', label: '실행 의존 구성요소' },
  { id: 'build', label: '제작용 의존 구성요소' },
  { id: 'review', label: '원문 확인 필요' },
];

export const PAGE_STEP = 20;

const inEdition = (component: NoticeComponent, edition: string) =>
  !component.editions || component.editions.includes(edition);

/** The components of the build's edition that pass the filter and contain the query. */
export function filterComponents(
  catalogue: NoticeCatalogue,
  edition: string,
  filter: NoticeFilter,
  query: string,
): NoticeComponent[] {
  const wanted = query.trim().toLowerCase();
  return catalogue.components.filter((component) => {
    if (!inEdition(component, edition)) return false;
    if (filter === 'review' && component.notices.length > 0) return false;
    if ((filter === 'runtime' || filter === 'build') && !(component.usage ?? []).includes(filter)) return false;
    const text = `${component.name} ${component.version} ${component.purpose} ${component.license}`.toLowerCase();
    return text.includes(wanted);
  });
}

export function editionTotal(catalogue: NoticeCatalogue, edition: string): number {
  return catalogue.components.filter((component) => inEdition(component, edition)).length;
}

export function countLine(pageSize: number, matches: number, total: number): string {
  return `${Math.min(pageSize, matches)}개 표시 · 검색 결과 ${matches} / 전체 ${total}개`;
}

/** A notice's full text: its own, else the original it points to; null when neither is there. */
export function noticeText(
  notice: NoticeComponent['notices'][number],
  originals?: Record<string, string>,
): string | null {
  if (typeof notice.text === 'string') return notice.text;
  const key = notice.displaySha256 ?? notice.sha256;
  return (key && originals?.[key]) ?? null;
}
