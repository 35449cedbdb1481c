import { describe, expect, it } from 'vitest';
import { responsibleLine, savedFooter } from '../../../src/data/care/editorLines';

const staff = [
  { id: 'S-1', displayName: '김관리', role: 'therapist', employmentState: 'active' },
  { id: 'S-2', displayName: '박퇴사', role: 'therapist', employmentState: 'departed' },
  { id: 'S-3', displayName: '이본사', role: 'hq', employmentState: 'active' },
  { id: 'S-4', displayName: '최원장', role: 'director', employmentState: 'active' },
];
const visit = { id: 'V-1', responsibleStaffId: 'S-4' };

describe("the care record's responsible member", () => {
  it.each<[string, Record<string, unknown> | null, Record<string, unknown>, string]>([
    ['no record: the visit names the member', null, visit, '최원장'],
    ['nobody named anywhere', null, { id: 'V-1' }, '미지정'],
    ['the record outranks the visit', { responsibleStaffId: 'S-1', status: 'draft' }, visit, '김관리'],
    ['a departed member', { responsibleStaffId: 'S-2', status: 'draft' }, visit, '박퇴사 · 퇴사'],
    ['a headquarters master', { responsibleStaffId: 'S-3', status: 'draft' }, visit, '이본사 · 본사 마스터'],
    ['a member the store does not list keeps the id', { responsibleStaffId: 'S-9' }, visit, 'S-9'],
    [
      'a completed record amended by someone else',
      { responsibleStaffId: 'S-1', status: 'complete', lastEditedByStaffId: 'S-2' },
      visit,
      '김관리 · 최근 보완: 박퇴사 · 퇴사',
    ],
    [
      'a completed record last saved by its own member',
      { responsibleStaffId: 'S-1', status: 'complete', lastEditedByStaffId: 'S-1' },
      visit,
      '김관리',
    ],
    [
      'a draft saved by someone else is no amendment',
      { responsibleStaffId: 'S-1', status: 'draft', lastEditedByStaffId: 'S-3' },
      visit,
      '김관리',
    ],
  ])('%s', (_name, record, visitRecord, line) => {
    expect(responsibleLine(record, visitRecord, staff)).toBe(line);
  });
});

describe('the footer after a save', () => {
  // 23:40 UTC is 08:40 the next morning in Seoul.
  const at = '2026-12-14T23:40:05Z';
  it.each<[string, boolean, number, string]>([
    ['a completed record, all sent', true, 0, '관리 기록을 완료했습니다 · 이 기기에 저장됨 · 08:40'],
    [
      'a draft waiting for the PC',
      false,
      2,
      '이 기기에 초안을 저장했습니다 · 이 기기에 저장됨 · 08:40 · PC 동기화 2건 대기',
    ],
  ])('%s', (_name, complete, pending, footer) => {
    expect(savedFooter(complete, at, pending)).toBe(footer);
  });
});
