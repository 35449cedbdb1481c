import { describe, expect, it } from 'vitest';
import { episodeMilestone, episodeStatus, episodeViews } from '../../../src/data/care/episodeView';

const CUSTOMER = 'C1';
const staff = [
  { id: 'S1', displayName: '김관리' },
  { id: 'S2', displayName: '박원장', employmentState: 'departed' },
];
const episode = (id: string, members: Record<string, unknown>) => ({
  id,
  customerId: CUSTOMER,
  goals: [],
  bodyAreas: [],
  startedAt: '2026-03-02T01:00:00.000Z',
  completedAt: null,
  reopenedAt: null,
  ...members,
});
const event = (episodeId: string, type: string, occurredAt: string, members: Record<string, unknown> = {}) => ({
  id: `EPISODE-EVENT-${type}-${episodeId}-${occurredAt}`,
  episodeId,
  type,
  occurredAt,
  actorId: 'S1',
  reasonNote: '',
  ...members,
});
const longAbsence = (id: string, episodeId: string, days: number, createdAt: string) => ({
  id,
  episodeId,
  customerId: CUSTOMER,
  createdAt,
  recommendation: {
    recommendation: 'new',
    reasons: [{ code: 'LONG_ABSENCE', message: `${days}일 경과하여 90일 기준에 도달했습니다.` }],
    thresholdDays: 90,
    elapsedDays: days,
  },
});

describe('care cycle view', () => {
  it.each([
    ['complete', episode('E', { status: 'complete', completedAt: '2026-04-01T00:00:00.000Z' }), [], 'complete'],
    ['in progress', episode('E', { status: 'active' }), [], 'active'],
    [
      'reopened by its time',
      episode('E', { status: 'active', reopenedAt: '2026-05-01T00:00:00.000Z' }),
      [],
      'reopened',
    ],
    ['reopened by its event', episode('E', { status: 'active' }), [event('E', 'reopen', '2026-05-01')], 'reopened'],
    [
      'not by another cycle’s event',
      episode('E', { status: 'active' }),
      [event('X', 'reopen', '2026-05-01')],
      'active',
    ],
  ])('reads a cycle %s', (_case, record, events, expected) => {
    expect(episodeStatus(record, events)).toBe(expected);
  });

  it.each([
    [
      'the completion date, also after a reopening',
      { completedAt: '2026-04-01T16:30:00.000Z', reopenedAt: '2026-05-01T00:00:00.000Z' },
      '완료 2026.04.02',
    ],
    ['the reopening date without completion', { reopenedAt: '2026-05-01T00:00:00.000Z' }, '재개 2026.05.01'],
    ['that nothing changes it by itself', {}, '현재 상태를 자동 변경하지 않습니다'],
  ])('names on the check-in card %s', (_case, members, expected) => {
    expect(episodeMilestone(episode('E', members))).toBe(expected);
  });

  it('shows every cycle of the customer, the one in progress first, with its visits, labels and events', () => {
    const views = episodeViews(CUSTOMER, {
      episodes: [
        episode('OLD', {
          status: 'complete',
          startedAt: '2026-01-05T01:00:00.000Z',
          completedAt: '2026-02-01T01:00:00.000Z',
        }),
        episode('NEW', {
          status: 'active',
          startedAt: '2025-12-01T01:00:00.000Z',
          reopenedAt: '2026-06-01T01:00:00.000Z',
          goals: ['circulation', 'unknown-goal'],
          bodyAreas: ['neck'],
        }),
        episode('GONE', { status: 'active', deletedAt: '2026-02-01T00:00:00.000Z' }),
        { ...episode('OTHER', { status: 'active' }), customerId: 'C2' },
      ],
      events: [
        event('NEW', 'reopen', '2026-06-01T01:00:00.000Z', { reasonNote: '고객 요청으로 재개', actorId: 'S2' }),
        event('NEW', 'start', '2025-12-01T01:00:00.000Z'),
        event('NEW', 'complete', '2026-03-01T05:07:00.000Z', { actorId: '' }),
      ],
      visits: [
        { id: 'V1', customerId: CUSTOMER, episodeId: 'NEW' },
        { id: 'V2', customerId: CUSTOMER, episodeId: 'NEW' },
        { id: 'V3', customerId: CUSTOMER, episodeId: 'NEW', deletedAt: '2026-06-02T00:00:00.000Z' },
        { id: 'V4', customerId: CUSTOMER, episodeId: 'OLD' },
      ],
      checkIns: [
        longAbsence('RETURN-V1', 'NEW', 120, '2026-06-01T01:00:00.000Z'),
        longAbsence('RETURN-V0', 'NEW', 95, '2026-03-01T01:00:00.000Z'),
        {
          id: 'RETURN-V4',
          episodeId: 'OLD',
          createdAt: '2026-01-05T01:00:00.000Z',
          recommendation: { recommendation: 'resume', reasons: [{ code: 'SAME_ACTIVE_CONTEXT' }], elapsedDays: 12 },
        },
      ],
      staff,
    });
    expect(views.map((v) => v.id)).toEqual(['NEW', 'OLD']);
    expect(views[0]).toEqual({
      id: 'NEW',
      status: 'reopened',
      statusLabel: '완료 후 재개',
      startedOn: '2025.12.01',
      longAbsence: '장기 미방문 · 120일',
      visitCount: 2,
      labels: ['부종·순환', 'unknown-goal', '목·어깨'],
      events: [
        expect.objectContaining({
          type: 'start',
          label: '시작',
          time: '2025. 12. 01. 10:00',
          actor: '김관리',
          note: '',
        }),
        expect.objectContaining({ type: 'complete', label: '완료', time: '2026. 03. 01. 14:07', actor: '작성자 미상' }),
        expect.objectContaining({
          type: 'reopen',
          label: '완료 후 재개',
          time: '2026. 06. 01. 10:00',
          actor: '박원장 · 퇴사',
          note: '고객 요청으로 재개',
        }),
      ],
    });
    expect(views[1]).toMatchObject({
      status: 'complete',
      statusLabel: '완료',
      longAbsence: null,
      visitCount: 1,
      labels: [],
      events: [],
    });
  });
});
