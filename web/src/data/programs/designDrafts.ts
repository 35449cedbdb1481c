/**
 * The designer's drafts: a browser database of its own, apart from the clinic
 * database, partitioned by edition, store and actor. Only a signed-in manager
 * opens it, and every call checks that the same actor of the same store is still
 * signed in. A partition holds at most 20 drafts and 32 MiB; a save names the
 * revision it expects and is refused when another window saved in between. A
 * refused save deletes nothing: the stored drafts and the editor's input stay.
 */
import { openDB, type IDBPDatabase } from 'idb';
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { str, type WriteActor } from '../customers/common';
import { PROGRAM_MANAGERS } from './catalogue';
import type { PosterDocument } from './poster';

export const DRAFT_DATABASE = 'quorvane-program-design-drafts-v1';
export const MAX_DRAFTS = 20;
export const MAX_PARTITION_BYTES = 32 * 1024 * 1024;

export const DRAFT_MESSAGES = {
  scope: '현재 매장관리자·본사 계정으로 초안을 열어주세요.',
  DESIGN_DRAFT_QUOTA: '이 계정의 초안 보관 한도를 넘었습니다. 기존 초안은 지우지 않았으며 현재 편집 내용도 유지됩니다.',
  DESIGN_DRAFT_CONFLICT:
    '다른 창에서 초안이 바뀌었습니다. 현재 편집 내용은 유지하고 최신 초안을 다시 열어 비교해주세요.',
  otherStore:
    '다른 매장의 프로그램·가격이 연결된 초안은 적용할 수 없습니다. 공통 서식으로 가져온 뒤 현재 매장 항목을 적용해주세요.',
  missing: '초안을 찾을 수 없습니다. 초안 목록을 다시 확인해주세요.',
  DESIGN_DRAFT_BLOCKED: '다른 창이 초안 보관함을 닫지 않아 열지 못했습니다. 다른 창을 닫은 뒤 다시 열어주세요.',
};

export interface DraftRecord {
  id: string;
  partition: string;
  documentId: string;
  name: string;
  document: PosterDocument;
  revision: number;
  updatedAt: string;
}

export interface DraftStore {
  list(): Promise<DraftRecord[]>;
  load(documentId: string): Promise<DraftRecord>;
  /** Saves `document` over the revision the editor holds (0 for a draft never saved). */
  save(document: PosterDocument, expectedRevision: number): Promise<DraftRecord>;
  close(): void;
}

const scopeError = () => new ClientError('DESIGN_DRAFT_AUTH', DRAFT_MESSAGES.scope);
const bytesOf = (record: DraftRecord) => new TextEncoder().encode(JSON.stringify(record)).length;

function isManager(actor: WriteActor | null | undefined): actor is WriteActor {
  return (
    !!actor &&
    actor.authenticated === true &&
    PROGRAM_MANAGERS.has(actor.role) &&
    !!str(actor.id) &&
    !!str(actor.storeId)
  );
}

/** Newest first, then by id. */
export function draftOrder(a: DraftRecord, b: DraftRecord): number {
  return b.updatedAt.localeCompare(a.updatedAt) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

/**
 * Opens the draft store for the signed-in manager. `currentActor` is asked on
 * every call; a different actor or store (or none) is refused.
 */
export async function openDraftStore(
  edition: string,
  currentActor: () => WriteActor | null | undefined,
  options: { databaseName?: string; now?: () => Date } = {},
): Promise<DraftStore> {
  const opened = currentActor();
  if (!isManager(opened)) throw scopeError();
  const partition = JSON.stringify([edition, opened.storeId, opened.id]);
  const now = options.now ?? (() => new Date());
  // An open that another window's connection blocks is given up rather than left waiting.
  let refuseBlocked: (error: ClientError) => void = () => undefined;
  const blocked = new Promise<never>((_resolve, reject) => (refuseBlocked = reject));
  blocked.catch(() => undefined);
  let gaveUp = false;
  const opening = openDB(options.databaseName ?? DRAFT_DATABASE, 1, {
    upgrade(database) {
      const store = database.createObjectStore('drafts', { keyPath: 'id' });
      store.createIndex('partition', 'partition');
    },
    blocked() {
      gaveUp = true;
      refuseBlocked(new ClientError('DESIGN_DRAFT_BLOCKED', DRAFT_MESSAGES.DESIGN_DRAFT_BLOCKED));
    },
  });
  opening.then(
    (late) => {
      if (gaveUp) late.close();
    },
    () => undefined,
  );
  const db: IDBPDatabase = await Promise.race([opening, blocked]);
  const check = () => {
    const actor = currentActor();
    if (!isManager(actor) || actor.id !== opened.id || actor.storeId !== opened.storeId) throw scopeError();
  };
  const keyOf = (documentId: string) => JSON.stringify([partition, documentId]);
  const ofPartition = async (): Promise<DraftRecord[]> =>
    (await db.getAllFromIndex('drafts', 'partition', partition)) as DraftRecord[];

  return {
    async list() {
      check();
      return (await ofPartition()).sort(draftOrder);
    },
    async load(documentId) {
      check();
      const record = (await db.get('drafts', keyOf(documentId))) as DraftRecord | undefined;
      if (!record) throw new ClientError('NOT_FOUND', DRAFT_MESSAGES.missing);
      const foreign = (record.document.items ?? []).some(
        (item) => isRecord(item.source) && str(item.source.storeId) && item.source.storeId !== opened.storeId,
      );
      if (foreign) throw new ClientError('DESIGN_DRAFT_STORE', DRAFT_MESSAGES.otherStore);
      return record;
    },
    async save(document, expectedRevision) {
      check();
      const tx = db.transaction('drafts', 'readwrite', { durability: 'strict' });
      const store = tx.objectStore('drafts');
      const id = keyOf(document.id);
      const stored = (await store.get(id)) as DraftRecord | undefined;
      if ((stored?.revision ?? 0) !== expectedRevision) {
        tx.abort();
        await tx.done.catch(() => undefined);
        throw new ClientError('DESIGN_DRAFT_CONFLICT', DRAFT_MESSAGES.DESIGN_DRAFT_CONFLICT);
      }
      const record: DraftRecord = {
        id,
        partition,
        documentId: document.id,
        name: document.name,
        document,
        revision: expectedRevision + 1,
        updatedAt: now().toISOString(),
      };
      const others = ((await store.index('partition').getAll(partition)) as DraftRecord[]).filter((r) => r.id !== id);
      const total = others.reduce((sum, r) => sum + bytesOf(r), 0) + bytesOf(record);
      if (others.length + 1 > MAX_DRAFTS || total > MAX_PARTITION_BYTES) {
        tx.abort();
        await tx.done.catch(() => undefined);
        throw new ClientError('DESIGN_DRAFT_QUOTA', DRAFT_MESSAGES.DESIGN_DRAFT_QUOTA);
      }
      await store.put(record);
      await tx.done;
      return record;
    },
    close() {
      db.close();
    },
  };
}
