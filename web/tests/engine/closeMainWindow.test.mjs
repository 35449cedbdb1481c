// Closing the main window with its title bar's close button where no notification area shows the
// program's tray icon (a virtual display has none, nor has a desktop without an indicator area):
// a window hidden into the tray could not be brought back, so the close asks whether to end the
// program, with the question "프로그램 전체 종료" asks. Answered "cancel", the window stays and the
// program keeps running; answered "OK", the program ends as the full exit ends it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { settlesTo } from '../browser/support/waits.mjs';
import { demoPins } from '../e2e/support/program.mjs';
import { pressCloseButton, startRealWindow, waitUntil } from './support/realWindow.mjs';

const MAIN_TITLE = '쿼베인 차팅 데모';
const QUESTION = /^프로그램을 전체 종료할까요\?\n\n/;

/** Presses the main window's close button once the window is on the display. */
const closeMain = (run) => pressCloseButton(run.display, MAIN_TITLE);

/**
 * Answers "cancel" to the question and waits until no dialog has stayed open over three looks a
 * third of a second apart; a question asked again meanwhile (the page may have been loaded anew
 * while it asked, on a loaded machine) is answered the same way. Any other dialog fails the test.
 */
async function cancelQuestion(run) {
  let closedLooks = 0;
  await waitUntil(
    async () => {
      const text = await run.session.alertText();
      if (text === null) return ++closedLooks >= 3;
      closedLooks = 0;
      assert.match(text, QUESTION, 'only the question whether to end the program is asked');
      await run.session.dismissAlert();
      return false;
    },
    'the question answered "cancel" and no dialog open',
    { everyMs: 330 },
  );
}

test('closing the main window without a tray area asks to end the program; cancel keeps it, OK ends it', async () => {
  const run = await startRealWindow();
  try {
    await run.find({ role: 'heading', name: '오늘의 업무 시작' });

    await closeMain(run);
    const question = await waitUntil(() => run.session.alertText(), 'the question whether to end the program');
    assert.match(question, QUESTION);
    await cancelQuestion(run);

    // The window stays where it was, shown, and its pages go on.
    await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
    await run.find({ role: 'heading', name: '차팅' });
    await settlesTo(() => run.session.execute(() => document.visibilityState), 'visible', 'the main window shown');
    assert.equal(run.exit, null, `the program ended:\n${run.output()}`);

    await closeMain(run);
    assert.match(await waitUntil(() => run.session.alertText(), 'the question asked again'), QUESTION);
    await run.session.acceptAlert().catch(() => {});
    assert.deepEqual(await run.exitWithin(), { code: 0, signal: null });
  } catch (error) {
    error.message += `\n${run.output()}`;
    throw error;
  } finally {
    await run.close();
  }
});
