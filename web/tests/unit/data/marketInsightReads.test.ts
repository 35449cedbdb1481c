import { describe, expect, it } from 'vitest';
import { contextFor, failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import {
  getMarketInsightAlertHistory,
  getMarketInsightEvidenceLink,
  importMarketInsightPackage,
  loadMarketInsightCenter,
  previewMarketInsightImport,
  refreshMarketInsightSchedule,
  updateMarketInsightReportLink,
  type InsightContext,
} from '../../../src/data/business/insight';
import { alert, NOW, pkg, type Pkg } from './insightFixtures';

let counter = 0;
const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const context = contextFor<InsightContext>(director, new Date(NOW));
const text = (value: Pkg) => JSON.stringify(value);

async function imported(value: Pkg = pkg()): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-insight-reads-${Date.now()}-${counter++}`, { announce: () => undefined });
  await importMarketInsightPackage(db, text(value), { intentId: `i-${counter}` }, context());
  return db;
}

const audits = (db: ClinicDatabase) =>
  db.run(['marketInsightAudits'], 'readonly', (tx) => tx.objectStore('marketInsightAudits').getAll()) as Promise<
    Array<Record<string, unknown>>
  >;

describe('report link', () => {
  const link = (over: Record<string, unknown>) => ({
    packageId: 'pkg-2026-12-14',
    connectionStatus: 'linked',
    connectionKind: 'explicit_file',
    selectedFileName: '2026-12-14.md',
    expectedRevision: 1,
    intentId: 'link-1',
    ...over,
  });

  it.each([
    ['the expected file', {}, { connectionStatus: 'linked', linkedFileName: '2026-12-14.md', lastLinkErrorCode: null }],
    [
      'a missing file',
      { connectionStatus: 'missing' },
      { connectionStatus: 'missing', lastLinkErrorCode: 'FILE_MISSING' },
    ],
    [
      'a read error with its code',
      { connectionStatus: 'read_error', errorCode: 'NotReadableError' },
      { connectionStatus: 'read_error', lastLinkErrorCode: 'NotReadableError' },
    ],
    [
      'a read error with an unsafe code',
      { connectionStatus: 'read_error', errorCode: 'bad code <b>' },
      { lastLinkErrorCode: 'FILE_READ_ERROR' },
    ],
  ])('stores %s', async (_name, over, expected) => {
    const db = await imported();
    const result = await updateMarketInsightReportLink(db, link(over), context());
    expect(result.reportLink).toMatchObject({ ...expected, revision: 2 });
    expect(result).toMatchObject({ persistenceState: 'local_saved', synchronization: 'not_configured' });
  });

  it.each([
    ['another file name', { selectedFileName: 'other.md' }, 'INVALID_LOCAL_PATH'],
    ['a link without a kind', { connectionKind: null }, 'INVALID_INPUT'],
    ['an unknown state', { connectionStatus: 'open' }, 'INVALID_INPUT'],
    ['a stale revision', { expectedRevision: 3 }, 'STALE_REVISION'],
    ['an unknown package', { packageId: 'pkg-none-here' }, 'NOT_FOUND'],
  ])('refuses %s', async (_name, over, code) => {
    const db = await imported();
    expect(await failure(() => updateMarketInsightReportLink(db, link(over), context()))).toMatchObject({ code });
  });

  it('keeps the linked file through a missing file and clears it when unlinked', async () => {
    const db = await imported();
    await updateMarketInsightReportLink(db, link({}), context());
    const missing = await updateMarketInsightReportLink(
      db,
      link({ connectionStatus: 'missing', expectedRevision: 2, intentId: 'link-2' }),
      context(),
    );
    expect(missing.reportLink).toMatchObject({ linkedFileName: '2026-12-14.md', connectionKind: 'explicit_file' });
    const unlinked = await updateMarketInsightReportLink(
      db,
      link({ connectionStatus: 'unlinked', expectedRevision: 3, intentId: 'link-3' }),
      context(),
    );
    expect(unlinked.reportLink).toMatchObject({ linkedFileName: null, connectionKind: null, linkedAt: null });
    const again = await updateMarketInsightReportLink(
      db,
      link({ connectionStatus: 'unlinked', expectedRevision: 3, intentId: 'link-3' }),
      context(),
    );
    expect(again.idempotent).toBe(true);
  });
});

describe('evidence links and history', () => {
  const links = [
    {
      label: '공식 사이트',
      url: 'https://shop.example.com/price',
      checkedAt: '2026-12-13T09:00:00+09:00',
      sourceType: 'official_site',
    },
    {
      label: '지도',
      url: 'https://map.example.com/place/1',
      checkedAt: '2026-12-13T09:00:00+09:00',
      sourceType: 'map_listing',
    },
  ];

  it('resolves a link with its host and requests nothing', async () => {
    const db = await imported(pkg({}, [alert(1, { evidenceLinks: links })]));
    const link = await getMarketInsightEvidenceLink(
      db,
      { fingerprint: 'fp-competitor-1', evidenceIndex: 1 },
      context(),
    );
    expect(link).toMatchObject({
      url: 'https://map.example.com/place/1',
      destinationDomain: 'map.example.com',
      opensExternally: true,
      networkRequestPerformed: false,
    });
  });

  it.each([
    ['a negative index', { evidenceIndex: -1 }, 'INVALID_INPUT'],
    ['a fractional index', { evidenceIndex: 0.5 }, 'INVALID_INPUT'],
    ['an index past the list', { evidenceIndex: 2 }, 'NOT_FOUND'],
    ['an unsafe fingerprint', { fingerprint: 'FP/../x' }, 'INVALID_INPUT'],
    ['an alert of no package', { fingerprint: 'fp-nothing-here' }, 'NOT_FOUND'],
  ])('refuses %s', async (_name, over, code) => {
    const db = await imported(pkg({}, [alert(1, { evidenceLinks: links })]));
    const request = { fingerprint: 'fp-competitor-1', evidenceIndex: 0, ...over };
    expect(await failure(() => getMarketInsightEvidenceLink(db, request, context()))).toMatchObject({ code });
  });

  it('lists the versions of an alert newest first', async () => {
    const db = await imported();
    const later = pkg(
      {
        packageId: 'pkg-2026-12-21',
        status: { ...pkg().status, reportGeneratedAt: '2026-12-21T09:30:00+09:00' },
        report: { ...pkg().report, periodEnd: '2026-12-21' },
      },
      [alert(1, { summary: '가격을 내렸습니다.' })],
    );
    await importMarketInsightPackage(
      db,
      text(later),
      { intentId: 'i-later' },
      context({ now: new Date(NOW + 60_000) }),
    );
    const history = await getMarketInsightAlertHistory(db, { fingerprint: 'fp-competitor-1' }, context());
    expect(history.versions.map((v) => [v.packageId, v.contentChanged])).toEqual([
      ['pkg-2026-12-21', true],
      ['pkg-2026-12-14', true],
    ]);
    expect(history.localDecisionState).toBe('unreviewed');
  });
});

describe('schedule transitions', () => {
  it('records the change to overdue once and its resolution', async () => {
    const db = await imported();
    // The next check is 2026-12-21 09:00 in Seoul; overdue a day later.
    const overdue = new Date('2026-12-22T01:00:00Z');
    const first = await refreshMarketInsightSchedule(db, context({ now: overdue }));
    expect(first.schedule).toMatchObject({ state: 'overdue', overdueByMinutes: 60 });
    expect(first.transitionAudit).toMatchObject({ action: 'schedule_overdue', result: 'recorded' });
    const second = await refreshMarketInsightSchedule(db, context({ now: new Date(overdue.getTime() + 60_000) }));
    expect(second.transitionAudit).toBeNull();
    await loadMarketInsightCenter(db, context({ now: overdue }));
    expect((await audits(db)).filter((a) => a.action === 'schedule_overdue')).toHaveLength(1);

    const resolved = pkg(
      {
        packageId: 'pkg-2026-12-22',
        status: {
          ...pkg().status,
          lastSuccessfulCheckAt: '2026-12-22T09:00:00+09:00',
          nextScheduledCheckAt: '2026-12-28T09:00:00+09:00',
          reportGeneratedAt: '2026-12-22T09:30:00+09:00',
        },
        report: { ...pkg().report, periodEnd: '2026-12-22' },
      },
      [alert(1)],
    );
    await importMarketInsightPackage(db, text(resolved), { intentId: 'i-resolved' }, context({ now: overdue }));
    expect((await audits(db)).filter((a) => a.action === 'schedule_resolved')).toHaveLength(1);
  });

  it('answers an empty center without a runtime', async () => {
    const db = await openClinicDatabase(`qv-insight-empty-${counter++}`, { announce: () => undefined });
    const result = await refreshMarketInsightSchedule(db, context());
    expect(result).toMatchObject({ runtime: null, schedule: { state: 'unknown' }, transitionAudit: null });
  });
});

describe('preview', () => {
  it('compares the candidate with the active package in summaries', async () => {
    const db = await imported();
    const later = pkg(
      {
        packageId: 'pkg-2026-12-21',
        status: { ...pkg().status, reportGeneratedAt: '2026-12-21T09:30:00+09:00', importantChangeCount: 1 },
        report: { ...pkg().report, id: 'report-2026-12-21', title: '12월 셋째 주 점검', periodEnd: '2026-12-21' },
      },
      [alert(1), alert(2, { importance: 'low' })],
    );
    const preview = await previewMarketInsightImport(db, text(later), { fileName: 'later.json' }, context());
    expect(preview.candidate).toEqual({
      packageId: 'pkg-2026-12-21',
      runType: 'weekly_delta',
      reportId: 'report-2026-12-21',
      reportTitle: '12월 셋째 주 점검',
      periodStart: '2026-12-07',
      periodEnd: '2026-12-21',
      reportGeneratedAt: '2026-12-21T09:30:00+09:00',
      lastSuccessfulCheckAt: '2026-12-14T09:00:00+09:00',
      nextScheduledCheckAt: '2026-12-21T09:00:00+09:00',
      alertCount: 2,
      importantCount: 1,
      checkedScope: pkg().checkedScope,
      disposition: 'activate',
    });
    expect(preview.currentActive).toMatchObject({
      packageId: 'pkg-2026-12-14',
      reportTitle: '12월 둘째 주 점검',
      alertCount: 1,
      importantCount: 1,
      disposition: 'active',
    });
    expect(preview).toMatchObject({ persisted: false, requiresExplicitChoice: false, dataBoundaryVerified: true });
  });
});
