/** The client's error object, shared by every layer: what a failure becomes in the client. */

/** A failure as screens see it: an upper-case `code`, a `message`, and the members of its family. */
export class ClientError extends Error {
  readonly code: string;
  [member: string]: unknown;

  constructor(code: string, message: string, members: Record<string, unknown> = {}) {
    super(message);
    this.name = 'ClientError';
    this.code = code;
    for (const [key, value] of Object.entries(members)) {
      if (key !== 'code' && key !== 'message') this[key] = value;
    }
  }
}

/**
 * The message a failure carries when it is written for staff (it holds Hangul), else `fallback`:
 * a message in English comes from a layer below the screens and is not shown to them.
 */
export function koreanMessage(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : '';
  return /[\uac00-\ud7a3]/.test(message) ? message : fallback;
}
