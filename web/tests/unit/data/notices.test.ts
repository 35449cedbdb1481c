import { describe, expect, it } from 'vitest';
import {
  countLine,
  editionTotal,
  filterComponents,
  noticeText,
  type NoticeCatalogue,
  type NoticeComponent,
} from '../../../src/data/notices';

const component = (name: string, more: Partial<NoticeComponent> = {}): NoticeComponent => ({
  name,
  version: '1.0.0',
  license: 'MIT',
  purpose: '화면 구성',
  reviewNote: null,
  notices: [{ file: 'LICENSE', kind: 'license', text: 'MIT License' }],
  ...more,
});

const catalogue: NoticeCatalogue = {
  schema: 'QV-DESKTOP-NOTICES-1',
  buildVersion: '0.3.34',
  scope: 'PC',
  excludedScope: '',
  components: [
    component('alpha', { usage: ['runtime'] }),
    component('beta', { usage: ['build'], license: 'Apache-2.0' }),
    component('gamma', { usage: ['runtime', 'build'], notices: [] }),
    component('delta', { usage: ['runtime'], editions: ['headquarters'] }),
    component('epsilon', { usage: ['runtime'], editions: ['store', 'headquarters'], purpose: '그림 파일 읽기' }),
  ],
};

describe('component filter', () => {
  it.each<[string, Parameters<typeof filterComponents>[2], string, string[]]>([
    ['all of the edition', 'all', '', ['alpha', 'beta', 'gamma', 'epsilon']],
    ['runtime', 'runtime', '', ['alpha', 'gamma', 'epsilon']],
    ['build', 'build', '', ['beta', 'gamma']],
    ['review: exactly those without notice files', 'review', '', ['gamma']],
    ['a licence query, trimmed and lower-cased', 'all', '  APACHE ', ['beta']],
    ['a purpose query', 'all', '그림', ['epsilon']],
    ['a query of another edition only', 'all', 'delta', []],
  ])('%s', (_, filter, query, names) => {
    expect(filterComponents(catalogue, 'store', filter, query).map((c) => c.name)).toEqual(names);
  });

  it('counts the shown, the matches and the edition total', () => {
    expect(editionTotal(catalogue, 'store')).toBe(4);
    expect(countLine(20, 3, 4)).toBe('3개 표시 · 검색 결과 3 / 전체 4개');
    expect(countLine(20, 45, 273)).toBe('20개 표시 · 검색 결과 45 / 전체 273개');
  });

  it('takes the text from the notice, else from the originals by display digest, else by digest', () => {
    const originals = { a: '원문 A', b: '원문 B' };
    expect(noticeText({ file: 'f', kind: 'k', text: '직접' }, originals)).toBe('직접');
    expect(noticeText({ file: 'f', kind: 'k', sha256: 'a', displaySha256: 'b' }, originals)).toBe('원문 B');
    expect(noticeText({ file: 'f', kind: 'k', sha256: 'a' }, originals)).toBe('원문 A');
    expect(noticeText({ file: 'f', kind: 'k', sha256: 'z' }, originals)).toBeNull();
  });
});
