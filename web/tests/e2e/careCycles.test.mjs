// The customer records page's care record and care cycles against the real program (qv-invoke,
// stand-in hub) in Chromium acting as the desktop web view: the programs to recommend are saved
// and read back, a recommended program no longer listed stays marked, a save that the clinic
// database refuses keeps the input and offers a retry; a care cycle is started, completed and
// reopened through the return check-in and the records page, which show its status, the
// long-absence tone, its visits, goals and body areas and its events, and the check-in's card
// names the cycle's completion or reopening. Screenshots at 1024×720 and 1440×960 go to
// test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { recordsOnceWritten, seedRecords, storedRecord } from './support/clinicRecords.mjs';
import { settlesTo, staysAt } from '../browser/support/waits.mjs';

const file = programForFile();
const shoot = (page, name) => shootBoth(page, 'care-cycles', name);

const DAY_MS = 24 * 3600 * 1000;
/** The shop's (Seoul) calendar day `days` from today, "YYYY-MM-DD". */
const seoulDay = (days = 0) => new Date(Date.now() + 9 * 3600 * 1000 + days * DAY_MS).toISOString().slice(0, 10);
const dotted = (day) => day.replaceAll('-', '.');
/** An event line of a cycle: its label, the Seoul time, the actor. */
const eventLine = (label, actor) => new RegExp(`^${label} · \\d{4}\\. \\d{2}\\. \\d{2}\\. \\d{2}:\\d{2} · ${actor}`);

const REMOVED = '현재 프로그램 목록에서 제거됨';
const LISTED = ['전신 케어 60분', '어깨·목 집중 케어 40분', '하체 순환 케어 50분'];

/**
 * Init script: `window.__qvFailNextWrite = STORE` makes the next write into that store of the
 * clinic database fail as a full disk does (the write's transaction is refused).
 */
const WRITE_FAULT = `(() => {
  const put = IDBObjectStore.prototype.put;
  window.__qvFailNextWrite = null;
  IDBObjectStore.prototype.put = function (...args) {
    if (window.__qvFailNextWrite === this.name) {
      window.__qvFailNextWrite = null;
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    }
    return put.apply(this, args);
  };
})();`;

test('the programs to recommend are saved and read back, a removed one stays marked, a refused save is retried', async () => {
  const customer = 'QV-E2E-RECOMMEND';
  const visit = 'VISIT-E2E-RECOMMEND';
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=records', {
    before: [WRITE_FAULT],
  });
  await page.getByText('고객을 먼저 선택해주세요').waitFor();
  const status = (await file.program.invoke('hub_status')).resolved;
  // The draft recommended a program the shop has since taken off its list.
  await seedRecords(page, status.storeId, {
    customers: [{ id: customer, name: '추천 고객' }],
    visits: [{ id: visit, customerId: customer, date: seoulDay(), round: '첫 방문' }],
    careRecords: [
      {
        id: `CARE-${visit}`,
        customerId: customer,
        visitId: visit,
        status: 'draft',
        performedCareItems: [],
        responseTags: [],
        responseLevel: null,
        recommendedProgramIds: ['PGM-E2E-RETIRED'],
      },
    ],
  });
  const address = new URL(`/?mode=staff&page=records&customer=${customer}&visit=${visit}`, attached.origin).href;
  await page.goto(address);
  const editor = page.getByRole('region', { name: '관리 기록' });
  const recommended = editor.getByRole('group', { name: '추천 프로그램' });
  const choices = () =>
    recommended
      .getByRole('button')
      .evaluateAll((buttons) => buttons.map((b) => [b.textContent, b.getAttribute('aria-pressed')]));
  await settlesTo(
    choices,
    [...LISTED.map((name) => [name, 'false']), [REMOVED, 'true']],
    'the listed programs, then the removed one chosen',
  );
  // The page shows no prices.
  assert.doesNotMatch(await editor.innerText(), /\d{1,3}(,\d{3})+|\d+원/);

  // A save the clinic database refuses keeps the choice and offers the same save again.
  await recommended.getByRole('button', { name: '어깨·목 집중 케어 40분' }).click();
  await recommended.getByRole('button', { name: '어깨·목 집중 케어 40분', pressed: true }).waitFor();
  await page.evaluate(() => (window.__qvFailNextWrite = 'careRecords'));
  await editor.getByRole('button', { name: '초안 저장' }).click();
  const failed = editor.getByRole('alert');
  await failed.getByText('저장하지 못했습니다. 입력 내용은 유지됩니다. 알 수 없는 저장 오류가 발생했습니다.').waitFor();
  await shoot(page, 'care-save-failed');
  assert.deepEqual(await rawCodes(page), []);
  await staysAt(
    async () => (await storedRecord(page, 'careRecords', `CARE-${visit}`)).recommendedProgramIds,
    ['PGM-E2E-RETIRED'],
    'nothing was written',
  );
  // The second listed program and the removed one chosen, the others not.
  const chosen = [
    [LISTED[0], 'false'],
    [LISTED[1], 'true'],
    [LISTED[2], 'false'],
    [REMOVED, 'true'],
  ];
  await staysAt(choices, chosen, 'the choice kept after the refused save');
  await failed.getByRole('button', { name: '다시 시도' }).click();
  await editor.getByText('관리 기록 초안을 이 기기에 저장했습니다.').waitFor();
  const [saved] = await recordsOnceWritten(
    page,
    'careRecords',
    (record) => record.id === `CARE-${visit}` && record.revision > 1,
  );
  assert.deepEqual(saved.recommendedProgramIds, ['PGM-E2E-RETIRED', 'PGM-240301-DEMO02']);

  // Read back: the chosen program and the removed one.
  await page.goto(address);
  await settlesTo(choices, chosen, 'the saved choices read back');
  await shoot(page, 'care-recommended');

  // Taking the removed one off drops it from the record and from the list.
  await recommended.getByRole('button', { name: REMOVED }).click();
  await recommended.getByRole('button', { name: REMOVED }).waitFor({ state: 'detached' });
  await editor.getByRole('button', { name: '초안 저장' }).click();
  await editor.getByText('관리 기록 초안을 이 기기에 저장했습니다.').waitFor();
  const [again] = await recordsOnceWritten(
    page,
    'careRecords',
    (record) => record.id === `CARE-${visit}` && record.revision > saved.revision,
  );
  assert.deepEqual(again.recommendedProgramIds, ['PGM-240301-DEMO02']);
  await page.goto(address);
  await settlesTo(
    choices,
    [
      [LISTED[0], 'false'],
      [LISTED[1], 'true'],
      [LISTED[2], 'false'],
    ],
    'the saved choice without the removed program',
  );
  await page.close();
});

/** From the records page to the return check-in of the customer shown there. */
async function openCheckIn(page) {
  await page.locator('.qv-work-head').getByRole('button', { name: '새 방문 문진 시작' }).click();
  await page.getByRole('region', { name: '예약 연결' }).getByRole('button', { name: '예약 연결 없이 진행' }).click();
  await page.getByRole('heading', { name: '관리사 재방문 체크인' }).waitFor();
}

/** The check-in card's value under the term `term`. */
const cardValue = (page, term) =>
  page.locator('.qv-summary dt', { hasText: term }).locator('xpath=following-sibling::dd[1]');

/** Today's priority care (neck and shoulders, swelling and circulation) with no new precaution. */
async function answerPriorityCare(page) {
  await page.getByRole('group', { name: '부위', exact: true }).getByRole('button', { name: '목·어깨' }).click();
  await page.getByRole('group', { name: '목표', exact: true }).getByRole('button', { name: '부종·순환' }).click();
  await page.getByRole('group', { name: '주의사항 상태' }).getByRole('button', { name: '없음' }).click();
}

/** The status and tone badges of the cycle `article`. */
const badges = (article) => article.locator('.qv-episode-head .qv-badge').allInnerTexts();

/** The lines of the cycle `article`'s events. */
const eventLines = (article) =>
  article.getByRole('list', { name: '관리주기 이력' }).getByRole('listitem').allInnerTexts();

test('a care cycle is started, completed and reopened through the return check-in and the records page', async () => {
  const customer = 'QV-E2E-CYCLE';
  const firstVisit = 'VISIT-E2E-CYCLE-1';
  const oldEpisode = 'EPISODE-E2E-CYCLE-OLD';
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=records');
  await page.getByText('고객을 먼저 선택해주세요').waitFor();
  const status = (await file.program.invoke('hub_status')).resolved;
  const today = seoulDay();
  const lastDay = seoulDay(-100);
  const startedAt = `${lastDay}T01:00:00.000Z`;
  // A visit 100 days ago in a cycle still in progress whose goals and areas were not written.
  await seedRecords(page, status.storeId, {
    customers: [
      { id: customer, name: '주기 고객', birth: '1990-05-17', phone: '010-5555-0142', phoneNormalized: '01055550142' },
    ],
    visits: [
      {
        id: firstVisit,
        customerId: customer,
        date: lastDay,
        round: '첫 방문',
        goals: ['circulation'],
        concerns: ['neck'],
        episodeId: oldEpisode,
      },
    ],
    careEpisodes: [
      {
        id: oldEpisode,
        customerId: customer,
        activeCustomerId: customer,
        status: 'active',
        goals: [],
        bodyAreas: [],
        startedAt,
        completedAt: null,
        reopenedAt: null,
        initialVisitId: firstVisit,
        initialAssessmentRecommended: true,
      },
    ],
    careEpisodeEvents: [
      {
        id: `EPISODE-EVENT-e2e-cycle-start-${oldEpisode}`,
        type: 'start',
        intentId: 'e2e-cycle',
        customerId: customer,
        episodeId: oldEpisode,
        visitId: firstVisit,
        actorId: 'STAFF-DEMO-THERAPIST',
        actorRole: 'therapist',
        actorAuthenticated: true,
        reasonCode: null,
        reasonNote: '',
        occurredAt: startedAt,
        immutable: true,
      },
    ],
  });
  await page.goto(new URL(`/?mode=staff&page=records&customer=${customer}`, attached.origin).href);
  const cycles = page.getByRole('region', { name: '관리주기' });
  const oldCycle = cycles.getByRole('article', { name: `관리주기 ${dotted(lastDay)} 시작` });
  await oldCycle.getByText('목표·부위 기록 없음').waitFor();

  // The first check-in: the cycle in progress is not changed by itself; 100 days without a
  // visit recommend a new one, which completes it in the same save.
  await openCheckIn(page);
  await page.getByText('재방문 고객 · 휴대번호 끝 0142').waitFor();
  await settlesTo(() => cardValue(page, '마지막 방문').innerText(), `${dotted(lastDay)} · 100일 경과`, 'last visit');
  await settlesTo(
    () => cardValue(page, '직전 관리주기').innerText(),
    `진행 중 · ${dotted(lastDay)} 시작 · 1회 방문`,
    'the cycle in progress',
  );
  await cardValue(page, '직전 목표·부위').getByText('현재 상태를 자동 변경하지 않습니다', { exact: true }).waitFor();
  const choice = page.getByRole('region', { name: '관리주기 선택' });
  const resume = choice.getByRole('button', { name: /이전 주기 재개/ });
  const fresh = choice.getByRole('button', { name: /새 관리주기 시작/ });
  await resume.getByText('기존 시작·완료 이력을 그대로 유지').waitFor();
  await fresh.getByText('새 최초평가·차팅을 별도로 시작').waitFor();
  await answerPriorityCare(page);
  await choice.getByText('새 관리주기 시작 추천').waitFor();
  await choice.getByText('100일 경과하여 90일 기준에 도달했습니다.').waitFor();
  await choice.getByText('적용 기준 90일 · 100일 경과 · 기준을 10일 초과').waitFor();
  await shoot(page, 'check-in-active');
  assert.deepEqual(await rawCodes(page), []);
  await fresh.click();
  const confirmNew = page.getByRole('dialog', { name: '진행 중 주기를 완료하고 새로 시작할까요?' });
  await confirmNew.getByText(`${dotted(lastDay)} 시작 · 진행 중 · 기록 없음 · 1회`, { exact: true }).waitFor();
  await confirmNew.getByRole('button', { name: '현재 주기 완료 후 새 주기 시작' }).click();
  await choice.getByLabel('현재 주기 완료 사유').selectOption({ label: '기타' });
  await choice.getByLabel('기타 완료 사유 *').fill('장기 미방문으로 새로 시작');
  await page.getByRole('button', { name: '저장하고 빠른 기록으로' }).click();
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();

  // The new cycle carries the long-absence tone of the check-in that started it.
  const cycle = cycles.getByRole('article', { name: `관리주기 ${dotted(today)} 시작` });
  await settlesTo(() => badges(cycle), ['진행 중', '장기 미방문 · 100일'], 'the new cycle in progress, long absent');
  await cycle.getByText(`${dotted(today)} 시작 · 1회 방문`).waitFor();
  await settlesTo(
    () => cycle.locator('.qv-episode-labels').innerText(),
    '부종·순환\n목·어깨',
    'the new cycle goal and body area',
  );
  await settlesTo(async () => (await eventLines(cycle)).length, 1, 'the start event');
  assert.match((await eventLines(cycle))[0], eventLine('시작', '데모 실장'));
  await settlesTo(() => badges(oldCycle), ['완료'], 'the old cycle completed');
  await oldCycle.getByText(`${dotted(lastDay)} 시작 · 1회 방문`).waitFor();
  await oldCycle.getByText('목표·부위 기록 없음').waitFor();
  await settlesTo(async () => (await eventLines(oldCycle)).length, 2, 'the old cycle start and completion');
  const [oldStart, oldEnd] = await eventLines(oldCycle);
  assert.match(oldStart, eventLine('시작', '데모 관리사'));
  assert.match(oldEnd, eventLine('완료', '데모 실장'));
  assert.match(oldEnd, /\n장기 미방문으로 새로 시작$/);

  // Completed on the records page, with its reason note.
  await cycle.getByRole('button', { name: '현재 주기 완료' }).click();
  await cycle.getByLabel('완료 사유').selectOption({ label: '기타' });
  await cycle.getByLabel('기타 완료 사유').fill('목표 부위 관리 마무리');
  await cycle.getByRole('button', { name: '완료 확인' }).click();
  const completed = page
    .getByRole('status')
    .filter({ hasText: '관리주기를 완료했습니다. 완료 이력은 그대로 보존됩니다.' });
  await completed.getByText('이 기기에 완료 이력이 저장됨', { exact: true }).waitFor();
  await settlesTo(() => badges(cycle), ['완료', '장기 미방문 · 100일'], 'the cycle completed');
  await settlesTo(async () => (await eventLines(cycle)).length, 2, 'the completion event');
  const completion = (await eventLines(cycle))[1];
  assert.match(completion, eventLine('완료', '데모 실장'));
  assert.match(completion, /\n목표 부위 관리 마무리$/);
  await shoot(page, 'records-cycle-complete');
  assert.deepEqual(await rawCodes(page), []);

  // The second check-in names the completion; the completed cycle is reopened, confirmed first.
  await openCheckIn(page);
  await settlesTo(
    () => cardValue(page, '직전 관리주기').innerText(),
    `완료 · ${dotted(today)} 시작 · 1회 방문`,
    'the completed cycle',
  );
  await cardValue(page, '직전 목표·부위')
    .getByText(`완료 ${dotted(today)}`, { exact: true })
    .waitFor();
  await answerPriorityCare(page);
  await choice.getByText('직전 관리주기가 완료되었습니다.').waitFor();
  await choice
    .getByRole('button', { name: /완료 주기 재개/ })
    .getByText('기존 시작·완료 이력을 그대로 유지')
    .waitFor();
  await shoot(page, 'check-in-complete');
  assert.deepEqual(await rawCodes(page), []);
  await choice.getByRole('button', { name: /완료 주기 재개/ }).click();
  const confirmResume = page.getByRole('dialog', { name: '완료된 관리주기를 재개할까요?' });
  await confirmResume
    .getByText('과거 완료일과 완료 이벤트는 수정하지 않고 ‘완료 후 재개’ 이벤트를 추가합니다.')
    .waitFor();
  await confirmResume
    .getByText(`${dotted(today)} 시작 · ${dotted(today)} · 부종·순환 · 목·어깨 · 1회`, { exact: true })
    .waitFor();
  await confirmResume.getByRole('button', { name: '완료 이력을 유지하고 재개' }).click();
  await choice.getByLabel('추천과 다른 선택 사유 *').selectOption({ label: '기타' });
  await choice.getByLabel('기타 사유 *').fill('같은 관리를 이어가길 원함');
  await page.getByRole('button', { name: '저장하고 빠른 기록으로' }).click();
  await page.getByRole('heading', { name: '고객 이력' }).waitFor();

  await settlesTo(() => badges(cycle), ['완료 후 재개', '장기 미방문 · 100일'], 'the cycle reopened');
  await cycle.getByText(`${dotted(today)} 시작 · 2회 방문`).waitFor();
  await settlesTo(async () => (await eventLines(cycle)).length, 3, 'the reopening event');
  const lines = await eventLines(cycle);
  assert.match(lines[0], eventLine('시작', '데모 실장'));
  assert.match(lines[1], eventLine('완료', '데모 실장'));
  assert.match(lines[2], eventLine('완료 후 재개', '데모 실장'));
  assert.match(lines[2], /\n같은 관리를 이어가길 원함$/);
  await shoot(page, 'records-cycle-reopened');
  assert.deepEqual(await rawCodes(page), []);

  // The third check-in: the reopened cycle keeps its completion date.
  await openCheckIn(page);
  await settlesTo(
    () => cardValue(page, '직전 관리주기').innerText(),
    `완료 후 재개 · ${dotted(today)} 시작 · 2회 방문`,
    'the reopened cycle',
  );
  await cardValue(page, '직전 목표·부위')
    .getByText(`완료 ${dotted(today)}`, { exact: true })
    .waitFor();
  await shoot(page, 'check-in-reopened');
  await page.getByRole('button', { name: '고객 선택으로' }).click();
  await page.getByRole('heading', { name: '관리사 재방문 체크인' }).waitFor({ state: 'detached' });
  await page.close();
});

test("the return check-in's card names a customer's first cycle and a cycle reopened without a completion date", async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=records');
  await page.getByText('고객을 먼저 선택해주세요').waitFor();
  const status = (await file.program.invoke('hub_status')).resolved;
  const day = seoulDay(-20);
  const cases = [
    {
      name: 'no cycle yet',
      episode: null,
      cycle: '첫 관리주기를 시작합니다',
      labels: '관리주기 없음',
      milestone: null,
      buttons: ['첫 관리주기 시작새 최초평가·차팅을 별도로 시작'],
    },
    {
      // As a record kept by an earlier version: reopened, without the completion date.
      name: 'reopened without completion date',
      episode: { status: 'active', goals: ['relaxation'], bodyAreas: ['back'], reopenedAt: `${day}T03:00:00.000Z` },
      cycle: `완료 후 재개 · ${dotted(day)} 시작 · 1회 방문`,
      labels: '긴장 완화 · 등·허리',
      milestone: `재개 ${dotted(day)}`,
      buttons: ['이전 주기 재개기존 시작·완료 이력을 그대로 유지', '새 관리주기 시작새 최초평가·차팅을 별도로 시작'],
    },
  ];
  for (const [index, item] of cases.entries()) {
    const customer = `QV-E2E-CARD-${index}`;
    const visit = `VISIT-E2E-CARD-${index}`;
    const episodeId = `EPISODE-E2E-CARD-${index}`;
    await seedRecords(page, status.storeId, {
      customers: [{ id: customer, name: `카드 고객 ${index}` }],
      visits: [
        { id: visit, customerId: customer, date: day, round: '첫 방문', ...(item.episode ? { episodeId } : {}) },
      ],
      ...(item.episode
        ? {
            careEpisodes: [
              {
                id: episodeId,
                customerId: customer,
                activeCustomerId: customer,
                startedAt: `${day}T01:00:00.000Z`,
                completedAt: null,
                reopenedAt: null,
                initialVisitId: visit,
                ...item.episode,
              },
            ],
          }
        : {}),
    });
    await page.goto(new URL(`/?mode=staff&page=records&customer=${customer}`, attached.origin).href);
    await openCheckIn(page);
    await settlesTo(() => cardValue(page, '직전 관리주기').innerText(), item.cycle, `${item.name}: the cycle`);
    const labels = cardValue(page, '직전 목표·부위');
    await settlesTo(
      () => labels.evaluate((dd) => dd.firstChild?.textContent ?? ''),
      item.labels,
      `${item.name}: the goals and areas`,
    );
    await settlesTo(
      () => labels.locator('.qv-milestone').allInnerTexts(),
      item.milestone ? [item.milestone] : [],
      `${item.name}: the milestone`,
    );
    await settlesTo(
      () =>
        page
          .getByRole('region', { name: '관리주기 선택' })
          .getByRole('button')
          .evaluateAll((buttons) => buttons.map((button) => button.textContent)),
      item.buttons,
      `${item.name}: the choices`,
    );
    await shoot(page, `check-in-card-${index}`);
    assert.deepEqual(await rawCodes(page), []);
    await page.getByRole('button', { name: '고객 선택으로' }).click();
    await page.getByRole('heading', { name: '관리사 재방문 체크인' }).waitFor({ state: 'detached' });
  }
  await page.close();
});
