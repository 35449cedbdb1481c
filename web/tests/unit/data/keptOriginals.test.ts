import { describe, expect, it } from 'vitest';
import { ctx } from './appointmentFixtures';
import { failure } from './outcomes';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import { isCurrentAppointment } from '../../../src/data/appointments/legacy';
import type { AppointmentRecord } from '../../../src/data/appointments/link';
import { affectedCount, findConflicts, saveAppointment, saveSettings } from '../../../src/data/appointments/save';
import { defaultSettings } from '../../../src/data/appointments/settings';
import { computeSnapshot, sourceBasis } from '../../../src/data/business/dailySnapshot';
import { programActivity } from '../../../src/data/business/goals';
import { monthAggregate } from '../../../src/data/business/monthly';
import type { AnyRecord } from '../../../src/data/customers/common';
import { buildTodayRows } from '../../../src/data/today';

// 2026-12-14 is a Monday.
const DAY = '2026-12-14';
const segment = (start: number, therapistId = 'therapist-1', roomId = 'room-1') => ({
  programId: 'P1',
  programName: '전신',
  duration: 60,
  buffer: 0,
  therapistId,
  therapistName: therapistId === 'therapist-1' ? '관리사 1' : '관리사 2',
  roomId,
  roomName: roomId === 'room-1' ? '관리실 1' : '관리실 2',
  start,
  careEnd: start + 60,
  end: start + 60,
});
const current = (id: string, start: number, over: AnyRecord = {}): AnyRecord => ({
  id,
  storeId: 'STORE-1',
  seriesId: null,
  date: DAY,
  start,
  end: start + 60,
  customerId: 'C1',
  customerName: '정다온',
  segments: [segment(start)],
  note: '',
  status: 'booked',
  revision: 1,
  createdAt: '2026-12-01T00:00:00.000Z',
  createdBy: 'STAFF-D',
  updatedAt: '2026-12-01T00:00:00.000Z',
  updatedBy: 'STAFF-D',
  ...over,
});
const older = (id: string, start: number, over: AnyRecord = {}): AnyRecord => ({
  id,
  storeId: 'STORE-1',
  date: DAY,
  start,
  duration: 60,
  customerId: 'C1',
  customerName: '정다온',
  programId: 'P1',
  programName: '전신',
  therapistId: 'therapist-1',
  roomId: 'room-1',
  status: 'booked',
  ...over,
});

// One shop day: A1 booked here; K1 this device's original a settled review kept apart (the PC
// holds the booking); L1 an older record whose adoption N1 still waits for the hub; L2 an older
// cancelled record kept apart after its adoption was acknowledged; L3 an older record not adopted.
const SHOP_ONLY = [current('A1', 600), current('N1', 720, { adoptedFrom: 'L1' }), older('L3', 840)];
const KEPT = [
  current('K1', 660, { syncDisposition: 'local_original_only' }),
  older('L1', 720),
  older('L2', 780, { status: 'cancelled', syncDisposition: 'local_original_only' }),
];
const DAY_RECORDS = [...SHOP_ONLY, ...KEPT];

describe('device originals kept apart beside the appointments that replaced them', () => {
  it('count in no figure over the shop appointments', () => {
    const settings = { ...defaultSettings('STORE-1'), closedDates: [DAY] };
    const currentOnly = DAY_RECORDS.filter(isCurrentAppointment) as unknown as AppointmentRecord[];
    const table: [string, () => unknown, unknown][] = [
      [
        'the daily close snapshot',
        () => computeSnapshot('STORE-1', DAY, [], DAY_RECORDS, new Map()).reservations,
        expect.objectContaining({ count: 3, booked: 3, cancelled: 0 }),
      ],
      [
        "the daily close's source basis",
        () => sourceBasis('STORE-1', DAY, [], DAY_RECORDS),
        sourceBasis('STORE-1', DAY, [], SHOP_ONLY),
      ],
      [
        'the monthly aggregate for headquarters',
        () =>
          monthAggregate({
            storeId: 'STORE-1',
            month: '2026-12',
            generatedAt: '',
            sales: [],
            appointments: DAY_RECORDS,
            programs: [],
            staff: [],
          }).reservations,
        expect.objectContaining({ count: 3, booked: 3, cancelled: 0 }),
      ],
      [
        "the month's scheduled appointments per program",
        () => programActivity('2026-12', DAY, [], [], DAY_RECORDS).get('P1'),
        { completed: 0, scheduled: 2 },
      ],
      [
        "today's work",
        () =>
          buildTodayRows({
            storeId: 'STORE-1',
            date: DAY,
            customers: [{ id: 'C1', storeId: 'STORE-1', name: '정다온' }],
            visits: [],
            appointments: currentOnly,
            careRecords: [],
            chartSessions: [],
            salesEntries: [],
            includeCancelled: true,
          }).map((row) => row.appointment?.id),
        ['A1', 'N1'],
      ],
      ['the appointments a settings change puts to review', () => affectedCount(currentOnly, settings), 2],
      [
        'the overlap check of a new appointment in the slot of a kept original',
        () =>
          findConflicts(
            [current('NEW', 660, { customerId: 'C2', customerName: '이하온' }) as unknown as AppointmentRecord],
            DAY_RECORDS as unknown as AppointmentRecord[],
            defaultSettings('STORE-1'),
          ),
        [],
      ],
    ];
    for (const [name, read, expected] of table) expect.soft(read(), name).toEqual(expected);
  });

  it('can neither be changed nor move with the series it came from', async () => {
    const db = await openClinicDatabase(`qv-kept-${Date.now()}`, { announce: () => undefined });
    await db.run(['customers', 'programs'], 'readwrite', async (tx) => {
      await tx.objectStore('customers').put({ id: 'C1', name: '정다온', storeId: 'STORE-1', revision: 1 });
      await tx.objectStore('programs').put({ id: 'P1', name: '전신', storeId: 'STORE-1', active: true });
    });
    await saveSettings(db, defaultSettings('STORE-1'), ctx);
    const kept = current('K1', 600, { seriesId: 'S1', date: '2026-12-21', syncDisposition: 'local_original_only' });
    const shop = current('A1', 600, { seriesId: 'S1' });
    await db.run(['localAppointments'], 'readwrite', async (tx) => {
      await tx.objectStore('localAppointments').put(kept);
      await tx.objectStore('localAppointments').put(shop);
    });
    const change = (id: string, expectedRevisions: Record<string, number>) => ({
      id,
      action: 'save' as const,
      date: DAY,
      start: 660,
      customerId: 'C1',
      segments: [{ programId: 'P1', duration: 60, buffer: 0, therapistId: 'therapist-1', roomId: 'room-1' }],
      note: '',
      reason: '시간 변경',
      scope: 'all' as const,
      expectedRevisions,
      settingsRevision: 1,
    });
    expect((await failure<{ code?: string }>(() => saveAppointment(db, change('K1', { K1: 1 }), ctx))).code).toBe(
      'MISSING',
    );
    const saved = await saveAppointment(db, change('A1', { A1: 1 }), ctx);
    expect(saved.records.map((r) => [r.id, r.start])).toEqual([['A1', 660]]);
    const stored = await db.run(['localAppointments'], 'readonly', (tx) =>
      tx.objectStore('localAppointments').get('K1'),
    );
    expect(stored).toEqual(kept);
  });
});
