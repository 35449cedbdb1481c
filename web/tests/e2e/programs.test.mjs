// The programs page against the real program (qv-invoke, stand-in hub) in Chromium acting as the
// desktop web view: a director registers a bundle to a demo customer and exchanges the sessions
// left for another program; builds a price menu from a program and a bundle with a price range,
// a logo and a photo, keeps it as a draft, opens it again and saves the current page as a PNG,
// which is read back and checked. Screenshots at 1024×720 and 1440×960 go to
// test-output/screenshots/, the PNG to test-output/.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';
import { WEB_ROOT } from '../browser/support/browser.mjs';
import { openAttached, VIEWPORTS, shootBoth, programForFile, rawCodes } from './support/program.mjs';
import { settlesTo } from '../browser/support/waits.mjs';

const CUSTOMER = 'QV-240301-01';
const file = programForFile();
const shoot = (page, name) => shootBoth(page, 'programs', name, { fullPage: true });

/** A small PNG of one colour with a darker band, standing in for a shop's logo or photo. */
function pngOf(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = [0];
    const band = y > height / 3 && y < (2 * height) / 3 ? 0.5 : 1;
    for (let x = 0; x < width; x++) row.push(r * band, g * band, b * band);
    rows.push(Buffer.from(row));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * Clicks `button` of `dialog` until `outcome` shows. The main window's synchronisation may pull
 * the demo programs with the hub's revision while the page still shows the older one: the write
 * then refuses with the changed-program text, and a person confirms again with one more click.
 */
async function saveUntil(dialog, button, outcome) {
  const changed = dialog.getByText('프로그램 시간·가격이 변경되었습니다. 내용을 다시 확인해주세요.');
  await dialog.getByRole('button', { name: button }).click();
  await outcome.or(changed).first().waitFor();
  if (await outcome.isVisible()) return;
  await dialog.getByRole('button', { name: button }).click();
  await outcome.waitFor();
}

async function openPrograms() {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, '/?mode=staff&page=programs');
  await page.setViewportSize(VIEWPORTS[1]);
  await page.getByRole('table', { name: '프로그램 목록' }).getByText('전신 케어 60분').waitFor();
  return page;
}

test('a director registers a bundle to a customer and exchanges the sessions left', async () => {
  const page = await openPrograms();
  await page.getByRole('button', { name: '새 결합상품' }).click();
  const editor = page.getByRole('dialog', { name: '새 결합상품' });
  await editor.getByLabel('상품 이름').fill('어깨 집중 8회 패키지');
  await editor.getByLabel('상품 가격').fill('360000');
  await editor.getByLabel('구성 1 이름').fill('어깨');
  await editor.getByLabel('구성 1 횟수').fill('8');
  await editor.getByLabel('구성 1 프로그램').selectOption({ label: '어깨·목 집중 케어 40분' });
  await editor.getByRole('button', { name: '결합상품 저장' }).click();
  await page.getByText('결합상품을 저장했습니다.').waitFor();
  await page
    .getByRole('table', { name: '결합상품 목록' })
    .locator('tr', { hasText: '어깨 집중 8회 패키지' })
    .getByRole('button', { name: '고객 등록' })
    .click();
  const registration = page.getByRole('dialog', { name: '결합상품 고객 등록' });
  await registration.getByLabel('등록 고객').selectOption({ value: CUSTOMER });
  await registration.getByRole('checkbox').check();
  await saveUntil(
    registration,
    '구성 등록',
    page.getByText('결합상품 구성을 고객 이용권으로 등록했습니다.', { exact: false }),
  );

  const purchases = page.getByRole('table', { name: '결합상품 등록 내역' });
  const row = purchases.locator('tr', { hasText: '어깨 집중 8회 패키지' });
  await row.getByText('어깨·목 집중 케어 40분 8/8회').waitFor();
  await row.getByRole('button', { name: '잔여 구성 변경' }).click();
  const exchange = page.getByRole('dialog', { name: '잔여 구성 변경' });
  await exchange.getByText('어깨·목 집중 케어 40분: 남은 8회 → 0회').waitFor();
  await exchange.getByLabel('새 구성 1 프로그램').selectOption({ label: '하체 순환 케어 50분' });
  await exchange.getByLabel('새 구성 1 횟수').fill('6');
  await exchange.getByLabel('가격 차액').fill('0');
  await exchange.getByLabel('변경 사유').fill('하체 관리로 변경 요청');
  await exchange.getByRole('button', { name: '구성 변경 저장' }).click();
  await exchange.getByText('고객·잔여 구성·가격 차액을 확인한 뒤 체크해주세요.').waitFor();
  await exchange.getByLabel('가격 차액').fill('-400000');
  await exchange.getByRole('checkbox').check();
  await saveUntil(exchange, '구성 변경 저장', exchange.getByText('변경 후 약정 금액은 0원 이상이어야 합니다.'));
  await exchange.getByLabel('가격 차액').fill('20000');
  await shoot(page, '01-exchange');
  await saveUntil(exchange, '구성 변경 저장', page.getByText('남은 횟수를 새 구성으로 바꿨습니다.', { exact: false }));
  const changed = purchases.locator('tr', { hasText: '(구성 변경)' });
  await changed.getByText('하체 순환 케어 50분 6/6회').waitFor();
  await changed.getByText('380,000원').waitFor();
  assert.equal(await purchases.locator('tr', { hasText: '어깨·목 집중 케어 40분 8/8회' }).count(), 0);
  await shoot(page, '02-exchanged');
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});

test('a director designs a price menu, keeps it as a draft, opens it again and saves the page as a PNG', async () => {
  const page = await openPrograms();
  const designer = page.getByRole('region', { name: '메뉴판·포스터 디자인' });
  await designer.getByLabel('초안 이름').fill('겨울 가격표');
  await designer.getByLabel('매장명').fill('라온 바디 강남점');
  await designer.getByLabel('아래 문구').fill('모든 가격은 부가세 포함입니다.');
  await designer.getByLabel('디자인에 항목 추가').selectOption({ label: '전신 케어 60분' });
  await designer.getByLabel('디자인에 항목 추가').selectOption({ label: '하체 순환 케어 50분' });
  await designer.getByLabel('디자인에 항목 추가').selectOption({ label: '어깨 집중 8회 패키지' });
  const items = designer.getByRole('table', { name: '디자인 항목' });
  await settlesTo(
    () => items.getByLabel('어깨 집중 8회 패키지 가격 표시').inputValue(),
    '결합상품 총액',
    'the package shown at its bundle total',
  );

  // A range written the wrong way round stops the output; the right way it is printed.
  const range = items.locator('tr', { hasText: '하체 순환 케어 50분' });
  await range.getByText('가격대').click();
  await range.getByLabel('하체 순환 케어 50분 최소 가격').fill('120000');
  await range.getByLabel('하체 순환 케어 50분 최대 가격').fill('65000');
  await designer.getByText('‘하체 순환 케어 50분’의 가격대를 확인해주세요.', { exact: false }).waitFor();
  assert.equal(await designer.getByRole('button', { name: '현재 쪽 PNG 저장' }).isDisabled(), true);
  await range.getByLabel('하체 순환 케어 50분 최소 가격').fill('65000');
  await range.getByLabel('하체 순환 케어 50분 최대 가격').fill('120000');

  // A GIF is refused; a PNG logo and photo are taken.
  await designer
    .getByLabel('로고 파일')
    .setInputFiles({ name: 'logo.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
  await designer.getByText('8MB 이하의 PNG·JPEG·WebP 파일을 선택해주세요.').waitFor();
  await designer
    .getByLabel('로고 파일')
    .setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: pngOf(160, 80, [23, 75, 125]) });
  await designer.getByText('로고를 적용했습니다.').waitFor();
  await designer
    .getByLabel('사진 파일')
    .setInputFiles({ name: 'photo.png', mimeType: 'image/png', buffer: pngOf(600, 300, [200, 150, 90]) });
  await designer.getByRole('button', { name: '사진 빼기' }).waitFor();
  await designer.getByLabel('간격').selectOption({ label: '넓게' });
  await designer.getByLabel('정렬').selectOption({ label: '가운데' });
  await designer.getByText('1 / 1쪽').waitFor();
  await designer.getByLabel('디자인 미리보기').scrollIntoViewIfNeeded();
  await shoot(page, '03-designer');

  await designer.getByRole('button', { name: '초안 저장' }).click();
  await designer.getByText('‘겨울 가격표’ 초안을 저장했습니다.').waitFor();
  await designer.getByRole('button', { name: '새 디자인' }).click();
  await settlesTo(() => designer.getByLabel('초안 이름').inputValue(), '새 프로그램 메뉴판', "the new design's name");
  const stored = designer.getByLabel('저장된 초안');
  await stored.selectOption({ index: 1 });
  await designer.getByText('‘겨울 가격표’ 초안을 열었습니다.').waitFor();
  assert.equal(await designer.getByLabel('매장명').inputValue(), '라온 바디 강남점');
  assert.equal(await items.getByLabel('하체 순환 케어 50분 최대 가격').inputValue(), '120000');
  await designer.getByRole('button', { name: '사진 빼기' }).waitFor();

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    designer.getByRole('button', { name: '현재 쪽 PNG 저장' }).click(),
  ]);
  const output = path.join(WEB_ROOT, 'test-output');
  await mkdir(output, { recursive: true });
  const saved = path.join(output, 'programs-design-page.png');
  await download.saveAs(saved);
  assert.equal(download.suggestedFilename(), '겨울 가격표-1.png');
  const png = await readFile(saved);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [3508, 4961]);
  // Read back in the page: the photo's colour under the header, text in the accent colour, white margins.
  const seen = await page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [351, 496];
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0, 351, 496);
    const pixels = ctx.getImageData(0, 0, 351, 496).data;
    let photo = 0;
    let accent = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
      if (Math.abs(r - 200) < 12 && Math.abs(g - 150) < 12 && Math.abs(b - 90) < 12) photo++;
      if (Math.abs(r - 23) < 20 && Math.abs(g - 75) < 20 && Math.abs(b - 125) < 20) accent++;
    }
    const corner = [...ctx.getImageData(5, 5, 1, 1).data];
    return { photo, accent, corner };
  }, png.toString('base64'));
  assert.ok(seen.photo > 2000, JSON.stringify(seen));
  assert.ok(seen.accent > 200, JSON.stringify(seen));
  assert.deepEqual(seen.corner, [255, 255, 255, 255]);
  await designer.getByText('현재 쪽을 PNG로 저장했습니다. 어디에도 게시하지 않습니다.').waitFor();
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});

test('the sales page filters by staff, category and store with the personal window, and shows the care and customer details', async () => {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, `/?mode=staff&page=benefits&customer=${CUSTOMER}`);
  await page.setViewportSize(VIEWPORTS[1]);
  const sales = page.getByRole('region', { name: '내부 판매 기록' });
  await sales.waitFor();
  await sales.getByRole('button', { name: '내부 판매 기록 입력' }).click();
  await page
    .getByRole('dialog', { name: '내부 판매 기록 입력' })
    .getByRole('button', { name: '내부 판매 저장' })
    .click();
  await page.getByText('고객 내부 판매 기록을 저장했습니다.').waitFor();

  await page.goto(new URL('/?mode=staff&page=sales', attached.origin).href);
  await page.getByRole('heading', { name: '관리기록 통계' }).waitFor();
  const figures = page.getByLabel('기간 수치');
  await figures.getByText('80,000원').first().waitFor();
  const filters = page.getByRole('group', { name: '필터' });
  await filters.getByLabel('직원 필터').selectOption({ label: '데모 관리사' });
  await figures.getByText('0원', { exact: true }).waitFor();
  await figures.getByText('현재 기록 없음').first().waitFor();
  await filters.getByLabel('직원 필터').selectOption({ label: '데모 실장' });
  await figures.getByText('80,000원').first().waitFor();
  await filters.getByText(/개인 비교 기간: \d{4}년 \d{1,2}월 ~ \d{4}년 \d{1,2}월/).waitFor();
  // Two years back lies outside the personal window: no figure, and no 0원 in its place.
  const today = await page.getByLabel('기준 날짜').inputValue();
  await page.getByLabel('기준 날짜').fill(`${Number(today.slice(0, 4)) - 2}${today.slice(4)}`);
  await figures.getByText('개인 비교 기간 밖').first().waitFor();
  assert.equal(await figures.getByText('0원', { exact: true }).count(), 0);
  await shoot(page, '04-sales-personal');
  await page.getByLabel('기준 날짜').fill(today);
  await filters.getByRole('button', { name: '필터 초기화' }).click();
  await filters.getByLabel('분류 필터').selectOption({ label: '전신' });
  await figures.getByText('80,000원').first().waitFor();
  await filters.getByLabel('매장 필터').selectOption({ label: '이 매장' });
  await figures.getByText('80,000원').first().waitFor();

  const details = page.getByRole('region', { name: '관리·고객 상세' });
  await details.getByLabel('상세 수치').getByText('80,000원').first().waitFor();
  await details.getByRole('button', { name: '오늘' }).click();
  const perProgram = details.getByRole('table', { name: '프로그램별 상세' });
  const row = perProgram.locator('tr', { hasText: '전신 케어 60분' });
  await row.getByText('1명').waitFor();
  await row.getByText('표본 부족', { exact: false }).first().waitFor();
  await details.getByRole('table', { name: '고객별 상세' }).getByText('김하늘').waitFor();
  await details.getByText('관리 기준가 · 실제 결제액과 별도').waitFor();
  await details.scrollIntoViewIfNeeded();
  await shoot(page, '05-sales-details');
  assert.deepEqual(await rawCodes(page), []);
  await page.close();
});
