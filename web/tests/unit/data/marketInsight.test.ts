import { describe, expect, it } from 'vitest';
import { contextFor, failure } from './outcomes';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import {
  importMarketInsightPackage,
  loadMarketInsightCenter,
  setMarketInsightAlertDecision,
  type InsightContext,
} from '../../../src/data/business/insight';
import { contentDigest, evaluateSchedule, fnv1a64, isPublicUrl } from '../../../src/data/business/insightRules';
import { validatePackage } from '../../../src/data/business/insightValidate';

import { alert, NOW, pkg, type Pkg } from './insightFixtures';

function refusal(text: unknown): {
  code?: string;
  message?: string;
  issues?: Array<{ path: string; message: string }>;
} {
  try {
    validatePackage(text, NOW);
  } catch (error) {
    return error as never;
  }
  throw new Error('expected a refusal');
}

const withStatus = (over: Pkg) => pkg({ status: { ...pkg().status, ...over } });

describe('package validation', () => {
  const cases: Array<[string, unknown, string, string, string, string]> = [
    ['not a string', 42, 'INVALID_JSON', 'JSON 형식이 올바르지 않습니다.', '$', '문자열 파일 내용이 필요합니다.'],
    [
      'an empty file',
      '',
      'INVALID_JSON',
      'JSON 파일 크기가 허용 범위를 벗어났습니다.',
      '$',
      '1~1000000자 파일만 허용됩니다.',
    ],
    [
      '1,000,001 characters',
      ' '.repeat(1_000_001),
      'INVALID_JSON',
      'JSON 파일 크기가 허용 범위를 벗어났습니다.',
      '$',
      '1~1000000자 파일만 허용됩니다.',
    ],
    ['broken JSON', '{"a":', 'INVALID_JSON', 'JSON 형식이 올바르지 않습니다.', '$', ''],
    [
      'an array root',
      '[]',
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 루트는 객체여야 합니다.',
      '$',
      '객체여야 합니다.',
    ],
    [
      'another version',
      pkg({ schemaVersion: '2.0.0' }),
      'UNSUPPORTED_SCHEMA',
      '지원하지 않는 시장 인사이트 계약 또는 버전입니다.',
      '$.schemaVersion',
      '지원 값 1.0.0와 일치해야 합니다.',
    ],
    [
      'a missing contract key',
      pkg({ origin: undefined }),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.origin',
      '필수 계약 값 qv_market_research이(가) 필요합니다.',
    ],
    [
      'an extra key',
      pkg({ extra: 1 }),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.extra',
      '허용되지 않은 필드입니다.',
    ],
    [
      'a long title',
      pkg({}, [alert(1), alert(2), alert(3, { title: '가'.repeat(121) })]),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.alerts[2].title',
      '1~120자 범위여야 합니다.',
    ],
    [
      'an unknown category',
      pkg({}, [alert(1, { category: 'gossip' })]),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.alerts[0].category',
      '지원하지 않는 값입니다.',
    ],
    [
      'a deferral without an end',
      pkg({}, [alert(1, { decisionState: 'deferred' })]),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.alerts[0].deferredUntil',
      '보류 알림에는 보류 종료 시각이 필요합니다.',
    ],
    [
      'a timestamp without a zone',
      withStatus({ reportGeneratedAt: '2026-12-14T09:30:00' }),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.status.reportGeneratedAt',
      '시간대가 포함된 유효한 ISO 날짜·시각이어야 합니다.',
    ],
    [
      'a zone of +14:30',
      withStatus({ reportGeneratedAt: '2026-12-14T09:30:00+14:30' }),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.status.reportGeneratedAt',
      '시간대가 포함된 유효한 ISO 날짜·시각이어야 합니다.',
    ],
    [
      'a period ending before it starts',
      pkg({ report: { ...pkg().report, periodEnd: '2026-12-01' } }),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.report.periodEnd',
      '보고 종료일은 시작일보다 빠를 수 없습니다.',
    ],
    [
      'a duplicate fingerprint',
      pkg({}, [alert(1), alert(2, { fingerprint: 'fp-competitor-1' })]),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.alerts[1].fingerprint',
      '패키지 안에서 알림 fingerprint가 중복됩니다.',
    ],
    [
      'four rings',
      pkg({ checkedScope: [1, 2, 3, 4].map(() => pkg().checkedScope[0]) }),
      'SCHEMA_VALIDATION_FAILED',
      '시장 인사이트 필수값 또는 형식이 올바르지 않습니다.',
      '$.checkedScope',
      '1~3개 권역이어야 합니다.',
    ],
    [
      'customer data',
      pkg({ dataBoundary: { ...pkg().dataBoundary, containsCustomerData: true } }),
      'DATA_BOUNDARY_VIOLATION',
      '고객·매출·비공개 자료가 없는 공개조사 파일만 가져올 수 있습니다.',
      '$.dataBoundary.containsCustomerData',
      '공개 시장조사 데이터 경계를 위반합니다.',
    ],
    [
      'a report outside the folder',
      pkg({ report: { ...pkg().report, markdownPath: 'docs/research/home_town-market/../x.md' } }),
      'INVALID_LOCAL_PATH',
      '허용되지 않은 시장조사 로컬 상대경로입니다.',
      '$.report.markdownPath',
      '허용된 시장조사 폴더의 Markdown 상대경로여야 합니다.',
    ],
    [
      'a source index that is not JSON',
      pkg({ report: { ...pkg().report, sourceIndexPath: 'docs/research/home_town-market/index.md' } }),
      'INVALID_LOCAL_PATH',
      '허용되지 않은 시장조사 로컬 상대경로입니다.',
      '$.report.sourceIndexPath',
      '허용된 시장조사 폴더의 JSON 상대경로여야 합니다.',
    ],
    [
      'evidence on 192.168/16',
      pkg({}, [alert(1, { evidenceLinks: [{ ...alert(1).evidenceLinks[0], url: 'http://192.168.0.10/a' }] })]),
      'INVALID_EVIDENCE_URL',
      '근거 링크는 공개 HTTP(S) URL이어야 합니다.',
      '$.alerts[0].evidenceLinks[0].url',
      '공개 HTTP(S) URL만 사용할 수 있습니다.',
    ],
    [
      'evidence on a .local host',
      pkg({}, [alert(1, { evidenceLinks: [{ ...alert(1).evidenceLinks[0], url: 'https://shop.local/a' }] })]),
      'INVALID_EVIDENCE_URL',
      '근거 링크는 공개 HTTP(S) URL이어야 합니다.',
      '$.alerts[0].evidenceLinks[0].url',
      '공개 HTTP(S) URL만 사용할 수 있습니다.',
    ],
    [
      'a wrong important count',
      withStatus({ importantChangeCount: 2 }),
      'COUNT_MISMATCH',
      '시장 인사이트 내부 건수가 일치하지 않습니다.',
      '$.status.importantChangeCount',
      '선언 건수와 high·critical 계산 건수(1)가 일치하지 않습니다.',
    ],
    [
      'alerts with no important changes',
      pkg({ status: { ...pkg().status, importantChangeCount: 0, noImportantChanges: true } }, [
        alert(1, { importance: 'low' }),
      ]),
      'COUNT_MISMATCH',
      '시장 인사이트 내부 건수가 일치하지 않습니다.',
      '$.alerts',
      '중요 변화 없음일 때 알림 배열은 비어 있어야 합니다.',
    ],
  ];
  it.each(cases)('refuses %s', (_name, value, code, message, path, issue) => {
    const text = typeof value === 'string' || typeof value === 'number' ? value : JSON.stringify(value);
    const error = refusal(text);
    expect(error).toMatchObject({ code, message });
    const found = error.issues?.find((entry) => entry.path === path);
    expect(found, JSON.stringify(error.issues)).toBeDefined();
    if (issue) expect(found?.message).toBe(issue);
    else expect(found?.message).toMatch(/^JSON 구문(을 확인하세요\.| 위치 \d+ 부근을 확인하세요\.)$/);
  });

  it('keeps ten issues and counts the hidden ones', () => {
    const alerts = Array.from({ length: 12 }, (_, i) => alert(i + 10, { title: '' }));
    const error = refusal(
      JSON.stringify(pkg({ status: { ...pkg().status, importantChangeCount: 12 } }, alerts)),
    ) as Pkg;
    expect(error.issues).toHaveLength(10);
    expect(error).toMatchObject({ totalIssues: 12, hiddenIssueCount: 2 });
  });

  it('imports a package with no important changes and warns on a wrong overdue flag', () => {
    const quiet = pkg(
      { status: { ...pkg().status, importantChangeCount: 0, noImportantChanges: true, isOverdue: true } },
      [],
    );
    const valid = validatePackage(JSON.stringify(quiet), NOW);
    expect(valid.importantCount).toBe(0);
    expect(valid.warnings).toEqual([
      expect.objectContaining({ code: 'OVERDUE_STATUS_MISMATCH', declared: true, calculated: false }),
    ]);
  });
});

describe('rules', () => {
  it.each([
    ['https://news.example.com/a', true],
    ['http://10.0.0.1/', false],
    ['http://172.20.1.1/', false],
    ['http://172.32.1.1/', true],
    ['http://[::1]/', false],
    ['http://[0:0:0:0:0:0:0:1]/', false],
    ['http://[fd00::1]/', false],
    ['http://[fe90::1]/', false],
    ['http://[::ffff:8.8.8.8]/', false],
    ['http://[2001:db8::1]/', true],
    ['https://user:pw@example.com/', false],
    ['ftp://example.com/', false],
    ['http://printer.internal/', false],
    ['http://localhost:8080/', false],
  ])('%s is public: %s', (url, expected) => {
    expect(isPublicUrl(url)).toBe(expected);
  });

  it.each([
    [
      'before the next check',
      '2026-12-07T09:00:00+09:00',
      '2026-12-14T09:00:00+09:00',
      '2026-12-13T00:00:00Z',
      'normal',
      0,
    ],
    [
      'within 24 hours after it',
      '2026-12-07T09:00:00+09:00',
      '2026-12-14T09:00:00+09:00',
      '2026-12-14T10:00:00Z',
      'waiting',
      0,
    ],
    [
      '90 minutes past the grace',
      '2026-12-07T09:00:00+09:00',
      '2026-12-14T09:00:00+09:00',
      '2026-12-15T01:30:00Z',
      'overdue',
      90,
    ],
    [
      'a success after the next check',
      '2026-12-14T10:00:00+09:00',
      '2026-12-14T09:00:00+09:00',
      '2026-12-20T00:00:00Z',
      'normal',
      0,
    ],
    ['an invalid timestamp', 'yesterday', '2026-12-14T09:00:00+09:00', '2026-12-20T00:00:00Z', 'unknown', 0],
  ])('the schedule %s', (_name, last, next, now, state, minutes) => {
    expect(evaluateSchedule(last, next, Date.parse(now))).toMatchObject({ state, overdueByMinutes: minutes });
  });

  it('digests key-sorted JSON with FNV-1a 64', () => {
    expect([fnv1a64(''), fnv1a64('a')]).toEqual(['cbf29ce484222325', 'af63dc4c8601ec8c']);
    expect(contentDigest('a')).toBe(`fnv1a64:${fnv1a64('"a"')}`);
    expect(contentDigest({ b: 1, a: [1, 2] })).toBe(contentDigest({ a: [1, 2], b: 1 }));
  });
});

describe('import and decisions', () => {
  let counter = 0;
  const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
  const context = contextFor<InsightContext>(director, new Date(NOW));
  const open = () => openClinicDatabase(`qv-insight-${Date.now()}-${counter++}`, { announce: () => undefined });
  const text = (value: Pkg) => JSON.stringify(value);
  const newer = (over: Pkg = {}, alerts = [alert(1)]) =>
    pkg(
      {
        packageId: 'pkg-2026-12-21',
        status: {
          ...pkg().status,
          reportGeneratedAt: '2026-12-21T09:30:00+09:00',
          importantChangeCount: alerts.length,
        },
        report: { ...pkg().report, periodEnd: '2026-12-21' },
        ...over,
      },
      alerts,
    );

  it('is idempotent by intent, refuses a reused intent and a repeated package', async () => {
    const db = await open();
    const first = await importMarketInsightPackage(
      db,
      text(pkg()),
      { intentId: 'market-import:1', fileName: 'a.json' },
      context(),
    );
    expect(first).toMatchObject({ outcome: 'activated', idempotent: false, summary: { newAlertCount: 1 } });
    const again = await importMarketInsightPackage(db, text(pkg()), { intentId: 'market-import:1' }, context());
    expect(again).toMatchObject({ outcome: 'activated', idempotent: true });
    expect(
      await failure(() => importMarketInsightPackage(db, text(newer()), { intentId: 'market-import:1' }, context())),
    ).toMatchObject({ code: 'IDEMPOTENCY_CONFLICT' });
    expect(
      await failure(() => importMarketInsightPackage(db, text(pkg()), { intentId: 'market-import:2' }, context())),
    ).toMatchObject({ code: 'DUPLICATE_PACKAGE', message: '이미 가져온 시장조사 패키지입니다.' });
    const center = await loadMarketInsightCenter(db, context());
    expect(center.activeAlerts).toHaveLength(1);
    expect(center.runtime).toMatchObject({ lastImportOutcome: 'failed', activePackageId: 'pkg-2026-12-14' });
  });

  it('keeps a decision across a newer package and counts changed and unchanged alerts', async () => {
    const db = await open();
    await importMarketInsightPackage(db, text(pkg({}, [alert(1), alert(2)])), { intentId: 'i-1' }, context());
    const saved = await setMarketInsightAlertDecision(
      db,
      { fingerprint: 'fp-competitor-1', decisionState: 'acknowledged', expectedRevision: 1, intentId: 'd-1' },
      context(),
    );
    expect(saved.state).toMatchObject({ decisionState: 'acknowledged', revision: 2, source: 'local_decision' });
    const next = await importMarketInsightPackage(
      db,
      text(newer({}, [alert(1), alert(2, { summary: '가격을 내렸습니다.' })])),
      { intentId: 'i-2' },
      context(),
    );
    expect(next.summary).toEqual({
      newAlertCount: 0,
      updatedAlertCount: 1,
      duplicateAlertCount: 1,
      preservedDecisionCount: 2,
    });
    const center = await loadMarketInsightCenter(db, context());
    expect(center.activeAlerts.map((a) => a.decisionState)).toEqual(['acknowledged', 'unreviewed']);
    expect(center.packages.map((p) => p.disposition)).toEqual(['active', 'superseded']);
  });

  it.each([
    ['stale without a choice', 'stale', null, 'STALE_PACKAGE'],
    ['stale archived', 'stale', 'archive', null],
    ['conflict without a choice', 'conflict', null, 'PACKAGE_CONFLICT'],
    ['conflict activated', 'conflict', 'activate', null],
    ['new with archive', 'new', 'archive', 'INVALID_INPUT'],
  ] as const)('classifies %s', async (_name, kind, selection, code) => {
    const db = await open();
    await importMarketInsightPackage(db, text(newer()), { intentId: 'i-1' }, context());
    const candidate =
      kind === 'stale'
        ? pkg({}, [alert(1, { summary: '이전 내용' })])
        : kind === 'conflict'
          ? newer({ packageId: 'pkg-2026-12-21-b' })
          : newer({
              packageId: 'pkg-2026-12-28',
              status: { ...newer().status, reportGeneratedAt: '2026-12-28T09:30:00+09:00' },
            });
    const run = () => importMarketInsightPackage(db, text(candidate), { intentId: 'i-2', selection }, context());
    if (code) {
      expect(await failure(run)).toMatchObject({ code });
      return;
    }
    const result = await run();
    const center = await loadMarketInsightCenter(db, context());
    if (kind === 'stale') {
      expect(result.outcome).toBe('archived');
      expect(center.runtime?.activePackageId).toBe('pkg-2026-12-21');
      expect(center.activeAlerts[0].summary).toBe('역삼동에 새 관리실이 열렸습니다.');
    } else {
      expect(result.outcome).toBe('activated');
      expect(center.runtime?.activePackageId).toBe('pkg-2026-12-21-b');
    }
  });

  it.each([
    ['a stale revision', { expectedRevision: 2 }, 'STALE_REVISION'],
    [
      'a deferral in the past',
      { decisionState: 'deferred', deferredUntil: '2026-12-01T09:00:00+09:00' },
      'INVALID_INPUT',
    ],
    ['an unknown alert', { fingerprint: 'fp-nothing-here' }, 'NOT_FOUND'],
    ['an unknown state', { decisionState: 'ignored' }, 'INVALID_INPUT'],
  ])('refuses a decision with %s', async (_name, over, code) => {
    const db = await open();
    await importMarketInsightPackage(db, text(pkg()), { intentId: 'i-1' }, context());
    const request = {
      fingerprint: 'fp-competitor-1',
      decisionState: 'acknowledged',
      expectedRevision: 1,
      intentId: 'd-1',
      ...over,
    };
    expect(await failure(() => setMarketInsightAlertDecision(db, request, context()))).toMatchObject({ code });
  });

  it('lists an expired deferral as expired', async () => {
    const db = await open();
    await importMarketInsightPackage(db, text(pkg()), { intentId: 'i-1' }, context());
    await setMarketInsightAlertDecision(
      db,
      {
        fingerprint: 'fp-competitor-1',
        decisionState: 'deferred',
        deferredUntil: '2026-12-15T09:00:00+09:00',
        expectedRevision: 1,
        intentId: 'd-1',
      },
      context(),
    );
    const later = await loadMarketInsightCenter(db, context({ now: new Date('2026-12-16T00:00:00Z') }));
    expect(later.activeAlerts[0]).toMatchObject({ decisionState: 'deferred', deferralExpired: true });
  });

  it.each([
    ['a therapist', { actor: { ...director, role: 'therapist' } }],
    ['a sign-in that moved', { currentActor: () => ({ ...director, id: 'STAFF-X' }) }],
    ['a signed-out window', { currentActor: () => null }],
  ])('refuses %s and records the refusal', async (_name, over) => {
    const db = await open();
    expect(await failure(() => loadMarketInsightCenter(db, context(over)))).toMatchObject({ code: 'FORBIDDEN' });
    const audits = await db.run(['marketInsightAudits'], 'readonly', (tx) =>
      tx.objectStore('marketInsightAudits').getAll(),
    );
    expect(audits).toEqual([expect.objectContaining({ action: 'permission_denied', result: 'forbidden' })]);
  });

  it('refuses a write when the sign-in changes while the import waits', async () => {
    const db = await open();
    let calls = 0;
    const error = await failure(() =>
      importMarketInsightPackage(
        db,
        text(pkg()),
        { intentId: 'i-1' },
        context({ currentActor: () => (++calls > 1 ? null : director) }),
      ),
    );
    expect(error).toMatchObject({ code: 'FORBIDDEN' });
    const packages = await db.run(['marketInsightPackages'], 'readonly', (tx) =>
      tx.objectStore('marketInsightPackages').getAll(),
    );
    expect(packages).toEqual([]);
  });
});
