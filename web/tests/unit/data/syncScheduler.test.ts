import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ClinicDatabase } from '../../../src/data/clinicDb';
import type { CycleResult } from '../../../src/data/sync/cycle';
import type { SyncActor } from '../../../src/data/sync/outbox';
import { createSyncScheduler, SyncRequestQueue, type SchedulerDeps } from '../../../src/data/sync/scheduler';

const director: SyncActor = {
  id: 'D',
  storeId: 'S',
  role: 'director',
  authenticated: true,
  authorizationSource: 'paired-native-pin',
  authGrantId: 'g',
};
const database = { name: 'qv-db' } as ClinicDatabase;
const ok = { hubReachable: true, errorCode: undefined } as unknown as CycleResult;

function scheduler(changes: Partial<SchedulerDeps> = {}) {
  const runs: unknown[] = [];
  const announced: string[] = [];
  const logged: unknown[] = [];
  const deps: SchedulerDeps = {
    mainWindow: () => true,
    database: () => database,
    actor: () => director,
    mayAutoSync: () => true,
    runCycle: async (_db, request) => {
      runs.push(request);
      return ok;
    },
    announceSync: (name) => announced.push(name),
    log: (message, error) => logged.push([message, (error as { code?: string }).code]),
    lock: (_name, task) => task(),
    ...changes,
  };
  return { s: createSyncScheduler(deps), runs, announced, logged };
}

afterEach(() => vi.useRealTimers());

describe('request queue', () => {
  it('takes customers first but lets a waiting device run in after three in a row', () => {
    const queue = new SyncRequestQueue();
    for (const id of ['c1', 'c2', 'c3', 'c4', 'c2']) queue.add(id);
    const taken = [];
    for (let next = queue.take(); next; next = queue.take()) taken.push(next.customerId ?? next.scope);
    expect(taken).toEqual(['c1', 'c2', 'c3', 'current_device', 'c4']);
  });

  it('takes a retry of failed work first, once however often it was asked', () => {
    const queue = new SyncRequestQueue();
    queue.add('c1');
    queue.addFailed();
    queue.addFailed();
    expect(queue.size).toBe(3);
    const taken = [];
    for (let next = queue.take(); next; next = queue.take()) taken.push(next.customerId ?? next.scope);
    expect(taken).toEqual(['failed', 'c1', 'current_device']);
  });

  it('answers nothing when empty and a device run for a plain request', () => {
    const queue = new SyncRequestQueue();
    expect(queue.take()).toBeNull();
    queue.add();
    expect(queue.take()).toEqual({ scope: 'current_device', reason: 'workspace_background_save' });
    expect(queue.take()).toBeNull();
  });
});

describe('background scheduling', () => {
  it('a work window hands its request to the main window and never calls the sync commands', async () => {
    const host = installQvFakeHost({ label: 'work-chart' });
    const { s, runs, announced } = scheduler({ mainWindow: () => false });
    expect(s.request('c1')).toBe(false);
    await s.idle();
    expect(announced).toEqual(['qv-db']);
    expect(runs).toEqual([]);
    expect(host.commands().filter((c) => c.startsWith('sync_'))).toEqual([]);
  });

  it.each([
    ['no actor', { actor: () => null }],
    ['no database', { database: () => null }],
    ['a recovery trial', { recoveryTrial: () => true }],
    ['a session that may not sync', { mayAutoSync: () => false }],
  ])('refuses a request with %s', async (_name, changes) => {
    const { s, runs, announced } = scheduler(changes as Partial<SchedulerDeps>);
    expect(s.request()).toBe(false);
    await s.idle();
    expect(runs).toEqual([]);
    expect(announced).toEqual([]);
  });

  it('runs requests one by one, logs a failed run and goes on with the rest', async () => {
    let calls = 0;
    const { s, runs, logged } = scheduler({
      runCycle: async (_db, request) => {
        runs.push(request);
        if (calls++ === 0) throw Object.assign(new Error('x'), { code: 'HUB_UNREACHABLE' });
        return ok;
      },
    });
    s.request('c1');
    s.request('c2');
    await s.idle();
    expect(runs).toEqual([
      { scope: 'customer', customerId: 'c1', reason: 'customer_save' },
      { scope: 'customer', customerId: 'c2', reason: 'customer_save' },
      { scope: 'current_device', reason: 'workspace_background_save' },
    ]);
    expect(logged).toEqual([['Background sync deferred; local records remain queued.', 'HUB_UNREACHABLE']]);
  });

  it('after a clean device run of a director, publishes programs and runs again when any were queued', async () => {
    const published = vi.fn().mockResolvedValueOnce(true).mockResolvedValue(false);
    const { s, runs } = scheduler({ afterDeviceRun: published });
    s.request();
    await s.idle();
    expect(runs).toHaveLength(2);
    expect(published).toHaveBeenCalledTimes(2);
  });

  it('holds the records lock of the database around each run', async () => {
    const held: string[] = [];
    const { s } = scheduler({
      lock: async (name, task) => {
        held.push(`lock ${name}`);
        const result = await task();
        held.push('unlock');
        return result;
      },
      runCycle: async () => {
        held.push('run');
        return ok;
      },
    });
    s.request();
    await s.idle();
    expect(held).toEqual(['lock qv-db', 'run', 'unlock']);
  });

  it("tells the window's pages after a run that applied pulled records, and only then", async () => {
    const cases = [
      { name: 'records pulled and applied', result: { ...ok, pulledCount: 2, appliedPullCount: 2 }, told: 1 },
      { name: 'pulled but none applied', result: { ...ok, pulledCount: 2, appliedPullCount: 0 }, told: 0 },
      { name: 'nothing pulled', result: ok, told: 0 },
    ];
    for (const c of cases) {
      let told = 0;
      const { s } = scheduler({ runCycle: async () => c.result as CycleResult, onPulled: () => told++ });
      s.request();
      await s.idle();
      expect(told, c.name).toBe(c.told);
    }
  });
});
