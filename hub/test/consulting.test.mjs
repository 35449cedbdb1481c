// The store analysis desk behind the stand-in hub, over the business exchange of a signed-in
// session: research plans and public research answered from the desk file's fixtures, program
// proposals offered by headquarters and decided by the shop, and the monthly reports it holds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { callRpc, makeHubDataFolder, makeTempDir, startHub } from './helpers.mjs';
import { canonicalDigest } from '../src/business-desk.mjs';
import { periodBuckets } from '../src/consulting-desk.mjs';
import { DEMO_STAFF_PINS } from '../src/demo-staff.mjs';

const STORE = 'STORE-DEFAULT';
const koreanToday = () => new Date(Date.now() + 9 * 3_600_000).toISOString().slice(0, 10);
const shift = (date, days) => new Date(Date.parse(`${date}T00:00:00Z`) + days * 86_400_000).toISOString().slice(0, 10);

const PLANS = [
  { id: 'PLAN-TREND', title: '피부 관리 검색 추이', kind: 'trend', defaultPeriod: { timeUnit: 'month', months: 12 },
    keywordGroups: [{ groupName: '피부 관리', keywords: ['피부관리', '얼굴 관리'] }, { groupName: '등 관리', keywords: ['등관리'] }] },
  { id: 'PLAN-SHOP', title: '관리 용품 쇼핑', kind: 'shopping', categories: [{ name: '스킨케어', param: ['50000190'] }] },
  { id: 'PLAN-NEAR', title: '주변 업소', kind: 'trend', keywords: ['역삼 피부관리'],
    items: [{ title: '옆 가게', link: 'https://example.com/a', description: '피부', address: '서울 강남구' }] },
  { id: 'PLAN-EMPTY', title: '자료 없는 주제', kind: 'trend' },
  { id: 'PLAN-ELSEWHERE', title: '다른 매장 주제', kind: 'trend', storeId: 'STORE-OTHER', keywordGroups: [{ groupName: 'x', keywords: ['x'] }] },
];
const REPORT = { storeId: STORE, month: '2026-11', generatedAt: '2026-12-01T00:00:00.000Z',
  catalog: [{ id: 'PGM-1', name: '전신 관리', price: 90000, duration: 60, active: true, revision: 4 }] };
const SEEDED_POLICY = { id: 'HQP-SEED', storeId: STORE, revision: 3, programId: 'PGM-1', programRevision: 4,
  programName: '전신 관리', price: 85000, duration: 60, reason: '주변 가격 반영' };

/** A hub whose desk file holds the fixtures, and a caller for one staff member's session. */
async function desk(t) {
  const dir = makeTempDir(t);
  const files = makeHubDataFolder(path.join(dir, 'hub-data'));
  fs.writeFileSync(`${files.db}.business.json`, JSON.stringify({ schema: 'QV-STANDIN-BUSINESS-1', closes: {}, cashSummaries: {},
    closeRequests: {}, researchPlans: PLANS, policies: [SEEDED_POLICY],
    monthlyReports: [{ report: REPORT }, { report: { ...REPORT, storeId: 'STORE-OTHER' } }] }));
  const hub = await startHub(t, { dir, files });
  return async function signIn(staffId) {
    const session = (await callRpc(hub, 'authenticate', { pin: DEMO_STAFF_PINS[staffId], staffId })).json.result;
    const expected = { actorId: session.actorId, authorizationId: session.attributionAuthGrantId, deviceId: session.deviceId,
      generation: session.benefitSessionGeneration, realmId: session.realmId, storeId: session.storeId };
    assert.equal(session.storeId, STORE);
    return async (request) => (await callRpc(hub, 'business-exchange', { expected, request: { storeId: STORE, ...request } })).json;
  };
}

test('period buckets: days, weeks from the start, months from the start', () => {
  const cases = [
    [{ startDate: '2026-02-27', endDate: '2026-03-02', timeUnit: 'date' }, ['2026-02-27', '2026-02-28', '2026-03-01', '2026-03-02']],
    [{ startDate: '2026-12-01', endDate: '2026-12-15', timeUnit: 'week' }, ['2026-12-01', '2026-12-08', '2026-12-15']],
    [{ startDate: '2025-11-20', endDate: '2026-01-05', timeUnit: 'month' }, ['2025-11-20', '2025-12-01', '2026-01-01']],
  ];
  for (const [period, buckets] of cases) assert.deepEqual(periodBuckets(period), buckets, JSON.stringify(period));
});

test('research: the store\'s plans, a chosen period echoed with its index series, the cache, and the refusals', async (t) => {
  const ask = await (await desk(t))('STAFF-DEMO-DIRECTOR');
  assert.deepEqual((await ask({ action: 'consulting.plans' })).result.plans, [
    { id: 'PLAN-TREND', title: '피부 관리 검색 추이', kind: 'trend', defaultPeriod: { timeUnit: 'month', months: 12 } },
    { id: 'PLAN-SHOP', title: '관리 용품 쇼핑', kind: 'shopping', defaultPeriod: null },
    { id: 'PLAN-NEAR', title: '주변 업소', kind: 'trend', defaultPeriod: null },
    { id: 'PLAN-EMPTY', title: '자료 없는 주제', kind: 'trend', defaultPeriod: null },
  ]);
  const today = koreanToday();
  const period = { startDate: shift(today, -14), endDate: today, timeUnit: 'week' };
  const first = (await ask({ action: 'consulting.fetch', planId: 'PLAN-TREND', period })).result;
  assert.deepEqual([first.planId, first.source, first.state, first.cached], ['PLAN-TREND', 'NAVER API HUB', 'ok', false]);
  assert.deepEqual(first.period, period);
  assert.deepEqual(first.series.map((line) => [line.title, line.data.map((point) => point.period)]), [
    ['피부 관리', [period.startDate, shift(today, -7), today]],
    ['등 관리', [period.startDate, shift(today, -7), today]],
  ]);
  const ratios = first.series.flatMap((line) => line.data.map((point) => point.ratio));
  assert.equal(Math.max(...ratios), 100);
  assert.ok(ratios.every((ratio) => ratio > 0 && ratio <= 100));
  assert.deepEqual(first.query, { keywordGroups: [{ groupName: '피부 관리', keywords: ['피부관리', '얼굴 관리'] },
    { groupName: '등 관리', keywords: ['등관리'] }] });
  const again = (await ask({ action: 'consulting.fetch', planId: 'PLAN-TREND', period })).result;
  assert.deepEqual(again, { ...first, cached: true });

  const byDefault = (await ask({ action: 'consulting.fetch', planId: 'PLAN-TREND' })).result;
  assert.equal(byDefault.period.timeUnit, 'month');
  assert.equal(byDefault.period.endDate, today);
  assert.equal(byDefault.series[0].data.length, 12);
  const shopping = (await ask({ action: 'consulting.fetch', planId: 'PLAN-SHOP' })).result;
  assert.deepEqual(shopping.query, { categories: [{ name: '스킨케어', param: ['50000190'] }] });
  const near = (await ask({ action: 'consulting.fetch', planId: 'PLAN-NEAR' })).result;
  assert.deepEqual([near.series, near.items[0].title, near.query.keywords, near.period], [[], '옆 가게', ['역삼 피부관리'], null]);
  const chosen = (await ask({ action: 'consulting.fetch', planId: 'PLAN-NEAR', period })).result;
  assert.deepEqual([chosen.period, chosen.cached], [period, false]);
  assert.equal((await ask({ action: 'consulting.fetch', planId: 'PLAN-EMPTY' })).result.state, 'empty');

  const refusals = [
    [{ planId: 'PLAN-TREND', period: { ...period, endDate: shift(today, 1) } }, 'NAVER_PERIOD_INVALID'],
    [{ planId: 'PLAN-TREND', period: { ...period, startDate: '2015-12-31' } }, 'NAVER_PERIOD_INVALID'],
    [{ planId: 'PLAN-SHOP', period: { startDate: '2017-07-31', endDate: today, timeUnit: 'month' } }, 'NAVER_PERIOD_INVALID'],
    [{ planId: 'PLAN-TREND', period: { ...period, timeUnit: 'year' } }, 'NAVER_PERIOD_INVALID'],
    [{ planId: 'PLAN-TREND', period: { ...period, extra: 1 } }, 'NAVER_PERIOD_INVALID'],
    [{ planId: 'PLAN-TREND', period: { ...period, startDate: shift(today, 1), endDate: today } }, 'NAVER_PERIOD_INVALID'],
    [{ planId: 'PLAN-ELSEWHERE' }, 'NAVER_PUBLIC_PLAN_REQUIRED'],
    [{ planId: 'NOPE' }, 'NAVER_PUBLIC_PLAN_REQUIRED'],
  ];
  for (const [request, code] of refusals) {
    assert.equal((await ask({ action: 'consulting.fetch', ...request })).code, code, JSON.stringify(request));
  }
});

test('proposals: offered by headquarters, listed to the store, decided once at the revision listed', async (t) => {
  const signIn = await desk(t);
  const director = await signIn('STAFF-DEMO-DIRECTOR');
  const offer = { action: 'policy.offer', policyId: 'policy:local-1', programId: 'PGM-1', programRevision: 4, price: 80000,
    duration: 50, reason: '행사 제안', catalogReference: null };
  assert.equal((await director(offer)).code, 'HQ_FORBIDDEN');
  const hq = await signIn('STAFF-DEMO-HQ');
  const receipt = (await hq(offer)).result;
  assert.deepEqual([receipt.policyId, receipt.storeId, receipt.remoteRevision], ['policy:local-1', STORE, 1]);
  assert.match(receipt.remotePolicyId, /^HQP-/);
  assert.deepEqual((await hq(offer)).result, receipt);
  const offerRefusals = [
    [{ ...offer, price: 90000 }, 'HQ_POLICY_CONFLICT'],
    [{ ...offer, policyId: 'policy:local-2', catalogReference: { shareId: 'S-1', hash: 'a'.repeat(64) } }, 'HQ_CATALOG_STALE'],
    [{ ...offer, policyId: 'policy:local-2', duration: 721 }, 'HQ_REQUEST_INVALID'],
    [{ ...offer, policyId: 'policy:local-2', catalogReference: { shareId: 'S-1', hash: 'short' } }, 'HQ_REQUEST_INVALID'],
  ];
  for (const [request, code] of offerRefusals) assert.equal((await hq(request)).code, code, JSON.stringify(request));

  const director2 = await signIn('STAFF-DEMO-DIRECTOR');
  const listed = (await director2({ action: 'policies.list' })).result.policies;
  assert.deepEqual(listed.map((policy) => [policy.id, policy.revision, policy.programName, policy.price, policy.status]), [
    ['HQP-SEED', 3, '전신 관리', 85000, 'offered'],
    [receipt.remotePolicyId, 1, '전신 관리', 80000, 'offered'],
  ]);
  const decision = { action: 'policy.decision', remotePolicyId: 'HQP-SEED', remoteRevision: 3, decision: 'apply', reason: '반영합니다' };
  const decisionRefusals = [
    [{ ...decision, remoteRevision: 2 }, 'HQ_POLICY_STALE'],
    [{ ...decision, remotePolicyId: 'HQP-NONE' }, 'HQ_POLICY_NOT_FOUND'],
    [{ ...decision, reason: '  ' }, 'HQ_REQUEST_INVALID'],
    [{ ...decision, decision: 'maybe' }, 'HQ_REQUEST_INVALID'],
  ];
  for (const [request, code] of decisionRefusals) assert.equal((await director2(request)).code, code, JSON.stringify(request));
  const decided = (await director2(decision)).result;
  assert.deepEqual([decided.remotePolicyId, decided.storeId, decided.status], ['HQP-SEED', STORE, 'applied']);
  assert.deepEqual((await director2(decision)).result, decided);
  assert.equal((await director2({ ...decision, decision: 'decline' })).code, 'HQ_POLICY_DECIDED');
  const after = (await director2({ action: 'policies.list' })).result.policies[0];
  assert.deepEqual([after.status, after.revision, after.decisionReason], ['applied', 3, '반영합니다']);
});

test('monthly reports: the store\'s own, each with the canonical digest of its report', async (t) => {
  const ask = await (await desk(t))('STAFF-DEMO-HQ');
  assert.deepEqual((await ask({ action: 'reports.list' })).result.reports, [{ hash: canonicalDigest(REPORT), report: REPORT }]);
});
