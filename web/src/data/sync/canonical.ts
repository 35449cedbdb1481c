/**
 * Canonical JSON of the sync engine and the digests taken over it. The text is
 * what the hub hashes too, so two sides agree on a payload byte for byte: object
 * keys in ascending order, no white space, finite numbers only (negative zero
 * written 0), dense arrays. Values JSON cannot carry faithfully are refused rather
 * than silently changed. The digest is synchronous so it can run inside an
 * IndexedDB transaction without letting it commit.
 */
import { sha256 } from '@noble/hashes/sha2.js';
import { utf8ToBytes } from '@noble/hashes/utils.js';

export class CanonicalJsonError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CanonicalJsonError';
  }
}

function isPlainObject(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function write(value: unknown, open: Set<object>): string {
  if (value === null) return 'null';
  switch (typeof value) {
    case 'string':
      return JSON.stringify(value);
    case 'boolean':
      return value ? 'true' : 'false';
    case 'number':
      if (!Number.isFinite(value)) throw new CanonicalJsonError('non-finite number');
      return Object.is(value, -0) ? '0' : JSON.stringify(value);
    case 'object':
      break;
    default:
      throw new CanonicalJsonError(`${typeof value} cannot be written`);
  }
  const object = value as object;
  if (open.has(object)) throw new CanonicalJsonError('cyclic value');
  open.add(object);
  try {
    if (Array.isArray(object)) {
      const parts: string[] = [];
      for (let i = 0; i < object.length; i++) {
        if (!(i in object)) throw new CanonicalJsonError('sparse array');
        parts.push(write(object[i], open));
      }
      return `[${parts.join(',')}]`;
    }
    if (!isPlainObject(object)) throw new CanonicalJsonError('not a plain object');
    if (Object.getOwnPropertySymbols(object).length > 0) throw new CanonicalJsonError('symbol key');
    const record = object as Record<string, unknown>;
    const keys = Object.keys(record).sort();
    return `{${keys.map((key) => `${JSON.stringify(key)}:${write(record[key], open)}`).join(',')}}`;
  } finally {
    open.delete(object);
  }
}

/** The canonical text of `value`; throws `CanonicalJsonError` for what it cannot carry. */
export function canonicalJson(value: unknown): string {
  return write(value, new Set());
}

/** Unpadded Base64url of bytes. */
export function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** "sha256:" + unpadded Base64url of the SHA-256 of the canonical JSON of `value`. */
export function canonicalDigest(value: unknown): string {
  return `sha256:${base64Url(sha256(utf8ToBytes(canonicalJson(value))))}`;
}

export const DIGEST_PATTERN = /^sha256:[A-Za-z0-9_-]{43}$/;

/** True when the two values have the same canonical text (values that cannot be written are never equal). */
export function canonicalEqual(a: unknown, b: unknown): boolean {
  try {
    return canonicalJson(a) === canonicalJson(b);
  } catch {
    return false;
  }
}

/** The tag of a value canonical JSON cannot carry, in `recordableJson`'s text. */
export const UNWRITABLE_TAG = '$unwritable';

function recordable(value: unknown, open: Set<object>): unknown {
  switch (typeof value) {
    case 'string':
    case 'boolean':
      return value;
    case 'number':
      return Number.isFinite(value) ? value : { [UNWRITABLE_TAG]: String(value) };
    case 'object':
      break;
    case 'bigint':
      return { [UNWRITABLE_TAG]: `${value}n` };
    default:
      return { [UNWRITABLE_TAG]: typeof value };
  }
  if (value === null) return null;
  const object = value as object;
  if (open.has(object)) return { [UNWRITABLE_TAG]: 'cycle' };
  open.add(object);
  try {
    if (Array.isArray(object)) {
      return Array.from({ length: object.length }, (_, i) =>
        i in object ? recordable(object[i], open) : { [UNWRITABLE_TAG]: 'hole' },
      );
    }
    if (!isPlainObject(object)) {
      const primitive = (object as { valueOf(): unknown }).valueOf();
      return {
        [UNWRITABLE_TAG]: Object.prototype.toString.call(object),
        value: recordable(primitive === object ? { ...object } : primitive, open),
      };
    }
    const out: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(object)) {
      // An undefined member is an absent one, as JSON and every request check read it.
      if (member !== undefined) out[key] = recordable(member, open);
    }
    return out;
  } finally {
    open.delete(object);
  }
}

/**
 * The canonical text of any value, for a record that keeps what was asked even when it
 * cannot be carried as JSON (a refused request with a number typed as "8만원" sent as NaN):
 * equal to `canonicalJson` for every value it can write; undefined object members are
 * dropped, anything else it refuses is written as `{"$unwritable": what it was}`.
 */
export function recordableJson(value: unknown): string {
  return canonicalJson(recordable(value, new Set()));
}
