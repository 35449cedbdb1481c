// What a new shop sees cut or squeezed at the window's two sizes (1024×720 and 1440×960), against
// the real program in Chromium acting as the desktop web view: the detailed chart shows "차팅 저장"
// and the body drawing whole without scrolling; after the chart's styles are loaded, the
// appointment settings dialog shows its weekday hours table whole and neither it nor "새 예약" is
// wider than itself. Screenshots go to test-output/screenshots/ (layout-*).
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { SCREENSHOTS, VIEWPORTS, openAttached, programForFile } from './support/program.mjs';
import { openEveryDay } from './support/appointments.mjs';

const file = programForFile();
const CUSTOMER = 'QV-240301-01';

async function shoot(page, viewport, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(SCREENSHOTS, `${viewport.width}x${viewport.height}-layout-${name}.png`) });
}

/** For each element of `selector`: its whole box and the part a person sees, cut by the window and by every box that clips it. */
function seenBoxes(page, selector) {
  return page.evaluate((wanted) => {
    const round = (n) => Math.round(n);
    return [...document.querySelectorAll(wanted)].map((element) => {
      const box = element.getBoundingClientRect();
      let { left, top, right, bottom } = box;
      for (let up = element.parentElement; up; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const clip = up.getBoundingClientRect();
        left = Math.max(left, clip.left);
        top = Math.max(top, clip.top);
        right = Math.min(right, clip.right);
        bottom = Math.min(bottom, clip.bottom);
      }
      left = Math.max(left, 0);
      top = Math.max(top, 0);
      right = Math.min(right, innerWidth);
      bottom = Math.min(bottom, innerHeight);
      return {
        whole: { width: round(box.width), height: round(box.height) },
        seen: { width: round(Math.max(0, right - left)), height: round(Math.max(0, bottom - top)) },
      };
    });
  }, selector);
}

/** A dialog wider than its box: content reaching past its right edge, or the box past the window. */
function overflowingDialog(page, name) {
  return page.evaluate((label) => {
    const dialog = document.querySelector(`[role=dialog][aria-label="${label}"]`);
    const box = dialog.getBoundingClientRect();
    const wider = [...dialog.querySelectorAll('*')]
      .filter((e) => e.getBoundingClientRect().width > 0 && e.getBoundingClientRect().right > box.right + 1)
      .map((e) => e.getAttribute('aria-label') || e.textContent.trim().slice(0, 20) || e.tagName);
    return {
      scrolls: dialog.scrollWidth > dialog.clientWidth + 1,
      outOfWindow: box.left < 0 || box.right > innerWidth,
      wider: wider.slice(0, 5),
    };
  }, name);
}

for (const viewport of VIEWPORTS) {
  const size = `${viewport.width}×${viewport.height}`;

  test(`${size}: the detailed chart shows its drawing and its save button without scrolling the page`, async () => {
    const attached = await file.program.attach('main');
    const page = await openAttached(file.browser.context, attached, `/?mode=staff&page=chart&customer=${CUSTOMER}`);
    await page.setViewportSize(viewport);
    await page.getByRole('button', { name: '상세 입력·녹음' }).click();
    // The drawings (one, or the overview's three on a wide chart) are drawn once their images
    // have loaded and told their aspect.
    await page.locator('.qv-detailed-drawing canvas').first().waitFor();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.qv-detailed-drawing img')].every((image) => image.complete),
    );
    await shoot(page, viewport, 'detailed-chart');
    const drawings = await seenBoxes(page, '.qv-detailed-drawing img');
    assert.ok(drawings.length > 0, 'no body drawing');
    for (const drawing of drawings) assert.deepEqual(drawing.seen, drawing.whole, 'a body drawing is cut');
    const save = page.getByRole('button', { name: '차팅 저장' });
    const [saveBox] = await seenBoxes(page, '.qv-detailed-save button');
    assert.deepEqual(saveBox.seen, saveBox.whole, '"차팅 저장" is not wholly in sight');
    const onTop = await save.evaluate((button) => {
      const box = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    });
    assert.equal(onTop, true, '"차팅 저장" is covered');
    await page.close();
  });

  test(`${size}: after the chart, the appointment dialogs show their tables whole and fit their width`, async () => {
    const attached = await file.program.attach('main');
    // The chart's styles stay in the document once loaded: open it first, as a new shop does.
    const page = await openAttached(file.browser.context, attached, `/?mode=staff&page=chart&customer=${CUSTOMER}`);
    await page.setViewportSize(viewport);
    await page.getByRole('button', { name: '상세 입력·녹음' }).click();
    await page.locator('.qv-detailed').waitFor();
    await page.locator('nav [data-page=appointments]').click();
    await page.getByRole('heading', { name: '예약', exact: true }).waitFor();

    await page.getByRole('button', { name: '운영 설정' }).click();
    const settings = page.getByRole('dialog', { name: '예약 운영 설정' });
    const table = settings.getByRole('table', { name: '요일별 영업시간' });
    await table.waitFor();
    await shoot(page, viewport, 'appointment-settings');
    const rows = await table.evaluate((t) => {
      const frame = t.parentElement.getBoundingClientRect();
      return [...t.rows].map((row) => {
        const box = row.getBoundingClientRect();
        return { day: row.cells[0].textContent, inFrame: box.top >= frame.top - 1 && box.bottom <= frame.bottom + 1 };
      });
    });
    assert.equal(rows.length, 8, 'a head row and seven days');
    assert.deepEqual(
      rows.filter((row) => !row.inFrame).map((row) => row.day),
      [],
      'weekday rows hidden inside the squeezed table frame',
    );
    assert.deepEqual(await overflowingDialog(page, '예약 운영 설정'), {
      scrolls: false,
      outOfWindow: false,
      wider: [],
    });
    await settings.getByRole('button', { name: '닫기', exact: true }).last().click();

    await openEveryDay(page);
    await page.getByRole('button', { name: '새 예약', exact: true }).click();
    const editor = page.getByRole('dialog', { name: '새 예약' });
    await editor.getByRole('button', { name: '예약 저장' }).waitFor();
    await shoot(page, viewport, 'new-appointment');
    assert.deepEqual(await overflowingDialog(page, '새 예약'), { scrolls: false, outOfWindow: false, wider: [] });
    await editor.getByRole('button', { name: '닫기', exact: true }).last().click();
    await page.close();
  });
}
