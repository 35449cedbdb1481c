// A change made in a work window reaches the hub only through the main window: the two windows
// of one web view profile (Chromium pages of one context, each attached to its own window of the
// real program) share the clinic database and the broadcast channel; the work window writes the
// record with its outbox item and tells the others, and the main window's synchronisation pushes
// it through the program to the stand-in hub.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  INVOCATION_RECORDER,
  dataHarnessScript,
  demoPins,
  launchDesktopBrowser,
  openAttached,
  openAttachedBeside,
  startProgram,
} from './support/program.mjs';
import { waitLimit, waitUntil } from '../browser/support/waits.mjs';

let program;
let browser;

before(async () => {
  program = await startProgram();
  browser = await launchDesktopBrowser();
});

after(async () => {
  await browser?.close();
  await program?.close();
});

const invoked = (page, command) =>
  page.evaluate((name) => window.__qvInvoked.filter((call) => call.command === name), command);

const pushesOf = (calls, id) =>
  calls.filter((call) => (call.args.operations ?? []).some((operation) => operation.recordId === id));

test('a program saved in a work window is pushed to the hub by the main window, never by the work window', async () => {
  const pins = await demoPins();
  const signedIn = await program.invoke('hub_authenticate', {
    staffId: 'STAFF-DEMO-DIRECTOR',
    pin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
  const status = (await program.invoke('hub_status')).resolved;
  const actor = {
    id: status.actorId,
    storeId: status.storeId,
    role: status.actorRole,
    authenticated: true,
    authorizationSource: 'paired-native-pin',
    authGrantId: status.attributionAuthGrantId,
  };

  const home = await program.attach('main');
  const main = await openAttached(browser.context, home, '/?mode=staff&page=records', {
    before: [INVOCATION_RECORDER],
  });
  await main.getByRole('heading', { name: '고객 이력' }).waitFor();
  // The sign-in starts the main window's own pass; the change is made after it.
  await main.waitForFunction(() => window.__qvInvoked.some((call) => call.command === 'sync_pull'), null);

  const from = program.lines.length;
  await main.getByRole('button', { name: '고객 이력 새 창' }).click();
  const created = await program.waitLine(
    (line) => line.record?.kind === 'window_created' && line.record.window === 'work-records',
    'work window',
    waitLimit(),
    from,
  );
  const work = await openAttachedBeside(
    browser.context,
    await program.attach('work-records'),
    home,
    created.record.url,
    {
      before: [INVOCATION_RECORDER, await dataHarnessScript()],
    },
  );
  await work.getByRole('heading', { name: '고객 이력' }).waitFor();
  assert.equal((await invoked(work, 'desktop_work_window_context')).length, 1, 'the work window asked for its context');

  // A page write in the work window: the program record and its outbox item in one transaction on
  // the shared clinic database, whose commit is announced on the broadcast channel.
  const id = `PGM-E2E-WORK-${Date.now()}`;
  const hubBefore = (await program.hubRequests()).length;
  await work.evaluate(
    async ({ id, actor, deviceId }) => {
      const { openClinicDatabase, DESKTOP_DB_NAME, putRecord, sync } = window.qvData;
      const names = (await indexedDB.databases()).map((database) => database.name);
      if (!names.includes(DESKTOP_DB_NAME)) throw new Error(`no clinic database among ${names}`);
      const db = await openClinicDatabase(DESKTOP_DB_NAME);
      await db.run(['programs', 'syncOutbox', 'syncMeta'], 'readwrite', async (tx) => {
        const record = { id, storeId: actor.storeId, name: '업무 창 동기화 확인', price: 42000, synthetic: true };
        const stamped = await putRecord(tx, 'programs', record, { deviceId });
        await sync.recordChange(tx, 'programs', stamped, 'update', actor, deviceId);
      });
      db.close();
    },
    { id, actor, deviceId: status.deviceId },
  );

  // The main window's pass pushes it: its sync_push carries the operation, and the hub received it.
  await main.waitForFunction(
    (id) =>
      window.__qvInvoked.some(
        (call) =>
          call.command === 'sync_push' && (call.args.operations ?? []).some((operation) => operation.recordId === id),
      ),
    id,
  );
  const mainPushes = pushesOf(await invoked(main, 'sync_push'), id);
  assert.equal(mainPushes.length, 1, JSON.stringify(mainPushes));
  const operation = mainPushes[0].args.operations.find((op) => op.recordId === id);
  const hubPushes = await waitUntil(
    async () => {
      const pushes = (await program.hubRequests())
        .slice(hubBefore)
        .filter((request) => (request.payload?.operations ?? []).some((op) => op.recordId === id));
      return pushes.length > 0 && pushes;
    },
    'the change at the hub',
    { everyMs: 100 },
  );
  assert.equal(hubPushes.length, 1, 'the hub received the change once');
  assert.deepEqual(
    hubPushes[0].payload.operations.find((op) => op.recordId === id).operationId,
    operation.operationId,
    'the operation the hub received is the one the main window pushed',
  );

  // The main window's acknowledgement is in the shared database, as the work window reads it.
  await work.waitForFunction(async (id) => {
    const { openClinicDatabase, DESKTOP_DB_NAME } = window.qvData;
    const db = await openClinicDatabase(DESKTOP_DB_NAME);
    const item = await db.run('syncOutbox', 'readonly', (tx) =>
      tx.objectStore('syncOutbox').get(`sync:programs:${id}`),
    );
    db.close();
    return item?.status === 'synced' && item.ackStatus === 'applied';
  }, id);

  // The work window invoked no synchronisation command at any time.
  for (const command of ['sync_push', 'sync_pull']) {
    assert.deepEqual(await invoked(work, command), [], `the work window invoked ${command}`);
  }
  await work.close();
  await main.close();
});
