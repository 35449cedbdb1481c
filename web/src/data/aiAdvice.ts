/**
 * The local AI advice store: a browser database of its own, apart from the clinic
 * database, that keeps a manager's advice records, the store's memories and the
 * summaries of requests. Rows are partitioned by edition, store and staff member
 * (memories by edition and store); every write raises the partition's revision in
 * `changes` in the same transaction, so a window can tell that another one wrote.
 * Only a signed-in director or headquarters account opens it, and every call checks
 * that the same account of the same store is still signed in. Stored values are
 * plain JSON within fixed limits, and members that name credentials or customer,
 * chart, payroll or bank data are refused.
 */
import { openDB, type IDBPDatabase, type IDBPTransaction } from 'idb';
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import {
  ANDROID_DB_NAME,
  CLOUD_DB_NAME,
  DESKTOP_DB_NAME,
  HEADQUARTERS_DB_NAME,
  PREVIEW_DB_NAME,
  RECOVERY_DB_PREFIX,
} from './clinicDb';

export const ADVICE_DATABASE = 'quorvane-ai-advice-local-v1';
export const ADVICE_DB_VERSION = 3;

export const ADVICE_TASKS = ['program_copy', 'sales_basic', 'sales_comparison', 'saju_analysis'] as const;
export type AdviceTask = (typeof ADVICE_TASKS)[number];

/** The row stores; `changes` holds the partitions' revisions. */
export const ADVICE_STORES = ['records', 'memories', 'summaries'] as const;
export type AdviceStoreName = (typeof ADVICE_STORES)[number];

export const ADVICE_LIMITS = Object.freeze({
  bytes: 65_536,
  depth: 12,
  items: 500,
  members: 100,
  chars: 32_000,
  keyChars: 200,
});
export const ADVICE_PAGE = Object.freeze({ default: 50, max: 100 });

export const ADVICE_MESSAGES = Object.freeze({
  LOCAL_ADVICE_SCOPE: '현재 매장관리자·본사 계정으로 AI 보관함을 열어 주세요.',
  LOCAL_ADVICE_INPUT: 'AI 보관 내용을 다시 확인해 주세요. 고객·차트·급여·계좌 정보와 인증 정보는 보관하지 않습니다.',
  LOCAL_ADVICE_QUOTA: 'AI 보관 내용이 보관 한도를 넘었습니다. 내용을 줄여 다시 저장해 주세요.',
  LOCAL_ADVICE_BLOCKED: '다른 AI 보관 창을 닫고 다시 열어 주세요.',
});

type AdviceCode = keyof typeof ADVICE_MESSAGES;
const fail = (code: AdviceCode, detail?: string) =>
  new ClientError(code, ADVICE_MESSAGES[code], detail === undefined ? undefined : { detail });

/** What the store needs of the signed-in account. */
export interface AdviceActor {
  id: string;
  role: string;
  storeId: string;
  authenticated?: boolean;
}

const OPENERS: ReadonlySet<string> = new Set(['director', 'hq']);
const NAME_PATTERN = /^[A-Za-z0-9 _.:-]{1,200}$/;
const CLINIC_NAMES: ReadonlySet<string> = new Set([
  HEADQUARTERS_DB_NAME,
  CLOUD_DB_NAME,
  DESKTOP_DB_NAME,
  ANDROID_DB_NAME,
  PREVIEW_DB_NAME,
]);

function canOpen(actor: AdviceActor | null | undefined): actor is AdviceActor {
  return (
    !!actor &&
    actor.authenticated === true &&
    OPENERS.has(actor.role) &&
    typeof actor.id === 'string' &&
    actor.id !== '' &&
    typeof actor.storeId === 'string' &&
    actor.storeId !== ''
  );
}

/** Whether `name` may name the advice database: its characters, and never a clinic database. */
export function adviceDatabaseNameAllowed(name: string): boolean {
  return NAME_PATTERN.test(name) && !CLINIC_NAMES.has(name) && !name.startsWith(RECOVERY_DB_PREFIX);
}

// -- Values

/** Words of member names that are never stored: credentials and customer, chart, payroll or bank data. */
const REFUSED_WORDS: ReadonlySet<string> = new Set([
  'password',
  'passwd',
  'passcode',
  'secret',
  'credential',
  'credentials',
  'token',
  'tokens',
  'pin',
  'pins',
  'pincode',
  'apikey',
  'customer',
  'customers',
  'chart',
  'charts',
  'payroll',
  'salary',
  'wage',
  'wages',
  'bank',
  'iban',
]);
const REFUSED_JOINED = ['accesstoken', 'refreshtoken', 'apikey', 'accountnumber', 'accountno', 'bankaccount'];

/** The words of a member name: camelCase, snake_case, kebab-case and dotted parts, lower-cased. */
function wordsOf(name: string): string[] {
  return name
    .normalize('NFC')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[^A-Za-z0-9]+/)
    .filter(Boolean)
    .map((word) => word.toLowerCase());
}

/** Whether a member named `name` is refused. */
export function refusedMemberName(name: string): boolean {
  const words = wordsOf(name);
  const joined = words.join('');
  return words.some((word) => REFUSED_WORDS.has(word)) || REFUSED_JOINED.some((part) => joined.includes(part));
}

// Control characters other than the tab and the line feed (CR is normalised away first).
const CONTROL = /[\u0000-\u0008\u000B-\u001F\u007F-\u009F]/;

function normaliseString(value: string): string {
  const text = value.normalize('NFC').replace(/\r\n?/g, '\n');
  if (text.length > ADVICE_LIMITS.chars) throw fail('LOCAL_ADVICE_QUOTA', 'string');
  if (CONTROL.test(text)) throw fail('LOCAL_ADVICE_INPUT', 'control character');
  return text;
}

/**
 * The value as it is stored: plain JSON only (null, booleans, finite numbers, strings,
 * arrays and plain objects), strings in NFC with LF line ends, within the limits of
 * depth, items, members and characters, no refused member name, and at most 64 KiB of
 * JSON. Throws `LOCAL_ADVICE_INPUT` or `LOCAL_ADVICE_QUOTA`.
 */
export function normaliseAdviceValue(value: unknown): unknown {
  const walk = (node: unknown, depth: number): unknown => {
    if (typeof node === 'object' && node !== null && depth > ADVICE_LIMITS.depth) {
      throw fail('LOCAL_ADVICE_QUOTA', 'depth');
    }
    if (node === null || typeof node === 'boolean') return node;
    if (typeof node === 'number') {
      if (!Number.isFinite(node)) throw fail('LOCAL_ADVICE_INPUT', 'number');
      return node;
    }
    if (typeof node === 'string') return normaliseString(node);
    if (Array.isArray(node)) {
      if (node.length > ADVICE_LIMITS.items) throw fail('LOCAL_ADVICE_QUOTA', 'items');
      return node.map((item) => walk(item, depth + 1));
    }
    if (isRecord(node) && Object.getPrototypeOf(node) === Object.prototype) {
      const names = Object.keys(node);
      if (names.length > ADVICE_LIMITS.members) throw fail('LOCAL_ADVICE_QUOTA', 'members');
      const out: Record<string, unknown> = {};
      for (const name of names) {
        const member = normaliseString(name);
        if (member === '' || refusedMemberName(member)) throw fail('LOCAL_ADVICE_INPUT', `member ${name}`);
        if (node[name] === undefined) continue;
        out[member] = walk(node[name], depth + 1);
      }
      return out;
    }
    throw fail('LOCAL_ADVICE_INPUT', 'type');
  };
  const out = walk(value, 1);
  if (new TextEncoder().encode(JSON.stringify(out)).length > ADVICE_LIMITS.bytes) {
    throw fail('LOCAL_ADVICE_QUOTA', 'bytes');
  }
  return out;
}

function checkKey(key: unknown): string {
  if (typeof key !== 'string' || key === '' || key.length > ADVICE_LIMITS.keyChars || CONTROL.test(key)) {
    throw fail('LOCAL_ADVICE_INPUT', 'key');
  }
  return key;
}

/** A row of `store` as it is stored; a record names one of the tasks. */
function checkRow(store: AdviceStoreName, row: unknown): Record<string, unknown> {
  const value = normaliseAdviceValue(row);
  if (!isRecord(value)) throw fail('LOCAL_ADVICE_INPUT', 'row');
  if ((store === 'records' || 'task' in value) && !ADVICE_TASKS.includes(value.task as AdviceTask)) {
    throw fail('LOCAL_ADVICE_INPUT', 'task');
  }
  return value;
}

function pageLimit(limit: number | undefined): number {
  if (limit === undefined) return ADVICE_PAGE.default;
  if (!Number.isInteger(limit) || limit < 1 || limit > ADVICE_PAGE.max) throw fail('LOCAL_ADVICE_INPUT', 'limit');
  return limit;
}

// -- Schema

const ROW_STORES: ReadonlyArray<[AdviceStoreName, Array<[string, string | string[]]>]> = [
  [
    'records',
    [
      ['owner', 'partition'],
      ['archive', ['partition', 'id']],
      ['history', ['partition', 'row.task', 'row.subjectKey', 'row.createdAt', 'row.requestId']],
      [
        'selectedHistory',
        ['partition', 'row.task', 'row.subjectKey', 'row.createdAt', 'row.requestId', 'row.selected.summary'],
      ],
    ],
  ],
  [
    'memories',
    [
      ['owner', 'partition'],
      ['archive', ['partition', 'id']],
    ],
  ],
  [
    'summaries',
    [
      ['owner', 'partition'],
      ['archive', ['partition', 'id']],
      ['request', ['partition', 'row.requestId']],
    ],
  ],
];

/** Creates what is missing, whatever the old version; nothing existing is changed or deleted. */
function upgradeAdviceSchema(database: IDBPDatabase, tx: IDBPTransaction<unknown, string[], 'versionchange'>) {
  for (const [name, indexes] of ROW_STORES) {
    const store = database.objectStoreNames.contains(name)
      ? tx.objectStore(name)
      : database.createObjectStore(name, { keyPath: 'id' });
    for (const [index, path] of indexes) {
      if (!store.indexNames.contains(index)) store.createIndex(index, path);
    }
  }
  if (!database.objectStoreNames.contains('changes')) database.createObjectStore('changes', { keyPath: 'id' });
}

// -- The store

export interface AdviceRow {
  key: string;
  row: Record<string, unknown>;
}

export interface AdvicePage {
  rows: AdviceRow[];
  /** The key to continue after, or null on the last page. */
  next: string | null;
}

export interface AdviceStore {
  /** The partition's revision: raised by one on every write. */
  revision(store: AdviceStoreName): Promise<number>;
  get(store: AdviceStoreName, key: string): Promise<Record<string, unknown> | null>;
  /** Stores `row` under `key`; answers the partition's new revision. */
  put(store: AdviceStoreName, key: string, row: unknown): Promise<number>;
  /** Removes the row under `key`; answers the partition's new revision. */
  remove(store: AdviceStoreName, key: string): Promise<number>;
  /** One page of the partition's rows in key order, after `after`. */
  list(store: AdviceStoreName, options?: { after?: string; limit?: number }): Promise<AdvicePage>;
  /** The records of one task and subject, newest first. */
  history(task: AdviceTask, subjectKey: string, options?: { limit?: number }): Promise<AdviceRow[]>;
  /** The summaries of one request. */
  summariesOf(requestId: string): Promise<AdviceRow[]>;
  close(): void;
}

interface StoredRow {
  id: string;
  partition: string;
  row: Record<string, unknown>;
}

const rowOf = (stored: StoredRow): AdviceRow => ({
  key: (JSON.parse(stored.id) as [string, string])[1],
  row: stored.row,
});

function isQuota(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'QuotaExceededError';
}

/**
 * Opens the advice store for the signed-in manager of `edition`. `currentActor` is
 * asked on every call; a different account or store (or none) is refused with
 * `LOCAL_ADVICE_SCOPE`. An open that another window's connection blocks is given up
 * with `LOCAL_ADVICE_BLOCKED`.
 */
export async function openAdviceStore(
  edition: string,
  currentActor: () => AdviceActor | null | undefined,
  options: { databaseName?: string } = {},
): Promise<AdviceStore> {
  const name = options.databaseName ?? ADVICE_DATABASE;
  const opened = currentActor();
  if (!canOpen(opened) || typeof edition !== 'string' || edition === '' || !adviceDatabaseNameAllowed(name)) {
    throw fail('LOCAL_ADVICE_SCOPE');
  }
  if (typeof indexedDB === 'undefined') throw fail('LOCAL_ADVICE_SCOPE', 'no IndexedDB');
  const partitions: Record<AdviceStoreName, string> = {
    records: JSON.stringify([edition, opened.storeId, opened.id]),
    summaries: JSON.stringify([edition, opened.storeId, opened.id]),
    memories: JSON.stringify([edition, opened.storeId]),
  };

  let refuseBlocked: (error: ClientError) => void = () => undefined;
  const blocked = new Promise<never>((_resolve, reject) => (refuseBlocked = reject));
  blocked.catch(() => undefined);
  let gaveUp = false;
  const opening = openDB(name, ADVICE_DB_VERSION, {
    upgrade(database, _old, _new, tx) {
      upgradeAdviceSchema(database, tx as unknown as IDBPTransaction<unknown, string[], 'versionchange'>);
    },
    blocked() {
      gaveUp = true;
      refuseBlocked(fail('LOCAL_ADVICE_BLOCKED'));
    },
  });
  opening.then(
    (late) => {
      if (gaveUp) late.close();
    },
    () => undefined,
  );
  const db: IDBPDatabase = await Promise.race([opening, blocked]);
  // A newer version opened elsewhere: this connection steps aside rather than block it.
  db.addEventListener('versionchange', () => db.close());

  const check = (store?: AdviceStoreName) => {
    const actor = currentActor();
    if (!canOpen(actor) || actor.id !== opened.id || actor.storeId !== opened.storeId) throw fail('LOCAL_ADVICE_SCOPE');
    if (store !== undefined && !ADVICE_STORES.includes(store)) throw fail('LOCAL_ADVICE_INPUT', 'store');
  };
  const idOf = (store: AdviceStoreName, key: string) => JSON.stringify([partitions[store], key]);

  /** Runs one write with the partition's revision raised in the same transaction. */
  const write = async (
    store: AdviceStoreName,
    change: (rows: { put(value: StoredRow): Promise<unknown>; delete(id: string): Promise<unknown> }) => Promise<void>,
  ): Promise<number> => {
    const tx = db.transaction([store, 'changes'], 'readwrite', { durability: 'strict' });
    try {
      await change(tx.objectStore(store));
      const changes = tx.objectStore('changes');
      const partition = partitions[store];
      const current = (await changes.get(partition)) as { revision?: number } | undefined;
      const revision = (typeof current?.revision === 'number' ? current.revision : 0) + 1;
      await changes.put({ id: partition, revision });
      await tx.done;
      return revision;
    } catch (error) {
      try {
        tx.abort();
      } catch {
        // Already finished or aborted.
      }
      await tx.done.catch(() => undefined);
      if (isQuota(error)) throw fail('LOCAL_ADVICE_QUOTA', 'disk');
      throw error;
    }
  };

  return {
    async revision(store) {
      check(store);
      const current = (await db.get('changes', partitions[store])) as { revision?: number } | undefined;
      return typeof current?.revision === 'number' ? current.revision : 0;
    },
    async get(store, key) {
      check(store);
      const stored = (await db.get(store, idOf(store, checkKey(key)))) as StoredRow | undefined;
      return stored ? stored.row : null;
    },
    async put(store, key, row) {
      check(store);
      const value: StoredRow = {
        id: idOf(store, checkKey(key)),
        partition: partitions[store],
        row: checkRow(store, row),
      };
      return write(store, (rows) => rows.put(value).then(() => undefined));
    },
    async remove(store, key) {
      check(store);
      const id = idOf(store, checkKey(key));
      return write(store, (rows) => rows.delete(id).then(() => undefined));
    },
    async list(store, { after, limit } = {}) {
      check(store);
      const count = pageLimit(limit);
      const partition = partitions[store];
      const lower = after === undefined ? [partition] : [partition, idOf(store, checkKey(after))];
      const range = IDBKeyRange.bound(lower, [partition, []], after !== undefined, false);
      const found = (await db.getAllFromIndex(store, 'archive', range, count + 1)) as StoredRow[];
      const rows = found.slice(0, count).map(rowOf);
      return { rows, next: found.length > count ? rows[rows.length - 1].key : null };
    },
    async history(task, subjectKey, { limit } = {}) {
      check('records');
      if (!ADVICE_TASKS.includes(task)) throw fail('LOCAL_ADVICE_INPUT', 'task');
      const count = pageLimit(limit);
      const partition = partitions.records;
      const range = IDBKeyRange.bound([partition, task, subjectKey], [partition, task, subjectKey, []]);
      const found: AdviceRow[] = [];
      let cursor = await db.transaction('records').store.index('history').openCursor(range, 'prev');
      while (cursor && found.length < count) {
        found.push(rowOf(cursor.value as StoredRow));
        cursor = await cursor.continue();
      }
      return found;
    },
    async summariesOf(requestId) {
      check('summaries');
      const partition = partitions.summaries;
      const found = (await db.getAllFromIndex(
        'summaries',
        'request',
        IDBKeyRange.only([partition, requestId]),
      )) as StoredRow[];
      return found.map(rowOf);
    },
    close() {
      db.close();
    },
  };
}
