import { describe, expect, it } from 'vitest';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import { proposalsOf, recordProposals } from '../../../src/data/sales/proposals';

const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true as const };
const programs = [
  { id: 'P1', name: '전신 케어 60분', category: '체형', duration: 60, price: 80_000 },
  { id: 'P2', name: '어깨·목 집중 케어 40분', category: '체형', duration: 40, price: 60_000 },
];
let counter = 0;

describe('program proposals of the detailed chart', () => {
  it('snapshots the chosen programs the list holds, in the order chosen', () => {
    const proposals = proposalsOf(['P2', 'GONE', 'P1'], programs, {
      customerId: 'C1',
      visitId: 'V1',
      concern: '어깨 결림',
      goal: '중간 평가',
    });
    expect(proposals).toEqual([
      {
        customerId: 'C1',
        visitId: 'V1',
        programId: 'P2',
        programNameSnapshot: '어깨·목 집중 케어 40분',
        programCategorySnapshot: '체형',
        durationSnapshot: 40,
        listPriceSnapshot: 60_000,
        concernSnapshot: '어깨 결림',
        goalSnapshot: '중간 평가',
        status: 'presented',
      },
      expect.objectContaining({ programId: 'P1', listPriceSnapshot: 80_000 }),
    ]);
  });

  it('keeps one proposal per visit and program, queued for synchronisation', async () => {
    const db = await openClinicDatabase(`qv-proposals-${Date.now()}-${counter++}`, { announce: () => undefined });
    const context = { customerId: 'C1', visitId: 'V1', concern: '', goal: '일반 기록' };
    const first = new Date('2026-12-14T03:00:00Z');
    await recordProposals(db, proposalsOf(['P1'], programs, context), { actor: director, deviceId: 'DEV', now: first });
    await recordProposals(db, proposalsOf(['P1', 'P2'], programs, { ...context, goal: '최종 평가' }), {
      actor: director,
      deviceId: 'DEV',
      now: new Date('2026-12-14T04:00:00Z'),
    });
    const stored = await db.readAll<Record<string, unknown>>('salesProposals');
    expect(stored.map((p) => [p.id, p.revision, p.goalSnapshot, p.proposedAt])).toEqual([
      ['PROPOSAL-V1-P1', 2, '최종 평가', first.toISOString()],
      ['PROPOSAL-V1-P2', 1, '최종 평가', '2026-12-14T04:00:00.000Z'],
    ]);
    expect(stored.every((p) => p.storeId === 'STORE-1' && p.status === 'presented')).toBe(true);
    const outbox = await db.readAll<Record<string, unknown>>('syncOutbox');
    expect(outbox.map((item) => item.id).sort()).toEqual([
      'sync:salesProposals:PROPOSAL-V1-P1',
      'sync:salesProposals:PROPOSAL-V1-P2',
    ]);
  });
});
