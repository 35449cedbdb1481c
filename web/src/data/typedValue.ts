/**
 * Typed value encoding: any value an IndexedDB record can hold, as plain JSON
 * that keeps what JSON alone loses (undefined, NaN, negative zero, big integers,
 * dates, byte buffers, typed arrays, blobs, maps, sets, member order). Used for the
 * copy digest and inside archives; decoding refuses anything malformed.
 */
import { ClientError } from '../base/errors';

export const MAX_DEPTH = 128;
export const MAX_BIGINT_DIGITS = 5000;

export const VALUE_TOO_DEEP = 'ARCHIVE_VALUE_TOO_DEEP';
export const VALUE_UNSUPPORTED = 'ARCHIVE_VALUE_UNSUPPORTED';
export const ARCHIVE_INVALID = 'ARCHIVE_INVALID';

const TOO_DEEP_MESSAGE = '보관할 자료의 구조가 너무 깊습니다.';
const UNSUPPORTED_MESSAGE = '보관할 수 없는 형식의 자료가 있습니다.';
const INVALID_MESSAGE = '보관 자료의 형식이 올바르지 않습니다.';

export type Encoded = unknown[];

const VIEW_TYPES = {
  Uint8Array,
  Uint8ClampedArray,
  Int8Array,
  Uint16Array,
  Int16Array,
  Uint32Array,
  Int32Array,
  Float32Array,
  Float64Array,
  BigInt64Array,
  BigUint64Array,
  DataView,
} as const;
type ViewName = keyof typeof VIEW_TYPES;

function invalid(detail: string): never {
  throw new ClientError(ARCHIVE_INVALID, INVALID_MESSAGE, { detail });
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export function base64ToBytes(text: unknown): Uint8Array {
  if (typeof text !== 'string' || !BASE64.test(text)) invalid('base64');
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function viewName(value: ArrayBufferView): ViewName | null {
  for (const name of Object.keys(VIEW_TYPES) as ViewName[]) {
    if (Object.getPrototypeOf(value) === VIEW_TYPES[name].prototype) return name;
  }
  return null;
}

function isPlainObject(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function encodeNumber(value: number): Encoded {
  if (Number.isNaN(value)) return ['n', 'nan'];
  if (value === Infinity) return ['n', '+inf'];
  if (value === -Infinity) return ['n', '-inf'];
  if (Object.is(value, -0)) return ['n', '-0'];
  return ['n', value];
}

/** Encodes synchronously; blobs are read first by `encodeValue`. */
function encodeWith(value: unknown, level: number, blobs: Map<Blob, Uint8Array>): Encoded {
  switch (typeof value) {
    case 'undefined':
      return ['u'];
    case 'string':
    case 'boolean':
      return ['v', null, value];
    case 'number':
      return encodeNumber(value);
    case 'bigint':
      return ['i', value.toString(10)];
    case 'object':
      break;
    default:
      throw new ClientError(VALUE_UNSUPPORTED, UNSUPPORTED_MESSAGE, { detail: typeof value });
  }
  if (value === null) return ['v', null, null];
  if (level >= MAX_DEPTH) throw new ClientError(VALUE_TOO_DEEP, TOO_DEEP_MESSAGE);
  const inner = level + 1;
  if (value instanceof Date) return ['d', value.toISOString()];
  if (value instanceof ArrayBuffer) return ['ab', bytesToBase64(new Uint8Array(value))];
  if (ArrayBuffer.isView(value)) {
    const name = viewName(value);
    if (!name) throw new ClientError(VALUE_UNSUPPORTED, UNSUPPORTED_MESSAGE, { detail: 'view' });
    return ['ta', name, bytesToBase64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength))];
  }
  if (typeof Blob !== 'undefined' && value instanceof Blob) {
    const bytes = blobs.get(value);
    if (!bytes) throw new ClientError(VALUE_UNSUPPORTED, UNSUPPORTED_MESSAGE, { detail: 'blob' });
    return ['blob', value.type, bytesToBase64(bytes)];
  }
  if (value instanceof Map) {
    return ['map', [...value].map(([k, v]) => [encodeWith(k, inner, blobs), encodeWith(v, inner, blobs)])];
  }
  if (value instanceof Set) return ['set', [...value].map((v) => encodeWith(v, inner, blobs))];
  if (Array.isArray(value)) {
    const items: Encoded[] = [];
    for (let i = 0; i < value.length; i++) items.push(encodeWith(value[i], inner, blobs));
    return ['a', items];
  }
  if (!isPlainObject(value)) throw new ClientError(VALUE_UNSUPPORTED, UNSUPPORTED_MESSAGE, { detail: 'object' });
  return [
    'o',
    Object.keys(value).map((key) => [key, encodeWith((value as Record<string, unknown>)[key], inner, blobs)]),
  ];
}

function collectBlobs(value: unknown, level: number, out: Set<Blob>): void {
  if (typeof value !== 'object' || value === null || level > MAX_DEPTH) return;
  if (typeof Blob !== 'undefined' && value instanceof Blob) {
    out.add(value);
    return;
  }
  if (value instanceof Date || value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return;
  const children =
    value instanceof Map ? [...value].flat() : value instanceof Set ? [...value] : Object.values(value as object);
  for (const child of children) collectBlobs(child, level + 1, out);
}

/** The typed encoding of `value`. Asynchronous only because blob contents are read first. */
export async function encodeValue(value: unknown): Promise<Encoded> {
  const found = new Set<Blob>();
  collectBlobs(value, 0, found);
  const blobs = new Map<Blob, Uint8Array>();
  for (const blob of found) blobs.set(blob, new Uint8Array(await blob.arrayBuffer()));
  return encodeWith(value, 0, blobs);
}

/** Synchronous form for values known to hold no blobs. */
export function encodeValueSync(value: unknown): Encoded {
  return encodeWith(value, 0, new Map());
}

function decodeWith(node: unknown, level: number): unknown {
  if (!Array.isArray(node) || node.length === 0 || typeof node[0] !== 'string') invalid('node');
  const [tag] = node;
  const arity = (n: number) => {
    if (node.length !== n) invalid(`arity ${tag}`);
  };
  switch (tag) {
    case 'u':
      arity(1);
      return undefined;
    case 'v':
      arity(3);
      if (node[1] !== null) invalid('v');
      if (node[2] !== null && typeof node[2] !== 'string' && typeof node[2] !== 'boolean') invalid('v');
      return node[2];
    case 'n': {
      arity(2);
      const special: Record<string, number> = { nan: NaN, '+inf': Infinity, '-inf': -Infinity, '-0': -0 };
      if (typeof node[1] === 'string' && node[1] in special) return special[node[1]];
      if (typeof node[1] !== 'number' || !Number.isFinite(node[1])) invalid('n');
      return node[1];
    }
    case 'i':
      arity(2);
      if (typeof node[1] !== 'string' || !new RegExp(`^-?\\d{1,${MAX_BIGINT_DIGITS}}$`).test(node[1])) invalid('i');
      return BigInt(node[1]);
    case 'd': {
      arity(2);
      if (typeof node[1] !== 'string') invalid('d');
      const date = new Date(node[1]);
      if (Number.isNaN(date.getTime()) || date.toISOString() !== node[1]) invalid('d');
      return date;
    }
    case 'ab':
      arity(2);
      return base64ToBytes(node[1]).slice().buffer;
    case 'ta': {
      arity(3);
      if (typeof node[1] !== 'string' || !Object.hasOwn(VIEW_TYPES, node[1])) invalid('ta');
      const bytes = base64ToBytes(node[2]);
      const buffer = bytes.slice().buffer;
      if (node[1] === 'DataView') return new DataView(buffer);
      const View = VIEW_TYPES[node[1] as Exclude<ViewName, 'DataView'>];
      if (buffer.byteLength % View.BYTES_PER_ELEMENT !== 0) invalid('ta length');
      return new View(buffer);
    }
    case 'blob':
      arity(3);
      if (typeof node[1] !== 'string') invalid('blob');
      return new Blob([base64ToBytes(node[2]).slice()], { type: node[1] });
    default:
      break;
  }
  if (level >= MAX_DEPTH) invalid('depth');
  const inner = level + 1;
  switch (tag) {
    case 'map': {
      arity(2);
      if (!Array.isArray(node[1])) invalid('map');
      const map = new Map();
      for (const entry of node[1]) {
        if (!Array.isArray(entry) || entry.length !== 2) invalid('map entry');
        map.set(decodeWith(entry[0], inner), decodeWith(entry[1], inner));
      }
      return map;
    }
    case 'set': {
      arity(2);
      if (!Array.isArray(node[1])) invalid('set');
      return new Set(node[1].map((item: unknown) => decodeWith(item, inner)));
    }
    case 'a':
      arity(2);
      if (!Array.isArray(node[1])) invalid('a');
      return node[1].map((item: unknown) => decodeWith(item, inner));
    case 'o': {
      arity(2);
      if (!Array.isArray(node[1])) invalid('o');
      const out: Record<string, unknown> = {};
      const seen = new Set<string>();
      for (const member of node[1]) {
        if (!Array.isArray(member) || member.length !== 2 || typeof member[0] !== 'string') invalid('o member');
        if (seen.has(member[0])) invalid('duplicate member');
        seen.add(member[0]);
        Object.defineProperty(out, member[0], {
          value: decodeWith(member[1], inner),
          enumerable: true,
          writable: true,
          configurable: true,
        });
      }
      return out;
    }
    default:
      invalid(`tag ${tag}`);
  }
}

export function decodeValue(encoded: unknown): unknown {
  return decodeWith(encoded, 0);
}
