/**
 * The shop archive file: the archive record turned into text by the typed value encoding,
 * encrypted with AES-GCM under a key derived from the archive password (PBKDF2-SHA256), and
 * the checks an archive passes after decryption and before every restore. The plaintext
 * buffers are zero-filled once used.
 */
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { base64ToBytes, bytesToBase64, decodeValue, encodeValue } from './typedValue';
import { COPY_FORMAT, type WorkspaceCapture } from './workspaceCopy';

export const ARCHIVE_SCHEMA = 'QV-CLINIC-ARCHIVE-1';
export const AUTHORITY_FORMAT = 'QV-PC-AUTHORITY-1';
export const ARCHIVE_KDF = 'PBKDF2-SHA256';
export const ARCHIVE_ITERATIONS = 600_000;
export const ARCHIVE_EXTENSION = '.qvbackup';
export const PASSWORD_MIN = 12;
export const PASSWORD_MAX = 256;
export const PLAINTEXT_MAX_BYTES = 268_435_456;
export const FILE_TEXT_MAX_CHARS = Math.ceil((PLAINTEXT_MAX_BYTES * 4) / 3) + 4_096;
const AUTHORITY_FILES_MAX = 10;

export const ARCHIVE_PASSWORD_REQUIRED = 'ARCHIVE_PASSWORD_REQUIRED';
export const ARCHIVE_PASSWORD_OR_FILE_INVALID = 'ARCHIVE_PASSWORD_OR_FILE_INVALID';
export const ARCHIVE_TOO_LARGE = 'ARCHIVE_TOO_LARGE';
export const ARCHIVE_INVALID = 'ARCHIVE_INVALID';
export const ARCHIVE_EDITION_MISMATCH = 'ARCHIVE_EDITION_MISMATCH';
export const ARCHIVE_AUTHORITY_INVALID = 'ARCHIVE_AUTHORITY_INVALID';
export const ARCHIVE_STORE_MISMATCH = 'ARCHIVE_STORE_MISMATCH';

export const ARCHIVE_TEXTS = Object.freeze({
  edition: '본사와 매장 보관 파일은 각각 해당 프로그램에서 열어주세요.',
  authorityShape: '보관 파일의 구성이 맞지 않습니다.',
  authorityContent: '보관 파일의 내용을 확인하지 못했습니다.',
  storeMismatch: '보관 파일의 매장 정보가 일치하지 않습니다.',
  invalid: '보관 자료의 형식이 올바르지 않습니다.',
});

/** The panel's texts by error code; any other error shows its Korean message, else the fallback. */
export const ARCHIVE_ERROR_TEXTS: Readonly<Record<string, string>> = {
  [ARCHIVE_PASSWORD_OR_FILE_INVALID]: '보관 비밀번호 또는 파일을 확인해주세요. 기존 기록은 바뀌지 않았습니다.',
  [ARCHIVE_PASSWORD_REQUIRED]: '보관 비밀번호는 12~256자로 입력해주세요. 직원 PIN과는 다르게 정해주세요.',
  [ARCHIVE_TOO_LARGE]: '현재 보관 용량을 넘었습니다. 기존 자료를 삭제하지 말고 지원을 요청해주세요.',
  ARCHIVE_SESSION_CHANGED: '현재 로그인 상태를 확인한 뒤 다시 진행해주세요.',
  AUTH_REQUIRED: '현재 로그인 상태를 확인한 뒤 다시 진행해주세요.',
};
export const ARCHIVE_FALLBACK_TEXT =
  '자료 보관을 마치지 못했습니다. 기존 자료는 유지됩니다. 다시 시도해도 계속되면 ‘자료 보관 실패’라고 알려주세요.';

export function archiveErrorText(error: unknown): string {
  if (isRecord(error) || error instanceof Error) {
    const { code, message } = error as { code?: unknown; message?: unknown };
    if (typeof code === 'string' && Object.hasOwn(ARCHIVE_ERROR_TEXTS, code)) return ARCHIVE_ERROR_TEXTS[code];
    if (typeof message === 'string' && /[\uac00-\ud7a3]/.test(message)) return message;
  }
  return ARCHIVE_FALLBACK_TEXT;
}

export interface AuthorityManifest {
  format: typeof AUTHORITY_FORMAT;
  files: { id: string; bytes: number; sha256: string }[];
  storeId: string;
  realmId: string;
  edition: string;
  [member: string]: unknown;
}

export interface Archive {
  schema: typeof ARCHIVE_SCHEMA;
  id: string;
  edition: 'store' | 'headquarters';
  createdAt: string;
  client: Record<string, unknown>;
  authority: { manifest: AuthorityManifest; assets: Record<string, Uint8Array> } | null;
  coverage: Record<string, boolean>;
}

export const ARCHIVE_COVERAGE = Object.freeze({
  localDraftsAndPending: true,
  otherDevicesUnsent: false,
  externalHeadquartersService: false,
  headquartersConnectionCredentials: false,
  nativeMobileQueues: false,
});

export function passwordAccepted(password: string): boolean {
  const length = [...password].length;
  return length >= PASSWORD_MIN && length <= PASSWORD_MAX;
}

function requirePassword(password: unknown): string {
  if (typeof password !== 'string' || !passwordAccepted(password)) {
    throw new ClientError(ARCHIVE_PASSWORD_REQUIRED, ARCHIVE_ERROR_TEXTS[ARCHIVE_PASSWORD_REQUIRED]);
  }
  return password;
}

const encoder = new TextEncoder();

async function archiveKey(password: string, salt: Uint8Array): Promise<CryptoKey> {
  const secret = encoder.encode(password);
  try {
    const material = await crypto.subtle.importKey('raw', secret, 'PBKDF2', false, ['deriveKey']);
    return await crypto.subtle.deriveKey(
      { name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations: ARCHIVE_ITERATIONS },
      material,
      { name: 'AES-GCM', length: 256 },
      false,
      ['encrypt', 'decrypt'],
    );
  } finally {
    secret.fill(0);
  }
}

/** The archive file's text: the archive encoded, encrypted and described. */
export async function encryptArchive(archive: Archive, password: string): Promise<string> {
  const checked = requirePassword(password);
  const plaintext = encoder.encode(JSON.stringify(await encodeValue(archive)));
  try {
    if (plaintext.byteLength > PLAINTEXT_MAX_BYTES) {
      throw new ClientError(ARCHIVE_TOO_LARGE, ARCHIVE_ERROR_TEXTS[ARCHIVE_TOO_LARGE]);
    }
    const salt = crypto.getRandomValues(new Uint8Array(16));
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const key = await archiveKey(checked, salt);
    const data = new Uint8Array(
      await crypto.subtle.encrypt(
        { name: 'AES-GCM', iv, additionalData: encoder.encode(ARCHIVE_SCHEMA) },
        key,
        plaintext,
      ),
    );
    return JSON.stringify({
      format: ARCHIVE_SCHEMA,
      kdf: ARCHIVE_KDF,
      iterations: ARCHIVE_ITERATIONS,
      salt: bytesToBase64(salt),
      iv: bytesToBase64(iv),
      data: bytesToBase64(data),
    });
  } finally {
    plaintext.fill(0);
  }
}

function unreadable(): ClientError {
  return new ClientError(ARCHIVE_PASSWORD_OR_FILE_INVALID, ARCHIVE_ERROR_TEXTS[ARCHIVE_PASSWORD_OR_FILE_INVALID]);
}

/**
 * The validated archive of a file's text. A password outside 12-256 characters fails with
 * ARCHIVE_PASSWORD_REQUIRED; any failure of reading, decrypting, decoding or validating with
 * ARCHIVE_PASSWORD_OR_FILE_INVALID (a wrong password and a damaged file read alike).
 */
export async function decryptArchive(fileText: unknown, password: unknown): Promise<Archive> {
  const checked = requirePassword(password);
  let plaintext: Uint8Array | null = null;
  try {
    if (typeof fileText !== 'string' || fileText.length > FILE_TEXT_MAX_CHARS) throw unreadable();
    const file = JSON.parse(fileText) as unknown;
    if (
      !isRecord(file) ||
      file.format !== ARCHIVE_SCHEMA ||
      file.kdf !== ARCHIVE_KDF ||
      file.iterations !== ARCHIVE_ITERATIONS
    ) {
      throw unreadable();
    }
    const salt = base64ToBytes(file.salt);
    const iv = base64ToBytes(file.iv);
    if (salt.byteLength !== 16 || iv.byteLength !== 12) throw unreadable();
    const key = await archiveKey(checked, salt);
    plaintext = new Uint8Array(
      await crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: iv as BufferSource, additionalData: encoder.encode(ARCHIVE_SCHEMA) },
        key,
        base64ToBytes(file.data) as BufferSource,
      ),
    );
    if (plaintext.byteLength > PLAINTEXT_MAX_BYTES) throw unreadable();
    const text = new TextDecoder('utf-8', { fatal: true }).decode(plaintext);
    const archive = decodeValue(JSON.parse(text));
    validateArchive(archive);
    return archive;
  } catch {
    throw unreadable();
  } finally {
    plaintext?.fill(0);
  }
}

const invalid = () => new ClientError(ARCHIVE_INVALID, ARCHIVE_TEXTS.invalid);
const text = (value: unknown) => typeof value === 'string' && value !== '';

/** The archive's own rules (ARCHIVE_INVALID otherwise); the authority part has its own check. */
export function validateArchive(value: unknown): asserts value is Archive {
  if (!isRecord(value) || value.schema !== ARCHIVE_SCHEMA) throw invalid();
  if (value.edition !== 'store' && value.edition !== 'headquarters') throw invalid();
  if (!text(value.id) || !text(value.createdAt) || Number.isNaN(Date.parse(value.createdAt as string))) {
    throw invalid();
  }
  const client = value.client;
  if (!isRecord(client) || client.format !== COPY_FORMAT) throw invalid();
  if (typeof client.version !== 'number' || !Number.isSafeInteger(client.version) || client.version < 1) {
    throw invalid();
  }
  if (!text(client.storeId) || !text(client.deviceId) || !Array.isArray(client.stores)) throw invalid();
  const names = new Set<string>();
  for (const store of client.stores) {
    if (!isRecord(store) || typeof store.name !== 'string' || names.has(store.name)) throw invalid();
    names.add(store.name);
    if (!Array.isArray(store.records) || !Array.isArray(store.indexes)) throw invalid();
    const keyPath = store.keyPath;
    if (!(keyPath === null || typeof keyPath === 'string' || Array.isArray(keyPath))) throw invalid();
  }
}

/** The authority part's rules: its manifest's files, one asset per file of the stated size and digest. */
export function validateAuthority(authority: unknown): asserts authority is NonNullable<Archive['authority']> {
  const shape = () => new ClientError(ARCHIVE_AUTHORITY_INVALID, ARCHIVE_TEXTS.authorityShape);
  const content = () => new ClientError(ARCHIVE_AUTHORITY_INVALID, ARCHIVE_TEXTS.authorityContent);
  if (!isRecord(authority) || !isRecord(authority.manifest) || !isRecord(authority.assets)) throw shape();
  const { manifest, assets } = authority;
  if (manifest.format !== AUTHORITY_FORMAT || !Array.isArray(manifest.files)) throw shape();
  const files = manifest.files as unknown[];
  if (files.length < 1 || files.length > AUTHORITY_FILES_MAX) throw shape();
  const ids = new Set<string>();
  for (const file of files) {
    if (!isRecord(file) || !text(file.id) || ids.has(file.id as string)) throw shape();
    ids.add(file.id as string);
  }
  if (Object.keys(assets).length !== ids.size || ![...ids].every((id) => Object.hasOwn(assets, id))) throw shape();
  let total = 0;
  for (const file of files as { id: string; bytes: unknown; sha256: unknown }[]) {
    const asset = assets[file.id];
    if (!(asset instanceof Uint8Array) || asset.byteLength !== file.bytes) throw content();
    total += asset.byteLength;
    if (total > PLAINTEXT_MAX_BYTES || bytesToHex(sha256(asset)) !== file.sha256) throw content();
  }
}

/**
 * The checks of Inspect after decryption: the archive is of this client's edition, and its
 * authority part (when present) is valid and of the archive's edition, store and realm.
 */
export function checkInspected(archive: Archive, edition: 'store' | 'headquarters'): void {
  if (archive.edition !== edition) throw new ClientError(ARCHIVE_EDITION_MISMATCH, ARCHIVE_TEXTS.edition);
  if (archive.authority === null || archive.authority === undefined) return;
  validateAuthority(archive.authority);
  const manifest = archive.authority.manifest;
  if (
    manifest.edition !== archive.edition ||
    manifest.storeId !== archive.client.storeId ||
    (manifest.realmId ?? null) !== (archive.client.realmId ?? null)
  ) {
    throw new ClientError(ARCHIVE_STORE_MISMATCH, ARCHIVE_TEXTS.storeMismatch);
  }
}

// ---- Create -----------------------------------------------------------------

export const CHUNK_BYTES = 393_216;

export const CREATE_PROGRESS = Object.freeze({
  capture: '이 기기의 기록을 모으는 중',
  authority: 'PC 연결 서비스의 기록을 모으는 중',
  encrypt: '비밀번호로 잠그는 중',
  export: '보관 파일을 저장하는 중',
});

export const CREATE_TEXTS = Object.freeze({
  fileSize: '보관할 자료의 크기를 확인해주세요.',
  readOrder: '자료를 읽는 순서가 맞지 않습니다.',
  storeMismatch: '현재 매장과 보관 자료가 맞지 않습니다.',
});

export interface CreateOptions {
  password: string;
  edition: 'store' | 'headquarters';
  /** The capture of the clinic database (the actor checks are the capture's). */
  capture: () => Promise<WorkspaceCapture>;
  /** One archive request to the desktop program (`hub_archive`), bound to the session. */
  send: (request: Record<string, unknown>) => Promise<unknown>;
  onProgress?: (step: string) => void;
  now?: () => Date;
}

export interface CreatedArchive {
  path: string;
  createdAt: string;
  counts: Record<string, number>;
}

const createFailure = (text: string) => new ClientError('ARCHIVE_FAILED', text);

/** The UTF-8 length and lower-case SHA-256 of a text. */
function measure(fileText: string): { bytes: Uint8Array; sha256: string } {
  const bytes = encoder.encode(fileText);
  return { bytes, sha256: bytesToHex(sha256(bytes)) };
}

/**
 * Creates the encrypted archive: the clinic database's capture, the hub's files read from the
 * desktop program, both locked with the password and written through the program in slices. The
 * program's capture and an unfinished export are released in every case (release errors ignored).
 */
export async function createArchive(options: CreateOptions): Promise<CreatedArchive> {
  const progress = options.onProgress ?? (() => undefined);
  requirePassword(options.password);
  progress(CREATE_PROGRESS.capture);
  const client = await options.capture();
  let captureId: string | null = null;
  let exportId: string | null = null;
  let finished = false;
  try {
    const captured = options.send({ action: 'capture' });
    const answer = await captured;
    if (!isRecord(answer) || !text(answer.id) || !isRecord(answer.manifest)) throw createFailure(ARCHIVE_TEXTS.invalid);
    captureId = answer.id as string;
    const manifest = answer.manifest as unknown as AuthorityManifest;
    const files = Array.isArray(manifest.files) ? manifest.files : [];
    const assets: Record<string, Uint8Array> = {};
    for (const file of files) {
      if (!isRecord(file) || typeof file.bytes !== 'number' || file.bytes < 1 || file.bytes > PLAINTEXT_MAX_BYTES) {
        throw createFailure(CREATE_TEXTS.fileSize);
      }
      progress(CREATE_PROGRESS.authority);
      const content = new Uint8Array(file.bytes);
      let offset = 0;
      while (offset < file.bytes) {
        const read = await options.send({ action: 'read', id: captureId, fileId: file.id, offset });
        if (!isRecord(read) || read.offset !== offset) throw createFailure(CREATE_TEXTS.readOrder);
        const data = base64ToBytes(read.data);
        if (data.byteLength === 0 || offset + data.byteLength > file.bytes) throw createFailure(CREATE_TEXTS.readOrder);
        content.set(data, offset);
        offset += data.byteLength;
      }
      assets[file.id] = content;
    }
    const authority = { manifest, assets };
    validateAuthority(authority);
    if (
      manifest.storeId !== client.storeId ||
      (manifest.realmId ?? null) !== (client.realmId ?? null) ||
      manifest.edition !== options.edition
    ) {
      throw createFailure(CREATE_TEXTS.storeMismatch);
    }
    const createdAt = (options.now?.() ?? new Date()).toISOString();
    const archive: Archive = {
      schema: ARCHIVE_SCHEMA,
      id: crypto.randomUUID(),
      edition: options.edition,
      createdAt,
      client: client as unknown as Record<string, unknown>,
      authority,
      coverage: { ...ARCHIVE_COVERAGE },
    };
    progress(CREATE_PROGRESS.encrypt);
    const fileText = await encryptArchive(archive, options.password);
    const { bytes, sha256: digest } = measure(fileText);
    const begun = await options.send({ action: 'export-begin', bytes: bytes.byteLength, sha256: digest });
    if (!isRecord(begun) || !text(begun.id)) throw createFailure(ARCHIVE_TEXTS.invalid);
    exportId = begun.id as string;
    progress(CREATE_PROGRESS.export);
    for (let offset = 0; offset < bytes.byteLength; offset += CHUNK_BYTES) {
      const slice = bytes.subarray(offset, offset + CHUNK_BYTES);
      await options.send({ action: 'export-chunk', id: exportId, offset, data: bytesToBase64(slice) });
    }
    const done = await options.send({ action: 'export-finish', id: exportId });
    finished = true;
    const counts: Record<string, number> = {};
    for (const store of client.stores) counts[store.name] = store.records.length;
    return { path: isRecord(done) && typeof done.path === 'string' ? done.path : '', createdAt, counts };
  } finally {
    if (exportId && !finished) await options.send({ action: 'release', id: exportId }).catch(() => undefined);
    if (captureId) await options.send({ action: 'release', id: captureId }).catch(() => undefined);
  }
}

// ---- Restore ----------------------------------------------------------------

/** Labels of the record counts an inspected archive shows; other stores by their names. */
export const RESTORE_COUNT_LABELS: Readonly<Record<string, string>> = {
  customers: '고객',
  visits: '방문',
  chartSessions: '그림 차트',
  localAppointments: '예약',
  benefitAccounts: '혜택 계정',
  benefitLedgerEntries: '혜택 이력',
  benefitTransactions: '혜택 작업',
  syncOperations: '전달 작업',
};

/**
 * The record count per store of an archive's client capture, labelled for the screen; the stores
 * without a Korean label are summed as "기타 자료" (their names are the program's, not the reader's).
 */
export function archiveCounts(archive: Archive): { label: string; count: number }[] {
  const stores = Array.isArray(archive.client.stores)
    ? (archive.client.stores as { name: string; records: unknown[] }[])
    : [];
  const byName = new Map(stores.map((store) => [store.name, store.records.length]));
  const labelled = Object.entries(RESTORE_COUNT_LABELS).map(([name, label]) => ({
    label,
    count: byName.get(name) ?? 0,
  }));
  const others = stores
    .filter((store) => !Object.hasOwn(RESTORE_COUNT_LABELS, store.name))
    .reduce((sum, store) => sum + store.records.length, 0);
  return others > 0 ? [...labelled, { label: '기타 자료', count: others }] : labelled;
}

export interface RestoreOptions {
  archive: Archive;
  send: (request: Record<string, unknown>) => Promise<unknown>;
  /** Copies the client capture into a new recovery workspace (its summary). */
  copy: (capture: WorkspaceCapture, archiveId: string) => Promise<Record<string, unknown>>;
  onProgress?: (step: string) => void;
}

export interface RestoredCopy {
  client: Record<string, unknown>;
  authority: Record<string, unknown> | null;
  prepared: Record<string, unknown> | null;
  active: false;
  originalPreserved: true;
}

/**
 * Restores an archive beside the current data: the hub's files into a recovery copy through the
 * program, the client capture into a new recovery workspace, and (with the hub part) the
 * program's preparation of the switch. Nothing current is overwritten; an unfinished restore is
 * released.
 */
export async function restoreArchive(options: RestoreOptions): Promise<RestoredCopy> {
  const { archive, send } = options;
  const progress = options.onProgress ?? (() => undefined);
  const authority = archive.authority ?? null;
  if (authority) validateAuthority(authority);
  let restoreId: string | null = null;
  let finished: Record<string, unknown> | null = null;
  try {
    if (authority) {
      progress('PC 연결 서비스의 기록을 복구하는 중');
      const begun = await send({ action: 'restore-begin', manifest: authority.manifest });
      if (!isRecord(begun) || !text(begun.id)) throw createFailure(ARCHIVE_TEXTS.invalid);
      restoreId = begun.id as string;
      for (const file of authority.manifest.files) {
        const bytes = authority.assets[file.id];
        for (let offset = 0; offset < bytes.byteLength; offset += CHUNK_BYTES) {
          const data = bytesToBase64(bytes.subarray(offset, offset + CHUNK_BYTES));
          await send({ action: 'restore-chunk', id: restoreId, fileId: file.id, offset, data });
        }
      }
      const done = await send({ action: 'restore-finish', id: restoreId });
      if (!isRecord(done) || !text(done.id)) throw createFailure(ARCHIVE_TEXTS.invalid);
      finished = done;
    }
    progress('이 기기의 기록을 새 위치에 복구하는 중');
    const client = await options.copy(archive.client as unknown as WorkspaceCapture, archive.id);
    let prepared: Record<string, unknown> | null = null;
    if (finished) {
      const answer = await send({ action: 'recovery.prepare', recoveryId: finished.id, client });
      prepared = isRecord(answer) ? answer : null;
    }
    return { client, authority: finished, prepared, active: false, originalPreserved: true };
  } finally {
    if (restoreId && !finished) await send({ action: 'release', id: restoreId }).catch(() => undefined);
  }
}
