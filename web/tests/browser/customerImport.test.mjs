// The customer list import on the customers page: a long list shows its progress while the rows
// are written, then the result line.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DIST, launchBrowser } from './support/browser.mjs';
import { openCustomersPage } from './support/customers.mjs';
import { startStaticServer } from './support/server.mjs';

let server;
let browser;

before(async () => {
  server = await startStaticServer(DIST);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('a customer list of 1,000 rows shows its progress moving while the rows are written', async () => {
  const page = await openCustomersPage(browser, server.origin);
  await page.getByRole('button', { name: '고객 명단 가져오기 (CSV)' }).click();
  const dialog = page.getByRole('dialog', { name: '고객 명단 가져오기' });
  const lines = Array.from(
    { length: 1000 },
    (_, i) => `가져온고객${i},1985.01.15,010-3${String(i).padStart(3, '0')}-${String(7000 + i)}`,
  );
  await dialog.getByLabel('CSV 파일 선택').setInputFiles({
    name: '큰명단.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(`이름,생년월일,전화번호\r\n${lines.join('\r\n')}\r\n`, 'utf8'),
  });
  await dialog.getByText('큰명단.csv · UTF-8 · 1000줄').waitFor();
  // Every progress line drawn during the run, in order.
  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver(() => {
      for (const status of document.querySelectorAll('[role="dialog"] [role="status"]')) {
        const match = /^(\d+) \/ 1000 고객을 등록하고 있습니다\.$/.exec(status.textContent ?? '');
        if (match && window.progressSeen.at(-1) !== Number(match[1])) window.progressSeen.push(Number(match[1]));
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await dialog.getByRole('button', { name: '선택한 고객 등록' }).click();
  await dialog
    .getByText('이번 처리: 등록 1000명 · 제외 또는 확인 실패 0명. 완료된 행은 다시 등록하지 않습니다.')
    .waitFor();
  const seen = await page.evaluate(() => window.progressSeen);
  const between = seen.filter((position) => position > 0 && position < 1000);
  assert.ok(between.length >= 2, `the progress showed rows being written, not only the end: ${JSON.stringify(seen)}`);
  assert.deepEqual(
    seen,
    [...seen].sort((a, b) => a - b),
    'the progress only moves forward',
  );
  assert.equal(await dialog.getByText('고객을 등록하고 있습니다.', { exact: false }).count(), 0);
});
