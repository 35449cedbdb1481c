// The user manual against the real program (qv-invoke, stand-in hub) in Chromium acting as the
// desktop web view: the tool bar's dialog with its search, its no-result line and Escape, then
// the printable page the program serves. Screenshots at 1024×720 and 1440×960 go to
// test-output/screenshots/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openAttached, VIEWPORTS, shootBoth, programForFile } from './support/program.mjs';
import { settlesTo, staysAt, waitUntil } from '../browser/support/waits.mjs';

const file = programForFile();

test('the manual opens from the tool bar, searches, and closes back to its button', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=today');
  await page.setViewportSize(VIEWPORTS[1]);
  const trigger = page.getByRole('button', { name: '사용설명서', exact: true });
  await trigger.click();
  const dialog = page.getByRole('dialog', { name: '쿼베인 사용설명서' });
  const toc = dialog.getByRole('navigation', { name: '설명서 목차' });
  await toc.getByRole('button').first().waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '사용설명서 닫기');
  assert.equal(await toc.getByRole('button', { name: '로그인 · 직원 PIN' }).getAttribute('aria-current'), 'true');
  await shootBoth(page, 'manual', '01-open');

  await toc.getByRole('button', { name: '화면 · 운영 설정' }).click();
  await dialog.getByRole('heading', { name: '화면 · 운영 설정' }).waitFor();
  const search = dialog.getByRole('searchbox', { name: '사용설명서 검색' });
  // The settings topic speaks of saving, so it stays selected.
  await search.fill('저장');
  await staysAt(
    () => toc.getByRole('button', { name: '화면 · 운영 설정' }).getAttribute('aria-current'),
    'true',
    'the settings topic still selected while searching',
  );
  // It does not speak of departed staff: the selection moves to the only match.
  await search.fill('퇴사');
  await settlesTo(() => toc.getByRole('button').allInnerTexts(), ['직원 · 권한 관리'], 'the only match listed');
  await settlesTo(
    () => toc.getByRole('button', { name: '직원 · 권한 관리' }).getAttribute('aria-current'),
    'true',
    'the selection moved to the only match',
  );
  await shootBoth(page, 'manual', '02-search');

  await search.fill('없는검색어');
  await dialog.getByText('검색 결과가 없습니다. 다른 단어로 찾아보세요.').waitFor();
  assert.equal(await toc.getByRole('button').count(), 0);
  await shootBoth(page, 'manual', '03-no-match');
  await search.fill('');
  await waitUntil(async () => (await toc.getByRole('button').count()) >= 10, 'every topic listed again');

  await search.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), '사용설명서');
  await page.close();
});

test('the printable manual lists every topic with its steps', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/user-manual.html');
  await page.getByRole('heading', { level: 1, name: '쿼베인 사용설명서' }).waitFor();
  assert.equal(await page.title(), '쿼베인 사용설명서');
  const manual = await (await page.request.get(new URL('/user-manual.json', page.url()).href)).json();
  const links = await page.getByRole('navigation', { name: '설명서 목차' }).getByRole('link').allInnerTexts();
  assert.deepEqual(
    links,
    manual.sections.map((section) => section.title),
  );
  await page.getByText('인쇄하거나 PDF로 보관할 수 있습니다.').waitFor();
  await shootBoth(page, 'manual', '04-printable', { fullPage: false });
  await page.close();
});
