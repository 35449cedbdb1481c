/** Promise helpers. */

/**
 * Settles as `promise` does, or rejects with `timeoutError()` once `ms` have passed
 * first; the timer is cleared either way. The promise itself is not cancelled.
 */
export function withTimeout<T>(promise: Promise<T>, ms: number, timeoutError: () => unknown): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(timeoutError()), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
