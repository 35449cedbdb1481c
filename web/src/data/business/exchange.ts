/**
 * The business exchange client: every request for headquarters travels as
 * {expected, request} through `hub_business_exchange`. Requests of one session
 * key [realm, store, device] share one queue: foreground work goes before
 * background work, notices run on their own runner, a sign-in or sign-out of the
 * headquarters account raises the queue's epoch so that work queued under the
 * previous account fails instead of running for the next one, and identical
 * connection-status reads share one call. The identity is read before and
 * after every call; a change fails the call.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { expectedIdentity, type Expected } from '../benefits/exchange';
import type { HubStatusView } from '../hubStatus';

export type Priority = 'foreground' | 'background' | 'notices';
export type BusinessRequest = Record<string, unknown> & { action: string };

export const BUSINESS_MESSAGES: Record<string, string> = {
  HQ_CONNECTION_FAILED: '본사 연결 상태를 확인하지 못했습니다. 매장 로컬 업무는 계속 사용할 수 있습니다.',
  HQ_NATIVE_TRANSPORT_REQUIRED: 'PC 설치 프로그램에서 본사 연결을 사용할 수 있습니다.',
  HQ_NOTICE_SCHEDULING_INVALID: '알림 확인으로 보낼 수 없는 요청입니다.',
  HQ_DIRECTORY_SESSION_CHANGED: '본사 계정이 바뀌었습니다. 다시 확인해주세요.',
  HQ_BACKGROUND_DEFERRED: '직접 요청한 업무를 먼저 확인합니다.',
  HQ_DIRECTORY_LOGIN_REQUIRED: '본사 계정의 연결을 먼저 확인해주세요. 매장 로컬 업무는 계속 사용할 수 있습니다.',
  HQ_BUSINESS_SCOPE_CHANGED: '본사 계정 또는 자료의 연결 범위가 바뀌었습니다. 다시 연결을 확인해주세요.',
  HQ_FORBIDDEN: '이 계정으로 확인할 수 없는 매장입니다.',
  HQ_NOT_CONFIGURED: '본사 연결이 설정되지 않았습니다. 매장 로컬 업무는 계속 사용할 수 있습니다.',
  BENEFIT_SESSION_CHANGED: '직원 로그인 상태가 바뀌었습니다. 다시 로그인한 뒤 확인해주세요.',
  BENEFIT_CURRENT_SESSION_REQUIRED: '직원 로그인 상태가 바뀌었습니다. 다시 로그인한 뒤 확인해주세요.',
  BENEFIT_AUTHORITY_REVIEW_REQUIRED: '이전 PC의 직원 권한 확인이 필요합니다. 현재 매장 PC에서 다시 로그인해 주세요.',
  BENEFIT_NATIVE_UPGRADE_REQUIRED: '본사 연결을 사용하려면 앱 업데이트가 필요합니다.',
};

export function businessMessage(code: string): string {
  return BUSINESS_MESSAGES[code] ?? BUSINESS_MESSAGES.HQ_CONNECTION_FAILED;
}

const fail = (code: string) => new ClientError(code, businessMessage(code));

/** Sent at once, never queued. */
const IMMEDIATE_ACTIONS: ReadonlySet<string> = new Set([
  'status',
  'connection.inspect',
  'connection.apply',
  'connection.status',
  'connection.prepared.status',
  'connection.prepared.apply',
  'employee.access.files',
  'staff.payStatement.files',
  'documents.offlineScope',
  'saju.trial.status',
  'saju.trial.generate',
  'saju.trial.get',
]);
/** Raise the queue's epoch when submitted. */
const EPOCH_ACTIONS: ReadonlySet<string> = new Set([
  'directory.login',
  'directory.logout',
  'connection.prepared.login',
]);
const NOTICE_BUSINESS_ACTIONS: ReadonlySet<string> = new Set([
  'documents.list',
  'documents.get',
  'documents.receive',
  'documents.schedulePreviewList',
  'documents.schedulePreviewGet',
]);
const DEFERRABLE_BUSINESS_ACTIONS: ReadonlySet<string> = new Set([
  'closes.list',
  'reports.list',
  'employeeData.dailyCopies.proof',
  'employeeData.monthlyCopies.proof',
]);

const innerAction = (request: BusinessRequest): string =>
  isRecord(request.request) && typeof request.request.action === 'string' ? request.request.action : '';

function isImmediate(request: BusinessRequest): boolean {
  return (
    IMMEDIATE_ACTIONS.has(request.action) ||
    request.action.startsWith('close.custody.') ||
    (request.action === 'customer.paper.policy' && request.mode === 'cached')
  );
}

/** Requests that may run on the notices runner. */
export function mayScheduleAsNotice(request: BusinessRequest): boolean {
  if (request.action === 'directory.connection.status') return true;
  if (request.action === 'directory.request') return innerAction(request) === 'directory.stores';
  if (request.action === 'directory.business') return NOTICE_BUSINESS_ACTIONS.has(innerAction(request));
  return false;
}

function isDeferrable(request: BusinessRequest): boolean {
  if (request.action === 'directory.connection.status') return true;
  return request.action === 'directory.business' && DEFERRABLE_BUSINESS_ACTIONS.has(innerAction(request));
}

/** The coalescing key part of a plain connection-status read, else null. */
function coalescible(request: BusinessRequest): string | null {
  if (request.action !== 'directory.connection.status') return null;
  const keys = Object.keys(request).sort().join(',');
  if (keys === 'action,storeId') return JSON.stringify([request.storeId, false]);
  if (keys === 'action,includeStores,storeId' && request.includeStores === true) {
    return JSON.stringify([request.storeId, true]);
  }
  return null;
}

/** The session identity of the native status (the rules of the benefit exchange). */
export function businessIdentity(view: HubStatusView): Expected {
  return expectedIdentity({
    available: view.nativeAvailable,
    paired: view.paired,
    error: view.statusError,
    pendingLogout: view.logoutPending,
    unpairConfirmation: view.unpairConfirmationPending,
    networkCleanup: view.networkCleanupPending,
    directoryVerification: view.directoryVerificationPending,
    authorityReviewRequired: view.authorityRecoveryState === 'review_required' && !view.benefitCurrentAuthorityVerified,
    realmId: view.realmId ?? undefined,
    storeId: view.storeId ?? undefined,
    deviceId: view.deviceId ?? undefined,
    actorId: view.authenticated ? view.actorId : null,
    attributionGrantId: view.attributionAuthGrantId,
    localActorId: view.localAuthenticated ? view.localActorId : null,
    localAuthorizationId: view.localAuthorizationId,
    benefitGeneration: view.benefitSessionGeneration ?? undefined,
  });
}

const sameIdentity = (a: Expected, b: Expected) =>
  a.realmId === b.realmId &&
  a.storeId === b.storeId &&
  a.deviceId === b.deviceId &&
  a.actorId === b.actorId &&
  a.authorizationId === b.authorizationId &&
  a.generation === b.generation;

export interface BusinessInput {
  expected: Expected;
  request: BusinessRequest;
  scheduling?: 'notices';
}

export interface TransportOptions {
  priority?: Priority;
  /** Throws when the caller's own state (its signed-in actor) is no longer current. */
  assertCurrent?: () => void;
  /** True while direct work waits: deferrable background and notices work yields. */
  shouldDefer?: () => boolean;
  /** `hub_business_exchange` with {input}. */
  invoke?: (input: BusinessInput) => Promise<unknown>;
  /** The queues of this web view; one shared set by default. */
  queues?: BusinessQueues;
}

interface Caller {
  assertCurrent?: () => void;
  shouldDefer?: () => boolean;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

interface Task {
  request: BusinessRequest;
  expected: Expected;
  epoch: number;
  priority: Priority;
  windows: boolean;
  coalesceKey: string | null;
  callers: Caller[];
  invoke: (input: BusinessInput) => Promise<unknown>;
  readStatus: () => Promise<HubStatusView>;
}

interface QueueState {
  epoch: number;
  running: boolean;
  noticeRunning: boolean;
  immediate: number;
  paused: number;
  foreground: Task[];
  background: Task[];
  notices: Task[];
  coalesced: Map<string, Task>;
}

/** The queue states of one web view, by session key. */
export class BusinessQueues {
  readonly states = new Map<string, QueueState>();

  state(key: string): QueueState {
    let state = this.states.get(key);
    if (!state) {
      state = {
        epoch: 0,
        running: false,
        noticeRunning: false,
        immediate: 0,
        paused: 0,
        foreground: [],
        background: [],
        notices: [],
        coalesced: new Map(),
      };
      this.states.set(key, state);
    }
    return state;
  }

  private readonly invokers = new WeakMap<object, number>();
  private invokerCount = 0;

  /** A number per invoker: coalesced reads share a call only through the same invoker. */
  invokerId(invoke: object): number {
    let id = this.invokers.get(invoke);
    if (id === undefined) {
      id = ++this.invokerCount;
      this.invokers.set(invoke, id);
    }
    return id;
  }

  /** Drops a state with nothing running or waiting. */
  settle(key: string): void {
    const state = this.states.get(key);
    if (
      state &&
      !state.running &&
      !state.noticeRunning &&
      state.immediate === 0 &&
      state.paused === 0 &&
      state.foreground.length + state.background.length + state.notices.length === 0
    ) {
      this.states.delete(key);
    }
  }
}

const sharedQueues = new BusinessQueues();

function errorOf(failure: unknown): unknown {
  if (failure instanceof ClientError) return failure;
  if (isRecord(failure) && typeof failure.code === 'string' && failure.code !== '') {
    const message = typeof failure.message === 'string' && /[가-힣]/.test(failure.message) ? failure.message : '';
    return new ClientError(failure.code, message || businessMessage(failure.code), failure);
  }
  return fail('HQ_CONNECTION_FAILED');
}

export type BusinessExchange = (request: BusinessRequest) => Promise<unknown>;

/**
 * The transport function: `readStatus` reads the native session status at every
 * call. Options as above; a missing reader or invoker, or another priority, fails
 * at once.
 */
export function businessTransport(
  readStatus: (() => Promise<HubStatusView>) | null | undefined,
  options: TransportOptions = {},
): BusinessExchange {
  const priority = options.priority ?? 'foreground';
  const invoke = options.invoke;
  const queues = options.queues ?? sharedQueues;
  if (!readStatus || !invoke || !['foreground', 'background', 'notices'].includes(priority)) {
    const refused = fail('HQ_NATIVE_TRANSPORT_REQUIRED');
    return () => Promise.reject(refused);
  }
  return async (request) => {
    options.assertCurrent?.();
    // Copied before the first wait, so a caller changing its object meanwhile changes nothing sent.
    const copy = structuredClone(request) as BusinessRequest;
    if (!isRecord(copy) || typeof copy.action !== 'string') throw fail('HQ_CONNECTION_FAILED');
    const view = await readStatus();
    const expected = businessIdentity(view);
    const key = JSON.stringify([expected.realmId, expected.storeId, expected.deviceId]);
    const state = queues.state(key);
    const windows = view.platform === 'windows';
    const caller = { assertCurrent: options.assertCurrent, shouldDefer: options.shouldDefer };
    const task = (): Task => ({
      request: copy,
      expected,
      epoch: state.epoch,
      priority,
      windows,
      coalesceKey: null,
      callers: [],
      invoke,
      readStatus,
    });

    if (!windows || isImmediate(copy) || copy.action === 'directory.logout') {
      if (copy.action === 'directory.logout') state.epoch += 1;
      const paused = copy.action === 'directory.logout';
      state.immediate += 1;
      if (paused) state.paused += 1;
      try {
        return await dispatch(task(), caller, state, false);
      } finally {
        state.immediate -= 1;
        if (paused) state.paused -= 1;
        pump(queues, key);
      }
    }
    if (priority === 'notices' && !mayScheduleAsNotice(copy)) throw fail('HQ_NOTICE_SCHEDULING_INVALID');
    if (EPOCH_ACTIONS.has(copy.action)) state.epoch += 1;

    return new Promise((resolve, reject) => {
      const entry: Caller = { ...caller, resolve, reject };
      const part = coalescible(copy);
      const coalesceKey =
        part === null ? null : JSON.stringify([expected, state.epoch, part, queues.invokerId(invoke)]);
      const waiting = coalesceKey === null ? undefined : state.coalesced.get(coalesceKey);
      if (waiting) {
        waiting.callers.push(entry);
        if (priority === 'foreground' && waiting.priority !== 'foreground') {
          const list = waiting.priority === 'background' ? state.background : state.notices;
          list.splice(list.indexOf(waiting), 1);
          waiting.priority = 'foreground';
          state.foreground.push(waiting);
        }
        return;
      }
      const queued = task();
      queued.coalesceKey = coalesceKey;
      queued.callers.push(entry);
      if (coalesceKey !== null) state.coalesced.set(coalesceKey, queued);
      state[priority].push(queued);
      pump(queues, key);
    });
  };
}

/** Starts the runners of a queue that have work and are free. */
function pump(queues: BusinessQueues, key: string): void {
  const state = queues.states.get(key);
  if (!state) return;
  if (state.paused === 0 && state.immediate === 0) {
    if (!state.running) {
      const next = state.foreground.shift() ?? state.background.shift();
      if (next) {
        state.running = true;
        void runTask(next, state).finally(() => {
          state.running = false;
          pump(queues, key);
        });
      }
    }
    if (!state.noticeRunning) {
      const next = state.notices.shift();
      if (next) {
        state.noticeRunning = true;
        void runTask(next, state).finally(() => {
          state.noticeRunning = false;
          pump(queues, key);
        });
      }
    }
  }
  queues.settle(key);
}

async function runTask(task: Task, state: QueueState): Promise<void> {
  if (task.coalesceKey !== null) state.coalesced.delete(task.coalesceKey);
  const settleAll = (outcome: { value?: unknown; error?: unknown }, callers: Caller[]) => {
    for (const caller of callers) {
      if ('error' in outcome) caller.reject(outcome.error);
      else caller.resolve(structuredClone(outcome.value));
    }
  };
  if (task.epoch !== state.epoch) {
    settleAll({ error: fail('HQ_DIRECTORY_SESSION_CHANGED') }, task.callers);
    return;
  }
  // Each caller's own checks; a failing caller alone is refused.
  const callers: Caller[] = [];
  for (const caller of task.callers) {
    try {
      caller.assertCurrent?.();
      const deferrable = task.priority === 'notices' || (task.priority === 'background' && isDeferrable(task.request));
      if (deferrable && caller.shouldDefer?.() === true) throw fail('HQ_BACKGROUND_DEFERRED');
      callers.push(caller);
    } catch (failure) {
      caller.reject(failure);
    }
  }
  if (callers.length === 0) return;
  try {
    const value = await dispatch(task, null, state, true);
    settleAll({ value }, callers);
  } catch (failure) {
    settleAll({ error: failure }, callers);
  }
}

/** One call: checks, the command, the identity once more (and the epoch for queued work). */
async function dispatch(
  task: Task,
  caller: Pick<Caller, 'assertCurrent'> | null,
  state: QueueState,
  queued: boolean,
): Promise<unknown> {
  caller?.assertCurrent?.();
  const before = businessIdentity(await task.readStatus());
  if (!sameIdentity(before, task.expected)) throw fail('BENEFIT_SESSION_CHANGED');
  const input: BusinessInput = { expected: task.expected, request: task.request };
  if (task.windows && task.priority === 'notices' && mayScheduleAsNotice(task.request)) input.scheduling = 'notices';
  let answer: unknown;
  try {
    answer = await task.invoke(input);
  } catch (failure) {
    throw errorOf(failure);
  }
  if (queued && task.epoch !== state.epoch) throw fail('HQ_DIRECTORY_SESSION_CHANGED');
  let view: HubStatusView;
  try {
    view = await task.readStatus();
  } catch {
    throw fail('BENEFIT_SESSION_CHANGED');
  }
  if (authorityApplied(task, answer, view)) return answer;
  let after: Expected;
  try {
    after = businessIdentity(view);
  } catch {
    throw fail('BENEFIT_SESSION_CHANGED');
  }
  if (!sameIdentity(after, task.expected)) throw fail('BENEFIT_SESSION_CHANGED');
  return answer;
}

/**
 * An applied "directory.authority.apply" ends the local sign-in on purpose: its
 * answer stands when it names the same operation and preview, and the hub now
 * shows the same realm, store and device, paired, nothing pending, nobody
 * signed in, and the session generation moved exactly one past the expected one.
 */
function authorityApplied(task: Task, answer: unknown, view: HubStatusView): boolean {
  const request = task.request;
  const expected = task.expected;
  return (
    request.action === 'directory.authority.apply' &&
    isRecord(answer) &&
    answer.applied === true &&
    answer.loginRequired === true &&
    answer.operationId === request.operationId &&
    answer.previewHash === request.previewHash &&
    view.realmId === expected.realmId &&
    view.storeId === expected.storeId &&
    view.deviceId === expected.deviceId &&
    view.paired &&
    !view.logoutPending &&
    !view.unpairConfirmationPending &&
    !view.networkCleanupPending &&
    !view.directoryVerificationPending &&
    !view.authenticated &&
    !view.localAuthenticated &&
    view.benefitSessionGeneration === expected.generation + 1
  );
}
