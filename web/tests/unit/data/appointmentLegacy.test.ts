import { describe, expect, it } from 'vitest';
import { ctx, director, olderRecord } from './appointmentFixtures';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { planAnswer, type OperationEntry } from '../../../src/data/appointments/exchange';
import {
  adoptLegacy,
  adoptionPlan,
  isLegacyAppointment,
  legacyAppointments,
} from '../../../src/data/appointments/legacy';
import type { AppointmentRecord } from '../../../src/data/appointments/link';
import { saveAppointment, saveSettings } from '../../../src/data/appointments/save';
import { defaultSettings } from '../../../src/data/appointments/settings';

let counter = 0;
const settings = { ...defaultSettings('STORE-1'), configured: true, revision: 1 };

describe('appointments of an older app version', () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ['one program without segments or revision', olderRecord('L1'), true],
    ['segments without a revision', { ...olderRecord('L2'), segments: [{ programId: 'P60' }] }, true],
    ['the current form', { ...olderRecord('A1'), segments: [{ programId: 'P60' }], revision: 2 }, false],
    ['an older record kept apart', { ...olderRecord('L3'), syncDisposition: 'local_original_only' }, false],
    ['a deleted older record', { ...olderRecord('L4'), deletedAt: '2026-01-01T00:00:00.000Z' }, false],
  ])('%s', (_name, record, legacy) => {
    expect(isLegacyAppointment(record)).toBe(legacy);
  });

  it('leaves out records an adoption already names, and other stores', () => {
    const entry = {
      id: 'op',
      storeId: 'STORE-1',
      state: 'pending',
      decision: null,
      operation: {
        kind: 'legacy',
        schema: 'QV-APPOINTMENT-1',
        storeId: 'STORE-1',
        authoredAt: 'x',
        original: { legacyIds: ['L1'] },
      },
    } as OperationEntry;
    const list = legacyAppointments(
      [olderRecord('L2', { date: '2026-12-16' }), olderRecord('L1'), olderRecord('L3', { storeId: 'S2' })],
      [entry],
      'STORE-1',
    );
    expect(list.map((r) => r.id)).toEqual(['L2']);
  });

  const stamp = { actorId: 'STAFF-D', at: 'AT', newId: () => 'APT-NEW' };
  it.each<[string, Record<string, unknown>, string | null]>([
    ['a booked one becomes a new appointment', olderRecord('L1'), null],
    [
      'its therapist found by name when the id changed',
      olderRecord('L1', { therapistId: 'T-OLD', therapistName: '관리사 2' }),
      null,
    ],
    [
      'an unknown therapist is refused',
      olderRecord('L1', { therapistId: 'T-OLD', therapistName: '김원장' }),
      '2026-12-15 10:00 정다온: 담당자를 현재 운영 설정에서 찾지 못했습니다 (김원장)',
    ],
    [
      'an unknown room is refused',
      olderRecord('L1', { roomId: 'R-9', roomName: 'VIP실' }),
      '2026-12-15 10:00 정다온: 관리실을 현재 운영 설정에서 찾지 못했습니다 (VIP실)',
    ],
    [
      'a date that does not exist is refused',
      olderRecord('L1', { date: '2026-02-30' }),
      '2026-02-30 10:00 정다온: 예약 날짜를 확인해주세요',
    ],
    [
      'no duration and no end is refused',
      olderRecord('L1', { end: undefined }),
      '2026-12-15 10:00 정다온: 관리 시간을 확인해주세요',
    ],
    [
      'an end past midnight is refused',
      olderRecord('L1', { start: 1400, end: undefined, duration: 60 }),
      '2026-12-15 23:20 정다온: 하루 안에 끝나지 않습니다',
    ],
  ])('%s', (_name, record, problem) => {
    const plan = adoptionPlan([record], settings, [{ id: 'P60', name: '전신 케어 60분' }], stamp);
    expect(plan.problems.map((p) => p.message)).toEqual(problem ? [problem] : []);
    if (!problem) {
      expect(plan.records).toHaveLength(1);
      const [adopted] = plan.records;
      expect(adopted).toMatchObject({
        id: 'APT-NEW',
        storeId: 'STORE-1',
        date: '2026-12-15',
        start: 600,
        end: 660,
        status: 'booked',
        revision: 1,
        note: '이전 버전 메모',
        adoptedFrom: 'L1',
        createdBy: 'STAFF-D',
      });
      expect(adopted.segments[0]).toMatchObject({
        programName: '전신 케어 60분',
        duration: 60,
        buffer: 0,
        start: 600,
        end: 660,
      });
    }
  });

  it('adds nothing for a cancelled older record', () => {
    expect(adoptionPlan([olderRecord('L1', { status: 'cancelled' })], settings, [], stamp)).toEqual({
      records: [],
      problems: [],
    });
  });
});

describe('adopting older appointments', () => {
  async function shop(): Promise<ClinicDatabase> {
    const db = await openClinicDatabase(`qv-legacy-${Date.now()}-${counter++}`, { announce: () => undefined });
    await db.run(['customers', 'programs', 'localAppointments'], 'readwrite', async (tx) => {
      await tx.objectStore('customers').put({ id: 'C1', name: '정다온', storeId: 'STORE-1', revision: 1 });
      await tx
        .objectStore('programs')
        .put({ id: 'P60', name: '전신 60분', storeId: 'STORE-1', active: true, durationMinutes: 60 });
      await tx.objectStore('localAppointments').put(olderRecord('L1'));
      await tx.objectStore('localAppointments').put(olderRecord('L2', { status: 'cancelled' }));
    });
    await saveSettings(db, defaultSettings('STORE-1'), ctx);
    return db;
  }
  const input = { legacyIds: ['L1', 'L2'], reason: '업데이트 후 정리', confirmed: true, settingsRevision: 1 };

  it('writes the new appointment and one pending legacy operation, leaving the older records as they were', async () => {
    const db = await shop();
    const { records, findings } = await adoptLegacy(db, input, ctx);
    expect(findings).toEqual([]);
    const stored = await db.readAll<Record<string, unknown>>('localAppointments');
    expect(stored.find((r) => r.id === 'L1')).toEqual(olderRecord('L1'));
    expect(stored.find((r) => r.id === records[0].id)).toMatchObject({ adoptedFrom: 'L1', status: 'booked' });
    const [entry] = (await db.readAll<OperationEntry>('appointmentTransactions')).filter(
      (e) => e.operation.kind === 'legacy',
    );
    expect(entry.state).toBe('pending');
    expect(entry.operation.input).toEqual({ legacyIds: ['L1', 'L2'], reason: '업데이트 후 정리' });
    expect(entry.operation.generatedIds).toEqual([records[0].id]);
    expect(entry.operation.original).toMatchObject({ legacyIds: ['L1', 'L2'], records });
    // Named once: a second adoption of the same records is refused as changed.
    await expect(adoptLegacy(db, input, ctx)).rejects.toMatchObject({ code: 'STALE' });
  });

  it.each<[string, Partial<typeof input>, string]>([
    ['without reason', { reason: ' ' }, 'REASON'],
    ['unconfirmed', { confirmed: false }, 'CONFIRM'],
    ['on changed settings', { settingsRevision: 0 }, 'STALE'],
    ['naming a record that is not older', { legacyIds: ['A-CURRENT'] }, 'STALE'],
    ['over a hundred records', { legacyIds: Array.from({ length: 101 }, (_, i) => `L${i}`) }, 'INPUT'],
  ])('refuses an adoption %s and writes nothing', async (_name, change, code) => {
    const db = await shop();
    await expect(adoptLegacy(db, { ...input, ...change }, ctx)).rejects.toMatchObject({ code });
    expect(await db.readAll('appointmentTransactions')).toHaveLength(1);
  });

  it('reports a conflict with the calendar without refusing the older booking', async () => {
    const db = await shop();
    await saveAppointment(
      db,
      {
        action: 'save',
        date: '2026-12-15',
        start: 630,
        customerId: 'C1',
        segments: [{ programId: 'P60', duration: 60, buffer: 0, therapistId: 'therapist-1', roomId: 'room-2' }],
        note: '',
        reason: '',
        settingsRevision: 1,
      },
      ctx,
    );
    const { records, findings } = await adoptLegacy(db, { ...input, legacyIds: ['L1'] }, ctx);
    expect(records).toHaveLength(1);
    expect(findings.map((f) => f.message)).toEqual(['정다온 고객 예약 겹침', '관리사 1 시간 겹침 (10:30–11:30)']);
  });

  it('keeps the older originals apart once the hub acknowledged the adoption', async () => {
    const db = await shop();
    const { records } = await adoptLegacy(db, input, ctx);
    const entries = await db.readAll<OperationEntry>('appointmentTransactions');
    const legacy = entries.find((e) => e.operation.kind === 'legacy')!;
    const local = (await db.readAll<AppointmentRecord>('localAppointments')).filter((r) => r.storeId === 'STORE-1');
    const plan = planAnswer(
      {
        storeId: 'STORE-1',
        cursor: 2,
        decisions: [{ id: legacy.id, state: 'acknowledged', original: legacy.operation, cursor: 2 }],
        records,
        settings: null,
        nextPage: null,
      },
      entries,
      null,
      { settingsExist: true, records: local, legacyIds: new Set() },
      'now',
    );
    const kept = plan.records.filter((r) => r.syncDisposition === 'local_original_only').map((r) => r.id);
    expect(kept.sort()).toEqual(['L1', 'L2']);
    expect(plan.records.filter((r) => r.id === records[0].id)).toHaveLength(1);
  });
});
