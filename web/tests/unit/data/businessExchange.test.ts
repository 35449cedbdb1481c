import { describe, expect, it } from 'vitest';
import { businessTransport, BusinessQueues, type BusinessInput } from '../../../src/data/business/exchange';
import { hubStatusView, type HubStatusView } from '../../../src/data/hubStatus';

const SIGNED_IN = {
  paired: true,
  authenticated: true,
  realmId: 'demo-realm',
  storeId: 'STORE-1',
  deviceId: 'pc-1',
  actorId: 'STAFF-D',
  attributionAuthGrantId: 'grant-1',
  benefitSessionGeneration: 3,
};

/** A native side whose status can change and whose calls wait until released. */
function nativeSide(platformWindows = true) {
  let status: Record<string, unknown> = { ...SIGNED_IN };
  const calls: { input: BusinessInput; release(value?: unknown): void; refuse(error: unknown): void }[] = [];
  const waiters: (() => void)[] = [];
  const readStatus = async (): Promise<HubStatusView> => hubStatusView(status, true, platformWindows);
  const invoke = (input: BusinessInput) =>
    new Promise<unknown>((resolve, reject) => {
      calls.push({
        input,
        release: (value) => resolve(value ?? { ok: true, action: input.request.action }),
        refuse: reject,
      });
      waiters.splice(0).forEach((wake) => wake());
    });
  /** Waits until `count` calls have been made. */
  const called = async (count: number) => {
    while (calls.length < count) await new Promise<void>((wake) => waiters.push(wake));
  };
  return {
    readStatus,
    invoke,
    calls,
    called,
    setStatus(change: Record<string, unknown>) {
      status = { ...status, ...change };
    },
  };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

async function outcome(promise: Promise<unknown>): Promise<string> {
  try {
    const value = await promise;
    return `ok:${JSON.stringify(value)}`;
  } catch (error) {
    return `error:${(error as { code?: string }).code}`;
  }
}

describe('business exchange queue', () => {
  it('fails at once without a status reader, an invoker or a known priority', async () => {
    const side = nativeSide();
    const cases = [
      businessTransport(null, { invoke: side.invoke }),
      businessTransport(side.readStatus, {}),
      businessTransport(side.readStatus, { invoke: side.invoke, priority: 'urgent' as never }),
    ];
    for (const exchange of cases) {
      expect(await outcome(exchange({ action: 'closes.list' }))).toBe('error:HQ_NATIVE_TRANSPORT_REQUIRED');
    }
    expect(side.calls).toHaveLength(0);
  });

  it('sends the expected identity with a copy of the request', async () => {
    const side = nativeSide();
    const exchange = businessTransport(side.readStatus, { invoke: side.invoke, queues: new BusinessQueues() });
    const request = { action: 'close.push', storeId: 'STORE-1', close: { id: 'c' } };
    const answer = exchange(request);
    request.close.id = 'changed';
    await side.called(1);
    expect(side.calls[0].input).toEqual({
      expected: {
        realmId: 'demo-realm',
        storeId: 'STORE-1',
        deviceId: 'pc-1',
        actorId: 'STAFF-D',
        authorizationId: 'grant-1',
        generation: 3,
      },
      request: { action: 'close.push', storeId: 'STORE-1', close: { id: 'c' } },
    });
    side.calls[0].release({ acknowledged: true });
    expect(await answer).toEqual({ acknowledged: true });
  });

  it('coalesces background status reads and lets a foreground read overtake other background work', async () => {
    const side = nativeSide();
    const queues = new BusinessQueues();
    const background = businessTransport(side.readStatus, { invoke: side.invoke, queues, priority: 'background' });
    const foreground = businessTransport(side.readStatus, { invoke: side.invoke, queues });
    // A direct request runs; behind it wait a background report list and two status reads.
    const first = foreground({ action: 'policy.decision', storeId: 'STORE-1' });
    await side.called(1);
    const reports = background({ action: 'reports.list', storeId: 'STORE-1' });
    const readA = background({ action: 'directory.connection.status', storeId: 'STORE-1', includeStores: true });
    const readB = background({ action: 'directory.connection.status', storeId: 'STORE-1', includeStores: true });
    await tick();
    const readC = foreground({ action: 'directory.connection.status', storeId: 'STORE-1', includeStores: true });
    await tick();
    side.calls[0].release();
    await first;
    await side.called(2);
    // The shared read went first, ahead of the earlier background request.
    expect(side.calls[1].input.request.action).toBe('directory.connection.status');
    side.calls[1].release({ signedIn: true, stores: [] });
    const answers = await Promise.all([readA, readB, readC]);
    expect(answers).toEqual([
      { signedIn: true, stores: [] },
      { signedIn: true, stores: [] },
      { signedIn: true, stores: [] },
    ]);
    expect(answers[0]).not.toBe(answers[1]);
    await side.called(3);
    expect(side.calls[2].input.request.action).toBe('reports.list');
    side.calls[2].release();
    await reports;
    expect(side.calls).toHaveLength(3);
  });

  it('refuses only the coalesced caller whose own check fails, and sends nothing when none is left', async () => {
    const side = nativeSide();
    const queues = new BusinessQueues();
    let current = true;
    const foreground = businessTransport(side.readStatus, { invoke: side.invoke, queues });
    const checked = businessTransport(side.readStatus, {
      invoke: side.invoke,
      queues,
      priority: 'background',
      assertCurrent: () => {
        if (!current) throw Object.assign(new Error('gone'), { code: 'BENEFIT_SESSION_CHANGED' });
      },
    });
    const plain = businessTransport(side.readStatus, { invoke: side.invoke, queues, priority: 'background' });
    const blocker = foreground({ action: 'policies.list', storeId: 'S' });
    await side.called(1);
    const read = { action: 'directory.connection.status', storeId: 'S' };
    const failing = checked(read);
    const kept = plain(read);
    await tick();
    current = false;
    side.calls[0].release();
    await blocker;
    await side.called(2);
    side.calls[1].release({ signedIn: true });
    expect(await outcome(failing)).toBe('error:BENEFIT_SESSION_CHANGED');
    expect(await outcome(kept)).toBe('ok:{"signedIn":true}');

    current = true;
    const blocker2 = foreground({ action: 'policies.list', storeId: 'S' });
    await side.called(3);
    const alone = checked(read);
    await tick();
    current = false;
    side.calls[2].release();
    await blocker2;
    expect(await outcome(alone)).toBe('error:BENEFIT_SESSION_CHANGED');
    await tick();
    expect(side.calls).toHaveLength(3);
  });

  it('fails work queued before a headquarters sign-in with HQ_DIRECTORY_SESSION_CHANGED', async () => {
    const side = nativeSide();
    const queues = new BusinessQueues();
    const exchange = businessTransport(side.readStatus, { invoke: side.invoke, queues });
    const running = exchange({ action: 'policies.list', storeId: 'STORE-1' });
    await side.called(1);
    const queued = exchange({ action: 'reports.list', storeId: 'STORE-1' });
    const login = exchange({ action: 'directory.login', storeId: 'STORE-1' });
    // The answer of the running request arrives after the epoch moved: it fails too.
    side.calls[0].release();
    expect(await outcome(running)).toBe('error:HQ_DIRECTORY_SESSION_CHANGED');
    expect(await outcome(queued)).toBe('error:HQ_DIRECTORY_SESSION_CHANGED');
    await side.called(2);
    expect(side.calls[1].input.request.action).toBe('directory.login');
    side.calls[1].release({ signedIn: true });
    expect(await outcome(login)).toBe('ok:{"signedIn":true}');
    expect(side.calls).toHaveLength(2);
  });

  it('fails a call whose staff sign-in changed while it ran', async () => {
    const side = nativeSide();
    const exchange = businessTransport(side.readStatus, { invoke: side.invoke, queues: new BusinessQueues() });
    const call = exchange({ action: 'closes.list', storeId: 'STORE-1' });
    await side.called(1);
    side.setStatus({ actorId: 'STAFF-OTHER', attributionAuthGrantId: 'grant-2' });
    side.calls[0].release();
    expect(await outcome(call)).toBe('error:BENEFIT_SESSION_CHANGED');
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>, string]>([
    ['the sign-in ended and the generation moved by one', {}, {}, 'ok'],
    ['the generation moved by two', { benefitSessionGeneration: 5 }, {}, 'error:BENEFIT_SESSION_CHANGED'],
    ['someone signed in again', { authenticated: true, actorId: 'STAFF-OTHER' }, {}, 'error:BENEFIT_SESSION_CHANGED'],
    ['a pending logout', { logoutPending: true }, {}, 'error:BENEFIT_SESSION_CHANGED'],
    ['another device', { deviceId: 'pc-2' }, {}, 'error:BENEFIT_SESSION_CHANGED'],
    ['an answer for another preview', {}, { previewHash: 'other' }, 'error:BENEFIT_SESSION_CHANGED'],
    ['an answer that needs no new sign-in', {}, { loginRequired: false }, 'error:BENEFIT_SESSION_CHANGED'],
  ])('accepts an applied authority change only when %s', async (_, status, answer, expected) => {
    const side = nativeSide();
    const exchange = businessTransport(side.readStatus, { invoke: side.invoke, queues: new BusinessQueues() });
    const request = {
      action: 'directory.authority.apply',
      storeId: 'STORE-1',
      operationId: 'op-1',
      previewHash: 'h-1',
    };
    const call = exchange(request);
    await side.called(1);
    side.setStatus({ authenticated: false, actorId: null, benefitSessionGeneration: 4, ...status });
    side.calls[0].release({ applied: true, loginRequired: true, operationId: 'op-1', previewHash: 'h-1', ...answer });
    const result = await outcome(call);
    expect(expected === 'ok' ? result.startsWith('ok:') : result).toBe(expected === 'ok' ? true : expected);
  });

  it('refuses a request without a signed-in actor before anything is sent', async () => {
    const side = nativeSide();
    side.setStatus({ authenticated: false, actorId: null });
    const exchange = businessTransport(side.readStatus, { invoke: side.invoke, queues: new BusinessQueues() });
    expect(await outcome(exchange({ action: 'close.push', storeId: 'STORE-1' }))).toBe(
      'error:BENEFIT_CURRENT_SESSION_REQUIRED',
    );
    expect(side.calls).toHaveLength(0);
  });

  it('defers background reads and notices to direct work, and refuses notices that cannot be scheduled', async () => {
    const side = nativeSide();
    const queues = new BusinessQueues();
    let direct = true;
    const shouldDefer = () => direct;
    const background = businessTransport(side.readStatus, {
      invoke: side.invoke,
      queues,
      priority: 'background',
      shouldDefer,
    });
    const notices = businessTransport(side.readStatus, {
      invoke: side.invoke,
      queues,
      priority: 'notices',
      shouldDefer,
    });
    const table: [Promise<unknown>, string][] = [
      [
        background({ action: 'directory.business', storeId: 'S', request: { action: 'closes.list' } }),
        'error:HQ_BACKGROUND_DEFERRED',
      ],
      [notices({ action: 'directory.connection.status', storeId: 'S', extra: 1 }), 'error:HQ_BACKGROUND_DEFERRED'],
      [notices({ action: 'policies.list', storeId: 'S' }), 'error:HQ_NOTICE_SCHEDULING_INVALID'],
    ];
    for (const [call, expected] of table) expect(await outcome(call)).toBe(expected);
    expect(side.calls).toHaveLength(0);
    direct = false;
    const sent = notices({ action: 'directory.business', storeId: 'S', request: { action: 'documents.list' } });
    await side.called(1);
    expect(side.calls[0].input.scheduling).toBe('notices');
    side.calls[0].release();
    await sent;
  });

  it('sends immediate actions at once beside queued work, and everything at once off Windows', async () => {
    const side = nativeSide();
    const queues = new BusinessQueues();
    const exchange = businessTransport(side.readStatus, { invoke: side.invoke, queues });
    const running = exchange({ action: 'policies.list', storeId: 'S' });
    await side.called(1);
    const status = exchange({ action: 'status', storeId: 'S' });
    const custody = exchange({ action: 'close.custody.status', storeId: 'S' });
    await side.called(3);
    expect(side.calls.map((call) => call.input.request.action)).toEqual([
      'policies.list',
      'status',
      'close.custody.status',
    ]);
    side.calls.forEach((call) => call.release());
    await Promise.all([running, status, custody]);

    const android = nativeSide(false);
    const offWindows = businessTransport(android.readStatus, { invoke: android.invoke, queues: new BusinessQueues() });
    const both = [
      offWindows({ action: 'policies.list', storeId: 'S' }),
      offWindows({ action: 'reports.list', storeId: 'S' }),
    ];
    await android.called(2);
    android.calls.forEach((call) => call.release());
    await Promise.all(both);
  });

  it('passes a hub failure code through and gives others HQ_CONNECTION_FAILED', async () => {
    const side = nativeSide();
    const exchange = businessTransport(side.readStatus, { invoke: side.invoke, queues: new BusinessQueues() });
    const coded = exchange({ action: 'close.push', storeId: 'S' });
    await side.called(1);
    side.calls[0].refuse({ code: 'HQ_NOT_CONFIGURED', message: 'HQ_NOT_CONFIGURED' });
    expect(await outcome(coded)).toBe('error:HQ_NOT_CONFIGURED');
    const bare = exchange({ action: 'close.push', storeId: 'S' });
    await side.called(2);
    side.calls[1].refuse(new Error('socket closed'));
    expect(await outcome(bare)).toBe('error:HQ_CONNECTION_FAILED');
  });
});
