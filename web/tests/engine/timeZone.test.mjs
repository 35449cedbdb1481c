// The program's own window in the shop's time zone: a PIN entered as soon as the sign-in screen
// shows signs in, whether or not the window's clinic database has finished opening; and on a
// machine set to a zone whose day is not Seoul's, the engine's own hint in an empty date field is
// Seoul's day.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { startRealWindow } from './support/realWindow.mjs';

const HOUR = 3_600_000;
const SEOUL_OFFSET = 9;
/** Machine zones of a fixed offset (hours east of UTC; the names count west as positive). */
const MACHINE_ZONES = [
  { name: 'Etc/GMT+12', offset: -12 },
  { name: 'Etc/GMT-14', offset: 14 },
];

/** The calendar day at `at` in the zone `offset` hours east of UTC. */
const dayAt = (at, offset) => new Date(at + offset * HOUR).toISOString().slice(0, 10);

/** Time from `now` to Seoul's next midnight. */
const untilSeoulMidnight = (now) => 24 * HOUR - ((now + SEOUL_OFFSET * HOUR) % (24 * HOUR));
/** Right before Seoul's midnight every zone of another day is about to turn to Seoul's. */
const MIDNIGHT_MARGIN = 5 * 60_000;

/**
 * The machine zone whose day is not Seoul's now and stays so the longest, with those minutes:
 * a shop PC set to the wrong zone.
 */
function zoneOfAnotherDay(now = Date.now()) {
  const lasting = (zone) => {
    let minutes = 0;
    while (
      minutes < 24 * 60 &&
      dayAt(now + minutes * 60_000, zone.offset) !== dayAt(now + minutes * 60_000, SEOUL_OFFSET)
    )
      minutes++;
    return minutes;
  };
  return MACHINE_ZONES.map((zone) => ({ ...zone, minutes: lasting(zone) })).sort((a, b) => b.minutes - a.minutes)[0];
}

/**
 * Page script: three date fields of one look over the page, drawn alike whether they hold a value
 * or the engine's hint: an empty one and two holding `seoulDay` and `machineDay`.
 */
function showDateFields(seoulDay, machineDay) {
  document.getElementById('qv-test-dates')?.remove();
  const box = document.createElement('div');
  box.id = 'qv-test-dates';
  box.style.cssText = 'position:fixed;left:40px;top:40px;width:360px;height:220px;z-index:99999;background:#fff';
  const fields = [
    ['qv-test-empty', ''],
    ['qv-test-seoul', seoulDay],
    ['qv-test-machine', machineDay],
  ];
  for (const [index, [id, value]] of fields.entries()) {
    const field = document.createElement('input');
    field.type = 'date';
    field.id = id;
    field.value = value;
    field.style.cssText = `position:absolute;left:10px;top:${10 + index * 70}px;width:320px;height:56px;font:32px sans-serif;color:#000;border:0;padding:0;margin:0`;
    box.append(field);
  }
  const style = document.createElement('style');
  style.textContent = ['year', 'month', 'day']
    .map((part) => `#qv-test-dates input::-webkit-datetime-edit-${part}-field`)
    .join(',')
    .concat('{color:#000 !important;-webkit-text-fill-color:#000 !important}');
  box.append(style);
  document.body.append(box);
}

/**
 * Page script: how many pixels of the empty field differ from the field of each day in the
 * screenshot `png` (base64), decoded by the engine itself.
 */
async function hintDifferences(png) {
  const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  const scale = bitmap.width / innerWidth;
  const pixels = (id) => {
    const box = document.getElementById(id).getBoundingClientRect();
    const [x, y, w, h] = [box.left, box.top, box.width, box.height].map((n) => Math.round(n * scale));
    return context.getImageData(x, y, w, h).data;
  };
  const hint = pixels('qv-test-empty');
  const differing = (id) => {
    const other = pixels(id);
    let count = 0;
    for (let i = 0; i < hint.length; i += 4) {
      if (hint[i] !== other[i] || hint[i + 1] !== other[i + 1] || hint[i + 2] !== other[i + 2]) count++;
    }
    return count;
  };
  return { seoul: differing('qv-test-seoul'), machine: differing('qv-test-machine') };
}

test('in Seoul time, a PIN entered at once signs in', async () => {
  const run = await startRealWindow({ env: { TZ: 'Asia/Seoul' } });
  try {
    assert.equal(await run.session.execute(() => new Date().getTimezoneOffset()), -540);
    await run.find({ role: 'heading', name: '오늘의 업무 시작' });
    await run.click({ role: 'button', name: '기존 계정의 이메일 연결·이전' });
    await run.click({ role: 'radio', name: /데모 실장/ });
    await run.fill({ name: 'PIN' }, (await demoPins())['STAFF-DEMO-DIRECTOR']);
    await run.click({ role: 'button', name: '잠금 해제' });
    await run.find({ role: 'heading', name: '차팅' });
    assert.equal(await run.text('.qv-actor-button'), '데모 실장 · 원장');
  } finally {
    await run.close();
  }
});

test("on a machine whose day is not Seoul's, an empty date field hints Seoul's day", async () => {
  const left = untilSeoulMidnight(Date.now());
  if (left < MIDNIGHT_MARGIN) await new Promise((resolve) => setTimeout(resolve, left + 1000));
  const zone = zoneOfAnotherDay();
  const run = await startRealWindow({ env: { TZ: zone.name } });
  try {
    assert.equal(await run.session.execute(() => new Date().getTimezoneOffset()), -540);
    await run.find({ role: 'heading', name: '오늘의 업무 시작' });
    const now = Date.now();
    const days = { seoul: dayAt(now, SEOUL_OFFSET), machine: dayAt(now, zone.offset) };
    assert.notEqual(days.seoul, days.machine, `${zone.name} keeps a day of its own for ${zone.minutes} min only`);
    await run.session.execute(showDateFields, days.seoul, days.machine);
    const png = (await run.screenshot()).toString('base64');
    assert.equal(dayAt(Date.now(), SEOUL_OFFSET), days.seoul, "Seoul's day turned during the test");
    const differences = await run.session.executeAsync(hintDifferences, png);
    assert.equal(
      differences.seoul,
      0,
      `the hint is not ${days.seoul}, Seoul's day (${days.machine} is ${zone.name}'s): ${JSON.stringify(differences)}`,
    );
    // The fields of the two days must look different for the comparison to tell them apart.
    assert.ok(differences.machine > 0, `${days.seoul} and ${days.machine} look alike: ${JSON.stringify(differences)}`);
    // The shots show the hint in the engine's own grey above the two days' fields.
    await run.session.execute(() => document.querySelector('#qv-test-dates style').remove());
    await run.shootBoth('time-zone', 'empty-date-hint');
  } finally {
    await run.close();
  }
});
