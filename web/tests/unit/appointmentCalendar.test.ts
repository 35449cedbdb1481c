import { describe, expect, it } from 'vitest';
import type { AppointmentRecord } from '../../src/data/appointments/link';
import { defaultSettings } from '../../src/data/appointments/settings';
import { dayColumns, filterOf, filterRecords, filterValue } from '../../src/pages/appointments/calendar';

const settings = defaultSettings('STORE-1');
settings.therapists.push({ id: 'therapist-3', name: '관리사 3', active: false, days: [1], from: 0, to: 1440 });
settings.rooms.push({ id: 'room-3', name: '관리실 3', active: false });

const record = (id: string, date: string, pairs: Array<[string, string]>) =>
  ({
    id,
    date,
    status: 'booked',
    segments: pairs.map(([therapistId, roomId]) => ({ therapistId, roomId })),
  }) as unknown as AppointmentRecord;

const records = [
  record('A1', '2026-12-14', [['therapist-1', 'room-1']]),
  record('A2', '2026-12-14', [
    ['therapist-2', 'room-2'],
    ['therapist-3', 'room-2'],
  ]),
  record('A3', '2026-12-15', [['therapist-2', 'room-3']]),
];

describe('the calendar resource filter', () => {
  it.each([
    ['no filter', '', ['A1', 'A2', 'A3']],
    ['a therapist on one program of two', 'therapist:therapist-3', ['A2']],
    ['a therapist on several days', 'therapist:therapist-2', ['A2', 'A3']],
    ['a room', 'room:room-2', ['A2']],
    ['an inactive room', 'room:room-3', ['A3']],
    ['an unknown therapist filters nothing', 'therapist:therapist-9', ['A1', 'A2', 'A3']],
    ['a room id given as a therapist filters nothing', 'therapist:room-1', ['A1', 'A2', 'A3']],
    ['a value without kind filters nothing', 'room-1', ['A1', 'A2', 'A3']],
  ])('%s', (_name, value, ids) => {
    const filter = filterOf(value, settings);
    expect(filterValue(filter)).toBe(ids.length === 3 ? '' : value);
    expect(filterRecords(records, filter).map((r) => r.id)).toEqual(ids);
  });

  it.each([
    [
      'therapists: the active ones and the inactive one used that day',
      'therapist',
      '',
      '2026-12-14',
      ['therapist-1', 'therapist-2', 'therapist-3'],
    ],
    ['therapists on a day the inactive one is not used', 'therapist', '', '2026-12-15', ['therapist-1', 'therapist-2']],
    ['rooms: the active ones', 'room', '', '2026-12-14', ['room-1', 'room-2']],
    ['rooms with the inactive one used', 'room', '', '2026-12-15', ['room-1', 'room-2', 'room-3']],
    ['a therapist filter: that column alone', 'room', 'therapist:therapist-2', '2026-12-14', ['therapist-2']],
    ['an inactive room filter still shows its column', 'therapist', 'room:room-3', '2026-12-14', ['room-3']],
  ] as const)('day columns, %s', (_name, group, value, date, ids) => {
    const filter = filterOf(value, settings);
    const shown = filterRecords(records, filter);
    expect(dayColumns(settings, shown, date, group, filter).map((c) => c.id)).toEqual(ids);
  });
});
