// The session's end (SIGTERM: a log-out or shut-down) while one of the program's own dialogs is
// open ends the program as it ends it without one: the dialog goes as a user's close would end
// it, the program ends with code 0, and the stand-in hub, the tray's icon folder, the
// single-instance socket and the demo hub go with it. The dialogs: the question "프로그램 전체
// 종료" asks when the main window is closed (a page's confirm in the window's own dialog, as a
// shop sees it: the program runs without the driver), and the folder picker of the storage
// settings (the host's own file chooser, opened by a command of the page). The end while the
// start-up's storage approval box is open ends the start-up there: the hub, its monitor, the main
// window and the tray the start-up had not yet reached are never started.
import assert from 'node:assert/strict';
import { lstat, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { settlesTo } from '../browser/support/waits.mjs';
import { demoPins, hubRecordEntries } from '../e2e/support/program.mjs';
import { FOLDER_PICKER, openFolderPicker } from './support/shopDay.mjs';
import {
  listening,
  mainListens,
  PROGRAM,
  pressCloseButton,
  startBareProgram,
  startRealWindow,
  waitLimit,
  waitUntil,
  windowsOn,
} from './support/realWindow.mjs';

const MAIN_TITLE = '쿼베인 차팅 데모';

/** The entries of the run's runtime folder the program owns while it runs: its tray's icon folder and its sockets. */
async function runtimeEntries(run) {
  const runtime = path.join(run.dir, 'runtime');
  const owned = [];
  for (const name of await readdir(runtime)) {
    if (name.startsWith('qv-tray-')) owned.push(`the tray's icon folder ${name}`);
    else if ((await lstat(path.join(runtime, name))).isSocket()) owned.push(`the socket ${name}`);
  }
  return owned.sort();
}

/** The stand-in hubs' record of launches and exits (none before the first launch). */
async function hubEntries(run) {
  return (await hubRecordEntries(path.join(run.dir, 'hub-record.jsonl'))).filter((entry) => entry.service === 'hub');
}

/** How many stand-in hubs the program started and has not ended. */
async function hubsRunning(run) {
  const entries = await hubEntries(run);
  return entries.filter((e) => e.kind === 'launch').length - entries.filter((e) => e.kind === 'exit').length;
}

/** What of the program runs or lies about: its hubs, its runtime entries, the demo hub's port. */
async function programTraces(run) {
  return {
    hubs: await hubsRunning(run),
    runtime: await runtimeEntries(run),
    demoHub: await listening(Number(run.env.QV_TEST_DEMO_HUB_PORT)),
  };
}

/** Waits for a dialog of the program titled `title` on the run's display. */
function dialogShown(run, title, what) {
  return waitUntil(
    async () => (await windowsOn(run.display)).find((w) => w.transient && w.title === title),
    `${what} on the display`,
  );
}

/** Whether the question whether to end the program is on the run's display. */
async function questionShown(run) {
  return (await windowsOn(run.display)).find((w) => w.transient && w.title === MAIN_TITLE);
}

/** The event by which the program asks the main window's page whether to end the program. */
const EXIT_REQUESTED = 'desktop-host-exit-requested';

/**
 * Presses the main window's close, as a user does, once its page listens for the program's
 * question whether to end, and waits for the question. A close pressed while the page listens
 * reaches it at once: a question that does not show within the wait is a close the program lost,
 * and the test fails saying so. The close is pressed again only when the press could not have been
 * seen: a page that started listening after it did not hear it (the first start loads the window's
 * page anew once the engine's cache is cleared, and the page that heard the press may have gone
 * before it asked). The request's 60 s lifetime never decides here: the page that hears a request
 * at once asks at any age, and no press comes before the window's first page listens.
 */
async function askToEnd(run) {
  const listens = () => mainListens(run.output(), EXIT_REQUESTED);
  await waitUntil(() => listens() > 0, "the main window's page listening for the program's exit request");
  for (let press = 1; ; press += 1) {
    // Counted before the press: a page whose line comes later may have listened after it.
    const listeningAtPress = listens();
    await pressCloseButton(run.display, MAIN_TITLE);
    const outcome = await waitUntil(
      async () => ((await questionShown(run)) ? 'asked' : listens() > listeningAtPress && 'unheard'),
      `the question whether to end the program on the display after close press ${press}, made while the ` +
        `main window's page listened for the program's exit request (a close the program lost)`,
    );
    if (outcome === 'asked') return;
  }
}

/**
 * With the program running and its dialog open, sends SIGTERM and waits for the program's end and
 * for nothing of it to be left.
 */
async function endsWithNothingLeft(run, what) {
  const running = await waitUntil(async () => {
    const traces = await programTraces(run);
    const owned = traces.runtime;
    return (
      traces.hubs > 0 &&
      traces.demoHub &&
      owned.some((e) => e.startsWith("the tray's")) &&
      owned.some((e) => e.startsWith('the socket')) &&
      traces
    );
  }, 'the hub, the demo hub, the tray icon folder and the single-instance socket of the running program');
  process.kill(run.pid, 'SIGTERM');
  const ended = await waitUntil(() => run.exit, `the program's end after SIGTERM with ${what} open`, {
    limitMs: waitLimit(60_000),
  });
  assert.deepEqual(ended, { code: 0, signal: null }, `${what}: the program's end\n${run.output()}`);
  await settlesTo(
    () => programTraces(run),
    { hubs: 0, runtime: [], demoHub: false },
    `${what}: nothing left of the program (running, it had ${JSON.stringify(running)})`,
  );
}

test('SIGTERM while the question whether to end the program is open ends the program and leaves nothing', async () => {
  const run = await startBareProgram();
  try {
    await askToEnd(run);
    await endsWithNothingLeft(run, 'the question whether to end the program');
  } catch (error) {
    error.message += `\n${run.output()}`;
    throw error;
  } finally {
    await run.close();
  }
});

test('SIGTERM while the folder picker of the storage settings is open ends the program and leaves nothing', async () => {
  const run = await startRealWindow();
  try {
    await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
    await openFolderPicker(run);
    await dialogShown(run, FOLDER_PICKER, 'the folder picker');
    await endsWithNothingLeft(run, 'the folder picker');
  } catch (error) {
    error.message += `\n${run.output()}`;
    throw error;
  } finally {
    await run.close();
  }
});

const APPROVAL_BOX = '쿼베인 · 저장장치 보호 확인';
/** The demo channel's application identifier: its local data folder's name. */
const DEMO_IDENTIFIER = 'com.quorvane.charting.demonstration';

/**
 * A workspace move scheduled at the last exit to the simulated volume E, whose protection only an
 * elevated probe can read: the start-up asks for approval before it goes on. The clinic data stay
 * on the PC, where the hub runs on them.
 */
async function moveToVolumeEPending(dir) {
  const machine = JSON.parse(await readFile(path.join(path.dirname(PROGRAM), 'sim/machine.json'), 'utf8'));
  const volume = machine.volumes.find((v) => v.driveLetter === 'E');
  const root = path.join(dir, 'sim', volume.mountFolder, 'workspace');
  await mkdir(root, { recursive: true });
  const local = path.join(dir, 'home/.local/share', DEMO_IDENTIFIER);
  const control = `${local}.storage-control`;
  await mkdir(control, { recursive: true });
  const plan = {
    schema: 'QV-ACTIVE-STORAGE-1',
    id: 'fedcba9876543210fedcba9876543210',
    source: local,
    selection: {
      schema: 'QV-ACTIVE-STORAGE-1',
      workspaceId: '0123456789abcdef0123456789abcdef',
      root,
      volume: {
        volumeId: volume.volumeId.toLowerCase(),
        persistentId: volume.persistentId,
        fileSystem: volume.fileSystem,
        driveType: volume.driveType,
        conversion: volume.bitLocker.conversion,
        protection: volume.bitLocker.protection,
        locked: volume.bitLocker.locked,
      },
    },
    preparedFiles: 1,
    preparedBytes: 1,
    actorId: 'STAFF-DEMO-DIRECTOR',
    storeId: 'STORE-DEMO',
  };
  await writeFile(path.join(control, 'pending-migration.json'), JSON.stringify(plan));
}

test('SIGTERM while the start-up storage approval box is open ends the program without starting the hub', async () => {
  const run = await startBareProgram({ setup: moveToVolumeEPending });
  try {
    await waitUntil(
      async () => (await windowsOn(run.display)).find((w) => w.title === APPROVAL_BOX),
      'the start-up storage approval box on the display',
    );
    process.kill(run.pid, 'SIGTERM');
    const ended = await waitUntil(() => run.exit, "the program's end after SIGTERM with the approval box open", {
      limitMs: waitLimit(60_000),
    });
    assert.deepEqual(ended, { code: 0, signal: null }, "the program's end");
    assert.deepEqual(
      (await hubEntries(run)).map((e) => `${e.kind} ${e.time}`),
      [],
      'the hub was started after the end began',
    );
    await settlesTo(
      () => programTraces(run),
      { hubs: 0, runtime: [], demoHub: false },
      'nothing left of the program after its end with the approval box open',
    );
  } catch (error) {
    error.message += `\n${run.output()}`;
    throw error;
  } finally {
    await run.close();
  }
});
