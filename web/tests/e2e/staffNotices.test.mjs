// The staff notices of the settings page ("내 정보 안내") against the real program (qv-invoke,
// stand-in hub) in Chromium acting as the desktop web view: a therapist loads the notices, opens
// the current version of one, confirms reading it, and opens an earlier version, which offers no
// confirmation. The hub received each request with the session's identity and exactly the
// members of its action. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, programForFile, rawCodes, shootBoth, VIEWPORTS } from './support/program.mjs';

const THERAPIST = 'STAFF-DEMO-THERAPIST';
const file = programForFile({ signIn: THERAPIST });
const shoot = (page, name) => shootBoth(page, 'staff-notices', name, { fullPage: true });

test('a therapist reads a notice, confirms it, and sees an earlier version without confirmation', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=settings');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name: '내 정보 안내' }).click();
  await page.getByText('현재 로그인한 직원의 안내문과 읽음 확인입니다.').waitFor();
  await page.getByText('읽음 확인은 개인정보 처리에 대한 동의가 아닙니다.', { exact: false }).waitFor();
  await page.getByRole('button', { name: '안내문 불러오기' }).click();

  const list = page.getByRole('table', { name: '안내문 목록' });
  await list.waitFor();
  const rows = async () =>
    (await list.locator('tbody tr').allInnerTexts()).map((row) =>
      row
        .split('\t')
        .slice(0, 4)
        .map((c) => c.trim()),
    );
  const listed = await rows();
  assert.deepEqual(
    listed.map(([title, , revision, read]) => [title, revision, read]),
    [
      ['고객 정보 취급 안내', '2판', '미확인'],
      ['연말 근무 시간 안내', '1판', '미확인'],
    ],
  );
  await page.getByRole('button', { name: '새로고침' }).waitFor();
  await shoot(page, '01-list');

  // The current version: read, ticked and confirmed.
  await list
    .getByRole('row', { name: /고객 정보 취급 안내/ })
    .getByRole('button', { name: '원문 보기' })
    .click();
  const text = page.getByRole('region', { name: '직원 안내문 원문' });
  await text.getByText('개인 휴대폰으로 고객 사진을 찍지 않습니다.', { exact: false }).waitFor();
  const confirm = text.getByRole('button', { name: '읽음 확인 기록' });
  assert.equal(await confirm.isDisabled(), true);
  await text.getByLabel('이 원문을 읽었습니다.').check();
  await shoot(page, '02-current');
  await confirm.click();
  await page.getByRole('status').getByText('읽음 확인을 기록했습니다.').waitFor();
  await text.getByText(/^읽음 확인됨 · /).waitFor();
  assert.equal(await text.getByRole('button', { name: '읽음 확인 기록' }).count(), 0);
  assert.equal((await rows())[0][3], '읽음 확인됨');

  // Its earlier version: shown as such, with no confirmation offered.
  await text.getByRole('button', { name: '이전 버전·내 확인 보기' }).click();
  const older = text.getByRole('table', { name: '이전 버전' });
  await older.getByRole('row', { name: /1판/ }).getByRole('button', { name: '원문 보기' }).click();
  await text.getByText('이전 버전의 원문입니다. 최신 안내는 위 문서 목록에서 확인해주세요.').waitFor();
  assert.equal(await text.getByLabel('이 원문을 읽었습니다.').count(), 0);
  await shoot(page, '03-older');
  assert.deepEqual(await rawCodes(page, { shownOnPurpose: /\bSTAFF-[A-Z0-9-]+/g }), []);

  // What the hub received: the session's identity, the store, exactly the action's members.
  const requests = (await file.program.hubRequests())
    .filter((body) => body.action === 'business-exchange' && body.payload.request.action === 'employee.documents')
    .map((body) => body.payload);
  assert.deepEqual(
    requests.map((payload) => payload.request.input.action),
    ['list', 'get', 'acknowledge', 'list', 'history', 'get'],
  );
  const acknowledge = requests[2];
  assert.deepEqual(Object.keys(acknowledge.request).sort(), ['action', 'input', 'storeId']);
  assert.equal(acknowledge.request.storeId, file.session.storeId);
  assert.deepEqual(Object.keys(acknowledge.request.input).sort(), [
    'action',
    'hash',
    'id',
    'readConfirmed',
    'revision',
  ]);
  assert.equal(acknowledge.request.input.id, 'NOTICE-PRIVACY');
  assert.equal(acknowledge.request.input.revision, 2);
  assert.equal(acknowledge.request.input.readConfirmed, true);
  assert.equal(acknowledge.expected.actorId, THERAPIST);
  assert.equal(acknowledge.expected.generation, file.session.benefitSessionGeneration);
  assert.deepEqual(requests[4].request.input, { action: 'history', id: 'NOTICE-PRIVACY', beforeRevision: 2 });
  await page.close();
});
