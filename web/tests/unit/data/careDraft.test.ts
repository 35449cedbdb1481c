import { describe, expect, it } from 'vitest';
import {
  careDifferences,
  careDraftOf,
  careSignature,
  isNewerCareRecord,
  recommendChoices,
  REMOVED_PROGRAM,
  toggleRecommended,
  type CareEditorDraft,
} from '../../../src/data/care/careDraft';
import { localDraftKey } from '../../../src/data/chart/editSession';

const stored = {
  id: 'CARE-VISIT-1',
  revision: 3,
  updatedAt: '2026-12-01T01:00:00.000Z',
  specialNote: '목 긴장',
  responseNote: '',
  performedCareItems: [{ programId: 'P1', nameSnapshot: '전신 수기', categorySnapshot: '바디' }],
  responseLevel: 4,
  responseTags: ['tension_relief'],
  recommendedProgramIds: ['P2'],
  assessmentType: 'initial',
  editFence: { leaseId: 'lease-1' },
};
const names = (id: string) => ({ P1: '전신 수기', P2: '얼굴 균형' })[id] ?? id;

describe('care record draft under the edit lease', () => {
  it('makes the same signature from a record and from its own draft, envelope and fence left out', () => {
    const draft = careDraftOf(stored);
    expect(careSignature(draft)).toBe(careSignature(careDraftOf({ ...stored, revision: 9, editFence: null })));
    expect(careSignature({ ...draft, beforeNote: '어깨 뭉침' })).not.toBe(careSignature(draft));
  });

  const rows: Array<[string, Partial<CareEditorDraft>, string[][]]> = [
    ['no difference', {}, []],
    ['a note', { specialNote: '허리 주의' }, [['회차 특이사항', '목 긴장', '허리 주의']]],
    ['a cleared note', { specialNote: '' }, [['회차 특이사항', '목 긴장', '없음']]],
    ['programs by their snapshot name', { performedCareItems: [] }, [['진행한 프로그램', '전신 수기', '없음']]],
    ['the response level in words', { responseLevel: 2 }, [['고객 반응', '4 편안함 증가', '2 변화 적음']]],
    ['response tags in words', { responseTags: ['not_checked'] }, [['반응 태그', '긴장 완화', '반응 확인 못함']]],
    [
      'recommended programs by name',
      { recommendedProgramIds: ['P2', 'P1'] },
      [['추천 프로그램', '얼굴 균형', '얼굴 균형, 전신 수기']],
    ],
    ['the assessment type in words', { assessmentType: 'final' }, [['평가 구분', '최초 평가', '최종 평가']]],
  ];
  it.each(rows)('lists %s in Korean for the review', (_name, change, rows) => {
    const kept = { ...careDraftOf(stored), ...change };
    expect(careDifferences(stored, kept, names).map((row) => [row.label, row.latest, row.draft])).toEqual(rows);
  });

  it('compares a kept draft with a record that does not exist yet', () => {
    const rows = careDifferences(null, { ...careDraftOf(null), beforeNote: '첫 관리' }, names);
    expect(rows.map((row) => [row.label, row.latest, row.draft])).toEqual([['관리 전 확인', '없음', '첫 관리']]);
  });

  it('keys the separate draft of a care record by realm, device, staff, customer, kind and record', () => {
    const resource = {
      customerId: 'QV-SYNTH-7a2d4c1e-5b6f-4e8a-9c0d-1e2f3a4b5c6d',
      recordKind: 'careRecord',
      recordId: 'CARE-V1',
    } as const;
    expect(localDraftKey('demo-realm', 'device-1', 'STAFF-1', resource, 'main')).toBe(
      'local-edit-draft:v1:' +
        JSON.stringify(['demo-realm', 'device-1', 'STAFF-1', resource.customerId, 'careRecord', 'CARE-V1']),
    );
    expect(localDraftKey('demo-realm', 'device-1', 'STAFF-1', resource, 'work-records')).toContain('"work-records"]');
  });

  it.each<[string, Record<string, unknown> | null, boolean]>([
    ['nothing loaded yet', null, true],
    ['a higher revision', { revision: 2, updatedAt: '2026-12-01T02:00:00.000Z' }, true],
    ['the same revision updated later', { revision: 3, updatedAt: '2026-12-01T00:00:00.000Z' }, true],
    ['the same revision and time (identical)', { revision: 3, updatedAt: '2026-12-01T01:00:00.000Z' }, false],
    ['the same revision updated earlier', { revision: 3, updatedAt: '2026-12-01T02:00:00.000Z' }, false],
  ])('an incoming record replaces the loaded one only when newer: %s', (_name, loaded, newer) => {
    expect(isNewerCareRecord(loaded, { revision: loaded ? 3 : 1, updatedAt: '2026-12-01T01:00:00.000Z' })).toBe(newer);
  });
});

describe('recommended programs of a care record', () => {
  const programs = [
    { id: 'P1', name: '전신 수기', active: true, price: 90000 },
    { id: 'P2', name: '얼굴 균형', active: false, price: 70000 },
    { id: 'P3', name: '골반 교정', deletedAt: '2026-11-01T00:00:00.000Z' },
    { id: 'P4', name: '', active: true },
  ];

  it.each([
    ['adds a program at the end', ['P1'], 'P4', ['P1', 'P4']],
    ['takes a chosen program off', ['P1', 'P4'], 'P1', ['P4']],
    ['takes off an id the list no longer holds', ['P3'], 'P3', []],
    ['keeps ids distinct', ['P1', 'P1'], 'P4', ['P1', 'P4']],
  ])('%s', (_case, ids, id, expected) => {
    expect(toggleRecommended(ids, id)).toEqual(expected);
  });

  it('lists the listed programs without prices and keeps hidden or deleted choices as removed', () => {
    expect(recommendChoices(programs, ['P2', 'P1', 'P3', 'GONE'])).toEqual([
      { id: 'P1', label: '전신 수기', chosen: true, removed: false },
      { id: 'P4', label: '프로그램명 미입력', chosen: false, removed: false },
      { id: 'P2', label: REMOVED_PROGRAM, chosen: true, removed: true },
      { id: 'P3', label: REMOVED_PROGRAM, chosen: true, removed: true },
      { id: 'GONE', label: REMOVED_PROGRAM, chosen: true, removed: true },
    ]);
    expect(REMOVED_PROGRAM).toBe('현재 프로그램 목록에서 제거됨');
  });

  it('keeps the recommendation in the draft and in its signature', () => {
    const draft = careDraftOf(stored);
    expect(draft.recommendedProgramIds).toEqual(['P2']);
    const changed = { ...draft, recommendedProgramIds: toggleRecommended(draft.recommendedProgramIds ?? [], 'P1') };
    expect(careSignature(changed)).not.toBe(careSignature(draft));
    expect(careDifferences(stored, changed, names)).toEqual([
      { field: 'recommendedProgramIds', label: '추천 프로그램', latest: '얼굴 균형', draft: '얼굴 균형, 전신 수기' },
    ]);
  });
});
