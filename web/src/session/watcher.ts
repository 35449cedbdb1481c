/**
 * Keeps a window's lock in step with the hub session. On the desktop the hub
 * keeps the idle deadline (renewed by activity) and every window checks it; on
 * other hosts the in-page idle timer locks the window.
 */
import { isRecord } from '../base/records';
import { subscribe } from '../data/broadcast';
import { desktopAddonStatus, desktopSuiteActivity } from '../native/commands/shell';
import { session } from '../state/session';
import { lock, refreshStatus, sessionSettings } from './controller';

export const WATCHER_POLL_MS = 2_000;
export const ACTIVITY_REPORT_MIN_MS = 3_000;

const ACTIVITY_EVENTS = ['pointerdown', 'keydown', 'wheel'] as const;
const IDLE_EVENTS = ['pointerdown', 'keydown', 'touchstart'] as const;

export interface SessionJudgement {
  lock: boolean;
  /** The deadline passed or could not be read. */
  idle: boolean;
  /** When to check again (epoch ms), when the session stays valid. */
  deadline: number | null;
  /** Changes whenever state, generation, actor, role, store or idle change. */
  key: string;
}

/** Judges one answer of `desktop_suite_activity` / `desktop_addon_status` for the window's actor. */
export function judgeSession(answer: unknown, now: number): SessionJudgement {
  const state = isRecord(answer) ? answer : {};
  const hubActor = isRecord(state.actor) ? state.actor : {};
  const actor = session.get().actor;
  const deadline = typeof state.idleDeadline === 'string' ? Date.parse(state.idleDeadline) : Number.NaN;
  const idle = Number.isNaN(deadline) || deadline <= now;
  const key = JSON.stringify([
    state.state ?? null,
    state.generation ?? null,
    hubActor.staffId ?? null,
    hubActor.role ?? null,
    hubActor.storeId ?? null,
    idle,
  ]);
  const matches =
    actor !== null &&
    state.authenticated === true &&
    state.state === 'active' &&
    hubActor.staffId === actor.id &&
    hubActor.role === actor.role &&
    hubActor.storeId === actor.storeId &&
    hubActor.employmentState === 'active';
  if (!matches || idle) return { lock: true, idle, deadline: null, key };
  return { lock: false, idle: false, deadline, key };
}

export interface WatcherClock {
  now(): number;
}

/** Starts the session watcher of a desktop window; returns the function that stops it. */
export function startSessionWatcher(clock: WatcherClock = { now: () => Date.now() }): () => void {
  let stopped = false;
  let lastKey: string | null = null;
  let lastActivityAt = Number.NEGATIVE_INFINITY;
  let deadlineTimer: ReturnType<typeof setTimeout> | null = null;
  // One call at a time: while the hub cannot answer, each call waits seconds
  // for it, and a check every 2 s would pile them up in the program.
  let asking = false;
  let askAgain: boolean | null = null;

  const apply = (answer: unknown) => {
    if (stopped) return;
    const judgement = judgeSession(answer, clock.now());
    if (deadlineTimer !== null) clearTimeout(deadlineTimer);
    deadlineTimer = null;
    // The watcher never signs out by itself: it locks as "manual" even at the deadline.
    if (judgement.lock) lock('manual');
    else if (judgement.deadline !== null) {
      deadlineTimer = setTimeout(() => check(false), Math.max(0, judgement.deadline - clock.now()));
    }
    if (judgement.key !== lastKey) {
      lastKey = judgement.key;
      void refreshStatus().catch(() => undefined);
    }
  };

  function check(activity: boolean): void {
    if (stopped) return;
    if (asking) {
      // Asked once the call under way has answered; an activity report is kept.
      askAgain = (askAgain ?? false) || activity;
      return;
    }
    const asked = session.get().actor;
    // An answer asked for another actor (the window signed in or out meanwhile) is stale.
    const current = () => !stopped && session.get().actor === asked;
    let call: Promise<unknown>;
    if (activity && asked) {
      const hours = sessionSettings().centralSessionHours;
      call = desktopSuiteActivity(hours * 60, hours);
    } else {
      call = desktopAddonStatus();
    }
    asking = true;
    call
      .then(
        (answer) => {
          if (current()) apply(answer);
        },
        () => {
          if (current()) lock('manual');
        },
      )
      .finally(() => {
        asking = false;
        const again = askAgain;
        askAgain = null;
        if (again !== null) check(again);
      });
  }

  const onActivity = (event: Event) => {
    if (!event.isTrusted) return;
    const now = clock.now();
    if (now - lastActivityAt < ACTIVITY_REPORT_MIN_MS) return;
    lastActivityAt = now;
    check(true);
  };
  const onVisible = () => {
    if (document.visibilityState === 'visible') check(false);
  };

  for (const name of ACTIVITY_EVENTS) window.addEventListener(name, onActivity, { capture: true, passive: true });
  document.addEventListener('visibilitychange', onVisible);
  const poll = setInterval(() => check(false), WATCHER_POLL_MS);
  const unsubscribe = subscribe((message) => {
    if (message.kind !== 'auth') return;
    lastKey = null;
    lock('manual');
    check(false);
  });
  lastActivityAt = clock.now();
  check(true);

  return () => {
    stopped = true;
    for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, onActivity, { capture: true });
    document.removeEventListener('visibilitychange', onVisible);
    clearInterval(poll);
    if (deadlineTimer !== null) clearTimeout(deadlineTimer);
    unsubscribe();
  };
}

/** The in-page idle lock of hosts without the session watcher. */
export function startIdleLock(clock: WatcherClock = { now: () => Date.now() }): () => void {
  let lastInput = clock.now();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const limitMs = () => sessionSettings().idleLockMinutes * 60_000;

  const arm = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(expire, Math.max(0, lastInput + limitMs() - clock.now()));
  };
  const expire = () => {
    timer = null;
    if (clock.now() - lastInput >= limitMs()) {
      if (session.get().actor) lock('idle');
      lastInput = clock.now();
    }
    arm();
  };
  const onInput = () => {
    lastInput = clock.now();
  };
  const onVisible = () => {
    if (document.visibilityState !== 'visible') return;
    if (clock.now() - lastInput >= limitMs() && session.get().actor) lock('idle');
    arm();
  };
  for (const name of IDLE_EVENTS) window.addEventListener(name, onInput, { capture: true, passive: true });
  document.addEventListener('visibilitychange', onVisible);
  arm();
  return () => {
    for (const name of IDLE_EVENTS) window.removeEventListener(name, onInput, { capture: true });
    document.removeEventListener('visibilitychange', onVisible);
    if (timer !== null) clearTimeout(timer);
  };
}
