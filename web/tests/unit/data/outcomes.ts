// How the data tests read what an action came to, and the caller context the business reads take.

export type Refusal = { code?: string; message?: string };

/** The error `action` rejects with; a success fails the test. */
export async function failure<T = Refusal>(action: () => unknown): Promise<T> {
  try {
    await action();
  } catch (error) {
    return error as T;
  }
  throw new Error('expected a failure');
}

/** The code `action` is refused with, or `done` when it goes through. */
export async function codeOf(action: Promise<unknown>, done = 'ok'): Promise<string> {
  try {
    await action;
  } catch (error) {
    return (error as { code: string }).code;
  }
  return done;
}

/** A context of `actor`, still signed in, on DEV-1 at `now`; `fixed` adds members every call shares. */
export function contextFor<C>(actor: unknown, now = new Date('2026-12-14T03:00:00Z'), fixed: Partial<C> = {}) {
  return (over: Partial<C> = {}): C =>
    ({ actor, currentActor: () => actor, deviceId: 'DEV-1', now, ...fixed, ...over }) as C;
}
