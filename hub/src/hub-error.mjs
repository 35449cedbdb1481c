// A refusal of the hub, answered as { ok: false, errorCode, code, message } with an HTTP status.
export class HubError extends Error {
  constructor(code, status = 400, message = code, extra = {}) {
    super(message);
    this.code = code;
    this.status = status;
    this.extra = extra;
  }
}

export const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function requireObject(value, code = 'INVALID_PAYLOAD') {
  if (!isObject(value)) throw new HubError(code, 400, 'payload must be an object');
  return value;
}
