// A walk through the staff client against the real program (qv-invoke, stand-in hub) in Chromium
// acting as the desktop web view, as a shop's staff would use it: every page of the navigation,
// every settings section, the manual, the notices and the questionnaire, as the demo director and
// then as the demo therapist. On each screen: no raw code or English word where Korean belongs, no
// replacement character or glyph the fonts cannot draw, no console error. Screenshots at 1024×720
// and 1440×960 go to test-output/screenshots/ (walk-*).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { undrawnCharactersInPage } from '../support/undrawnCharacters.mjs';
import { openAttached, programForFile, rawCodes, shootBoth, signInDemoStaff } from './support/program.mjs';
import { settlesTo } from '../browser/support/waits.mjs';

const file = programForFile();

// What the pages show on purpose: ids (staff numbers, device and customer codes), folder and file
// paths, file name endings (".qvbackup"), and the questionnaire's step counter ("STEP 1 / 4"),
// which is the same in every language it offers.
// Shown on purpose: record ids, paths, file types, the step counter and the address the development
// connection form names ("개발 검증용 localhost 연결 설정").
const SHOWN_ON_PURPOSE =
  /\b(?:STAFF|CUST|DEV|DEVICE|APPT|VISIT|PROG|RCPT|NOTICE)-[A-Z0-9-]+\b|(?:[A-Za-z]:)?(?:[\\/][^\s\\/]+){2,}[\\/]?|\.[a-z]{2,10}\b|\bSTEP(?= \d+ \/ \d+)|\blocalhost\b/g;

/**
 * What on the visible screen reads as untranslated: capital codes, English words, the text of
 * a value that never arrived, the replacement character, and characters no font can draw.
 */
async function screenProblems(page, where) {
  const problems = [];
  for (const code of await rawCodes(page, { shownOnPurpose: SHOWN_ON_PURPOSE })) {
    problems.push(`${where}: raw code ${code}`);
  }
  const text = (await page.locator('main, [role=dialog]').allInnerTexts()).join('\n');
  for (const match of text.matchAll(/\b(?:undefined|null|NaN|Invalid Date|\[object Object\])\b/g)) {
    problems.push(`${where}: missing value "${match[0]}"`);
  }
  const english = (text.replace(SHOWN_ON_PURPOSE, '').match(/\b[a-z][a-z]{3,}\b/gi) ?? []).filter(
    (word) => !/^[A-Z]+$/.test(word),
  );
  for (const word of new Set(english)) problems.push(`${where}: English "${word}"`);
  if (text.includes('\uFFFD')) problems.push(`${where}: replacement character`);
  for (const broken of await wordsBrokenAcrossLines(page))
    problems.push(`${where}: word broken across lines "${broken}"`);
  for (const missing of await page.evaluate(undrawnCharactersInPage, 'main, [role=dialog]')) {
    problems.push(`${where}: no glyph for U+${missing.codePointAt(0).toString(16).toUpperCase()}`);
  }
  for (const problem of await layoutProblems(page)) problems.push(`${where}: ${problem}`);
  return problems;
}

/**
 * What a user sees cut or doubled on the screen as it is: a navigation entry not wholly in the
 * window or hidden by a box over it, a table column out of its table's sight or a cell whose text
 * is clipped, a button label wrapped onto a second line, and a box that scrolls inside a page
 * that scrolls as well.
 */
function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = new Set();
    const shown = (element) => {
      const box = element.getBoundingClientRect();
      return box.width > 0 && box.height > 0;
    };
    const label = (element) =>
      (element.innerText || element.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ');
    const scrolls = (element, axis) => {
      const overflow = getComputedStyle(element)[axis === 'x' ? 'overflowX' : 'overflowY'];
      return overflow === 'auto' || overflow === 'scroll' || overflow === 'hidden';
    };

    // A dialog covers the navigation on purpose.
    const covered = document.querySelector('[role=dialog]') !== null;
    for (const entry of document.querySelectorAll('nav[aria-label="업무 메뉴"] button')) {
      if (covered || !shown(entry)) continue;
      const box = entry.getBoundingClientRect();
      const inWindow = box.top >= 0 && box.bottom <= innerHeight + 0.5 && box.left >= 0 && box.right <= innerWidth;
      const top = inWindow ? document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) : null;
      if (!top || !entry.contains(top)) problems.add(`navigation entry "${label(entry)}" cut or out of sight`);
    }

    const main = document.querySelector('main');
    for (const table of main.querySelectorAll('table')) {
      if (!shown(table)) continue;
      let frame = table.parentElement;
      while (frame && frame !== main && !scrolls(frame, 'x')) frame = frame.parentElement;
      const sight = frame.getBoundingClientRect().left + frame.clientLeft + frame.clientWidth;
      for (const cell of table.querySelectorAll('th, td')) {
        if (!shown(cell)) continue;
        if (cell.getBoundingClientRect().right > sight + 1)
          problems.add(`table column "${label(table.rows[0]?.cells[cell.cellIndex] ?? cell)}" out of sight`);
        else if (cell.scrollWidth > cell.clientWidth + 1) problems.add(`table cell "${label(cell)}" clipped`);
      }
    }

    const range = document.createRange();
    for (const button of main.querySelectorAll('button')) {
      if (!shown(button) || button.querySelector('br, div, p, ul, ol, table')) continue;
      range.selectNodeContents(button);
      // Boxes of one line overlap vertically (a smaller shortcut text ends higher on the same line).
      const lines = [];
      for (const box of [...range.getClientRects()].filter((r) => r.width > 0)) {
        const line = lines.find((l) => box.top < l.bottom - 1 && box.bottom > l.top + 1);
        if (line) Object.assign(line, { top: Math.min(line.top, box.top), bottom: Math.max(line.bottom, box.bottom) });
        else lines.push({ top: box.top, bottom: box.bottom });
      }
      if (lines.length > 1) problems.add(`button label "${label(button)}" wraps onto ${lines.length} lines`);
    }

    if (main.scrollHeight > main.clientHeight + 1) {
      for (const box of main.querySelectorAll('*')) {
        if (box.matches('textarea, select') || !shown(box)) continue;
        const overflow = getComputedStyle(box).overflowY;
        if ((overflow === 'auto' || overflow === 'scroll') && box.scrollHeight > box.clientHeight + 1)
          problems.add(`"${label(box).slice(0, 30)}…" scrolls inside a page that scrolls too`);
      }
    }
    return [...problems];
  });
}

/**
 * Korean words on screen that wrap in their middle ("예약·매 / 장 색상"): every line break inside
 * a text must fall at a space or beside a separator, unless the word alone is wider than its box.
 */
function wordsBrokenAcrossLines(page) {
  return page.evaluate(() => {
    const broken = [];
    const walker = document.createTreeWalker(document.querySelector('main') ?? document.body, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      if (!/[\uAC00-\uD7A3]/.test(text) || node.parentElement?.closest('textarea, input, select, svg, canvas'))
        continue;
      let previousTop = null;
      for (let index = 0; index < text.length; index += 1) {
        range.setStart(node, index);
        range.setEnd(node, index + 1);
        const rect = range.getClientRects()[0];
        if (!rect || rect.width === 0) continue;
        if (previousTop !== null && rect.top > previousTop + rect.height / 2) {
          const before = text.slice(0, index);
          const word = (before.match(/\S+$/)?.[0] ?? '') + (text.slice(index).match(/^\S+/)?.[0] ?? '');
          const box = node.parentElement.getBoundingClientRect().width;
          const atBoundary = /[\s·\/,)\]-]$/.test(before) || /^[\s·]/.test(text.slice(index));
          if (!atBoundary && /[\uAC00-\uD7A3]/.test(word)) {
            range.setStart(node, before.length - (before.match(/\S+$/)?.[0].length ?? 0));
            range.setEnd(node, index + (text.slice(index).match(/^\S+/)?.[0].length ?? 0));
            if (range.getBoundingClientRect().width < box) broken.push(word);
          }
        }
        previousTop = rect.top;
      }
    }
    return [...new Set(broken)];
  });
}

/** A page of the program's main window, with its console errors and uncaught errors collected. */
async function openWatched(pagePath) {
  const attached = await file.program.attach('main');
  const page = await openAttached(file.browser.context, attached, pagePath);
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => errors.push(`uncaught: ${error.message}`));
  await page.setViewportSize({ width: 1024, height: 720 });
  await page.waitForFunction(() => window.__qvReadyAt !== null);
  return { page, errors };
}

/**
 * Waits until the screen stops showing that it is loading (a screen that never ends its loading
 * fails the walk), its fonts are in and a frame has been drawn with what it loaded.
 */
async function settled(page) {
  await settlesTo(
    () =>
      page.evaluate(
        () =>
          /[^\n]*(?:불러오는 중|준비 중|확인하는 중)[^\n]*/.exec(
            document.querySelector('main')?.innerText ?? '',
          )?.[0] ?? null,
      ),
    null,
    'no loading line on the screen',
  );
  await page.evaluate(async () => {
    await document.fonts.ready;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  });
}

const navigation = (page) => page.getByRole('navigation').first();

/** Where the page's title stands and how large it is: the same on every page. */
function titlePlace(page) {
  return page.evaluate(() => {
    const title = document.querySelector('main h1');
    if (!title) return 'no title';
    const main = document.querySelector('main').getBoundingClientRect();
    return `${Math.round(title.getBoundingClientRect().left - main.left)} px from the left, ${getComputedStyle(title).fontSize}`;
  });
}

/** Every page the navigation offers, opened in turn from it: [label, problems]. */
async function walkPages(page, who) {
  await page.locator('button.qv-nav-item[data-page]').first().waitFor();
  await settled(page);
  const labels = await page
    .locator('button.qv-nav-item[data-page]')
    .evaluateAll((items) => items.map((item) => ({ page: item.dataset.page, label: item.getAttribute('aria-label') })));
  const problems = [];
  const titles = new Map();
  for (const { page: id, label } of labels) {
    await page.locator(`button.qv-nav-item[data-page="${id}"]`).click();
    await page.locator(`button.qv-nav-item[data-page="${id}"][aria-current=page]`).waitFor();
    await settled(page);
    problems.push(...(await screenProblems(page, `${who} ${label}`)));
    titles.set(label, await titlePlace(page));
    await shootBoth(page, 'walk', `${who}-${id}`);
    await page.setViewportSize({ width: 1024, height: 720 });
  }
  const [first] = titles.values();
  for (const [label, place] of titles) {
    if (place !== first) problems.push(`${who} ${label}: title ${place}, other pages ${first}`);
  }
  return { labels: labels.map((entry) => entry.label), problems, titlePlace: first };
}

test('the director walks every page, settings section, the manual, the notices and the questionnaire', async () => {
  const { page, errors } = await openWatched('/?mode=staff&page=today');
  const { labels, problems, titlePlace: pageTitle } = await walkPages(page, 'director');
  for (const label of [
    '오늘의 업무',
    '예약',
    '고객',
    '차팅',
    '고객 이력',
    '이용 혜택',
    '수납 장부',
    '프로그램',
    '매장 분석',
    '설정',
  ]) {
    assert.ok(labels.includes(label), `the director's navigation lacks ${label}: ${labels.join(', ')}`);
  }

  // With no sales at all, the trend says so rather than drawing empty bars.
  await page.locator('button.qv-nav-item[data-page="sales"]').click();
  const trend = page.locator('.qv-card', { has: page.getByRole('heading', { name: '추이', exact: true }) });
  await trend.getByText('이 기간과 비교 기간에 금액 기록이 없습니다.').waitFor();
  assert.equal(await trend.getByRole('img', { name: '기간별 금액 추이' }).count(), 0);

  // The week's seven days fit the 1024 px window, and its day row stays in sight while the hours
  // scroll beneath it.
  await page.locator('button.qv-nav-item[data-page="appointments"]').click();
  await page.getByRole('button', { name: '주간', exact: true }).click();
  const calendar = page.locator('.qv-calendar');
  await calendar.waitFor();
  const week = await calendar.evaluate((box) => {
    box.scrollTop = 200;
    const day = box.querySelector('.qv-grid-head:nth-child(2)').getBoundingClientRect();
    return {
      fits: box.scrollWidth <= box.clientWidth + 1,
      scrolled: box.scrollTop,
      dayRowGap: Math.round(day.top - box.getBoundingClientRect().top - box.clientTop),
    };
  });
  if (!week.fits) problems.push('director 예약: the week is wider than its calendar');
  if (week.scrolled !== 200 || week.dayRowGap !== 0) problems.push(`director 예약: the day row moved with the hours`);

  await page.locator('button.qv-nav-item[data-page="settings"]').click();
  await settled(page);
  const sections = page.getByRole('navigation', { name: '설정 구역' }).getByRole('button');
  const names = await sections.allInnerTexts();
  assert.ok(names.length >= 3, `settings sections: ${names.join(', ')}`);
  for (const [index, name] of names.entries()) {
    await sections.nth(index).click();
    await settled(page);
    problems.push(...(await screenProblems(page, `director settings ${name}`)));
    await shootBoth(page, 'walk', `director-settings-${String(index + 1).padStart(2, '0')}`, { fullPage: true });
    await page.setViewportSize({ width: 1024, height: 720 });
  }

  await page.getByRole('button', { name: '사용설명서', exact: true }).click();
  const manual = page.getByRole('dialog', { name: '쿼베인 사용설명서' });
  await manual.getByRole('navigation', { name: '설명서 목차' }).getByRole('button').first().waitFor();
  problems.push(...(await screenProblems(page, 'director manual')));
  await shootBoth(page, 'walk', 'director-manual');
  await page.keyboard.press('Escape');
  await manual.waitFor({ state: 'detached' });

  const notices = navigation(page).getByRole('button', { name: '공지사항', exact: true });
  if ((await notices.count()) > 0) {
    await notices.click();
    await settled(page);
    problems.push(...(await screenProblems(page, 'director notices')));
    const current = await navigation(page).locator('[aria-current=page]').allInnerTexts();
    if (current.join(', ') !== '공지사항')
      problems.push(`director notices: the navigation marks ${current.join(', ')}`);
    const noticesTitle = await titlePlace(page);
    if (noticesTitle !== pageTitle) problems.push(`director notices: title ${noticesTitle}, the pages ${pageTitle}`);
    await shootBoth(page, 'walk', 'director-notices');
    await page.keyboard.press('Escape');
  }

  await navigation(page).getByRole('button', { name: '문진', exact: true }).click();
  await settled(page);
  problems.push(...(await screenProblems(page, 'director questionnaire')));
  await shootBoth(page, 'walk', 'director-questionnaire', { fullPage: true });

  assert.deepEqual(problems, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the therapist walks the pages a therapist is given', async () => {
  await signInDemoStaff(file.program, 'STAFF-DEMO-THERAPIST');
  const { page, errors } = await openWatched('/?mode=staff&page=chart');
  const { labels, problems } = await walkPages(page, 'therapist');
  assert.ok(labels.includes('차팅'), labels.join(', '));
  assert.ok(!labels.includes('수납 장부'), `a therapist is given the cash ledger: ${labels.join(', ')}`);
  assert.deepEqual(problems, []);
  assert.deepEqual(errors, []);
  await page.close();
});
