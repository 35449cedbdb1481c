// The chart page in the program's own window (WebKitGTK) at both sizes: its columns hold their
// fields clear of the scroll bar the engine draws over a scrolling column's edge, emoji typed into
// a record are drawn (not the missing-glyph box), the picture chart's drawing ends above the status
// line, nothing of the detailed chart's side column (its memo counter among it) is drawn under
// "차팅 저장", and a save's notice moves nothing of the chart. PNGs go to test-output/real-window/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { undrawnCharactersInPage } from '../support/undrawnCharacters.mjs';
import { SIZES, startRealWindow } from './support/realWindow.mjs';

const SAVED = /건 이 기기에 저장했습니다\.$|^새로 저장할 내용이 없습니다\.$/;
const DETAILED_SAVED = '차팅 기록을 이 기기에 저장했습니다.';
const EMOJI = '🔥 👍 🌸';

/** Opens the page `id` from the navigation. */
async function go(run, id) {
  await run.click({ css: `button.qv-nav-item[data-page="${id}"]` });
  await run.find({ css: `button.qv-nav-item[data-page="${id}"][aria-current=page]` });
}

/** How much of a scrolling column's right edge the engine may draw its scroll bar over. */
const SCROLL_BAR = 8;

/**
 * Runs in the page: the fields, buttons and labels of the chart's columns (`selectors`) reaching
 * past their column, or, in a column that scrolls, into the strip at its right edge that the
 * engine's scroll bar is drawn over.
 */
function pastTheirColumn(selectors, scrollBar) {
  const found = [];
  for (const selector of selectors) {
    const column = document.querySelector(selector);
    if (!column) continue;
    const box = column.getBoundingClientRect();
    const style = getComputedStyle(column);
    const scrolls = /auto|scroll/.test(style.overflowY) && column.scrollHeight > column.clientHeight + 1;
    const right = box.left + column.clientLeft + column.clientWidth - (scrolls ? scrollBar : 0);
    for (const e of column.querySelectorAll('input, select, textarea, button, label')) {
      const own = e.getBoundingClientRect();
      if (own.width === 0 || own.right <= right + 0.5) continue;
      const name = e.getAttribute('aria-label') ?? e.textContent.trim().slice(0, 20);
      found.push(
        `${selector}: ${e.tagName.toLowerCase()} "${name}" ends at ${Math.round(own.right)} > ${Math.round(right)}`,
      );
    }
  }
  return found;
}

/**
 * Runs in the page: what below the shown notice (`selectors`) stands elsewhere once the notice is
 * taken away, with both places; none when the notice takes no room of its own.
 */
function movedByNotice(selectors) {
  const notice = document.querySelector('.qv-chart-notice');
  if (!notice) return ['no notice'];
  const places = () =>
    selectors.map((selector) => {
      const box = document.querySelector(selector)?.getBoundingClientRect();
      return box ? [box.left, box.top, box.width, box.height].map(Math.round).join(',') : 'none';
    });
  const shown = places();
  const display = notice.style.display;
  notice.style.display = 'none';
  const without = places();
  notice.style.display = display;
  return selectors.flatMap((selector, i) =>
    shown[i] === without[i] ? [] : [`${selector}: ${shown[i]} with the notice, ${without[i]} without`],
  );
}

/** Runs in the page: the picture chart's drawing frame against the status line below it. */
function frameAndFooter() {
  const frame = document.querySelector('.qv-picture-frame')?.getBoundingClientRect();
  const footer = document.querySelector('.qv-chart-footer')?.getBoundingClientRect();
  if (!frame || !footer) return null;
  return {
    frameBottom: Math.round(frame.bottom),
    footerTop: Math.round(footer.top),
    footerBottom: Math.round(footer.bottom),
    window: innerHeight,
  };
}

/**
 * Runs in the page: what of the detailed chart's side column (the memo counter among it) is drawn
 * under "차팅 저장", with the column scrolled to its top, its middle and its end, as a user
 * scrolls it. Each element counts with the part of it that its scrolling ancestors show.
 */
function underTheSave() {
  const side = document.querySelector('.qv-detailed-side');
  const save = document.querySelector('.qv-detailed-save button')?.getBoundingClientRect();
  if (!side || !save) return ['no side column'];
  const scrollers = [side, ...side.querySelectorAll('*')].filter(
    (e) => /auto|scroll/.test(getComputedStyle(e).overflowY) && e.scrollHeight > e.clientHeight + 1,
  );
  const found = new Set();
  for (const at of [0, 0.5, 1]) {
    for (const scroller of scrollers) scroller.scrollTop = at * (scroller.scrollHeight - scroller.clientHeight);
    for (const e of side.querySelectorAll('h2, h3, p, label, button, table, textarea, select, input')) {
      if (e.closest('.qv-detailed-save')) continue;
      let { left, top, right, bottom } = e.getBoundingClientRect();
      for (let up = e.parentElement; up && up !== side.parentElement; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const clip = up.getBoundingClientRect();
        left = Math.max(left, clip.left);
        top = Math.max(top, clip.top);
        right = Math.min(right, clip.right);
        bottom = Math.min(bottom, clip.bottom);
      }
      const seen = right - left >= 1 && bottom - top >= 1;
      if (seen && top < save.bottom - 0.5 && bottom > save.top + 0.5 && left < save.right && right > save.left) {
        found.add(`${e.tagName.toLowerCase()} "${e.textContent.trim().slice(0, 24)}" (scrolled ${at * 100} %)`);
      }
    }
  }
  for (const scroller of scrollers) scroller.scrollTop = 0;
  return [...found];
}

/** Clicks the chart's "차트 저장" and waits for the notice it answers with. */
async function saveChart(run) {
  await run.click({ css: '.qv-chart-actions button', name: '차트 저장' });
  return run.waitFor(
    (pattern) => {
      const notice = document.querySelector('.qv-chart-notice');
      return notice && new RegExp(pattern).test(notice.textContent.trim()) ? notice.textContent.trim() : null;
    },
    'the notice of the save',
    SAVED.source,
  );
}

test("the chart page fits the program's window at both sizes, draws typed emoji and keeps still when a save's notice comes", async () => {
  const run = await startRealWindow();
  try {
    await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
    await go(run, 'customers');
    await run.click({ role: 'text', name: '김하늘', within: 'table' });
    await go(run, 'chart');
    await run.find({ role: 'heading', name: '김하늘 · 차트' });

    for (const size of SIZES) {
      const where = `${size.width}×${size.height}`;
      await run.resize(size);

      // The text chart: a new record with emoji typed into it.
      await run.click({ role: 'button', name: '글 차트' });
      const newRecord = { css: '.qv-chart-actions button[title="Ctrl+D"]', name: '오늘 날짜 · 새 기록' };
      await run.waitFor(
        () => document.querySelector('.qv-chart-actions button[title="Ctrl+D"]')?.disabled === false,
        'the new record button enabled',
      );
      await run.click(newRecord);
      const editor = await run.find({ css: '.qv-record-active [role=textbox][aria-label="차트 글"]' });
      await run.session.click(editor);
      await run.session.type(editor, '어깨 결림 ');
      // Emoji come from the system's emoji picker as committed text, not as key presses.
      await run.session.execute((emoji) => document.execCommand('insertText', false, emoji), EMOJI);
      await run.waitFor(
        (emoji) => document.querySelector('.qv-record-active .qv-editor')?.textContent.includes(emoji),
        `${where}: the emoji in the record`,
        EMOJI,
      );
      await run.session.execute(() => document.fonts.ready.then(() => true));
      assert.deepEqual(await run.session.execute(undrawnCharactersInPage, '.qv-record-active .qv-editor'), [], where);
      assert.deepEqual(await run.session.execute(pastTheirColumn, ['.qv-chart-side'], SCROLL_BAR), [], where);
      await run.shoot('chart-fit', 'text-chart');

      // The save's notice comes over the status line: the records and the left column stay.
      await saveChart(run);
      assert.deepEqual(
        await run.session.execute(movedByNotice, ['.qv-chart-side', '.qv-lanes', '.qv-record-active']),
        [],
        `${where}: the text chart`,
      );
      await run.shoot('chart-fit', 'text-chart-saved');

      // The picture chart: the drawing ends above the status line, and a save moves none of it.
      await run.click({ role: 'button', name: '그림 차트' });
      await run.waitFor(
        () => document.querySelector('.qv-picture-frame .qv-drawing[data-ready]'),
        `${where}: the picture chart's drawing`,
      );
      const fit = await run.session.execute(frameAndFooter);
      assert.ok(
        fit.frameBottom <= fit.footerTop,
        `${where}: the drawing runs under the status line ${JSON.stringify(fit)}`,
      );
      assert.ok(fit.footerBottom <= fit.window, `${where}: the status line is below the window ${JSON.stringify(fit)}`);
      await saveChart(run);
      assert.deepEqual(
        await run.session.execute(movedByNotice, [
          '.qv-picture-bar',
          '.qv-picture-tools',
          '.qv-picture-frame',
          '.qv-picture-frame canvas',
        ]),
        [],
        `${where}: the picture chart`,
      );
      await run.shoot('chart-fit', 'picture-chart-saved');

      // The detailed chart: its columns hold their fields, and nothing of the side column (the memo
      // counter among it) is ever drawn under "차팅 저장".
      await run.click({ role: 'button', name: '상세 입력·녹음' });
      await run.waitFor(() => document.querySelector('.qv-detailed-save button'), `${where}: the detailed chart`);
      await run.waitFor(
        () => [...document.querySelectorAll('.qv-detailed-side .qv-hint')].some((e) => / \/ 500/.test(e.textContent)),
        `${where}: the memo counter`,
      );
      assert.deepEqual(await run.session.execute(underTheSave), [], `${where}: under "차팅 저장"`);
      const detailedColumns = ['.qv-detailed-tools', '.qv-detailed-side', '.qv-detailed-records'];
      assert.deepEqual(await run.session.execute(pastTheirColumn, detailedColumns, SCROLL_BAR), [], where);
      await run.click({ role: 'button', name: '차팅 저장' });
      await run.find({ role: 'text', name: DETAILED_SAVED });
      assert.deepEqual(
        await run.session.execute(movedByNotice, ['.qv-detailed-body', '.qv-detailed-drawing', '.qv-detailed-side']),
        [],
        `${where}: the detailed chart`,
      );
      assert.deepEqual(await run.session.execute(underTheSave), [], `${where}: under "차팅 저장"`);
      assert.deepEqual(await run.session.execute(pastTheirColumn, detailedColumns, SCROLL_BAR), [], where);
      await run.shoot('chart-fit', 'detailed-chart-saved');
      await run.click({ role: 'button', name: /^← 연속 글 차트/ });
      await run.find({ role: 'heading', name: '김하늘 · 차트' });
    }
  } finally {
    await run.close();
  }
});
