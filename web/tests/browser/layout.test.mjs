// Layout of every screen the fake host reaches, at the program's minimum window size and at a
// large one: screenshots go to test-output/screenshots/ for a person to look at; the checks are
// the faults a new user saw — menu items drawn over each other, a collapsed menu with empty items
// and wrapped labels, an exit button out of sight.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { before, test } from 'node:test';
import { WEB_ROOT, openWithFakeHost, addFakeHost, signedInStatus, withoutStartupRecovery } from './support/browser.mjs';
import { useServedClient } from './support/served.mjs';
import { waitLimit } from './support/waits.mjs';

const SCREENSHOTS = path.join(WEB_ROOT, 'test-output/screenshots');
const VIEWPORTS = [
  { width: 1024, height: 720 },
  { width: 1440, height: 960 },
];
const signedIn = (role) => signedInStatus(role);

const served = useServedClient({ headquarters: true });

before(async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
});

async function open(viewport, { answers = {}, server = served.shop, path: address = '/?mode=staff' } = {}) {
  return openWithFakeHost(served.browser.context, server.origin, { host: { answers }, path: address, viewport });
}

async function shoot(page, viewport, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(SCREENSHOTS, `${viewport.width}x${viewport.height}-${name}.png`) });
}

/** Pairs of visible navigation items of one list (the sidebar, an open menu) whose boxes intersect. */
function overlappingItems(page) {
  return page.evaluate(() => {
    // The part of an item a person can see: its box cut by every scrolling ancestor.
    const seen = (item) => {
      let { left, top, right, bottom } = item.getBoundingClientRect();
      for (let up = item.parentElement; up; up = up.parentElement) {
        if (getComputedStyle(up).overflowY === 'visible') continue;
        const clip = up.getBoundingClientRect();
        left = Math.max(left, clip.left);
        top = Math.max(top, clip.top);
        right = Math.min(right, clip.right);
        bottom = Math.min(bottom, clip.bottom);
      }
      return { left, top, right, bottom };
    };
    const boxes = [...document.querySelectorAll('.qv-nav-item')]
      .filter((item) => item.checkVisibility())
      .map((item) => ({
        name: item.getAttribute('aria-label') ?? item.textContent,
        box: seen(item),
        // An open menu is drawn over the sidebar on purpose: compare items of one list only.
        list: item.closest('.qv-menu, .qv-sidebar'),
      }))
      .filter(({ box }) => box.right > box.left && box.bottom > box.top);
    const found = [];
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        if (boxes[i].list !== boxes[j].list) continue;
        const a = boxes[i].box;
        const b = boxes[j].box;
        const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (x > 0.5 && y > 0.5) found.push([boxes[i].name, boxes[j].name]);
      }
    }
    return found;
  });
}

/** The exit button's box against the viewport, with the document's own scroll offset. */
function exitPlacement(page) {
  return page.evaluate(() => {
    const button = document.querySelector('.qv-sidebar .qv-exit-item');
    if (!button) return null;
    const box = button.getBoundingClientRect();
    return {
      inside: box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth,
      scrolled: document.scrollingElement.scrollTop,
    };
  });
}

/** Sidebar buttons that show nothing or take more than one line. */
function badCollapsedButtons(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.qv-sidebar button')]
      .filter((button) => button.checkVisibility())
      .map((button) => {
        const style = getComputedStyle(button);
        const mark = getComputedStyle(button, '::before').content;
        const shown = button.innerText.trim() !== '' || (mark !== 'none' && mark !== 'normal' && mark !== '""');
        const fontSize = parseFloat(style.fontSize);
        const line = style.lineHeight === 'normal' ? fontSize * 1.5 : parseFloat(style.lineHeight);
        const inner =
          button.getBoundingClientRect().height -
          parseFloat(style.paddingTop) -
          parseFloat(style.paddingBottom) -
          parseFloat(style.borderTopWidth) -
          parseFloat(style.borderBottomWidth);
        return { name: button.getAttribute('aria-label') ?? button.textContent, shown, lines: inner / line };
      })
      .filter(({ shown, lines }) => !shown || lines > 1.5),
  );
}

async function checkShell(page, viewport, name) {
  await shoot(page, viewport, name);
  assert.deepEqual(await overlappingItems(page), [], `${name}: overlapping navigation items`);
  assert.deepEqual(await exitPlacement(page), { inside: true, scrolled: 0 }, `${name}: exit button out of sight`);
}

test('the file menu and the name menu close on Escape and on a press elsewhere, also at once after opening', async () => {
  const viewport = VIEWPORTS[0];
  const page = await open(viewport, { answers: { hub_status: signedIn('director') }, path: '/?mode=staff&page=chart' });
  await page.locator('.qv-content h1, .qv-content h2').first().waitFor();
  const menus = [
    { name: 'the file menu', button: page.locator('.qv-menu summary'), shown: 'details.qv-menu[open]' },
    { name: "the name's menu", button: page.locator('.qv-actor-button'), shown: '.qv-actor-menu' },
  ];
  // A point of the page's empty lower right, far from both pop-ups.
  const elsewhere = await page.locator('.qv-content').evaluate((content) => {
    const box = content.getBoundingClientRect();
    return { x: box.right - 20, y: box.bottom - 20 };
  });
  const ways = [
    { name: 'Escape', act: () => page.keyboard.press('Escape') },
    { name: 'a press elsewhere', act: () => page.mouse.click(elsewhere.x, elsewhere.y) },
  ];
  // Each pop-up is opened and closed again and again, each time as soon as it shows, as a person
  // who changes their mind does: the key or press right after the pop-up is drawn closes it too.
  for (let round = 0; round < 10; round++) {
    for (const menu of menus) {
      for (const way of ways) {
        await menu.button.click();
        // Polled every few milliseconds, not on frames: the pop-up counts as shown from the moment it is there.
        await page.waitForFunction((shown) => document.querySelector(shown) !== null, menu.shown, { polling: 5 });
        await way.act();
        await page
          .waitForFunction((shown) => document.querySelector(shown) === null, menu.shown, { timeout: waitLimit() })
          .catch(() => assert.fail(`${menu.name} stayed open after ${way.name} (round ${round + 1})`));
      }
    }
  }
  await page.close();
});

for (const viewport of VIEWPORTS) {
  const size = `${viewport.width}×${viewport.height}`;

  test(`${size}: the start placeholder, the sign-in screen and the storage gate`, async () => {
    const placeholder = await served.browser.context.newPage();
    await placeholder.setViewportSize(viewport);
    await addFakeHost(placeholder, { answers: { desktop_work_window_context: { hang: true } } });
    // The client never comes up here: the placeholder stays without the recovery's reload.
    await withoutStartupRecovery(placeholder);
    await placeholder.goto(`${served.shop.origin}/?mode=staff`);
    await placeholder.getByText('쿼베인 화면 준비 중').waitFor();
    await shoot(placeholder, viewport, 'start-placeholder');
    await placeholder.close();

    const signIn = await open(viewport);
    await signIn.getByRole('heading', { name: '오늘의 업무 시작' }).waitFor();
    await shoot(signIn, viewport, 'signin-central');
    await signIn.getByRole('button', { name: '기존 계정의 이메일 연결·이전' }).click();
    await signIn.getByText('직원 명단').first().waitFor();
    await shoot(signIn, viewport, 'signin-staff');
    await signIn.close();

    const gate = await open(viewport, {
      answers: {
        hub_status: signedIn('director'),
        desktop_storage_status: {
          resolve: {
            available: true,
            mode: 'das',
            ready: false,
            code: 'STORAGE_VOLUME_LOCKED',
            restartRequired: false,
          },
        },
      },
    });
    await gate.getByRole('heading', { name: '작업 저장장치 확인' }).waitFor();
    await shoot(gate, viewport, 'storage-gate');
    await gate.close();
  });

  test(`${size}: every page of the shop edition, the file menu and the collapsed menu`, async () => {
    const page = await open(viewport, { answers: { hub_status: signedIn('director') } });
    await page.locator('nav [data-page]').first().waitFor();
    const pages = await page
      .locator('nav [data-page]')
      .evaluateAll((items) => items.map((item) => item.getAttribute('data-page')));
    assert.ok(pages.length > 5, 'a director reaches the shop pages');
    for (const id of pages) {
      await page.locator(`nav [data-page=${id}]`).click();
      await page.waitForFunction((wanted) => location.search.includes(`page=${wanted}`), id);
      await page.locator('.qv-content h1, .qv-content h2').first().waitFor();
      await checkShell(page, viewport, `page-${id}`);
    }

    await page.getByRole('button', { name: '공지사항' }).click();
    await page.locator('.qv-content h1, .qv-content h2').first().waitFor();
    await checkShell(page, viewport, 'notices');

    await page.locator('nav [data-page=chart]').click();
    await page.waitForFunction(() => location.search.includes('page=chart'));
    await page.locator('.qv-menu summary').click();
    await checkShell(page, viewport, 'file-menu');
    const menuItems = await page
      .locator('.qv-menu .qv-nav-item')
      .evaluateAll((items) => items.map((item) => item.getBoundingClientRect()).filter((box) => box.height > 0));
    assert.equal(menuItems.length, 2, 'the file menu shows its two items');
    // A chosen item closes the menu: it never stays open over what the item opens.
    await page.locator('.qv-menu .qv-work-window').click();
    await page.waitForFunction(() => document.querySelector('details.qv-menu[open]') === null);

    await page.getByRole('button', { name: '메뉴 접기' }).click();
    await page.getByRole('button', { name: '메뉴 펼치기' }).waitFor();
    await checkShell(page, viewport, 'collapsed-menu');
    assert.deepEqual(await badCollapsedButtons(page), [], 'collapsed menu buttons: empty or wrapped');
    await page.getByRole('button', { name: '메뉴 펼치기' }).click();
    await page.getByRole('button', { name: '메뉴 접기' }).waitFor();
    assert.deepEqual(await badCollapsedButtons(page), [], 'menu buttons: empty or wrapped');

    await page.evaluate(() => window.history.replaceState(null, '', '?mode=intake&page=chart'));
    await page.reload();
    await page.locator('h1, h2').first().waitFor();
    await shoot(page, viewport, 'intake');
    await page.close();
  });

  test(`${size}: a questionnaire choice keeps every chip in its place when tapped`, async () => {
    const page = await open(viewport, { answers: { hub_status: signedIn('director') }, path: '/?mode=intake' });
    // The English labels show a change of letter weight in the chips' width at once.
    for (const language of ['한국어', 'English']) {
      await page.getByRole('button', { name: language, exact: true }).click();
      const group = page.locator('.qv-chips[role=group]').first();
      await group.waitFor();
      const boxes = () =>
        group.evaluate((g) => [g, ...g.children].map((e) => JSON.stringify(e.getBoundingClientRect())));
      const before = await boxes();
      await group.locator('.qv-chip').first().click();
      await page.waitForFunction(
        () => document.querySelector('.qv-chips[role=group] .qv-chip')?.getAttribute('aria-pressed') === 'true',
      );
      assert.deepEqual(await boxes(), before, `${language}: the chips moved when one was tapped`);
      await group.locator('.qv-chip').first().click();
    }
    await page.close();
  });

  test(`${size}: a chosen section or filter keeps every button of its row in place`, async () => {
    const page = await open(viewport, { answers: { hub_status: signedIn('director') } });
    await page.locator('nav [data-page=receipts]').click();
    const row = page.getByRole('navigation', { name: '수납 장부 구역' });
    await row.waitFor();
    const boxes = () => row.evaluate((r) => [...r.children].map((e) => JSON.stringify(e.getBoundingClientRect())));
    const second = row.getByRole('button').nth(1);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('nav[aria-label="수납 장부 구역"] button')].every((b) => !b.disabled),
    );
    const before = await boxes();
    await second.click();
    await page.waitForFunction(
      () =>
        document.querySelectorAll('nav[aria-label="수납 장부 구역"] button')[1]?.getAttribute('aria-current') ===
        'page',
    );
    assert.deepEqual(await boxes(), before, 'the section buttons moved when one was chosen');
    await page.close();
  });

  test(`${size}: the headquarters edition`, async () => {
    const page = await open(viewport, {
      answers: { hub_status: signedIn('hq') },
      server: served.headquarters,
      path: '/?mode=staff&page=market',
    });
    await page.locator('nav [data-page]').first().waitFor();
    for (const id of ['market', 'settings']) {
      await page.locator(`nav [data-page=${id}]`).click();
      await page.waitForFunction((wanted) => location.search.includes(`page=${wanted}`), id);
      await page.locator('.qv-content h1, .qv-content h2').first().waitFor();
      await checkShell(page, viewport, `headquarters-${id}`);
    }
    await page.close();
  });
}
