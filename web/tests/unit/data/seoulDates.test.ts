import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import ts from 'typescript';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { openClinicDatabase, datedId } from '../../../src/data/clinicDb';
import { saveIntake } from '../../../src/data/customers/intake';
import { consultationSnapshot, emptyIntakeForm, mergeQuestions } from '../../../src/data/customers/questions';
import { newRecord } from '../../../src/data/chart/document';
import { saveChartDocument } from '../../../src/data/chart/store';
import * as seoul from '../../../src/data/seoul';
import { buildTodayRows } from '../../../src/data/today';

// The engine's "en-CA" dates are month-first from the start, before any module of the client
// makes a formatter at its load.
const monthFirst = await vi.hoisted(async () => {
  const { monthFirstEnCa } = await import('../../support/monthFirstIntl.js');
  return monthFirstEnCa();
});
afterAll(monthFirst);

const HERE = path.dirname(fileURLToPath(import.meta.url));

// Instants around Seoul's midnight (15:00 UTC), a month's and a year's end, a leap day and the
// days other zones change their clocks; each with its Seoul wall clock.
const INSTANTS: [string, string, string, number][] = [
  ['2026-12-14T14:59:59.999Z', '2026-12-14', '23:59', 1],
  ['2026-12-14T15:00:00.000Z', '2026-12-15', '00:00', 2],
  ['2026-12-14T15:30:00.000Z', '2026-12-15', '00:30', 2],
  ['2026-11-30T14:59:00.000Z', '2026-11-30', '23:59', 1],
  ['2026-11-30T15:00:00.000Z', '2026-12-01', '00:00', 2],
  ['2026-12-31T14:59:00.000Z', '2026-12-31', '23:59', 4],
  ['2026-12-31T15:00:00.000Z', '2027-01-01', '00:00', 5],
  ['2028-02-28T15:10:00.000Z', '2028-02-29', '00:10', 2],
  ['2026-03-08T07:30:00.000Z', '2026-03-08', '16:30', 0],
  ['2026-03-29T01:30:00.000Z', '2026-03-29', '10:30', 0],
  ['2026-12-15T03:07:00.000Z', '2026-12-15', '12:07', 2],
];

// Process environments: the zone and the locale the process starts with, and whether its
// "en-CA" dates come out month-first.
const ENVIRONMENTS = [
  { TZ: 'UTC', LANG: 'C', monthFirst: false },
  { TZ: 'Asia/Seoul', LANG: 'ko_KR.UTF-8', monthFirst: true },
  { TZ: 'America/New_York', LANG: 'en_US.UTF-8', monthFirst: true },
  { TZ: 'Pacific/Kiritimati', LANG: 'en_CA.UTF-8', monthFirst: true },
  { TZ: 'Pacific/Pago_Pago', LANG: 'de_DE.UTF-8', monthFirst: false },
  { TZ: 'Europe/London', LANG: 'en_GB.UTF-8', monthFirst: true },
];

/** What the helper answers for every instant of the table, as a process would compute it. */
function answers(helper: typeof seoul) {
  return INSTANTS.map(([iso]) => {
    const ms = Date.parse(iso);
    return {
      date: helper.seoulDate(iso),
      dateOfDate: helper.seoulDate(new Date(ms)),
      dateOfMs: helper.seoulDate(ms),
      time: helper.seoulTime(ms),
      dateTime: helper.seoulDateTime(ms),
      month: helper.seoulMonth(ms),
      weekday: helper.seoulParts(ms).weekday,
      businessDay: helper.businessDay(iso),
      shown: helper.shopDateTime(ms),
      korean: helper.koreanDateTime(iso),
      instant: helper.seoulInstant(helper.seoulDate(ms), helper.seoulTime(ms)) === ms - (ms % 60_000),
    };
  });
}

function expected() {
  return INSTANTS.map(([, date, time, weekday]) => {
    const [h, m] = time.split(':').map(Number);
    const shownDate = `${date.slice(0, 4)}. ${date.slice(5, 7)}. ${date.slice(8)}.`;
    return {
      date,
      dateOfDate: date,
      dateOfMs: date,
      time,
      dateTime: `${date} ${time}`,
      month: date.slice(0, 7),
      weekday,
      businessDay: date,
      shown: `${shownDate} ${time}`,
      korean: `${shownDate} ${h < 12 ? '오전' : '오후'} ${h % 12 || 12}:${String(m).padStart(2, '0')}`,
      instant: true,
    };
  });
}

describe('Seoul dates in every process environment', () => {
  const execute = promisify(execFile);
  let folder = '';
  let helperUrl = '';

  beforeAll(() => {
    const source = readFileSync(path.join(HERE, '../../../src/data/seoul.ts'), 'utf8');
    const { outputText } = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    });
    folder = mkdtempSync(path.join(tmpdir(), 'qv-seoul-'));
    writeFileSync(path.join(folder, 'seoul.mjs'), outputText);
    helperUrl = pathToFileURL(path.join(folder, 'seoul.mjs')).href;
  });
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  it.each(ENVIRONMENTS)('a process in $TZ with locale $LANG (en-CA month-first: $monthFirst)', async (environment) => {
    const stubUrl = pathToFileURL(path.join(HERE, '../../support/monthFirstIntl.js')).href;
    const script = `
      const INSTANTS = ${JSON.stringify(INSTANTS)};
      const { monthFirstEnCa } = await import(${JSON.stringify(stubUrl)});
      if (${environment.monthFirst}) monthFirstEnCa();
      const helper = await import(${JSON.stringify(helperUrl)});
      const answers = (${answers.toString()})(helper);
      const probe = new Date(Date.UTC(2026, 11, 14, 15, 30));
      console.log(JSON.stringify({
        zone: new Intl.DateTimeFormat().resolvedOptions().timeZone,
        locale: new Intl.DateTimeFormat().resolvedOptions().locale,
        canadian: new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Seoul' }).format(probe),
        answers,
      }));`;
    const { stdout } = await execute(process.execPath, ['--input-type=module', '-e', script], {
      env: { PATH: process.env.PATH ?? '', TZ: environment.TZ, LANG: environment.LANG, LC_ALL: environment.LANG },
    });
    const result = JSON.parse(stdout);
    // The environment took hold: the zone, the locale and the month-first Canadian date.
    expect(result.zone).toBe(environment.TZ);
    expect(result.locale).toBe(environment.LANG === 'C' ? 'en-US' : environment.LANG.slice(0, 5).replace('_', '-'));
    expect(result.canadian).toBe(environment.monthFirst ? '12/15/2026' : '2026-12-15');
    expect(result.answers).toEqual(expected());
  });
});

describe('dates the client stores, in a month-first engine in any zone', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    vi.useRealTimers();
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  const ZONES = ['UTC', 'America/Los_Angeles', 'Asia/Seoul', 'Pacific/Kiritimati'];
  const CASES = ZONES.flatMap((tz) =>
    INSTANTS.filter(([iso]) => /T1[45]:/.test(iso)).map(([iso, date]) => ({ tz, iso, date })),
  );

  /** Sets the zone, and checks it and the month-first engine hold. */
  function engine(tz: string) {
    process.env.TZ = tz;
    expect(new Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(tz);
    expect(new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Seoul' }).format(Date.UTC(2026, 11, 14, 15, 30))).toBe(
      '12/15/2026',
    );
  }

  it.each(CASES)('at $iso in $tz the new text chart is dated $date and its save passes', async ({ tz, iso, date }) => {
    engine(tz);
    vi.useFakeTimers({ now: new Date(iso), toFake: ['Date'] });
    const { records, id } = newRecord([], { origin: 'pc', author: '관리사', visitId: 'V', visitDay: date });
    const record = records.find((r) => r.id === id)!;
    expect(record.date).toBe(date);
    expect(record.visitId).toBe('V');
    const db = await openClinicDatabase(`qv-seoul-chart-${tz}-${iso}`, { announce: () => undefined });
    const saved = await saveChartDocument(
      db,
      'C1',
      {
        recordId: id,
        visitId: record.visitId,
        expectedRevision: 0,
        document: { date: record.date, blocks: record.draft!.content.blocks },
        annotationsByView: {},
        origin: 'pc',
      },
      { actor: { id: 'STAFF-1', storeId: 'STORE-A', authenticated: true, displayName: '관리사' }, deviceId: 'D1' },
    );
    expect((saved.payload as { document: { date: string } }).document.date).toBe(date);
    db.close();
  });

  /** The UTC date of an instant as the six digits of a dated id. */
  const utcDigits = (iso: string) => new Date(iso).toISOString().slice(2, 10).replaceAll('-', '');

  it.each(CASES)(
    'at $iso in $tz a visit id carries the UTC date and the day list finds the visit on $date',
    ({ tz, iso, date }) => {
      engine(tz);
      const id = datedId('VISIT', new Date(iso));
      expect(id).toMatch(new RegExp(`^VISIT-${utcDigits(iso)}-[0-9A-Z]{6}$`));
      const rows = buildTodayRows({
        storeId: 'S1',
        date,
        customers: [{ id: 'C1', storeId: 'S1', name: '고객' }],
        visits: [{ id, storeId: 'S1', customerId: 'C1', createdAt: iso }],
        appointments: [],
        careRecords: [],
        chartSessions: [],
        salesEntries: [],
        includeCancelled: false,
      });
      expect(rows.map((row) => row.visit?.id)).toEqual([id]);
    },
  );

  // 00:30 in Seoul is 15:30 UTC the day before: the ids carry the UTC day, the records Seoul's.
  it.each(ZONES)(
    'an intake saved at 00:30 in Seoul, in %s, dates its ids by UTC and its visit by Seoul',
    async (tz) => {
      engine(tz);
      const now = new Date('2026-12-14T15:30:00.000Z');
      const form = { ...emptyIntakeForm(), name: '정다온', birth: '19900131', phone: '01012345678', gender: '여성' };
      const db = await openClinicDatabase(`qv-seoul-intake-${tz}`, { announce: () => undefined });
      try {
        const saved = await saveIntake(
          db,
          { form, language: 'ko', consultationSnapshot: consultationSnapshot(mergeQuestions(undefined), form, 'ko') },
          { customerId: null, intakeRequestId: crypto.randomUUID() },
          { actor: { id: 'STAFF-1', role: 'therapist', storeId: 'STORE-A', authenticated: true }, deviceId: 'D1', now },
        );
        expect(saved.customer.id).toMatch(/^QV-261214-[0-9A-Z]{6}$/);
        expect(saved.visit.id).toMatch(/^VISIT-261214-[0-9A-Z]{6}$/);
        expect(saved.intake.id).toMatch(/^INTAKE-261214-[0-9A-Z]{6}$/);
        expect(saved.visit.date).toBe('2026-12-15');
        expect(saved.customer.lastVisit).toBe('2026-12-15');
      } finally {
        db.close();
      }
    },
  );
});

describe('calendar days of stored values', () => {
  it.each([
    ['2026-12-15', true],
    ['2026-02-29', false],
    ['2028-02-29', true],
    ['0004-02-29', true],
    ['0100-02-29', false],
    ['2026-13-01', false],
    ['2026-9-24', false],
    ['2026-09-24T00:00:00Z', false],
  ])('%s is a calendar date: %s', (value, real) => expect(seoul.isCalendarDate(value)).toBe(real));

  it.each([
    ['2026-12-15', '2026-12-15'],
    ['2026-12-14T15:30:00.000Z', '2026-12-15'],
    ['2026-12-15T00:30:00+09:00', '2026-12-15'],
    ['2026-12-15T00:30:00', '2026-12-15'],
    ['2026-12-14T23:59:00-05:00', '2026-12-15'],
    ['어제', ''],
    [null, ''],
  ])('the business day of %s is "%s"', (value, day) => expect(seoul.businessDay(value)).toBe(day));

  it.each([
    ['2026-12-31', 1, '2027-01-01'],
    ['2028-03-01', -1, '2028-02-29'],
    ['2026-12-15', -365, '2025-12-15'],
  ])('%s moved by %i days is %s', (date, days, moved) => expect(seoul.addDays(date, days)).toBe(moved));
});
