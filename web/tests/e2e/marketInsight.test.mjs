// The market insight center against the real program (qv-invoke, stand-in hub) in Chromium
// acting as the desktop web view: the director chooses a research package, sees its preview,
// imports it and acknowledges an alert; a broken package shows its error with the field path.
// Screenshots at 1024×720 and 1440×960 go to test-output/screenshots/.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';
import { storedRecord, storedRecords } from './support/clinicRecords.mjs';
import { settlesTo } from '../browser/support/waits.mjs';

const file = programForFile();

const shoot = (page, name) => shootBoth(page, 'market-insight', name);

const alert = (n, title, importance) => ({
  id: `alert-000${n}`,
  fingerprint: `fp-competitor-${n}`,
  category: 'new_competitor',
  title,
  summary: '역삼동에 새 관리실이 문을 열었습니다.',
  importance,
  changeBasis: 'previous_snapshot',
  factType: 'public_fact',
  confidence: 'high',
  evidenceLinks: [
    {
      label: '지도 등록정보',
      url: 'https://map.example.com/place/1',
      checkedAt: '2026-12-13T09:00:00+09:00',
      sourceType: 'map_listing',
    },
  ],
  checkedAt: '2026-12-13T09:00:00+09:00',
  area: { ring: 'home_town', label: '역삼동' },
  recommendedAction: '가격표와 첫 방문 혜택을 비교해 보세요.',
  decisionState: 'unreviewed',
  relatedBusinessIds: [],
});

function researchPackage(alerts) {
  const now = Date.now();
  const iso = (ms) => new Date(ms).toISOString();
  return {
    contractId: 'qv.market-insight.v1',
    schemaVersion: '1.0.0',
    documentType: 'market_insight_import',
    origin: 'qv_market_research',
    visibility: 'director_owner',
    importMode: 'explicit_file_or_approved_local_folder',
    packageId: 'pkg-e2e-weekly',
    runType: 'weekly_delta',
    status: {
      lastSuccessfulCheckAt: iso(now - 3_600_000),
      nextScheduledCheckAt: iso(now + 6 * 86_400_000),
      isOverdue: false,
      importantChangeCount: alerts.filter((a) => a.importance === 'high' || a.importance === 'critical').length,
      reportGeneratedAt: iso(now - 1_800_000),
      noImportantChanges: false,
      summary: '주간 점검 결과입니다.',
    },
    report: {
      id: 'report-e2e-weekly',
      title: '이번 주 동네 시장 점검',
      periodStart: '2026-12-07',
      periodEnd: '2026-12-14',
      markdownPath: 'docs/research/home_town-market/weekly.md',
      sourceIndexPath: 'docs/research/home_town-market/weekly.json',
    },
    checkedScope: [{ ring: 'home_town', label: '우리 동네', checked: true, areas: ['역삼동', '삼성동'] }],
    alerts,
    dataBoundary: {
      containsCustomerData: false,
      containsSalesLedgerData: false,
      containsPrivateSourceData: false,
      externalTransmissionAllowed: false,
    },
  };
}

// "JSON", "HTTP" and the key names in issue paths are the file format's own words; the report
// card's caption "READ-ONLY MARKDOWN" is the product's own.
const codesOnScreen = (page) => rawCodes(page, { allowed: ['JSON', 'HTTP', 'READ', 'ONLY', 'MARKDOWN'] });

const upload = (name, value) => ({
  name,
  mimeType: 'application/json',
  buffer: Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)),
});

test('a research package is previewed, imported and an alert acknowledged', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=market');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('button', { name: '외부 조사 자료' }).click();
  const center = page.getByRole('region', { name: '시장 인사이트' });
  await center.getByText('아직 가져온 시장조사 보고서가 없습니다').waitFor();
  const chooser = center.getByLabel('시장조사 JSON 파일 선택');

  // A broken package: the error names the field path, and nothing is saved.
  const broken = researchPackage([alert(1, '새 경쟁업체 개점', 'high')]);
  broken.alerts[0].title = '';
  await chooser.setInputFiles(upload('broken.json', broken));
  const dialog = page.getByRole('dialog', { name: '시장조사 JSON 가져오기' });
  await dialog.getByText('필수값 또는 형식이 올바르지 않습니다', { exact: true }).waitFor();
  await dialog.getByText('$.alerts[0].title').waitFor();
  await shoot(page, '01-invalid');
  await dialog.getByRole('button', { name: '취소' }).click();

  const good = researchPackage([alert(1, '새 경쟁업체 개점', 'high'), alert(2, '주변 가격 인하', 'medium')]);
  await chooser.setInputFiles(upload('weekly.json', good));
  await dialog.getByText('활성 보고서 없음 · 이 파일이 첫 기준선이 됩니다.').waitFor();
  await dialog.getByText('새 보고서로 활성화', { exact: true }).first().waitFor();
  await shoot(page, '02-preview');
  assert.deepEqual(await codesOnScreen(page), []);
  await dialog.getByRole('button', { name: '새 보고서로 활성화' }).click();
  await center.getByText(/시장조사 보고서를 가져왔습니다 · 새 알림 2/).waitFor();

  const detail = center.getByRole('article', { name: '알림 상세' });
  await detail.getByText('새 경쟁업체 개점').waitFor();
  assert.equal(await detail.getByTestId('decision').innerText(), '미확인');
  await detail.getByRole('button', { name: '확인함' }).click();
  await center.getByRole('button', { name: /새 경쟁업체 개점 · 확인함/ }).waitFor();
  assert.equal(await detail.getByTestId('decision').innerText(), '확인함');
  await shoot(page, '03-acknowledged');
  assert.deepEqual(await codesOnScreen(page), []);

  // The decision is stored: it is there after a reload, and the same file again is refused.
  await page.reload();
  await page.getByRole('button', { name: '외부 조사 자료' }).click();
  await page
    .getByRole('region', { name: '시장 인사이트' })
    .getByRole('button', { name: /새 경쟁업체 개점 · 확인함/ })
    .waitFor();
  await page
    .getByRole('region', { name: '시장 인사이트' })
    .getByLabel('시장조사 JSON 파일 선택')
    .setInputFiles(upload('weekly.json', good));
  await page
    .getByRole('dialog', { name: '시장조사 JSON 가져오기' })
    .getByText('이미 가져온 보고서', { exact: true })
    .waitFor();
  await page.getByRole('dialog', { name: '시장조사 JSON 가져오기' }).getByRole('button', { name: '취소' }).click();
  await page.close();
});

test('an alert is deferred, filtered, traced to its source and history; the report is linked as plain text', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=market');
  await page.setViewportSize(VIEWPORTS[0]);
  await page.getByRole('button', { name: '외부 조사 자료' }).click();
  const center = page.getByRole('region', { name: '시장 인사이트' });
  const detail = center.getByRole('article', { name: '알림 상세' });
  await center.getByRole('button', { name: /주변 가격 인하 · 미확인/ }).click();
  await detail.getByText('연결 없음').waitFor();

  // The deferral editor refuses a past time, then saves the "7일 후" preset.
  await detail.getByRole('button', { name: '보류', exact: true }).click();
  const editor = detail.getByRole('group', { name: '보류 종료 시각' });
  await editor.getByRole('textbox').fill('2020-01-01 09:00');
  await editor.getByRole('button', { name: '보류 저장' }).click();
  await editor.getByText('보류 종료 시각은 현재보다 미래여야 합니다.').waitFor();
  await editor.getByRole('textbox').fill('내일');
  await editor.getByRole('button', { name: '보류 저장' }).click();
  await editor.getByText('보류 종료 날짜와 시간을 선택하세요.').waitFor();
  await editor.getByRole('button', { name: '7일 후' }).click();
  await shoot(page, '04-deferral');
  await editor.getByRole('button', { name: '보류 저장' }).click();
  await center.getByRole('button', { name: /주변 가격 인하 · 보류/ }).waitFor();
  assert.match(await detail.getByTestId('decision').innerText(), /^보류 · \d{4}\. \d{2}\. \d{2}\. 09:00까지$/);

  // Filters: only deferred alerts, then a combination that matches none.
  const filters = center.getByRole('group', { name: '알림 조건' });
  await filters.getByLabel('판단 상태').selectOption('deferred');
  await settlesTo(
    () => center.getByRole('list', { name: '알림 목록' }).getByRole('listitem').count(),
    1,
    'the deferred alert alone in the list',
  );
  await filters.getByLabel('분류').selectOption('review_risk');
  await center.getByText('선택한 조건에 맞는 알림이 없습니다').waitFor();
  await filters.getByLabel('분류').selectOption('all');
  await filters.getByLabel('판단 상태').selectOption('all');

  // "출처 열기" resolves the stored link; a refused window leaves the address to copy. The
  // window is stubbed, so no request leaves this machine.
  await page.evaluate(() => {
    window.open = (...args) => {
      window.__opened = args;
      return null;
    };
  });
  await detail.getByRole('button', { name: '출처 열기' }).click();
  await detail.getByText('브라우저가 새 창을 차단해 출처를 열지 못했습니다.').waitFor();
  await detail.getByText('https://map.example.com/place/1').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__opened), ['', '_blank']);
  await detail.getByText('지도 등록정보 · 지도 등록정보 · map.example.com', { exact: false }).waitFor();

  await detail.getByRole('button', { name: '변경 이력' }).click();
  await detail.getByText('버전 1개 · 판단 상태는 별도 보존').waitFor();
  await shoot(page, '05-evidence-history');
  assert.deepEqual(await codesOnScreen(page), []);

  // The report: a wrong name is refused; the expected file is shown as text, markup and all.
  const report = page.getByRole('region', { name: '시장조사 보고서' });
  assert.equal(await report.getByTestId('report-connection').innerText(), '보고서 미연결');
  const chooser = report.getByLabel('보고서 Markdown 파일 선택');
  const markdown = (name) => ({
    name,
    mimeType: 'text/markdown',
    buffer: Buffer.from('# 이번 주 점검\n\n<img src=x onerror="window.__injected=1"> 새 관리실 개점\n'),
  });
  await chooser.setInputFiles(markdown('other.md'));
  await report.getByText('기대 파일명 weekly.md과 일치하는 Markdown을 선택하세요.').waitFor();
  await chooser.setInputFiles(markdown('weekly.md'));
  await report.getByText('READ-ONLY MARKDOWN').waitFor();
  assert.equal(await report.getByTestId('report-connection').innerText(), '보고서 열기 가능');
  assert.match(await report.locator('pre').innerText(), /<img src=x onerror=/);
  assert.equal(await report.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);

  const task = page.getByRole('region', { name: '시장조사 작업 계속하기' });
  await task.getByText('codex app').waitFor();
  await report.locator('pre').scrollIntoViewIfNeeded();
  await shoot(page, '06-report-task');
  assert.deepEqual(await codesOnScreen(page), []);

  // A reload keeps the link but not the text: the file has to be chosen again.
  await page.reload();
  await page.getByRole('button', { name: '외부 조사 자료' }).click();
  await settlesTo(
    () => page.getByRole('region', { name: '시장조사 보고서' }).getByTestId('report-connection').innerText(),
    '파일 다시 연결 필요',
    'the report asking for its file again',
  );
  await page.close();
});

/** The audit records of `action` in the page's clinic database. */
const auditsOf = async (page, action) =>
  (await storedRecords(page, 'marketInsightAudits')).filter((audit) => audit.action === action);

test('the report is found in the approved research folder and each reading is recorded once', async () => {
  const folders = await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-research-'));
  try {
    // A folder with the report's name but not its research path, and a project folder holding it.
    await mkdir(path.join(folders, 'downloads'), { recursive: true });
    await writeFile(path.join(folders, 'downloads/weekly.md'), '# 다른 보고서\n');
    const research = path.join(folders, 'shop/docs/research/home_town-market');
    await mkdir(research, { recursive: true });
    await writeFile(path.join(research, 'weekly.md'), '# 이번 주 점검 (폴더)\n\n- 새 관리실 개점\n');
    await writeFile(path.join(research, 'weekly.json'), '{}');

    const attached = await file.program.attach('main');
    const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=market');
    await page.setViewportSize(VIEWPORTS[1]);
    const section = page.getByRole('button', { name: '외부 조사 자료' });
    await section.waitFor();
    await page.waitForFunction(async () =>
      (await indexedDB.databases()).some((database) => database.name.includes('paired-desktop')),
    );
    const earlier = (await auditsOf(page, 'read_center')).length;
    await section.click();
    const center = page.getByRole('region', { name: '시장 인사이트' });
    const detail = center.getByRole('article', { name: '알림 상세' });
    await detail.waitFor();
    const opened = await auditsOf(page, 'read_center');
    assert.equal(opened.length, earlier + 1, 'this opening of the center is recorded');

    const report = page.getByRole('region', { name: '시장조사 보고서' });
    const folderChooser = report.getByLabel('시장조사 폴더 선택');
    await folderChooser.setInputFiles(path.join(folders, 'downloads'));
    await report.getByText('선택한 폴더에 docs/research/home_town-market/weekly.md 파일이 없습니다.').waitFor();
    await report.getByTestId('report-connection').getByText('보고서 파일 없음').waitFor();
    await report.scrollIntoViewIfNeeded();
    await shoot(page, '07-folder-missing');
    assert.equal(
      (await storedRecord(page, 'marketInsightReportLinks', 'market-report-link:pkg-e2e-weekly')).lastLinkErrorCode,
      'FILE_MISSING',
    );

    await folderChooser.setInputFiles(path.join(folders, 'shop'));
    await report.getByTestId('report-connection').getByText('보고서 열기 가능').waitFor();
    // The kind shows once the center has reloaded the saved link.
    await report.getByTestId('report-connection-kind').getByText('승인한 시장조사 폴더').waitFor();
    assert.match(await report.locator('pre').innerText(), /이번 주 점검 \(폴더\)/);
    assert.deepEqual(
      await storedRecord(page, 'marketInsightReportLinks', 'market-report-link:pkg-e2e-weekly').then((link) => [
        link.connectionStatus,
        link.connectionKind,
        link.linkedFileName,
        link.lastLinkErrorCode,
      ]),
      ['linked', 'approved_local_folder', 'weekly.md', null],
    );
    await report.locator('pre').scrollIntoViewIfNeeded();
    await shoot(page, '08-folder-linked');
    assert.deepEqual(await codesOnScreen(page), []);

    // Each reading the owner asks for is one record; saves reload the center under its opening.
    await page.evaluate(() => {
      window.open = () => null;
    });
    await detail.getByRole('button', { name: '출처 열기' }).first().click();
    await detail.getByText('브라우저가 새 창을 차단해 출처를 열지 못했습니다.').waitFor();
    await detail.getByRole('button', { name: '변경 이력' }).click();
    await detail.getByText(/버전 \d개 · 판단 상태는 별도 보존/).waitFor();
    const task = page.getByRole('region', { name: '시장조사 작업 계속하기' });
    await task.getByRole('button', { name: '작업 ID 복사' }).click();
    await task.getByText(/작업 ID을\(를\) 복사했습니다\.|복사 권한을 사용할 수 없습니다/).waitFor();
    const first = center.getByRole('list', { name: '알림 목록' }).getByRole('button').first();
    const before = await first.innerText();
    await first.click();
    await detail.getByRole('button', { name: before.includes('· 확인함') ? '미확인으로' : '확인함' }).click();
    await center
      .getByRole('button', { name: before.includes('· 확인함') ? /· 미확인/ : /· 확인함/ })
      .first()
      .waitFor();

    const evidence = await auditsOf(page, 'read_evidence_link');
    assert.equal(evidence.length, 2, 'the earlier test opened one source, this one another');
    assert.ok(evidence.every((audit) => audit.result === 'recorded' && audit.actorRole === 'director'));
    assert.ok(evidence.every((audit) => /^market-evidence:[0-9a-f-]{36}$/.test(audit.intentId)));
    assert.equal((await auditsOf(page, 'read_alert_history')).length, 2);
    assert.equal((await auditsOf(page, 'read_codex_reference')).length, 1);
    assert.equal((await auditsOf(page, 'read_center')).length, opened.length);
    assert.deepEqual(await auditsOf(page, 'permission_denied'), []);
    await page.close();
  } finally {
    await rm(folders, { recursive: true, force: true });
  }
});
