/**
 * Whole-database copies: a capture of every store of one IndexedDB database, its
 * digest, the copy of a capture into a fresh recovery workspace (verified against
 * the expected digest, removed again on any failure), and the start-time check of
 * a recovery workspace. The original database is never written.
 */
import { openDB, unwrap } from 'idb';
import { ClientError } from '../base/errors';
import { RECOVERY_DB_PREFIX } from './clinicDb';
import { CLINIC_DB_VERSION } from './clinicSchema';
import { encodeValue } from './typedValue';

export const COPY_FORMAT = 'QV-INDEXEDDB-1';

export const ARCHIVE_ACTOR_MESSAGE = '자료 보관·복구는 실장·원장·본사로 로그인한 뒤 진행해주세요.';
export const CAPTURE_VERSION_MESSAGE = '저장소 버전을 확인해주세요.';
export const COPY_TOO_NEW_MESSAGE = '이 자료는 더 새로운 버전에서 만들어졌습니다. 먼저 프로그램을 업데이트해주세요.';
export const COPY_BLOCKED_MESSAGE = '복구 사본을 준비하지 못했습니다.';
export const COPY_MISMATCH_MESSAGE = '복구 사본이 보관 파일과 일치하지 않습니다.';
export const VERIFY_MISSING_MESSAGE = '복구할 기기 기록을 찾지 못했습니다. 기존 자료로 돌아가주세요.';
export const VERIFY_BLOCKED_MESSAGE = '다른 차팅 창을 닫은 뒤 다시 시작해주세요.';
export const VERIFY_MISMATCH_MESSAGE = '복구할 기록이 확인한 사본과 다릅니다. 기존 자료로 돌아가주세요.';

const CAPTURE_FAILED = 'WORKSPACE_CAPTURE_FAILED';
const ARCHIVE_ACTOR_REQUIRED = 'ARCHIVE_ACTOR_REQUIRED';
const COPY_FAILED = 'WORKSPACE_COPY_FAILED';
const VERIFY_FAILED = 'WORKSPACE_VERIFY_FAILED';

export interface CapturedIndex {
  name: string;
  keyPath: string | string[];
  unique: boolean;
  multiEntry: boolean;
}

export interface CapturedStore {
  name: string;
  keyPath: string | string[] | null;
  autoIncrement: boolean;
  indexes: CapturedIndex[];
  records: { key: IDBValidKey; value: unknown }[];
}

export interface WorkspaceCapture {
  format: typeof COPY_FORMAT;
  version: number;
  name: string;
  stores: CapturedStore[];
  storeId?: string;
  deviceId?: string;
  realmId?: string | null;
  capturedAt?: string;
}

export interface CopySummary {
  name: string;
  version: number;
  digest: string;
  archiveId: string | null;
  storeId: string | null;
  deviceId: string | null;
  realmId: string | null;
  createdAt: string;
  active: false;
  originalPreserved: true;
  counts: Record<string, number>;
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function keyPathOf(value: string | string[] | null): string | string[] | null {
  return Array.isArray(value) ? [...value] : value;
}

/** Every store of an open database, read in one read-only transaction. */
export async function captureOpenDatabase(database: IDBDatabase): Promise<WorkspaceCapture> {
  if (database.version > CLINIC_DB_VERSION) throw new ClientError(CAPTURE_FAILED, CAPTURE_VERSION_MESSAGE);
  const names = [...database.objectStoreNames].sort();
  const stores: CapturedStore[] = [];
  if (names.length > 0) {
    const tx = database.transaction(names, 'readonly');
    const done = new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = (event) => reject((event.target as IDBRequest | null)?.error ?? tx.error);
      tx.onabort = () => reject(tx.error);
    });
    const reads = names.map(async (name) => {
      const store = tx.objectStore(name);
      const [values, keys] = await Promise.all([requestResult(store.getAll()), requestResult(store.getAllKeys())]);
      const indexes = [...store.indexNames].sort().map((indexName) => {
        const index = store.index(indexName);
        return {
          name: index.name,
          keyPath: keyPathOf(index.keyPath) as string | string[],
          unique: index.unique,
          multiEntry: index.multiEntry,
        };
      });
      return {
        name,
        keyPath: keyPathOf(store.keyPath),
        autoIncrement: store.autoIncrement,
        indexes,
        records: keys.map((key, i) => ({ key, value: values[i] })),
      };
    });
    stores.push(...(await Promise.all(reads)));
    await done;
  }
  return { format: COPY_FORMAT, version: database.version, name: database.name, stores };
}

/** Opens the named database as it is (never creating it) and captures it. */
export async function captureWorkspace(name: string): Promise<WorkspaceCapture> {
  const database = await openExisting(name, CAPTURE_FAILED, CAPTURE_VERSION_MESSAGE, CAPTURE_VERSION_MESSAGE);
  try {
    return await captureOpenDatabase(database);
  } finally {
    database.close();
  }
}

export interface ArchiveActor {
  role: string | null;
  storeId: string | null;
}

export interface ArchiveStamp {
  deviceId: string;
  realmId: string | null;
  now?: Date;
}

function archiveStore(actor: ArchiveActor | null): string {
  if (!actor || (actor.role !== 'hq' && actor.role !== 'director') || !actor.storeId) {
    throw new ClientError(ARCHIVE_ACTOR_REQUIRED, ARCHIVE_ACTOR_MESSAGE);
  }
  return actor.storeId;
}

/**
 * A capture for an archive: the signed-in actor (asked fresh each time) must be a
 * director or headquarters user with a store both before and after the capture,
 * and the capture is stamped with that store, the device, the realm and the time.
 */
export async function captureForArchive(
  name: string,
  currentActor: () => Promise<ArchiveActor | null>,
  stamp: ArchiveStamp,
): Promise<WorkspaceCapture> {
  const storeId = archiveStore(await currentActor());
  const capture = await captureWorkspace(name);
  if (archiveStore(await currentActor()) !== storeId)
    throw new ClientError(ARCHIVE_ACTOR_REQUIRED, ARCHIVE_ACTOR_MESSAGE);
  return {
    ...capture,
    storeId,
    deviceId: stamp.deviceId,
    realmId: stamp.realmId,
    capturedAt: (stamp.now ?? new Date()).toISOString(),
  };
}

function hex(bytes: ArrayBuffer): string {
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** Lower-case hex SHA-256 of the JSON text of the typed encoding of {version, stores}. */
export async function captureDigest(capture: Pick<WorkspaceCapture, 'version' | 'stores'>): Promise<string> {
  const encoded = await encodeValue({ version: capture.version, stores: capture.stores });
  const bytes = new TextEncoder().encode(JSON.stringify(encoded));
  return hex(await crypto.subtle.digest('SHA-256', bytes));
}

export interface CopyOptions {
  /** The digest the archive recorded; the copy must reproduce it. Default: the capture's own digest. */
  expectedDigest?: string;
  archiveId?: string | null;
  /** Injected for tests; a new random UUID otherwise. */
  name?: string;
}

/**
 * Copies a capture into a new recovery workspace and verifies it. On any failure
 * the copy is closed and its whole database deleted before the error is rethrown.
 */
export async function copyToRecoveryWorkspace(
  capture: WorkspaceCapture,
  options: CopyOptions = {},
): Promise<CopySummary> {
  if (capture.version > CLINIC_DB_VERSION) throw new ClientError(COPY_FAILED, COPY_TOO_NEW_MESSAGE);
  const expected = options.expectedDigest ?? (await captureDigest(capture));
  const name = options.name ?? `${RECOVERY_DB_PREFIX}${crypto.randomUUID()}`;
  let copy: IDBDatabase | null = null;
  let gaveUp = false;
  let refuseBlocked: (error: ClientError) => void = () => undefined;
  const blocked = new Promise<never>((_resolve, reject) => (refuseBlocked = reject));
  blocked.catch(() => undefined);
  const opening = openDB(name, capture.version, {
    upgrade(database, oldVersion, _newVersion, transaction) {
      // Never write into a database that already existed under this name.
      if (oldVersion !== 0) {
        unwrap(transaction).abort();
        return;
      }
      const target = unwrap(database);
      for (const spec of capture.stores) {
        const store = target.createObjectStore(spec.name, {
          keyPath: spec.keyPath ?? undefined,
          autoIncrement: spec.autoIncrement,
        });
        for (const index of spec.indexes) {
          store.createIndex(index.name, index.keyPath, { unique: index.unique, multiEntry: index.multiEntry });
        }
      }
    },
    blocked() {
      gaveUp = true;
      refuseBlocked(new ClientError(COPY_FAILED, COPY_BLOCKED_MESSAGE));
    },
  });
  // An open that completes after it was given up as blocked must not stay open.
  opening.then(
    (late) => {
      if (gaveUp) late.close();
    },
    () => undefined,
  );
  try {
    copy = unwrap(await Promise.race([opening, blocked]));
    await addAll(copy, capture);
    const copied = await captureOpenDatabase(copy);
    const digest = await captureDigest(copied);
    if (digest !== expected) throw new ClientError(COPY_FAILED, COPY_MISMATCH_MESSAGE);
    copy.close();
    copy = null;
    const counts: Record<string, number> = {};
    for (const store of copied.stores) counts[store.name] = store.records.length;
    return {
      name,
      version: copied.version,
      digest,
      archiveId: options.archiveId ?? null,
      storeId: capture.storeId ?? null,
      deviceId: capture.deviceId ?? null,
      realmId: capture.realmId ?? null,
      createdAt: new Date().toISOString(),
      active: false,
      originalPreserved: true,
      counts,
    };
  } catch (error) {
    try {
      copy?.close();
    } catch {
      // Closing is best effort; the deletion below is what matters.
    }
    await removeDatabase(name);
    throw error;
  }
}

/** Deletes a whole database, settling whether the deletion succeeds, is blocked or fails. */
function removeDatabase(name: string): Promise<void> {
  return new Promise((resolve) => {
    try {
      const request = indexedDB.deleteDatabase(name);
      request.onsuccess = () => resolve();
      request.onerror = () => resolve();
      request.onblocked = () => resolve();
    } catch {
      resolve();
    }
  });
}

async function addAll(database: IDBDatabase, capture: WorkspaceCapture): Promise<void> {
  const names = capture.stores.map((store) => store.name);
  if (names.length === 0) return;
  const tx = database.transaction(names, 'readwrite', { durability: 'strict' });
  const done = new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = (event) => reject((event.target as IDBRequest | null)?.error ?? tx.error);
    tx.onabort = () => reject(tx.error ?? new DOMException('aborted', 'AbortError'));
  });
  try {
    for (const spec of capture.stores) {
      const store = tx.objectStore(spec.name);
      for (const record of spec.records) {
        const request = spec.keyPath === null ? store.add(record.value, record.key) : store.add(record.value);
        // A failing add aborts the whole transaction; the error surfaces through `done`.
        request.onerror = () => undefined;
      }
    }
  } catch (error) {
    try {
      tx.abort();
    } catch {
      // Already aborted.
    }
    await done.catch(() => undefined);
    throw error;
  }
  await done;
}

/** Opens a database only if it exists; never creates one. */
function openExisting(
  name: string,
  code: string,
  missingMessage: string,
  blockedMessage: string,
): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let created = false;
    const request = indexedDB.open(name);
    request.onupgradeneeded = () => {
      created = true;
      request.transaction?.abort();
    };
    request.onblocked = () => reject(new ClientError(code, blockedMessage));
    request.onsuccess = () => {
      if (created) {
        request.result.close();
        reject(new ClientError(code, missingMessage));
      } else resolve(request.result);
    };
    request.onerror = (event) => {
      event.preventDefault();
      reject(
        created
          ? new ClientError(code, missingMessage)
          : new ClientError(code, blockedMessage, { cause: request.error }),
      );
    };
  });
}

/** The start-time check of a recovery workspace: it exists and, when a digest is given, still matches it. */
export async function verifyRecoveryWorkspace(name: string, digest?: string | null): Promise<void> {
  const database = await openExisting(name, VERIFY_FAILED, VERIFY_MISSING_MESSAGE, VERIFY_BLOCKED_MESSAGE);
  try {
    if (digest) {
      const actual = await captureDigest(await captureOpenDatabase(database));
      if (actual !== digest) throw new ClientError(VERIFY_FAILED, VERIFY_MISMATCH_MESSAGE);
    }
  } finally {
    database.close();
  }
}
