/**
 * The edit journal of external storage ("das" mode): every business write is first
 * staged encrypted on the PC by the desktop program, then applied to the clinic
 * database, then acknowledged, so a write survives a drive that disappears in the
 * middle. Outside "das" every write runs directly and the journal answers empty.
 *
 * The transport (the storage commands) and the page operations are handed in; the
 * journal holds no DOM. Every staging, apply and acknowledgement of one database runs
 * inside the workspace lock "das-new-edits", so windows never interleave them.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import type { ClinicDatabase, ClinicTransaction } from './clinicDb';
import { requireStrictDurability } from './clinicDb';
import type { WriteActor } from './customers/common';
import { SYNC_META_FAMILIES } from './syncMetaKeys';
import { withWorkspaceLock } from './workspaceLock';

export const STORAGE_EDIT_AUTH_REQUIRED = 'STORAGE_EDIT_AUTH_REQUIRED';
export const STORAGE_EDIT_PENDING = 'STORAGE_EDIT_PENDING';
export const STORAGE_EDIT_ACK_MISMATCH = 'STORAGE_EDIT_ACK_MISMATCH';
export const STORAGE_EDIT_INVALID = 'STORAGE_EDIT_INVALID';
export const STORAGE_EDIT_CUSTOMER_CLEANUP = 'STORAGE_EDIT_CUSTOMER_CLEANUP';
export const CUSTOMER_DATA_REQUEST_CLEANUP_PENDING = 'CUSTOMER_DATA_REQUEST_CLEANUP_PENDING';

export const JOURNAL_MESSAGES = Object.freeze({
  context: '현재 직원과 저장 위치를 확인해주세요.',
  receipt: '임시 기록의 원본과 저장 확인 내용이 다릅니다. 원본은 보관됩니다.',
  pending:
    '새 작성분을 이 PC에 암호화해 보관했습니다. 아직 DAS에 반영되지 않았습니다. 연결을 복구한 뒤 반영 상태를 확인해주세요.',
  redacted: '고객정보 정리 대상에 포함된 임시 원본입니다. 현재 기록을 다시 열어 저장해주세요.',
  cleanupRetain: '고객정보 정리 대상의 처리 현황을 확인해주세요.',
});

export const EDIT_LOCK_SCOPE = 'das-new-edits';
const STRICT = 'strict';

/** Labels of the journalled page operations in the review list; one without a label reads "작성 기록". */
export const EDIT_KIND_LABELS: Readonly<Record<string, string>> = {
  chart: '차트',
  'chart-draft': '글 차트 초안',
  'edit-draft': '편집 초안',
  intake: '문진',
  care: '관리 기록',
  'care-complete': '관리 완료',
  'voice-summary': '확정 음성 요약',
  appointment: '예약',
  'appointment-settings': '예약 설정',
  'appointment-first-link': '예약 최초 연결',
  'appointment-review': '예약 양쪽 원본 정리',
  'appointment-legacy': '업데이트 전 예약 추가',
  program: '고객 프로그램',
  'program-delete': '프로그램 사용 중지',
  bundle: '결합상품',
  'bundle-purchase': '결합상품 등록',
  'bundle-exchange': '잔여 구성 변경',
  'benefit-use': '이용혜택 사용',
  'benefit-register': '이용혜택 등록',
  'benefit-adjust': '혜택 조정',
  'benefit-reverse': '혜택 취소·복원',
  'benefit-correct': '혜택 정정',
  'shared-note': '공유메모',
  'return-cycle': '관리 주기',
  'episode-complete': '주기 완료',
  'return-checkin': '재방문',
  'sale-proposal': '판매 제안',
  'sale-record': '내부 판매',
  'sale-reverse': '판매 취소·복원',
  'sale-correct': '판매 정정',
  'toss-link': '토스 수납 연결',
  'toss-post': '토스 누적 내역 기록',
};

/** The review list's label of an edit: that of the page operation its payload names, else of its kind. */
export function editLabel(edit: StorageEdit): string {
  const named = isRecord(edit.payload) ? edit.payload.operation : undefined;
  const name = typeof named === 'string' ? named : edit.kind;
  return Object.hasOwn(EDIT_KIND_LABELS, name) ? EDIT_KIND_LABELS[name] : '작성 기록';
}

export interface StorageEdit {
  id: string;
  kind: string;
  payload: { args: unknown[]; deviceId: string } & Record<string, unknown>;
  database: string;
  actorId: string;
  storeId: string;
  windowId: string;
  createdAt: string;
}

export interface StorageReceipt {
  id: string;
  digest: string;
  workspaceId: string;
  status?: string;
}

export interface JournalItem {
  edit: StorageEdit;
  receipt: StorageReceipt;
  state?: string;
  customerDataRequestCleanup?: { state?: string; requestId?: unknown } | null;
}

export type JournalNotice =
  | { state: 'applied'; id?: string; count?: number }
  | { state: 'pending'; id: string; code: string; message?: string }
  | { state: 'retained'; id: string }
  | { state: 'cleanup_pending'; id: string; code: string };

export interface JournalContext {
  database: ClinicDatabase | null;
  actor: WriteActor | null;
  /** Throws when the page's sign-in is no longer the current one. */
  checkSession?: () => void;
}

export interface OperationContext {
  actor: WriteActor;
  deviceId: string;
  now: Date;
  receipt: StorageReceipt;
  /** The edit's payload, with the bases of the records it was written against. */
  payload?: Record<string, unknown>;
  /** True when a staged edit is applied again later (a replay), not at its submit. */
  replay?: boolean;
}

/** The record a staged edit was written against: its id and the revision it had then (0: none yet). */
export interface StagedBasis {
  id: string;
  revision: number;
}

/** The payload member that holds a staged edit's basis of each kind of record. */
export type BasisMember = 'chartBasis' | 'careBasis' | 'programBasis';

/**
 * The basis a replayed edit must still find, from its payload; null at the submit itself
 * (the page's own revision check answers there) and for an edit staged without one.
 */
export function replayBasis(
  context: Pick<OperationContext, 'payload' | 'replay'>,
  member: BasisMember,
): StagedBasis | null {
  if (!context.replay || !context.payload) return null;
  const basis = context.payload[member];
  if (!isRecord(basis) || typeof basis.id !== 'string' || !Number.isSafeInteger(basis.revision)) return null;
  return { id: basis.id, revision: basis.revision as number };
}

/** Whether the stored record (or its absence) is still the one a basis names. */
export function basisHolds(
  basis: StagedBasis,
  current: { id?: unknown; revision?: unknown } | null | undefined,
): boolean {
  if (!current) return basis.revision === 0;
  return current.id === basis.id && Number(current.revision ?? 0) === basis.revision;
}

/** A page operation run by kind: writes its records and the applied-edit marker in one transaction. */
export type EditOperation = (database: ClinicDatabase, args: unknown[], context: OperationContext) => Promise<unknown>;

export interface JournalTransport {
  /** True when the clinic data lives on external storage (available and mode "das"). */
  externalStorage(): Promise<boolean>;
  /** `desktop_storage_edit` with `input`; rejects with the native payload. */
  edit(input: { action: string } & Record<string, unknown>): Promise<unknown>;
}

/** The desktop program's edit kind of each page operation (`storageEditKinds.json`). */
export type OperationKinds = Readonly<Record<string, string>>;

export interface JournalOptions {
  transport: JournalTransport;
  operations: Readonly<Record<string, EditOperation>>;
  /**
   * The program accepts a fixed list of edit kinds: an operation listed here under another
   * kind is staged as that kind and names itself in the payload's `operation`. An operation
   * not listed is its own kind.
   */
  kinds?: OperationKinds;
  windowId: () => string;
  notify?: (notice: JournalNotice) => void;
  /** Runs `task` under the workspace lock of (database, scope). */
  lock?: <T>(database: string, task: () => Promise<T>) => Promise<T>;
  newId?: () => string;
  now?: () => Date;
  /** A failed apply of these operations that the ledger rules refused is retained, not left pending. */
  retainedRejection?: (operation: string, error: unknown) => boolean;
}

export interface StorageJournal {
  /** Runs the page operation `operation` through the journal (directly outside external storage). */
  submit<T>(
    operation: string,
    payload: StorageEdit['payload'],
    context: JournalContext,
    directWrite: () => Promise<T>,
  ): Promise<T>;
  replay(context: JournalContext): Promise<{ applied: number; pending: number }>;
  inspect(context: JournalContext): Promise<{ items: JournalItem[]; retained: JournalItem[] }>;
  retain(item: JournalItem, context: JournalContext): Promise<void>;
  /** Forgets the cached storage mode (after a restart or a move). */
  reset(): void;
}

const DRAFT_KINDS = new Set(['chart-draft', 'edit-draft']);

function codeOf(error: unknown): string {
  return isRecord(error) && typeof error.code === 'string' ? error.code : '';
}

/** The pending notice of a failed apply: the failure's code and, when it has one, its own text. */
function pendingNotice(id: string, cause: unknown): JournalNotice {
  const code = codeOf(cause);
  const message = code && cause instanceof Error && cause.message ? { message: cause.message } : {};
  return { state: 'pending', id, code: code || STORAGE_EDIT_PENDING, ...message };
}

/** The receipt a staging answers, checked; else STORAGE_EDIT_ACK_MISMATCH. */
export function checkReceipt(value: unknown): StorageReceipt {
  if (
    !isRecord(value) ||
    typeof value.id !== 'string' ||
    !/^[0-9A-Fa-f-]{36}$/.test(value.id) ||
    typeof value.digest !== 'string' ||
    !/^[0-9a-f]{64}$/.test(value.digest) ||
    typeof value.workspaceId !== 'string' ||
    !/^[0-9a-f]{32}$/.test(value.workspaceId)
  ) {
    throw new ClientError(STORAGE_EDIT_ACK_MISMATCH, JOURNAL_MESSAGES.receipt);
  }
  return { id: value.id, digest: value.digest, workspaceId: value.workspaceId, status: String(value.status ?? '') };
}

export function appliedEditKey(editId: string): string {
  return SYNC_META_FAMILIES.dasEdit + editId;
}

/**
 * Runs a page operation's write under the applied-edit marker of `receipt`, inside the
 * operation's own read-write transaction (which must include `syncMeta`): a marker already
 * there answers its stored result and nothing is written again; else `write` runs and the
 * marker is written beside its records. Without a receipt `write` simply runs.
 */
export async function withAppliedEditMarker<T>(
  tx: ClinicTransaction,
  database: string,
  receipt: StorageReceipt | null | undefined,
  write: () => Promise<T>,
): Promise<T> {
  if (!receipt) return write();
  const meta = tx.objectStore('syncMeta');
  const marker = (await meta.get(appliedEditKey(receipt.id))) as Record<string, unknown> | undefined;
  if (marker) {
    if (
      marker.digest !== receipt.digest ||
      marker.workspaceId !== receipt.workspaceId ||
      marker.database !== database
    ) {
      throw new ClientError(STORAGE_EDIT_ACK_MISMATCH, JOURNAL_MESSAGES.receipt);
    }
    if (marker.customerDataRequestCleanupPending) {
      throw new ClientError(CUSTOMER_DATA_REQUEST_CLEANUP_PENDING, JOURNAL_MESSAGES.redacted);
    }
    return marker.result as T;
  }
  requireStrictDurability(tx);
  const result = await write();
  await meta.put({
    id: appliedEditKey(receipt.id),
    editId: receipt.id,
    digest: receipt.digest,
    workspaceId: receipt.workspaceId,
    database,
    durability: STRICT,
    result: structuredClone(result),
  });
  return result;
}

/** The commit of an applied edit, read back from its marker; else STORAGE_EDIT_ACK_MISMATCH. */
export async function readCommit(database: ClinicDatabase, receipt: StorageReceipt): Promise<Record<string, string>> {
  const marker = (await database.run(['syncMeta'], 'readonly', (tx) =>
    tx.objectStore('syncMeta').get(appliedEditKey(receipt.id)),
  )) as Record<string, unknown> | undefined;
  if (
    !marker ||
    marker.digest !== receipt.digest ||
    marker.workspaceId !== receipt.workspaceId ||
    marker.database !== database.name ||
    marker.durability !== STRICT
  ) {
    throw new ClientError(STORAGE_EDIT_ACK_MISMATCH, JOURNAL_MESSAGES.receipt);
  }
  return {
    id: receipt.id,
    digest: receipt.digest,
    workspaceId: receipt.workspaceId,
    database: database.name,
    durability: STRICT,
  };
}

function requireContext(context: JournalContext): { database: ClinicDatabase; actor: WriteActor } {
  const { database, actor } = context;
  if (
    !database ||
    database.invalidation ||
    !actor ||
    actor.authenticated !== true ||
    typeof actor.id !== 'string' ||
    actor.id === '' ||
    typeof actor.storeId !== 'string' ||
    actor.storeId === ''
  ) {
    throw new ClientError(STORAGE_EDIT_AUTH_REQUIRED, JOURNAL_MESSAGES.context);
  }
  context.checkSession?.();
  return { database, actor };
}

function belongs(edit: StorageEdit, database: ClinicDatabase, actor: WriteActor): boolean {
  return edit.database === database.name && edit.actorId === actor.id && edit.storeId === actor.storeId;
}

/** The program's edit kind of `operation`. */
export function operationKind(kinds: OperationKinds, operation: string): string {
  return Object.hasOwn(kinds, operation) ? kinds[operation] : operation;
}

/**
 * The page operation an edit runs: the one its payload's `operation` names when that
 * operation is staged under the edit's kind, else the kind itself; null when the payload
 * names an operation of another kind, or the kind is an operation staged as another kind.
 */
export function editOperation(edit: StorageEdit, kinds: OperationKinds = {}): string | null {
  const named = isRecord(edit.payload) ? edit.payload.operation : undefined;
  if (named === undefined) return operationKind(kinds, edit.kind) === edit.kind ? edit.kind : null;
  return typeof named === 'string' && named !== edit.kind && operationKind(kinds, named) === edit.kind ? named : null;
}

/** Runs the page operation the edit names, with the edit's device and time. */
export function applyEdit(
  operations: Readonly<Record<string, EditOperation>>,
  database: ClinicDatabase,
  edit: StorageEdit,
  receipt: StorageReceipt,
  actor: WriteActor,
  kinds: OperationKinds = {},
  replay = false,
): Promise<unknown> {
  if (!belongs(edit, database, actor)) return Promise.reject(new Error(STORAGE_EDIT_AUTH_REQUIRED));
  const payload = edit.payload as unknown;
  if (!isRecord(payload) || !Array.isArray(payload.args) || typeof payload.deviceId !== 'string' || !payload.deviceId) {
    return Promise.reject(new Error(STORAGE_EDIT_INVALID));
  }
  const name = editOperation(edit, kinds);
  const operation = name !== null && Object.hasOwn(operations, name) ? operations[name] : undefined;
  if (!operation) return Promise.reject(new Error(STORAGE_EDIT_INVALID));
  return operation(database, payload.args, {
    actor,
    deviceId: payload.deviceId,
    now: new Date(edit.createdAt),
    receipt,
    payload,
    replay,
  });
}

function itemsOf(answer: unknown): JournalItem[] {
  return isRecord(answer) && Array.isArray(answer.items) ? (answer.items as JournalItem[]) : [];
}

export function createStorageJournal(options: JournalOptions): StorageJournal {
  const notify = options.notify ?? (() => undefined);
  const lock =
    options.lock ??
    (<T>(database: string, task: () => Promise<T>) => withWorkspaceLock(database, EDIT_LOCK_SCOPE, task));
  const newId = options.newId ?? (() => crypto.randomUUID());
  const now = options.now ?? (() => new Date());
  const retainedRejection = options.retainedRejection ?? (() => false);
  const kinds = options.kinds ?? {};
  // Edits staged but not yet acknowledged, by the key of what was asked: a repeat of a failed
  // submit reuses the same edit (id and time), so the desktop program sees one edit.
  const kept = new Map<string, StorageEdit>();
  let external: Promise<boolean> | null = null;
  let replaying: Promise<{ applied: number; pending: number }> | null = null;

  const isExternal = () => {
    external ??= options.transport.externalStorage().catch((error) => {
      external = null;
      throw error;
    });
    return external;
  };

  /** Apply, read back and acknowledge; true once acknowledged. */
  async function applyAndAcknowledge(
    database: ClinicDatabase,
    edit: StorageEdit,
    receipt: StorageReceipt,
    actor: WriteActor,
    replay: boolean,
  ): Promise<{ result: unknown; acknowledged: boolean }> {
    const result = await applyEdit(options.operations, database, edit, receipt, actor, kinds, replay);
    try {
      const commit = await readCommit(database, receipt);
      await options.transport.edit({ action: 'acknowledge', receipt, commit });
      notify({ state: 'applied', id: edit.id });
      return { result, acknowledged: true };
    } catch (error) {
      notify({ state: 'cleanup_pending', id: edit.id, code: codeOf(error) || STORAGE_EDIT_ACK_MISMATCH });
      return { result, acknowledged: false };
    }
  }

  async function retainReceipt(receipt: StorageReceipt, editId: string): Promise<void> {
    await options.transport.edit({ action: 'retain', receipt, confirmed: true });
    for (const [key, edit] of kept) if (edit.id === editId) kept.delete(key);
    notify({ state: 'retained', id: editId });
  }

  return {
    async submit(operation, payload, context, directWrite) {
      const { database, actor } = requireContext(context);
      if (!(await isExternal())) return directWrite();
      if (DRAFT_KINDS.has(operation)) {
        try {
          return await directWrite();
        } catch {
          // A draft that cannot be written directly is journalled like any edit.
        }
      }
      const windowId = options.windowId();
      const key = JSON.stringify([database.name, actor.id, actor.storeId, windowId, operation, payload]);
      const kind = operationKind(kinds, operation);
      return lock(database.name, async () => {
        const edit: StorageEdit = kept.get(key) ?? {
          id: newId(),
          kind,
          payload: kind === operation ? payload : { ...payload, operation },
          database: database.name,
          actorId: actor.id,
          storeId: actor.storeId,
          windowId,
          createdAt: now().toISOString(),
        };
        const receipt = checkReceipt(await options.transport.edit({ action: 'stage', edit }));
        kept.set(key, edit);
        let outcome: { result: unknown; acknowledged: boolean };
        try {
          outcome = await applyAndAcknowledge(database, edit, receipt, actor, false);
        } catch (cause) {
          if (retainedRejection(operation, cause)) {
            try {
              await retainReceipt(receipt, edit.id);
            } catch {
              throw new ClientError(STORAGE_EDIT_PENDING, JOURNAL_MESSAGES.pending, { cause, encryptedSaved: true });
            }
            throw cause;
          }
          notify(pendingNotice(edit.id, cause));
          throw new ClientError(STORAGE_EDIT_PENDING, JOURNAL_MESSAGES.pending, { cause, encryptedSaved: true });
        }
        kept.delete(key);
        return outcome.result as Awaited<ReturnType<typeof directWrite>>;
      });
    },

    replay(context) {
      replaying ??= (async () => {
        const { database, actor } = requireContext(context);
        if (!(await isExternal())) return { applied: 0, pending: 0 };
        return lock(database.name, async () => {
          const items = itemsOf(await options.transport.edit({ action: 'list', database: database.name }));
          let applied = 0;
          let pending = 0;
          for (const item of items) {
            if (!belongs(item.edit, database, actor)) {
              throw new ClientError(STORAGE_EDIT_AUTH_REQUIRED, JOURNAL_MESSAGES.context);
            }
            if (item.customerDataRequestCleanup) {
              pending += 1;
              notify({ state: 'cleanup_pending', id: item.edit.id, code: STORAGE_EDIT_CUSTOMER_CLEANUP });
              continue;
            }
            try {
              const receipt = checkReceipt(item.receipt);
              const outcome = await applyAndAcknowledge(database, item.edit, receipt, actor, true);
              if (outcome.acknowledged) applied += 1;
              else pending += 1;
            } catch (cause) {
              if (retainedRejection(editOperation(item.edit, kinds) ?? '', cause)) {
                try {
                  await retainReceipt(item.receipt, item.edit.id);
                  continue;
                } catch {
                  // Left pending below.
                }
              }
              pending += 1;
              notify(pendingNotice(item.edit.id, cause));
            }
          }
          if (pending === 0 && items.length > 0) notify({ state: 'applied', count: applied });
          return { applied, pending };
        });
      })().finally(() => {
        replaying = null;
      });
      return replaying;
    },

    async inspect(context) {
      const { database } = requireContext(context);
      if (!(await isExternal())) return { items: [], retained: [] };
      const items = itemsOf(await options.transport.edit({ action: 'list', database: database.name }));
      const retained = itemsOf(await options.transport.edit({ action: 'retained', database: database.name }));
      return { items, retained };
    },

    async retain(item, context) {
      const { database, actor } = requireContext(context);
      if (item.customerDataRequestCleanup) {
        throw new ClientError(STORAGE_EDIT_CUSTOMER_CLEANUP, JOURNAL_MESSAGES.cleanupRetain);
      }
      if (!belongs(item.edit, database, actor)) {
        throw new ClientError(STORAGE_EDIT_AUTH_REQUIRED, JOURNAL_MESSAGES.context);
      }
      await lock(database.name, () => retainReceipt(item.receipt, item.edit.id));
    },

    reset() {
      external = null;
    },
  };
}

// ---- Readable payload text --------------------------------------------------

const SKIPPED_MEMBER =
  /^(id|.*Id|.*Ids|revision|fingerprint|baseRecord|device|actor|staff|auth|token|secret|password|pin|expected|color|bold|size)$/i;

const MEMBER_LABELS: Readonly<Record<string, string>> = {
  name: '이름',
  text: '글',
  date: '날짜',
  time: '시간',
  startTime: '시작',
  endTime: '종료',
  memo: '메모',
  note: '메모',
  reasonNote: '메모',
  reason: '사유',
  amount: '금액',
  price: '가격',
  quantity: '횟수',
  content: '내용',
  title: '제목',
  action: '작업',
  phone: '연락처',
  initialValue: '시작 잔여',
  priceDifference: '차액',
  agreedPrice: '약정 금액',
};

const MACHINE_TOKEN = /^[a-z][a-z0-9]*(?:[-_.:][a-z0-9]+)*$/;
const MAX_DEPTH = 10;
const MAX_LINES = 150;
const MAX_LINE_CHARS = 20_000;

export const EMPTY_PAYLOAD_TEXT =
  '이 작업은 그림 또는 구성 정보입니다. 원문을 보관하거나 연결 복구 후 다시 반영할 수 있습니다.';

/** The lines a person can read of an edit's arguments, for the review list. */
export function readablePayload(args: unknown): string[] {
  const lines: string[] = [];
  let marks = 0;
  const walk = (value: unknown, depth: number) => {
    if (depth > MAX_DEPTH || lines.length >= MAX_LINES) return;
    if (Array.isArray(value)) {
      for (const entry of value) walk(entry, depth + 1);
      return;
    }
    if (!isRecord(value)) return;
    for (const [member, child] of Object.entries(value)) {
      if (lines.length >= MAX_LINES) return;
      if (member === 'annotationsByView' && isRecord(child)) {
        for (const entries of Object.values(child)) if (Array.isArray(entries)) marks += entries.length;
        continue;
      }
      if (SKIPPED_MEMBER.test(member)) continue;
      const label = Object.hasOwn(MEMBER_LABELS, member) ? MEMBER_LABELS[member] : null;
      if (typeof child === 'string') {
        const text = child.trim().slice(0, MAX_LINE_CHARS);
        // A value that is a program's code ("edit", "care-response") means nothing to the reader.
        if (text !== '' && (member === 'name' || !MACHINE_TOKEN.test(text))) {
          lines.push(label ? `${label}: ${text}` : text);
        }
      } else if (typeof child === 'number' && Number.isFinite(child)) {
        if (label) lines.push(`${label}: ${child.toLocaleString('ko-KR')}`);
      } else {
        walk(child, depth + 1);
      }
    }
  };
  walk(Array.isArray(args) ? args : [], 0);
  if (marks > 0 && lines.length < MAX_LINES) lines.push(`그림 표시 ${marks}개 포함 · 원문은 함께 보관됩니다.`);
  return lines.length > 0 ? lines : [EMPTY_PAYLOAD_TEXT];
}

/** The customer an item is about: the first argument's `customerId` or name. */
export function itemCustomer(edit: StorageEdit): { customerId: string | null; name: string | null } {
  const first = Array.isArray(edit.payload?.args) ? edit.payload.args[0] : undefined;
  if (!isRecord(first)) return { customerId: null, name: null };
  return {
    customerId: typeof first.customerId === 'string' ? first.customerId : null,
    name:
      typeof first.name === 'string' ? first.name : typeof first.customerName === 'string' ? first.customerName : null,
  };
}
