/**
 * The clinic database: the one IndexedDB database a window keeps the shop's
 * working records in. This module opens it at the current version, wraps the
 * handle so that every transaction follows the shop's rules (strict durability,
 * the customer-data shield, change notices to the other windows), turns a version
 * change or a lost connection into one error that every later call sees, and
 * stamps records with the common envelope.
 */
import { openDB, unwrap, type IDBPDatabase, type IDBPTransaction } from 'idb';
import { ClientError } from '../base/errors';
import { announce } from './broadcast';
import { CLINIC_DB_VERSION, DEFAULT_STORE_ID, SHIELDED_STORES, upgradeClinicSchema } from './clinicSchema';

export const RECOVERY_DB_PREFIX = 'quorvane-recovery-';
export const HEADQUARTERS_DB_NAME = 'quorvane-headquarters-v1';
export const CLOUD_DB_NAME = 'quorvane-clinic-demo-cloud-v1';
export const DESKTOP_DB_NAME = 'quorvane-clinic-demo-paired-desktop-v1';
export const ANDROID_DB_NAME = 'quorvane-clinic-demo-paired-v1';
export const PREVIEW_DB_NAME = 'quorvane-clinic';

export const NO_INDEXEDDB_MESSAGE = 'IndexedDB를 사용할 수 없는 브라우저입니다.';
export const VERSION_CHANGED = {
  code: 'CLINIC_DB_VERSION_CHANGED',
  message: '다른 창에서 저장 형식이 변경되었습니다. 작성 중인 내용을 보관한 뒤 프로그램을 모두 닫고 다시 실행해주세요.',
} as const;
export const CONNECTION_CLOSED = {
  code: 'CLINIC_DB_CONNECTION_CLOSED',
  message: '이 PC의 기록 저장소 연결이 종료되었습니다. 작성 중인 내용을 보관한 뒤 프로그램을 다시 실행해주세요.',
} as const;
export const PAGE_LEFT = {
  code: 'CLINIC_DB_PAGE_LEFT',
  message: '이 화면을 떠나 기록 저장소 연결을 닫았습니다. 화면을 다시 불러와주세요.',
} as const;
export const OPEN_BLOCKED = {
  code: 'CLINIC_DB_OPEN_BLOCKED',
  message:
    '다른 창이 이전 저장 형식으로 기록 저장소를 사용하고 있어 열지 못했습니다. 작성 중인 내용을 보관한 뒤 프로그램을 모두 닫고 다시 실행해주세요.',
} as const;
export const CUSTOMER_DATA_PROTECTED = {
  code: 'SHOP_CUSTOMER_DATA_PROTECTED',
  message: '고객정보 보호 중입니다. 매장 연결을 확인한 뒤 저장해주세요. 작성 내용은 그대로 유지됩니다.',
} as const;
export const DURABILITY_REQUIRED = {
  code: 'STORAGE_DURABILITY_REQUIRED',
  message: '안전한 저장 확정을 지원하는 최신 프로그램에서 다시 진행해주세요. 임시 원본은 보존됩니다.',
} as const;

/** The store whose writes are bookkeeping only and tell no other window. */
const QUIET_STORE = 'syncMeta';

export interface DatabaseChoice {
  /** The client database of a recovery selection reported at start. */
  recoveryDatabase?: string | null;
  headquarters: boolean;
  cloudAvailable?: boolean;
  native: boolean;
  platform: 'windows' | 'android' | 'browser';
}

/** Which clinic database this window opens; all share one schema and version. */
export function clinicDatabaseName(choice: DatabaseChoice): string {
  if (choice.recoveryDatabase) return choice.recoveryDatabase;
  if (choice.headquarters) return HEADQUARTERS_DB_NAME;
  if (choice.cloudAvailable) return CLOUD_DB_NAME;
  if (choice.native) return choice.platform === 'android' ? ANDROID_DB_NAME : DESKTOP_DB_NAME;
  return PREVIEW_DB_NAME;
}

/** Typed as read-write so write helpers type-check; a read-only one refuses writes at run time. */
export type ClinicTransaction = IDBPTransaction<unknown, string[], 'readwrite'>;

export interface OpenOptions {
  /** Told once when the handle becomes unusable. */
  onInvalidated?: (error: ClientError) => void;
  /** True while the desktop program reports the shop's customer data as protected. */
  customerDataProtected?: () => boolean;
  /** Where "data" notices go; the cross-window channel by default. */
  announce?: (database: string) => void;
  /**
   * Where the page's "pagehide" arrives (the window by default, null for none). When the page
   * is left, its unfinished transactions are aborted and the connection closed: a page the
   * engine keeps frozen in its back/forward cache would otherwise hold them open for good, and
   * every later page's transaction on the same stores would wait behind them.
   */
  page?: EventTarget | null;
}

export interface ClinicDatabase {
  readonly name: string;
  readonly version: number;
  /** The invalidation error once the handle is unusable, else null. */
  readonly invalidation: ClientError | null;
  /** A transaction under the shop's rules; throws the invalidation or shield error. */
  transaction(stores: string | string[], mode?: IDBTransactionMode): ClinicTransaction;
  /**
   * Runs `work` in one transaction and waits for it to complete. A failure inside
   * a write aborts the transaction first, so nothing of it remains.
   */
  run<T>(
    stores: string | string[],
    mode: IDBTransactionMode,
    work: (tx: ClinicTransaction) => Promise<T> | T,
  ): Promise<T>;
  readAll<T = Record<string, unknown>>(store: string): Promise<T[]>;
  readOne<T = Record<string, unknown>>(store: string, id: IDBValidKey): Promise<T | null>;
  close(): void;
}

export function invalidationError(
  kind: typeof VERSION_CHANGED | typeof CONNECTION_CLOSED | typeof PAGE_LEFT,
): ClientError {
  return new ClientError(kind.code, kind.message);
}

function isLive(record: unknown): boolean {
  if (typeof record !== 'object' || record === null) return false;
  const deletedAt = (record as { deletedAt?: unknown }).deletedAt;
  return deletedAt === undefined || deletedAt === null || deletedAt === '';
}

export async function openClinicDatabase(name: string, options: OpenOptions = {}): Promise<ClinicDatabase> {
  if (typeof indexedDB === 'undefined' || indexedDB === null) {
    throw new ClientError('INDEXEDDB_UNAVAILABLE', NO_INDEXEDDB_MESSAGE);
  }
  let invalidation: ClientError | null = null;
  let db: IDBPDatabase | null = null;
  const invalidate = (error: ClientError) => {
    if (invalidation) return;
    invalidation = error;
    try {
      db?.close();
    } catch {
      // Already closed.
    }
    try {
      options.onInvalidated?.(error);
    } catch {
      // The owner's reaction must not stop the invalidation.
    }
  };
  const announceData = options.announce ?? ((database: string) => announce('data', database));
  // Transactions begun through the handle and not yet finished.
  const unfinished = new Set<IDBTransaction>();

  // An open that an older connection elsewhere blocks (its window never closing it) is given up
  // with the error rather than left waiting; the connection it may still get later is closed.
  let refuseBlocked: (error: ClientError) => void = () => undefined;
  const blocked = new Promise<never>((_resolve, reject) => (refuseBlocked = reject));
  blocked.catch(() => undefined);
  let gaveUp = false;
  const opening = openDB(name, CLINIC_DB_VERSION, {
    upgrade(database, _oldVersion, _newVersion, transaction) {
      upgradeClinicSchema(unwrap(database), unwrap(transaction));
    },
    blocked() {
      gaveUp = true;
      refuseBlocked(new ClientError(OPEN_BLOCKED.code, OPEN_BLOCKED.message));
    },
    blocking() {
      invalidate(invalidationError(VERSION_CHANGED));
    },
    terminated() {
      invalidate(invalidationError(CONNECTION_CLOSED));
    },
  });
  opening.then(
    (late) => {
      if (gaveUp) late.close();
    },
    () => undefined,
  );
  db = await Promise.race([opening, blocked]);
  const opened = db;

  const handle: ClinicDatabase = {
    name,
    version: opened.version,
    get invalidation() {
      return invalidation;
    },
    transaction(stores, mode = 'readonly') {
      if (invalidation) throw invalidation;
      const names = Array.isArray(stores) ? stores : [stores];
      if (mode === 'readwrite' && options.customerDataProtected?.() && names.some((n) => SHIELDED_STORES.has(n))) {
        throw new ClientError(CUSTOMER_DATA_PROTECTED.code, CUSTOMER_DATA_PROTECTED.message);
      }
      let tx: ClinicTransaction;
      try {
        tx = opened.transaction(
          names,
          mode,
          mode === 'readwrite' ? { durability: 'strict' } : undefined,
        ) as ClinicTransaction;
      } catch (error) {
        if (error instanceof DOMException && error.name === 'InvalidStateError') {
          invalidate(invalidationError(CONNECTION_CLOSED));
          throw invalidation;
        }
        throw error;
      }
      const raw = unwrap(tx);
      unfinished.add(raw);
      const finished = () => unfinished.delete(raw);
      tx.done.then(finished, finished);
      if (mode === 'readwrite' && names.some((n) => n !== QUIET_STORE)) {
        tx.done.then(
          () => {
            try {
              announceData(name);
            } catch {
              // Notices are best effort.
            }
          },
          () => undefined,
        );
      }
      return tx;
    },
    async run(stores, mode, work) {
      const tx = handle.transaction(stores, mode);
      let result;
      try {
        result = await work(tx);
      } catch (error) {
        try {
          tx.abort();
        } catch {
          // Already finished or aborted.
        }
        await tx.done.catch(() => undefined);
        throw error;
      }
      await tx.done;
      return result;
    },
    async readAll<T>(store: string) {
      const records = await handle.run(store, 'readonly', (tx) => tx.objectStore(store).getAll());
      return records.filter(isLive) as T[];
    },
    async readOne<T>(store: string, id: IDBValidKey) {
      const record = await handle.run(store, 'readonly', (tx) => tx.objectStore(store).get(id));
      return isLive(record) ? (record as T) : null;
    },
    close() {
      invalidate(invalidationError(CONNECTION_CLOSED));
    },
  };
  // The platform may close a connection on its own (storage cleared, disk gone).
  unwrap(opened).addEventListener('close', () => invalidate(invalidationError(CONNECTION_CLOSED)));
  const page = options.page === undefined ? (typeof window === 'undefined' ? null : window) : options.page;
  if (page) {
    const left = () => {
      page.removeEventListener('pagehide', left);
      // Aborted, not left to finish: nothing of a write the page never saw complete is kept, as
      // when the page is discarded.
      for (const tx of unfinished) {
        try {
          tx.abort();
        } catch {
          // Finished meanwhile.
        }
      }
      unfinished.clear();
      invalidate(invalidationError(PAGE_LEFT));
    };
    page.addEventListener('pagehide', left);
  }
  return handle;
}

/**
 * For writes that must be durable: a transaction that is not "strict" is aborted
 * and the write refused, so nothing is confirmed that a crash could still lose.
 */
export function requireStrictDurability(tx: ClinicTransaction): void {
  const durability = (unwrap(tx) as IDBTransaction & { durability?: string }).durability;
  if (durability === 'strict') return;
  try {
    tx.abort();
  } catch {
    // Already finished.
  }
  throw new ClientError(DURABILITY_REQUIRED.code, DURABILITY_REQUIRED.message);
}

// ---- Record envelope -------------------------------------------------------

export interface Envelope {
  id: string;
  storeId: string;
  createdAt: string;
  updatedAt: string;
  revision: number;
  deletedAt: string | null;
  deviceId: string | null;
}

export interface WriteContext {
  /** The writing device; null when unknown. */
  deviceId: string | null;
  /** The signed-in actor's store, used when the record names none. */
  actorStoreId?: string | null;
  now?: Date;
}

type AnyRecord = Record<string, unknown>;

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** The record with its envelope: store, creation and update time, next revision, deletion mark, device. */
export function stampRecord<T extends AnyRecord>(
  record: T,
  previous: AnyRecord | null | undefined,
  context: WriteContext,
  revision?: number,
): T & Envelope {
  const now = (context.now ?? new Date()).toISOString();
  const previousRevision = typeof previous?.revision === 'number' ? previous.revision : 0;
  return {
    ...record,
    storeId: text(record.storeId) ?? text(context.actorStoreId) ?? DEFAULT_STORE_ID,
    createdAt: text(record.createdAt) ?? text(previous?.createdAt) ?? now,
    updatedAt: now,
    revision: revision ?? (previous ? previousRevision + 1 : 1),
    deletedAt: text(record.deletedAt),
    deviceId: text(context.deviceId) ?? text(previous?.deviceId) ?? null,
  } as T & Envelope;
}

/** Writes a stamped record in `tx`, taking the previous revision from the stored copy. */
export async function putRecord<T extends AnyRecord>(
  tx: ClinicTransaction,
  store: string,
  record: T & { id: string },
  context: WriteContext,
  revision?: number,
): Promise<T & Envelope> {
  const objectStore = tx.objectStore(store);
  const previous = (await objectStore.get(record.id)) as AnyRecord | undefined;
  const stamped = stampRecord(record, previous, context, revision);
  await objectStore.put(stamped);
  return stamped;
}

/**
 * Writes many stamped records in `tx`: every previous copy is requested at once and
 * every write issued without waiting on the one before, so a large import costs a
 * few round trips rather than two per record.
 */
export async function putRecords<T extends AnyRecord>(
  tx: ClinicTransaction,
  store: string,
  records: (T & { id: string })[],
  context: WriteContext,
): Promise<(T & Envelope)[]> {
  const objectStore = tx.objectStore(store);
  const previous = (await Promise.all(records.map((record) => objectStore.get(record.id)))) as (
    AnyRecord | undefined
  )[];
  const latest = new Map<string, AnyRecord>();
  const stamped = records.map((record, i) => {
    const before = latest.get(record.id) ?? previous[i];
    const next = stampRecord(record, before, context);
    latest.set(record.id, next);
    return next;
  });
  await Promise.all(stamped.map((record) => objectStore.put(record)));
  return stamped;
}

/** Marks a record deleted (the pages never remove records); null when it is missing or already deleted. */
export async function softDelete(
  tx: ClinicTransaction,
  store: string,
  id: string,
  context: WriteContext,
): Promise<(AnyRecord & Envelope) | null> {
  const objectStore = tx.objectStore(store);
  const previous = (await objectStore.get(id)) as AnyRecord | undefined;
  if (!previous || !isLive(previous)) return null;
  const deletedAt = (context.now ?? new Date()).toISOString();
  const stamped = stampRecord({ ...previous, deletedAt } as unknown as AnyRecord & { id: string }, previous, context);
  await objectStore.put(stamped);
  return stamped;
}

// ---- Identifiers -----------------------------------------------------------

const BASE36 = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';

function randomBase36(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  let out = '';
  for (const byte of bytes) out += BASE36[byte % 36];
  return out;
}

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

/** The UTC date of `now` as six digits yymmdd. */
export function utcDateDigits(now: Date = new Date()): string {
  return `${pad(now.getUTCFullYear() % 100)}${pad(now.getUTCMonth() + 1)}${pad(now.getUTCDate())}`;
}

/**
 * prefix-yymmdd-XXXXXX: the UTC date and six upper-case base-36 characters, as every device of
 * the shop makes them. The id is a label only: its date may be the day before the record's
 * business date (a visit at 00:30 in Seoul is 15:30 UTC the day before), and nothing reads a date
 * out of an id; the record's own dates are Seoul's.
 */
export function datedId(prefix: string, now: Date = new Date()): string {
  return `${prefix}-${utcDateDigits(now)}-${randomBase36(6)}`;
}

/** STAFF-AUDIT-yyyymmddhhmmss-XXXXXX. */
export function staffAuditId(now: Date = new Date()): string {
  const stamp =
    `${now.getUTCFullYear()}${pad(now.getUTCMonth() + 1)}${pad(now.getUTCDate())}` +
    `${pad(now.getUTCHours())}${pad(now.getUTCMinutes())}${pad(now.getUTCSeconds())}`;
  return `STAFF-AUDIT-${stamp}-${randomBase36(6)}`;
}

// ---- Persistent storage ----------------------------------------------------

export interface PersistenceState {
  supported: boolean;
  persisted: boolean;
}

/** Asks the web view to keep the data under storage pressure, once it is not yet granted. */
export async function requestPersistence(): Promise<PersistenceState> {
  const storage = typeof navigator === 'undefined' ? undefined : navigator.storage;
  if (!storage || typeof storage.persist !== 'function') return { supported: false, persisted: false };
  try {
    if (typeof storage.persisted === 'function' && (await storage.persisted())) {
      return { supported: true, persisted: true };
    }
    return { supported: true, persisted: await storage.persist() };
  } catch {
    return { supported: true, persisted: false };
  }
}
