// The program's own window (WebKitGTK, the system's ICU) driven through the engine's WebDriver:
// the test option attaches the driver to the main window the shop uses, a seeded staff member
// signs in there by PIN through the native bridge and the stand-in hub; without the option no
// driver can attach, and the option offers nothing beyond the loopback address. The demo guide's
// "직원 PIN으로 시작" brings the PIN field into sight with the focus, so digits typed at once count.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { locateInPage, nameOf } from './support/locate.mjs';
import { listenerOf, onFreePorts, PortTaken, takeNextPick } from '../../../tests/support/ports.mjs';
import { SIZES, startBareProgram, startRealWindow, waitLimit, waitUntil } from './support/realWindow.mjs';

/** Runs in the page: the PIN field's digits, whether it has the focus and is inside the window. */
function pinField() {
  const field = document.querySelector('input[aria-label="PIN"]');
  if (!field) return null;
  const box = field.getBoundingClientRect();
  return {
    value: field.value,
    focused: document.activeElement === field,
    inWindow: box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth,
  };
}

test('a seeded staff member signs in by PIN in the main window', async () => {
  const run = await startRealWindow();
  try {
    // The window the shop uses: the application origin, the desktop host's bridge and agent.
    assert.match(await run.session.url(), /^qvapp:\/\/app\.localhost\/\?mode=staff/);
    const host = await run.session.execute(() => ({
      bridge: typeof window.__QV_HOST__?.invoke === 'function',
      agent: navigator.userAgent,
    }));
    assert.equal(host.bridge, true);
    assert.match(host.agent, /Windows NT 10\.0.*AppleWebKit.*QuorvaneDesktop$/);

    await run.find({ role: 'heading', name: '오늘의 업무 시작' });
    await run.shootBoth('signin', 'screen');
    await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);

    await run.find({ role: 'heading', name: '차팅' });
    assert.equal(await run.text('.qv-actor-button'), '데모 실장 · 원장');
    const signIn = await run.hubRequest((call) => call.action === 'authenticate', 'authenticate');
    assert.equal(signIn.payload.staffId, 'STAFF-DEMO-DIRECTOR');
    await run.shootBoth('signin', 'signed-in');
  } finally {
    await run.close();
  }
});

test('another staff member signing in after a sign-out on the notices sees the customers page the address names', async () => {
  const run = await startRealWindow();
  try {
    const pins = await demoPins();
    await run.signIn('데모 실장', pins['STAFF-DEMO-DIRECTOR']);
    await run.click({ role: 'button', name: '공지사항', within: '.qv-sidebar' });
    await run.find({ role: 'heading', name: '공지사항' });

    await run.click({ css: '.qv-actor-button' });
    await run.click({ role: 'button', name: '로그아웃', within: '.qv-actor-menu' });
    await run.find({ role: 'heading', name: '오늘의 업무 시작' });
    const therapist = { role: 'radio', name: /데모 관리사/ };
    if (!(await run.session.execute(locateInPage, { ...therapist, name: nameOf(therapist.name) })))
      await run.click({ role: 'button', name: /^(기존 계정의 이메일 연결·이전|직원 PIN으로 시작)$/ });
    await run.click(therapist);
    await run.fill({ name: 'PIN' }, pins['STAFF-DEMO-THERAPIST']);
    await run.click({ role: 'button', name: '잠금 해제' });
    await run.find({ css: '.qv-actor-button', name: '데모 관리사 · 관리사' });

    // The switch starts the therapist on the customers page with nobody selected, and the window
    // shows that page: the notices are not on the therapist's menu.
    await run.waitFor(() => new URLSearchParams(location.search).get('page') === 'customers', 'page=customers');
    // The page follows the address in the same render: a short wait is enough.
    await waitUntil(
      () => run.session.execute(() => document.querySelector('#qv-page-title')?.textContent.trim() === '고객'),
      'the customers page on screen',
      { limitMs: waitLimit(20_000) },
    );
    const shown = await run.session.execute(() => ({
      headings: [...document.querySelectorAll('h1')].map((heading) => heading.textContent.trim()),
      customer: new URLSearchParams(location.search).get('customer'),
      notices: !!document.querySelector('.qv-sidebar [aria-label="공지사항"]'),
    }));
    assert.deepEqual(shown, { headings: ['고객'], customer: null, notices: false });
  } finally {
    await run.close();
  }
});

test('after "직원 PIN으로 시작" the PIN field is in sight and takes the digits typed at once, at both sizes', async () => {
  const run = await startRealWindow();
  try {
    const pin = (await demoPins())['STAFF-DEMO-DIRECTOR'];
    for (const size of SIZES) {
      const where = `${size.width}×${size.height}`;
      await run.resize(size);
      await run.find({ role: 'heading', name: '오늘의 업무 시작' });
      await run.click({ role: 'button', name: '직원 PIN으로 시작' });
      // The keys go wherever the focus is, with no click on the field first.
      await run.session.actions([
        {
          type: 'key',
          id: 'keyboard',
          actions: [...pin].flatMap((digit) => [
            { type: 'keyDown', value: digit },
            { type: 'keyUp', value: digit },
          ]),
        },
      ]);
      // The keys were delivered when the actions ended: what the field does not hold soon is lost.
      await waitUntil(
        async () => (await run.session.execute(pinField))?.value === pin,
        `${where}: the typed PIN in its field`,
        { limitMs: waitLimit(20_000) },
      );
      assert.deepEqual(await run.session.execute(pinField), { value: pin, focused: true, inWindow: true }, where);
      await run.shoot('signin', 'pin-at-once');
      await run.click({ role: 'button', name: '이메일 로그인으로 돌아가기' });
    }
  } finally {
    await run.close();
  }
});

/** Sends `text` as key presses to whatever has the focus, as a keyboard does. */
async function typeKeys(run, text) {
  await run.session.actions([
    {
      type: 'key',
      id: 'keyboard',
      actions: [...text].flatMap((key) => [
        { type: 'keyDown', value: key },
        { type: 'keyUp', value: key },
      ]),
    },
  ]);
}

test("a press on a staff member's name, the one already chosen too, leaves the PIN field empty and taking the digits typed next", async () => {
  const run = await startRealWindow();
  try {
    await run.find({ role: 'heading', name: '오늘의 업무 시작' });
    await run.click({ role: 'button', name: '기존 계정의 이메일 연결·이전' });
    const pressName = async (name) => {
      const label = await run.find({ role: 'radio', name: new RegExp(name) });
      const text = await run.session.execute((radio) => radio.closest('label').querySelector('.qv-staff-name'), label);
      await run.session.click(text);
    };
    // Another member, then the same one again: each time the field starts empty and takes the keys.
    for (const [name, digits] of [
      ['데모 관리사', '1357'],
      ['데모 관리사', '2468'],
      ['데모 실장', '9753'],
      ['데모 실장', '8642'],
    ]) {
      await pressName(name);
      await typeKeys(run, digits);
      await waitUntil(
        async () => (await run.session.execute(pinField))?.value === digits,
        `${name}: the digits ${digits} alone in the PIN field`,
        { limitMs: waitLimit(20_000) },
      );
      assert.equal((await run.session.execute(pinField)).focused, true, name);
    }
  } finally {
    await run.close();
  }
});

/**
 * Who listens on the inspector's `port` that `program` (a bare program) was given: "none", or
 * "program" when a process of the program does. Another process listening there took the port
 * the test picked, which says nothing of the program: PortTaken, and the check starts again on
 * another port.
 */
async function inspectorListener(port, program) {
  const listener = await listenerOf(port, program.pid);
  if (listener === 'other') throw new PortTaken('inspector', port, 'another process listens on it');
  return listener === 'group' ? 'program' : 'none';
}

test('without the test option no inspector listens; with it, only on the loopback address', async () => {
  // The first pick is taken on purpose: a listener of another process starts the check again.
  takeNextPick('inspector');
  const takenPorts = await onFreePorts(['inspector'], async ({ inspector: port }, takenPorts) => {
    const plain = await startBareProgram({ env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` } });
    try {
      assert.equal(await inspectorListener(port, plain), 'none', 'an inspector listens without the test option');
      // The window's page asks the hub for its staff: the engine has been running its page a while.
      await waitUntil(async () => {
        if (plain.exit) throw new Error(`the program ended\n${plain.output()}`);
        return (await plain.hubRequests()).some((call) => call.action === 'staff-directory');
      }, "the page's staff list request");
      assert.equal(await inspectorListener(port, plain), 'none', 'an inspector listens without the test option');
    } finally {
      await plain.close();
    }

    for (const address of [`0.0.0.0:${port}`, `localhost:${port}`, undefined]) {
      const refused = await startBareProgram({ args: ['--automation'], env: { WEBKIT_INSPECTOR_SERVER: address } });
      try {
        const { code } = await refused.ended;
        assert.equal(code, 101, `${address}: ${refused.output()}`);
        assert.match(refused.output(), /WEBKIT_INSPECTOR_SERVER must name a loopback address and port/);
        assert.equal(await inspectorListener(port, refused), 'none', `${address}: an inspector listens`);
        assert.deepEqual(await refused.hubRequests(), [], `${address}: the program went on`);
      } finally {
        await refused.close();
      }
    }
    return takenPorts;
  });
  assert.equal(takenPorts.length, 1, takenPorts.join('\n'));
  assert.match(
    takenPorts[0],
    /^attempt 1: the inspector port \d+ was taken before the program bound it: another process/,
  );
});
