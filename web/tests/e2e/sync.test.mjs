// The sync engine of the web client against the real program's sync commands and its stand-in
// hub: the engine runs in Chromium on the program's origin (the data layer injected beside the
// host's bridge), so every push and pull travels page -> bridge -> program -> hub.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser } from '../browser/support/browser.mjs';
import { dataHarnessScript, demoPins, openAttached, startProgram } from './support/program.mjs';

let program;
let first;
let second;
let actor;
let profile;

before(async () => {
  const pins = await demoPins();
  program = await startProgram();
  const signedIn = await program.invoke('hub_authenticate', {
    staffId: 'STAFF-DEMO-DIRECTOR',
    pin: pins['STAFF-DEMO-DIRECTOR'],
  });
  assert.ok(signedIn.resolved, JSON.stringify(signedIn));
  const status = (await program.invoke('hub_status')).resolved;
  assert.equal(status.authenticated, true, JSON.stringify(status));
  actor = {
    id: status.actorId,
    storeId: status.storeId,
    role: status.actorRole,
    authenticated: true,
    authorizationSource: 'paired-native-pin',
    authGrantId: status.attributionAuthGrantId,
  };
  profile = { realmId: status.realmId, deviceId: status.deviceId, transport: 'paired_synthetic_tls' };
  first = await launchBrowser();
  second = await launchBrowser();
});

after(async () => {
  await first?.close();
  await second?.close();
  await program?.close();
});

/** A page on the program's origin in `browser`'s profile with the data layer and a clinic database. */
async function device(browser, attached, name) {
  const page = await openAttached(browser.context, attached);
  await page.addInitScript({ content: await dataHarnessScript() });
  await page.reload();
  await page.waitForFunction(() => window.qvData !== undefined && window.__QV_HOST__ !== undefined);
  await page.evaluate(
    async ({ name, profile }) => {
      const { openClinicDatabase, sync } = window.qvData;
      window.__db = await openClinicDatabase(name, { announce: () => undefined });
      await sync.setSyncProfile(window.__db, profile);
    },
    { name, profile },
  );
  return {
    page,
    /** A page write of a program: the record and its outbox item in one transaction. */
    save: (record) =>
      page.evaluate(
        ({ record, actor, deviceId }) =>
          window.__db.run(['programs', 'syncOutbox', 'syncMeta'], 'readwrite', async (tx) => {
            const { putRecord, sync } = window.qvData;
            const previous = await tx.objectStore('programs').get(record.id);
            const stamped = await putRecord(tx, 'programs', { ...(previous ?? {}), ...record }, { deviceId });
            await sync.recordChange(tx, 'programs', stamped, 'update', actor, deviceId);
            return stamped;
          }),
        { record, actor, deviceId: profile.deviceId },
      ),
    cycle: () =>
      page.evaluate(
        async ({ actor, deviceId }) => {
          const { sync } = window.qvData;
          const result = await sync.runSyncCycle(window.__db, {}, { actor, deviceId, transport: sync.nativeTransport });
          return { ...result, summary: result.summary.overallState };
        },
        { actor, deviceId: profile.deviceId },
      ),
    read: (store, id) =>
      page.evaluate(({ store, id }) => window.__db.run(store, 'readonly', (tx) => tx.objectStore(store).get(id)), {
        store,
        id,
      }),
    all: (store) =>
      page.evaluate((store) => window.__db.run(store, 'readonly', (tx) => tx.objectStore(store).getAll()), store),
  };
}

test('a program pushed from one profile is acknowledged, pulled into a fresh profile, and a conflicting change is kept open', async () => {
  const attached = await program.attach('main');
  const a = await device(first, attached, 'qv-e2e-sync-a');
  const id = `PGM-E2E-${Date.now()}`;
  await a.save({ id, name: '합성 동기화 확인', price: 50000, durationMinutes: 40, tags: [], synthetic: true });

  const pushed = await a.cycle();
  assert.equal(pushed.errorCode, undefined, JSON.stringify(pushed));
  assert.ok(pushed.acknowledgedCount >= 1, JSON.stringify(pushed));
  const sent = (await a.all('syncOperations')).find((op) => op.recordId === id);
  assert.equal(sent.status, 'acked');
  assert.equal(sent.ackStatus, 'applied');
  assert.ok(sent.serverSeq >= 1);
  assert.equal((await a.read('syncOutbox', `sync:programs:${id}`)).status, 'synced');

  // A fresh browser profile pulls the program from the hub.
  const b = await device(second, attached, 'qv-e2e-sync-b');
  const pulled = await b.cycle();
  assert.equal(pulled.errorCode, undefined, JSON.stringify(pulled));
  const copy = await b.read('programs', id);
  assert.equal(copy.name, '합성 동기화 확인');
  assert.equal(copy.syncedServerSeq, sent.serverSeq);
  assert.equal(copy.hubRecordRevision, 1);

  // B changes the price and pushes; A changes it too without having seen B's change.
  await b.save({ id, price: 61000 });
  assert.equal((await b.cycle()).acknowledgedCount, 1);
  const local = await a.save({ id, price: 72000 });
  const conflicted = await a.cycle();
  assert.ok(conflicted.conflictCount >= 1, JSON.stringify(conflicted));
  assert.equal(conflicted.summary, 'conflict');
  const conflicts = (await a.all('syncConflicts')).filter((c) => c.recordId === id);
  assert.ok(conflicts.length >= 1);
  assert.ok(conflicts.every((c) => c.status === 'open'));
  assert.deepEqual(await a.read('programs', id), local, 'the local record is untouched');
});
