// The automatic check of "매장 분석" against the real program (qv-invoke, stand-in hub) in Chromium
// acting as the desktop web view: once the director turns it on, the main window runs the exchange
// pass on its own while another page is open, and the headquarters section then shows the
// connection that pass checked. Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { VIEWPORTS, openAttached, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { waitLimit, waitUntil } from '../browser/support/waits.mjs';

const file = programForFile();

const passEnds = async () =>
  (await file.program.hubRequests()).filter(
    (body) => body.action === 'business-exchange' && body.payload.request.action === 'system.status',
  ).length;

test('the automatic check runs from the main window while the director works on another page', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=market');
  await page.setViewportSize(VIEWPORTS[1]);
  const automation = page.getByRole('region', { name: '본사 보고와 자동 확인' });
  await automation.getByLabel('본사 소식 자동 확인').click();
  await page.getByText('자동 확인 설정을 저장했습니다.').waitFor();
  assert.ok(await automation.getByLabel('본사 소식 자동 확인').isChecked());
  assert.equal(await passEnds(), 0);

  await page.getByRole('navigation', { name: '업무 메뉴' }).getByRole('button', { name: '고객', exact: true }).click();
  await page.getByRole('heading', { name: '고객', exact: true }).waitFor();
  // The main window looks every minute; the shop was never checked, so the first look runs the pass.
  await waitUntil(async () => (await passEnds()) > 0, 'an automatic pass at the hub', {
    limitMs: waitLimit(180_000),
    everyMs: 1_000,
  });
  assert.match(page.url(), /page=customers/);

  await page.getByRole('navigation', { name: '업무 메뉴' }).getByRole('button', { name: '매장 분석' }).click();
  await page
    .getByRole('navigation', { name: '매장 분석 구역' })
    .getByRole('button', { name: '본사 연결·마감' })
    .click();
  await page.getByLabel('본사 연결 상태').getByText('본사 연결됨').waitFor();
  await shootBoth(page, 'business-automatic', 'connected', { fullPage: true });
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});
