// The headquarters connection of "매장 분석" against the real program (qv-invoke, stand-in hub) in
// Chromium acting as the desktop web view: the director runs the exchange pass on demand, the
// connection is kept as connected with the service check, and the hub received each request of
// the pass with the session's identity, in order. Screenshots at 1024×720 and 1440×960 go to
// test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { expectedIdentity, programForFile, rawCodes, shootBoth } from './support/program.mjs';
import { openHeadquartersSection } from './support/market.mjs';

const file = programForFile();
const shoot = (page, name) => shootBoth(page, 'business-connection', name, { fullPage: true });

test('the director checks the headquarters connection and sees it connected', async () => {
  const attached = await file.program.attach('main');
  const page = await openHeadquartersSection(file.browser.context, attached);
  const state = page.getByLabel('본사 연결 상태');
  await state.getByText('아직 확인하지 않았습니다').waitFor();
  // Automation is off by default: the section sends no pass of its own.
  const before = (await file.program.hubRequests()).filter(
    (body) => body.action === 'business-exchange' && body.payload.request.action === 'consulting.plans',
  );
  assert.equal(before.length, 0);

  await page.getByRole('button', { name: '지금 확인' }).click();
  await page.getByRole('status').getByText('본사 연결을 확인했습니다.').waitFor();
  await state.getByText('본사 연결됨').waitFor();
  await page.getByText(/^정상 · /).waitFor();
  await shoot(page, '01-connected');
  assert.deepEqual(await rawCodes(page), []);

  const requests = (await file.program.hubRequests())
    .filter((body) => body.action === 'business-exchange')
    .map((body) => body.payload);
  // The pass: its "status" and what follows it up to the service check (the daily close then reloads).
  const from = requests.findIndex((p) => p.request.action === 'policies.list') - 1;
  const pass = requests.slice(from, requests.findIndex((p) => p.request.action === 'system.status') + 1);
  assert.deepEqual(
    pass.map((p) => p.request),
    [
      { action: 'status', storeId: file.session.storeId },
      { action: 'policies.list', storeId: file.session.storeId },
      { action: 'consulting.plans', storeId: file.session.storeId },
      { action: 'system.status', storeId: file.session.storeId },
    ],
  );
  for (const payload of pass) {
    assert.deepEqual(payload.expected, expectedIdentity(file.session, 'STAFF-DEMO-DIRECTOR'));
  }
  await page.close();
});
