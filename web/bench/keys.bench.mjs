// Typing in the program's fields in the desktop host's engine (WebKitGTK, bench/engine.mjs), with
// the built client and the scripted fake host: 39 keys sent at once as the engine's own key presses
// (its WebDriver), from the first key down to the field holding the whole text with the page done
// with its last key, in the chart editor of a new record on a chart, the customers page's search
// over 200 customers and the reason field of "설정 → 직원·권한". The floor of each is the same keys
// typed into a plain input added to the same page. Keys that cost a page more than the engine's
// field queue up behind each other, and a click right after the typing lands before the last keys.
// Prints JSON lines {"name","value","unit","goal"} (scripts/bench); the median of `runs` typings.
//   node bench/keys.bench.mjs [runs]
import { signedInStatus } from '../tests/browser/support/browser.mjs';
import { seedCustomers } from '../tests/browser/support/customers.mjs';
import { IN_ENGINE, launchEngine, startClientWithFakeHost } from './engine.mjs';

const runs = Number(process.argv[2] ?? 5);
const TEXT = 'abcdefghijklmnopqrstuvwxyz0123456789abc';
// Control+A, then Backspace: the field emptied as a user empties it.
const EMPTY = '\uE009a\uE000\uE003';
const PLAIN = '#qv-bench-plain-input';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/**
 * Times `TEXT` typed into the element `css` names: from the first key down to the page done with
 * the key that completed the text (a task after its input event). Empties the field afterwards.
 */
async function timeTyping(page, css) {
  await page.evaluate(
    ({ css, text }) => {
      const field = document.querySelector(css);
      const read = () => (field.isContentEditable ? field.innerText.replace(/\s/g, '') : field.value);
      const timing = { start: null, end: null };
      window.__qvTyping = timing;
      const onKey = () => {
        if (timing.start === null) timing.start = performance.now();
      };
      const onInput = () => {
        if (timing.end !== null || read() !== text) return;
        setTimeout(() => {
          timing.end = performance.now();
          window.removeEventListener('keydown', onKey, true);
          document.removeEventListener('input', onInput, true);
        }, 0);
      };
      window.addEventListener('keydown', onKey, true);
      document.addEventListener('input', onInput, true);
    },
    { css, text: TEXT },
  );
  await page.type(css, TEXT);
  await page.waitForFunction(() => window.__qvTyping.end !== null);
  const ms = await page.evaluate(() => window.__qvTyping.end - window.__qvTyping.start);
  await page.type(css, EMPTY);
  await page.waitForFunction((css) => {
    const field = document.querySelector(css);
    return (field.isContentEditable ? field.innerText.trim() : field.value) === '';
  }, css);
  return ms;
}

/** Adds a plain input to the page, beside its fields and outside its components. */
async function addPlainInput(page) {
  await page.evaluate((id) => {
    const input = document.createElement('input');
    input.id = id;
    input.setAttribute('aria-label', 'plain input');
    input.style.cssText = 'position:fixed;right:16px;bottom:16px;width:240px;z-index:2147483647';
    document.body.append(input);
  }, PLAIN.slice(1));
}

/** Types in the field `css` and in the plain input, alternating, and prints the figure and its floor. */
async function measureField(page, name, css) {
  await addPlainInput(page);
  const field = [];
  const floor = [];
  for (let run = 0; run < runs; run++) {
    // Every other run starts with the plain input.
    if (run % 2) floor.push(await timeTyping(page, PLAIN));
    field.push(await timeTyping(page, css));
    if (!(run % 2)) floor.push(await timeTyping(page, PLAIN));
  }
  const figure = (figureName, values, goal) =>
    console.log(JSON.stringify({ name: figureName, value: Math.round(median(values)), unit: 'ms', goal }));
  figure(`${name}${IN_ENGINE}`, field, 1.5);
  figure(`${name}${IN_ENGINE}_floor`, floor);
}

const client = await startClientWithFakeHost({
  answers: {
    hub_status: signedInStatus('director'),
    hub_emergency: {
      resolve: {
        designated: false,
        staff: [{ id: 'st-director', role: 'director', displayName: '김원장' }],
        devices: [{ id: 'device-phone', label: '원장 휴대폰' }],
      },
    },
    hub_staff_directory: { resolve: { members: [] } },
  },
});
try {
  const engine = await launchEngine();
  try {
    const { page } = engine;
    await page.setViewportSize({ width: 1440, height: 960 });
    const open = async (query) => {
      await page.goto(`${client.origin}/?mode=staff&${query}`);
      await page.waitForFunction(() => window.__qvReadyAt !== null);
    };

    // The chart of a customer chosen on the customers page, a new record of today in its editor.
    await open('page=customers');
    await seedCustomers(page, 200);
    await page.waitForFunction(() => document.body.innerText.includes('고객 200명'));
    await page.evaluate(() => {
      const chart = [...document.querySelectorAll('table[aria-label="고객 목록"] button')].find(
        (button) => button.textContent === '차팅',
      );
      chart.click();
    });
    const newRecord = '.qv-chart-actions button[title="Ctrl+D"]';
    await page.waitForFunction((css) => document.querySelector(css)?.disabled === false, newRecord);
    await page.evaluate((css) => document.querySelector(css).click(), newRecord);
    const editor = '[role=textbox][aria-label="차트 글"]';
    await page.waitForFunction((css) => document.querySelector(css) !== null, editor);
    await measureField(page, 'keys to a complete field: the chart editor of a new record', editor);

    // The customers page's search over the same 200 customers.
    await open('page=customers');
    await page.waitForFunction(() => document.body.innerText.includes('고객 200명'));
    await measureField(page, 'keys to a complete field: the customer search over 200', '#qv-customer-search');

    // 설정 → 직원·권한, the reason of the approval device.
    await open('page=settings');
    await page.waitForFunction(() => {
      const staff = [...document.querySelectorAll('nav[aria-label="설정 구역"] button')].find((button) =>
        button.textContent.includes('직원·권한'),
      );
      staff?.click();
      return staff !== undefined;
    });
    // The field has no selector of its own: it is marked for the driver once it shows.
    const reason = '.qv-bench-reason';
    await page.waitForFunction((mark) => {
      const label = [...document.querySelectorAll('label')].find((each) => each.textContent.startsWith('사유'));
      label?.querySelector('input')?.classList.add(mark);
      return label !== undefined;
    }, reason.slice(1));
    await measureField(page, 'keys to a complete field: the staff settings reason', reason);
  } finally {
    await engine.close();
  }
} finally {
  await client.close();
}
