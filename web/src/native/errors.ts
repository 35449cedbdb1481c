/** Error forms of the command layer: what a failed native call becomes in the client. */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';

export const DATA_FLAGS = { syntheticDataOnly: true, realCustomerDataAllowed: false } as const;

export function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  try {
    const text = JSON.stringify(value);
    return text === undefined ? String(value) : text;
  } catch {
    return String(value);
  }
}

/** Code as text, trimmed and upper-cased; the default when the value is absent or blank. */
export function normaliseCode(value: unknown, fallback: string): string {
  const text = value === undefined || value === null ? '' : String(value).trim().toUpperCase();
  return text === '' ? fallback : text;
}

/** The client error object of the hub commands. */
export function hubClientError(rejection: unknown, defaultCode: string): ClientError {
  if (!isRecord(rejection)) {
    return new ClientError(defaultCode, asText(rejection), { details: null, ...DATA_FLAGS });
  }
  const message =
    rejection.message !== undefined && rejection.message !== null ? String(rejection.message) : asText(rejection);
  // A hub error value keeps the HTTP status of the hub's answer: it tells a refusal (4xx)
  // from a service that could not answer (5xx).
  return new ClientError(normaliseCode(rejection.code, defaultCode), message, {
    details: rejection.details ?? null,
    ...DATA_FLAGS,
    ...(Number.isInteger(rejection.status) ? { status: rejection.status } : {}),
  });
}

/** Keeps only the listed members of an answer (and only those it has). */
export function pickMembers(answer: unknown, members: readonly string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!isRecord(answer)) return out;
  for (const key of members) if (Object.hasOwn(answer, key)) out[key] = answer[key];
  return out;
}
