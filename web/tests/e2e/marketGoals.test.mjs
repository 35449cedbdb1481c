// The business workspace's "매장 현황·목표" against the real program in Chromium acting as
// the desktop web view: the director sets the month's goal with a program target, sees the
// visits it needs, records and hides an observed price, and queues the month's report once.
// Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freshEnvelope, putRecords, seededProgramsPublished, storedRecord } from './support/clinicRecords.mjs';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';
import { settlesTo } from '../browser/support/waits.mjs';

const file = programForFile();
const shoot = (page, name) => shootBoth(page, 'market-goals', name);

test('the month goal, its program targets, an observed price and the report queue', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=market');
  await page.setViewportSize(VIEWPORTS[0]);
  const summary = page.getByRole('region', { name: '이번 달 운영 요약' });
  await summary.getByText('내부 판매 기록').waitFor();
  // The month's report holds the catalogue with each program's revision: it is made after the
  // first synchronisation has published the seeded programs, or the second report would differ.
  await seededProgramsPublished(page);
  const goals = page.getByRole('region', { name: '목표와 필요한 방문 수' });
  await goals.getByText('기록 없음').first().waitFor();
  await shoot(page, '01-empty');

  // A bad number is refused in the editor, which keeps what was typed.
  await goals.getByRole('button', { name: '목표·운영 여건 설정' }).click();
  const editor = page.getByRole('dialog', { name: '운영 목표' });
  await editor.getByLabel('월 매출 목표(원)').fill('10000000');
  await editor.getByLabel('운영 일수').fill('32');
  await editor.getByRole('button', { name: '저장' }).click();
  await editor.getByText('목표 금액·일수·시간을 확인해주세요.').waitFor();
  await editor.getByLabel('운영 일수').fill('22');
  await settlesTo(
    () => editor.getByText('목표 금액·일수·시간을 확인해주세요.').count(),
    0,
    'the complaint gone once the days are right',
  );
  await editor.getByRole('button', { name: '프로그램 목표 추가' }).click();
  await settlesTo(() => editor.getByLabel('예상 금액').inputValue(), '80000', "the program goal's expected amount");
  await editor.getByLabel('목표 방문').fill('400');
  await shoot(page, '02-editor');
  await editor.getByRole('button', { name: '저장' }).click();
  await page.getByText('운영 내용을 이 PC에 보관했습니다.').waitFor();

  // The notice shows before the section has read the saved plan back.
  await settlesTo(() => goals.getByTestId('target-visits').innerText(), '125회 · 하루 6회', 'the target visits');
  await settlesTo(() => goals.getByTestId('maximum-visits').innerText(), '352회', 'the maximum visits');
  const targets = page.getByRole('region', { name: '어떤 프로그램의 방문이 더 필요한가요?' });
  await targets.getByRole('cell', { name: '전신 케어 60분' }).waitFor();
  await targets.getByText('연결한 가격 없음').waitFor();
  // 400 visits of 60 minutes need 400 hours; 22 days × 8 hours × 2 give 352.
  assert.equal(await targets.getByTestId('capacity').innerText(), '시간 부족');

  // An observed price of the plan's region feeds the program's price reference.
  const prices = page.getByRole('region', { name: '주변 프로그램 가격 비교' });
  await prices.getByText('표시할 지역 가격이 없습니다.', { exact: false }).waitFor();
  await prices.getByRole('button', { name: '가격 기록 추가' }).click();
  const priceEditor = page.getByRole('dialog', { name: '공개 가격 기록' });
  await priceEditor.getByLabel('비교할 우리 프로그램').selectOption({ label: '전신 케어 60분' });
  await priceEditor.getByLabel('업체').fill('옆 동네 관리실');
  await priceEditor.getByLabel('프로그램', { exact: true }).fill('전신 관리');
  await priceEditor.getByLabel('가격(원)').fill('105000');
  await priceEditor.getByLabel('시간(분)').fill('90');
  await priceEditor.getByLabel('공개 출처 웹 주소').fill('javascript:alert(1)');
  await priceEditor.getByRole('button', { name: '저장' }).click();
  await priceEditor.getByText('공개 가격 출처의 웹 주소를 입력해주세요.').waitFor();
  await priceEditor.getByLabel('공개 출처 웹 주소').fill('https://price.example.com/list');
  await priceEditor.getByRole('button', { name: '저장' }).click();
  await prices.getByText('60분 환산 70,000원').waitFor();
  await targets.getByText(/70,000원 · 직접 확인한 1개 가격의 중간값/).waitFor();
  await shoot(page, '03-price');
  assert.deepEqual(await rawCodes(page), []);

  await prices.getByRole('button', { name: '숨김' }).click();
  await page.getByText('가격을 숨겼습니다. 이전 기록은 보관됩니다.').waitFor();
  await targets.getByText('연결한 가격 없음').waitFor();
  await prices.getByLabel('숨긴 가격 포함').check();
  await prices.getByText('비교 제외', { exact: false }).waitFor();

  const report = page.getByRole('region', { name: '본사 보고와 자동 확인' });
  await report.getByRole('button', { name: '이번 달 집계 보고 준비' }).click();
  await page.getByText('이번 달 집계를 본사 보고 대기열에 보관했습니다.').waitFor();
  await report.getByRole('button', { name: '이번 달 집계 보고 준비' }).click();
  await page.getByText('같은 집계가 이미 보고 대기열에 있습니다.').waitFor();
  await report.getByLabel('확인 간격').selectOption('30');
  await page.getByText('확인 간격을 저장했습니다.').waitFor();
  await shoot(page, '04-report');
  assert.deepEqual(await rawCodes(page), []);

  // Stored: the goal and the interval are there after a reload.
  await page.reload();
  await page.getByRole('region', { name: '목표와 필요한 방문 수' }).getByTestId('target-visits').waitFor();
  await settlesTo(
    () => page.getByRole('region', { name: '본사 보고와 자동 확인' }).getByLabel('확인 간격').inputValue(),
    '30',
    'the kept check interval after a reload',
  );
  await page.close();
});

/** A proposal from headquarters for a demo program, as the exchange pass stores it. */
async function addProposal(page) {
  const program = await storedRecord(page, 'programs', 'PGM-240301-DEMO02');
  const now = new Date().toISOString();
  await putRecords(page, {
    businessOperations: [
      {
        id: `policy:remote:${program.storeId}:R1`,
        kind: 'policy',
        storeId: program.storeId,
        targetStoreId: program.storeId,
        programId: program.id,
        programRevision: program.revision,
        programName: program.name,
        price: 55000,
        duration: 45,
        reason: '주변 가격 반영',
        status: 'offered',
        origin: 'headquarters',
        syncState: 'acknowledged',
        remotePolicyId: 'R1',
        remoteRevision: 1,
        revision: 1,
        createdAt: now,
        updatedAt: now,
        deletedAt: null,
      },
    ],
  });
}

/** An approved research topic and one stored result, as the exchange pass and a fetch leave them. */
async function addResearch(page) {
  const program = await storedRecord(page, 'programs', 'PGM-240301-DEMO01');
  const now = new Date().toISOString();
  const base = freshEnvelope(program.storeId, now);
  await putRecords(page, {
    businessOperations: [
      {
        ...base,
        id: 'connection:research-seed',
        kind: 'connection',
        status: 'connected',
        plans: [{ id: 'plan-trend', title: '동네 관리 검색 수요', kind: 'trend' }],
        researchStoreId: program.storeId,
      },
      {
        ...base,
        id: 'research:seed',
        kind: 'research',
        planId: 'plan-trend',
        result: {
          planId: 'plan-trend',
          source: 'NAVER API HUB',
          fetchedAt: now,
          period: { startDate: '2026-09-01', endDate: '2026-12-01', timeUnit: 'month' },
          series: [
            {
              title: '체형 관리',
              data: [
                { period: '2026-09', ratio: 40 },
                { period: '2026-10', ratio: 70 },
                { period: '2026-11', ratio: 100 },
                { period: '2026-12', ratio: 65 },
              ],
            },
            {
              title: '전신 관리',
              data: [
                { period: '2026-09', ratio: 20 },
                { period: '2026-11', ratio: 35 },
                { period: '2026-12', ratio: 30 },
              ],
            },
          ],
          limitation: '상대 지수이며 실제 검색 횟수가 아닙니다.',
          cached: false,
        },
      },
    ],
  });
}

test('a program proposal is applied with a reason; research waits for approved topics', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=market');
  await page.setViewportSize(VIEWPORTS[0]);
  await page.getByRole('button', { name: '본사 연결·마감' }).click();
  const proposals = page.getByRole('region', { name: '프로그램 제안 · 매장 확인' });
  await proposals.getByText('받은 제안이 없습니다. 기존 매장 가격·행사는 그대로 유지됩니다.').waitFor();
  // The proposal names the program's revision at the time: the published one.
  await seededProgramsPublished(page);
  await addProposal(page);
  await page.reload();
  await page.getByRole('button', { name: '본사 연결·마감' }).click();
  await proposals.getByRole('cell', { name: '어깨·목 집중 케어 40분' }).waitFor();
  await proposals.getByRole('button', { name: '매장 적용 확인' }).click();
  const dialog = page.getByRole('dialog', { name: '매장 적용 확인' });
  await dialog.getByRole('button', { name: '저장' }).click();
  await dialog.getByText('적용 여부와 확인 사유를 남겨주세요.').waitFor();
  await dialog.getByLabel('매장에 적용').check();
  await dialog.getByLabel('확인 사유').fill('주변 가격과 맞춥니다');
  await dialog.getByLabel('제안 내용을 확인했습니다').check();
  await shoot(page, '05-proposal');
  await dialog.getByRole('button', { name: '저장' }).click();
  await proposals.getByText('매장 확인 결과를 보관했습니다.').waitFor();
  await proposals.getByText('매장 적용 · 본사 전달 대기').waitFor();
  assert.deepEqual(await rawCodes(page), []);

  // The program took the proposal's price and duration.
  await page.goto(new URL('/?mode=staff&page=programs', attached.origin).href);
  await page.getByText('55,000원', { exact: false }).first().waitFor();

  await page.goto(new URL('/?mode=staff&page=market', attached.origin).href);
  await page.getByRole('button', { name: '외부 조사 자료' }).click();
  const research = page.getByRole('region', { name: '공개 검색 수요·주변 업소' });
  await research.getByText('본사 서버의 승인된 조사 주제가 연결되면 조회할 수 있습니다.', { exact: false }).waitFor();

  // With an approved topic: a stored result shows as lines with its table; a period ending
  // tomorrow is refused before anything is sent, and the hub's refusal keeps the stored result.
  await addResearch(page);
  await page.reload();
  await page.getByRole('button', { name: '외부 조사 자료' }).click();
  await research.getByRole('img', { name: '상대 검색 지수 그래프 (0~100)' }).waitFor();
  await research.getByText('2026-09-01 ~ 2026-12-01 · 월간').waitFor();
  await research.getByText('지수 표로 보기').click();
  await research.getByRole('cell', { name: '자료 없음' }).waitFor();
  await research.getByLabel('직접 선택').check();
  await research.getByRole('button', { name: '이번 달' }).click();
  const tomorrow = new Date(Date.now() + 9 * 3_600_000 + 86_400_000).toISOString().slice(0, 10);
  await research.getByLabel('종료일').fill(tomorrow);
  await research.getByRole('button', { name: '조회' }).click();
  await research.getByText('조회 시작일·종료일과 집계 단위를 확인해주세요. 미래 날짜는 조회할 수 없습니다.').waitFor();
  await research.getByLabel('서버 기본 기간').check();
  await research.getByRole('button', { name: '조회' }).click();
  await research.getByText('조회하지 못했습니다. 이전 결과는 그대로 보관되어 있습니다.').waitFor();
  assert.equal(await research.getByRole('article').count(), 1);
  await research.getByRole('img').scrollIntoViewIfNeeded();
  await shoot(page, '06-research');
  // "JSON" is the research package's file format, named so by the market insight center below.
  assert.deepEqual(await rawCodes(page, { allowed: ['JSON'] }), []);
  await page.close();
});
