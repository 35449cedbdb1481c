// Public research and a headquarters proposal on the market page against the real program
// (qv-invoke, stand-in hub) in Chromium acting as the desktop web view. The stand-in desk's state
// file holds headquarters' approved research plans and one proposal for the demo store. The
// director runs the exchange pass, fetches a plan's research for the server's period and for a
// chosen one, and sees the results; then applies the proposal, and the next pass hands the
// decision to headquarters. The payloads the hub received are checked exactly. Screenshots at
// 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { seededProgramsPublished, storedRecord } from './support/clinicRecords.mjs';
import { openHeadquartersSection } from './support/market.mjs';
import { expectedIdentity, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { settlesTo, waitUntil } from '../browser/support/waits.mjs';

const STORE = 'STORE-DEFAULT';
const PLANS = [
  {
    id: 'PLAN-TREND',
    title: '피부 관리 검색 추이',
    kind: 'trend',
    defaultPeriod: { timeUnit: 'month', months: 6 },
    keywordGroups: [
      { groupName: '피부 관리', keywords: ['피부관리', '얼굴 관리'] },
      { groupName: '등 관리', keywords: ['등관리'] },
    ],
  },
  {
    id: 'PLAN-NEAR',
    title: '역삼동 주변 업소',
    kind: 'trend',
    keywords: ['역삼 피부관리'],
    items: [
      {
        title: '역삼 바른 피부',
        link: 'https://example.com/shop-1',
        description: '피부·등 관리',
        address: '서울 강남구 역삼동',
      },
    ],
  },
];
const PROPOSAL = {
  id: 'HQP-SEED',
  storeId: STORE,
  revision: 3,
  programId: 'PGM-240301-DEMO01',
  programRevision: 2,
  programName: '전신 케어 60분',
  price: 85000,
  duration: 70,
  reason: '주변 가격 반영',
};

let deskFile;
const file = programForFile({
  start: {
    setup: async (folder) => {
      const db = path.join(folder, 'local', 'paired-keln-helper', 'db');
      await mkdir(db, { recursive: true });
      deskFile = path.join(db, 'paired-keln-hub.sqlite.business.json');
      await writeFile(
        deskFile,
        JSON.stringify({
          schema: 'QV-STANDIN-BUSINESS-1',
          closes: {},
          cashSummaries: {},
          closeRequests: {},
          researchPlans: PLANS,
          policies: [PROPOSAL],
        }),
      );
    },
  },
});
const shoot = (page, name) => shootBoth(page, 'market-research', name);

/** The business requests the hub received with `action`, with their identity. */
async function received(action) {
  return (await file.program.hubRequests())
    .filter((body) => body.action === 'business-exchange' && body.payload.request.action === action)
    .map((body) => body.payload);
}

/**
 * Runs the exchange pass from the connection card: the hub sees its service check, and the card
 * shows the pass's line once what the pass received is stored (the page is fresh: no earlier
 * pass of it has shown a line).
 */
async function checkNow(page) {
  const { checks } = await waitUntil(
    async () => ({ checks: (await received('system.status')).length }),
    "the hub's record of the service checks before the pass",
  );
  await page.getByRole('button', { name: '지금 확인' }).click();
  await waitUntil(
    async () => (await received('system.status')).length > checks,
    "the pass's service check at the hub",
    {
      everyMs: 100,
    },
  );
  await page.getByRole('status').getByText('본사 연결을 확인했습니다.').waitFor();
}

const koreanToday = () => new Date(Date.now() + 9 * 3_600_000).toISOString().slice(0, 10);

test('the director fetches a research plan for the server period and a chosen one and sees both results', async (t) => {
  const page = await openHeadquartersSection(file.browser.context, await file.program.attach('main'));
  t.after(() => page.close());
  await checkNow(page);
  await page
    .getByRole('navigation', { name: '매장 분석 구역' })
    .getByRole('button', { name: '외부 조사 자료' })
    .click();
  const card = page.getByRole('region', { name: '공개 검색 수요·주변 업소' });
  const topic = card.getByLabel('조사 주제');
  await topic.locator('option', { hasText: '역삼동 주변 업소' }).waitFor({ state: 'attached' });
  assert.deepEqual(await topic.locator('option').allInnerTexts(), ['피부 관리 검색 추이', '역삼동 주변 업소']);
  const results = card.getByRole('article', { name: '피부 관리 검색 추이' });

  // The server's default period.
  await card.getByRole('button', { name: '조회' }).click();
  await results.first().waitFor();
  await card.getByText('출처와 조회 조건을 함께 보관했습니다. 이전 결과도 유지됩니다.').waitFor();
  const first = results.first();
  await first.getByText(/~ \d{4}-\d{2}-\d{2} · 월간$/).waitFor();
  await first.getByText('피부 관리(피부관리, 얼굴 관리) · 등 관리(등관리)').waitFor();
  await first.getByText('지수 표로 보기').click();
  await settlesTo(() => first.locator('table tbody tr').count(), 6, "the index table's rows");

  // A chosen period: this month, by day.
  const today = koreanToday();
  await card.getByLabel('직접 선택').check();
  await card.getByRole('button', { name: '이번 달' }).click();
  await card.getByRole('button', { name: '조회' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="피부 관리 검색 추이"]').length === 2);
  await card.getByText(`${today.slice(0, 8)}01 ~ ${today} · 일간`).waitFor();

  // A plan answering public items.
  await topic.selectOption({ label: '역삼동 주변 업소' });
  await card.getByLabel('서버 기본 기간').check();
  await card.getByRole('button', { name: '조회' }).click();
  const items = card.getByRole('article', { name: '역삼동 주변 업소' });
  await items.getByRole('link', { name: '역삼 바른 피부' }).waitFor();
  assert.equal(
    await items.getByRole('link', { name: '역삼 바른 피부' }).getAttribute('href'),
    'https://example.com/shop-1',
  );
  await items.getByText('조회 시점의 공개 검색 결과', { exact: true }).waitFor();
  await items.getByText('역삼 피부관리').waitFor();
  await shoot(page, '01-items');
  await results.last().locator('table').scrollIntoViewIfNeeded();
  await shoot(page, '02-index-series');
  assert.deepEqual(await rawCodes(page, { allowed: ['JSON'] }), []);

  const fetches = await received('consulting.fetch');
  assert.deepEqual(
    fetches.map((payload) => payload.request),
    [
      { action: 'consulting.fetch', storeId: STORE, planId: 'PLAN-TREND' },
      {
        action: 'consulting.fetch',
        storeId: STORE,
        planId: 'PLAN-TREND',
        period: { startDate: `${today.slice(0, 8)}01`, endDate: today, timeUnit: 'date' },
      },
      { action: 'consulting.fetch', storeId: STORE, planId: 'PLAN-NEAR' },
    ],
  );
  for (const payload of fetches)
    assert.deepEqual(payload.expected, expectedIdentity(file.session, 'STAFF-DEMO-DIRECTOR'));
});

test('the director applies a proposal from headquarters and the next pass hands the decision over', async (t) => {
  const page = await openHeadquartersSection(file.browser.context, await file.program.attach('main'));
  t.after(() => page.close());
  // The window's first synchronisation publishes the seeded programs (their second revision),
  // the revision headquarters proposed on.
  const program = (await seededProgramsPublished(page)).find((entry) => entry.id === PROPOSAL.programId);
  assert.equal(program.revision, PROPOSAL.programRevision, 'the demo program is at the revision proposed on');
  await checkNow(page);
  const proposals = page.getByRole('region', { name: '프로그램 제안 · 매장 확인' });
  const row = proposals.getByRole('row').filter({ hasText: '전신 케어 60분' });
  await row.getByText('85,000원 · 70분').waitFor();
  await row.getByText('확인 대기').waitFor();
  await row.getByRole('button', { name: '매장 적용 확인' }).click();
  const dialog = page.getByRole('dialog', { name: '매장 적용 확인' });
  await dialog.getByRole('button', { name: '저장' }).click();
  await dialog.getByText('적용 여부와 확인 사유를 남겨주세요.').waitFor();
  await dialog.getByLabel('매장에 적용').check();
  await dialog.getByLabel('확인 사유').fill('주말 수요에 맞춰 반영');
  await dialog.getByLabel('제안 내용을 확인했습니다').check();
  await shoot(page, '03-decision');
  await dialog.getByRole('button', { name: '저장' }).click();
  await proposals.getByText('매장 확인 결과를 보관했습니다.').waitFor();
  await row.getByText('매장 적용 · 본사 전달 대기').waitFor();
  const applied = await storedRecord(page, 'programs', PROPOSAL.programId);
  assert.deepEqual([applied.price, applied.duration], [85000, 70]);
  assert.deepEqual(await received('policy.decision'), []);

  await checkNow(page);
  await row.getByText(/^매장 적용$/).waitFor();
  await shoot(page, '04-decision-sent');
  assert.deepEqual(await rawCodes(page), []);
  const decisions = await received('policy.decision');
  assert.deepEqual(decisions, [
    {
      expected: expectedIdentity(file.session, 'STAFF-DEMO-DIRECTOR'),
      request: {
        action: 'policy.decision',
        storeId: STORE,
        remotePolicyId: 'HQP-SEED',
        remoteRevision: 3,
        decision: 'apply',
        reason: '주말 수요에 맞춰 반영',
      },
    },
  ]);
  const kept = JSON.parse(await readFile(deskFile, 'utf8')).policies[0];
  assert.deepEqual(
    [kept.status, kept.decisionReason, kept.decidedBy],
    ['applied', '주말 수요에 맞춰 반영', 'STAFF-DEMO-DIRECTOR'],
  );
});
