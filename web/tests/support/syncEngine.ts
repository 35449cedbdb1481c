/**
 * The sync engine tests' shared steps: a paired database, a page write with its
 * outbox item, a cycle against a `TestHub`, and reads of the stores.
 */
import { openClinicDatabase, putRecord, type ClinicDatabase } from '../../src/data/clinicDb';
import { runSyncCycle, type CycleContext, type CycleOptions } from '../../src/data/sync/cycle';
import { recordChange, type SyncActor } from '../../src/data/sync/outbox';
import { readProfile, setSyncProfile } from '../../src/data/sync/profile';
import type { TestHub } from './syncHub';

export type AnyRecord = Record<string, unknown>;

let counter = 0;
const quiet = { announce: () => undefined };
export const REALM = 'demo-test-realm';
export const DEVICE = 'device-A';

export const director: SyncActor = {
  id: 'STAFF-DEMO-DIRECTOR',
  storeId: 'STORE-DEFAULT',
  role: 'director',
  authenticated: true,
  authorizationSource: 'paired-native-pin',
  authGrantId: 'grant-1',
};

/** A new database of its own, with no sync profile. */
export function unpairedDatabase(): Promise<ClinicDatabase> {
  return openClinicDatabase(`qv-sync-${Date.now()}-${counter++}`, quiet);
}

export async function pairedDatabase(deviceId = DEVICE): Promise<ClinicDatabase> {
  const db = await unpairedDatabase();
  await setSyncProfile(db, { realmId: REALM, deviceId, transport: 'paired_synthetic_tls' });
  return db;
}

export function program(id: string, changes: AnyRecord = {}): AnyRecord & { id: string } {
  return { id, name: `프로그램 ${id}`, price: 50000, durationMinutes: 40, tags: [], synthetic: true, ...changes };
}

/** A page write: the record and its outbox item in one transaction. */
export async function save(
  db: ClinicDatabase,
  store: string,
  record: AnyRecord & { id: string },
  actor: SyncActor | null = director,
  deviceId = DEVICE,
) {
  return db.run([store, 'syncOutbox', 'syncMeta'], 'readwrite', async (tx) => {
    const stamped = await putRecord(tx, store, record, { deviceId });
    await recordChange(tx, store, stamped, 'update', actor, deviceId);
    return stamped;
  });
}

export const context = (hub: TestHub, extra: Partial<CycleContext> = {}): CycleContext => ({
  actor: director,
  deviceId: DEVICE,
  transport: hub.transport(),
  ...extra,
});
export const cycle = (
  db: ClinicDatabase,
  hub: TestHub,
  options: CycleOptions = {},
  extra: Partial<CycleContext> = {},
) => runSyncCycle(db, options, context(hub, extra));

export const all = (db: ClinicDatabase, store: string) =>
  db.run(store, 'readonly', (tx) => tx.objectStore(store).getAll()) as Promise<AnyRecord[]>;
export const one = (db: ClinicDatabase, store: string, id: string) =>
  db.run(store, 'readonly', (tx) => tx.objectStore(store).get(id)) as Promise<AnyRecord | undefined>;
export const edited = async (db: ClinicDatabase, store: string, id: string, changes: AnyRecord) =>
  ({ ...(await one(db, store, id))!, ...changes }) as AnyRecord & { id: string };
export const profileOf = (db: ClinicDatabase) => db.run('syncState', 'readonly', (tx) => readProfile(tx));
