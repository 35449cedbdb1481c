// The program's own window (WebKitGTK) at its two sizes: the page's language list is Korean, so
// date fields follow the Korean order; after the chart's styles are loaded, the appointment
// settings dialog shows its weekday hours table whole and neither it nor "새 예약" is wider than
// itself; the detailed chart shows its body drawings whole (one drawing or the overview of three)
// and "차팅 저장" without scrolling the page. PNGs of each step go to test-output/real-window/.
// The main window and the host's file chooser open inside the screen, a small one included (the
// folder picker of the storage settings: while the driver is attached, the engine answers a page's
// file field itself, and the customer import's chooser, made and fitted by the same code, never opens).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { FOLDER_PICKER, openFolderPicker } from './support/shopDay.mjs';
import { SCREEN, SIZES, startRealWindow, waitUntil, windowsOn } from './support/realWindow.mjs';

/** A dialog wider than its box: content reaching past its right edge, or the box past the window. */
function overflowingDialog(label) {
  const dialog = document.querySelector(`[role=dialog][aria-label="${label}"]`);
  if (!dialog) return 'no dialog';
  const box = dialog.getBoundingClientRect();
  const wider = [...dialog.querySelectorAll('*')]
    .filter((e) => e.getBoundingClientRect().width > 0 && e.getBoundingClientRect().right > box.right + 1)
    .map((e) => e.getAttribute('aria-label') || e.textContent.trim().slice(0, 20) || e.tagName);
  return {
    scrolls: dialog.scrollWidth > dialog.clientWidth + 1,
    outOfWindow: box.left < 0 || box.right > innerWidth,
    wider: wider.slice(0, 5),
  };
}

/**
 * What keeps the detailed chart's drawings from being seen and marked whole: none shown, a drawing
 * reaching past the window or past the box of an ancestor that clips or scrolls it, or another
 * element over one of its corners or its middle.
 */
function drawingsOutOfSight() {
  const drawings = [...document.querySelectorAll('.qv-detailed .qv-drawing')];
  if (drawings.length === 0) return ['no drawing'];
  const problems = [];
  for (const drawing of drawings) {
    const name = drawing.dataset.view;
    const box = drawing.getBoundingClientRect();
    const outside = (frame) =>
      box.left < frame.left - 1 ||
      box.top < frame.top - 1 ||
      box.right > frame.right + 1 ||
      box.bottom > frame.bottom + 1;
    if (box.width < 1 || box.height < 1) problems.push(`${name}: not drawn`);
    if (outside({ left: 0, top: 0, right: innerWidth, bottom: innerHeight })) {
      problems.push(`${name}: past the window (${Math.round(box.bottom)} > ${innerHeight})`);
    }
    for (let parent = drawing.parentElement; parent && parent !== document.body; parent = parent.parentElement) {
      const style = getComputedStyle(parent);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const frame = parent.getBoundingClientRect();
      const inner = {
        left: frame.left + parent.clientLeft,
        top: frame.top + parent.clientTop,
        right: frame.left + parent.clientLeft + parent.clientWidth,
        bottom: frame.top + parent.clientTop + parent.clientHeight,
      };
      if (outside(inner)) problems.push(`${name}: cut by ${parent.className || parent.tagName}`);
    }
    const inset = 3;
    for (const [x, y] of [
      [box.left + inset, box.top + inset],
      [box.right - inset, box.top + inset],
      [box.left + inset, box.bottom - inset],
      [box.right - inset, box.bottom - inset],
      [(box.left + box.right) / 2, (box.top + box.bottom) / 2],
    ]) {
      if (!drawing.contains(document.elementFromPoint(x, y))) {
        problems.push(`${name}: covered at ${Math.round(x)},${Math.round(y)}`);
      }
    }
  }
  return problems;
}

/**
 * What page script `fn` answers once two answers in a row, a moment apart, are the same (the
 * drawing is fitted to its plane after its image and the plane's size are known).
 */
async function settled(run, fn) {
  let last = null;
  return waitUntil(
    async () => {
      const now = JSON.stringify(await run.session.execute(fn));
      const same = now === last;
      last = now;
      return same && JSON.parse(now);
    },
    `a settled answer of ${fn.name}`,
    { everyMs: 250 },
  );
}

/** Whether "차팅 저장" is inside the window and not covered. */
function saveInSight() {
  const button = document.querySelector('.qv-detailed-save button');
  const box = button.getBoundingClientRect();
  const inWindow = box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth;
  return inWindow && button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
}

/** Weekday rows of the hours table hidden inside its squeezed frame. */
function hiddenWeekdays() {
  const table = document.querySelector('[role=dialog] table[aria-label="요일별 영업시간"]');
  if (!table) return null;
  const frame = table.parentElement.getBoundingClientRect();
  return [...table.rows]
    .filter((row) => {
      const box = row.getBoundingClientRect();
      return box.top < frame.top - 1 || box.bottom > frame.bottom + 1 || box.height < 10;
    })
    .map((row) => row.cells[0].textContent);
}

test('the window speaks Korean dates and its dialogs and detailed chart fit at both sizes', async () => {
  const run = await startRealWindow();
  try {
    await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
    await run.find({ role: 'heading', name: '차팅' });

    // The host's language list: the engine formats and orders dates for Korean.
    const language = await run.session.execute(() => ({
      languages: navigator.languages,
      locale: new Intl.DateTimeFormat().resolvedOptions().locale,
    }));
    assert.equal(language.languages[0], 'ko-KR', JSON.stringify(language));
    assert.match(language.locale, /^ko\b/, JSON.stringify(language));

    for (const size of SIZES) {
      const where = `${size.width}×${size.height}`;
      await run.resize(size);
      await run.click({ role: 'button', name: '고객' });
      // The seeded customer's own chart, from her row of the list.
      await run.waitFor(
        () => [...document.querySelectorAll('tr')].find((row) => row.textContent.includes('김하늘')),
        "the seeded customer's row",
      );
      await run.session.execute(() =>
        [
          ...[...document.querySelectorAll('tr')]
            .find((row) => row.textContent.includes('김하늘'))
            .querySelectorAll('button'),
        ]
          .find((b) => b.textContent.trim() === '차팅')
          .click(),
      );
      await run.click({ role: 'button', name: '상세 입력·녹음' });
      await run.waitFor(() => document.querySelector('.qv-detailed-save button'), 'the detailed chart');
      // The size's own first layout of the body, then the other one.
      for (const layout of ['first', 'other']) {
        if (layout === 'other') {
          const single = await run.session.execute(
            () => document.querySelector('[role=group][aria-label="체형 보기"] [aria-pressed=true]').textContent,
          );
          await run.click({ role: 'button', name: single === '한 부위 크게' ? '전체 비교' : '한 부위 크게' });
        }
        await run.waitFor(() => {
          const drawings = [...document.querySelectorAll('.qv-detailed .qv-drawing')];
          return drawings.length > 0 && drawings.every((drawing) => drawing.dataset.ready);
        }, 'the body drawings loaded');
        const shown = await run.session.execute(() =>
          document.querySelector('[role=group][aria-label="체형 보기"] [aria-pressed=true]').textContent.trim(),
        );
        await run.shoot('layout', `detailed-chart-${shown === '전체 비교' ? 'overview' : 'single'}`);
        assert.deepEqual(await settled(run, drawingsOutOfSight), [], `${where}, ${shown}: the body drawing`);
        assert.equal(await run.session.execute(saveInSight), true, `${where}, ${shown}: "차팅 저장" is not in sight`);
        if (shown === '한 부위 크게') {
          // The drawing takes a brush stroke across the chest, and the chart is saved.
          const marks = await run.session.execute(() => Number(document.querySelector('.qv-drawing').dataset.marks));
          const canvas = await run.find({ css: '.qv-detailed .qv-drawing canvas' });
          await run.drag(canvas, [
            [0.42, 0.3],
            [0.5, 0.3],
            [0.58, 0.3],
          ]);
          await run.waitFor(
            (count) => document.querySelector('.qv-drawing').dataset.marks === String(count),
            `${where}: a brush stroke on the drawing`,
            marks + 1,
          );
          await run.click({ role: 'button', name: '차팅 저장' });
          await run.find({ role: 'text', name: '차팅 기록을 이 기기에 저장했습니다.' });
        }
      }

      await run.click({ role: 'button', name: '예약' });
      await run.find({ role: 'heading', name: '예약' });
      await run.click({ role: 'button', name: '운영 설정' });
      await run.waitFor(hiddenWeekdays, 'the weekday hours table');
      await run.shoot('layout', 'appointment-settings');
      assert.deepEqual(await run.session.execute(hiddenWeekdays), [], `${where}: squeezed weekday rows`);
      assert.deepEqual(
        await run.session.execute(overflowingDialog, '예약 운영 설정'),
        { scrolls: false, outOfWindow: false, wider: [] },
        where,
      );
      await run.click({ role: 'button', name: '운영 설정 저장' });
      await run.waitFor(() => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '새 예약');
        return button && !button.disabled;
      }, 'the new appointment button enabled');
      await run.session.execute(() =>
        [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '새 예약').click(),
      );
      await run.waitFor(
        () => document.querySelector('[role=dialog][aria-label="새 예약"]'),
        'the new appointment dialog',
      );
      await run.shoot('layout', 'new-appointment');
      assert.deepEqual(
        await run.session.execute(overflowingDialog, '새 예약'),
        { scrolls: false, outOfWindow: false, wider: [] },
        where,
      );
      await run.session.execute(() =>
        [...document.querySelectorAll('[role=dialog][aria-label="새 예약"] button')]
          .filter((b) => b.textContent.trim() === '닫기')
          .at(-1)
          .click(),
      );
    }
  } finally {
    await run.close();
  }
});

test('the main window opens at its own size where the screen holds it, and inside a smaller screen', async () => {
  for (const screen of [SCREEN, SIZES[0]]) {
    const run = await startRealWindow({ screen, size: null });
    try {
      await run.find({ role: 'heading', name: '오늘의 업무 시작' });
      const opened = await run.session.execute(() => ({
        outer: [outerWidth, outerHeight],
        inner: [innerWidth, innerHeight],
        screen: [screen.width, screen.height],
      }));
      const where = `on a ${screen.width}×${screen.height} screen: ${JSON.stringify(opened)}`;
      assert.ok(opened.outer[0] <= screen.width && opened.outer[1] <= screen.height, `larger than the screen ${where}`);
      if (screen === SCREEN) assert.deepEqual(opened.inner, [SIZES[1].width, SIZES[1].height], where);
      // Never below the window's smallest size, which is the small screen's.
      else assert.deepEqual(opened.inner, [SIZES[0].width, SIZES[0].height], where);
    } finally {
      await run.close();
    }
  }
});

test("the host's file chooser opens inside the screen, a small one included", async () => {
  for (const screen of SIZES) {
    const run = await startRealWindow({ screen, size: null });
    try {
      await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
      await openFolderPicker(run);
      // The virtual display has no panels: its work area is the whole screen.
      const chooser = await waitUntil(
        async () => (await windowsOn(run.display)).find((w) => w.transient && w.title === FOLDER_PICKER),
        'the folder picker on the display',
      );
      const where = `on a ${screen.width}×${screen.height} screen: ${JSON.stringify(chooser)}`;
      assert.ok(chooser.x >= 0 && chooser.y >= 0, `the chooser starts off the screen ${where}`);
      assert.ok(
        chooser.x + chooser.width <= screen.width && chooser.y + chooser.height <= screen.height,
        `the chooser reaches past the screen ${where}`,
      );
    } finally {
      await run.close();
    }
  }
});
