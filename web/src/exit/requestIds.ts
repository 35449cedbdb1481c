/** Request ids of the native exit and install-startup protocols; checked before any answer. */
export const EXIT_REQUEST_ID = /^exit_[0-9a-f]{32}$/;
export const STARTUP_REQUEST_ID = /^startup_[0-9a-f]{32}$/;

export const isExitRequestId = (value: unknown): value is string =>
  typeof value === 'string' && EXIT_REQUEST_ID.test(value);
export const isStartupRequestId = (value: unknown): value is string =>
  typeof value === 'string' && STARTUP_REQUEST_ID.test(value);
