/**
 * The shop's program catalogue: programs are saved by a signed-in manager,
 * merged over the stored record with the next revision and recorded for
 * synchronisation. A program that benefits or bundles name is hidden rather
 * than deleted, so past records keep what they refer to.
 */
import { ClientError } from '../../base/errors';
import { datedId, putRecord, type ClinicDatabase } from '../clinicDb';
import { live, str, type AnyRecord, type WriteActor } from '../customers/common';
import { basisHolds, withAppliedEditMarker, type StagedBasis, type StorageReceipt } from '../editReplay';
import { recordChange } from '../sync/outbox';

export const PROGRAM_CATEGORIES = ['체형', '얼굴', '악관절', '피부'] as const;
export const PROGRAM_MANAGERS: ReadonlySet<string> = new Set(['director', 'hq']);
const STORES = ['programs', 'benefitAccounts', 'benefitLedgerEntries', 'programBundles', 'syncOutbox', 'syncMeta'];

export const PROGRAM_MESSAGES = {
  FORBIDDEN: '프로그램·시간·가격 변경은 로그인한 본사 또는 실장·원장만 가능합니다.',
  STALE_REVISION: '프로그램 구성이 바뀌었습니다. 임시 원문을 확인해주세요.',
  INPUT: '프로그램 이름과 가격을 확인해주세요.',
  hidden: '혜택·결합상품에 연결된 프로그램이므로 기록을 유지하고 숨김 처리했습니다.',
};

export interface ProgramDraft {
  id?: string;
  name: string;
  category: string;
  duration: number;
  price: number;
  sessions: number;
  description?: string;
  tags: string[];
  active: boolean;
}

export const newProgram = (): ProgramDraft => ({
  name: '',
  category: '체형',
  duration: 60,
  price: 80_000,
  sessions: 8,
  tags: [],
  active: true,
});

function requireManager(actor: WriteActor | null | undefined): WriteActor {
  if (!actor || actor.authenticated !== true || !PROGRAM_MANAGERS.has(actor.role)) {
    throw new ClientError('FORBIDDEN', PROGRAM_MESSAGES.FORBIDDEN);
  }
  return actor;
}

export interface ProgramWriteContext {
  actor: WriteActor | null | undefined;
  deviceId: string | null;
  now?: Date;
  /** The receipt of a journalled edit: the write runs under its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
  /** The program a replayed staged edit was written against. */
  stagedBasis?: StagedBasis | null;
}

const whole = (value: unknown) => Number.isSafeInteger(value) && (value as number) >= 0;

/** The basis a program save is staged with: the program as the editor opened it ('' for a new one). */
export function programBasis(id: string, baseRevision: number): StagedBasis {
  return { id, revision: baseRevision };
}

/** Saves a program; `baseRevision` is the revision the editor opened (0 for a new one). */
export async function saveProgram(
  db: ClinicDatabase,
  draft: ProgramDraft,
  baseRevision: number,
  context: ProgramWriteContext,
): Promise<AnyRecord> {
  const actor = requireManager(context.actor);
  const name = str(draft.name).trim();
  if (!name || name.length > 160 || !whole(draft.price) || !whole(draft.duration) || !whole(draft.sessions)) {
    throw new ClientError('INPUT', PROGRAM_MESSAGES.INPUT);
  }
  const now = context.now ?? new Date();
  return db.run(STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, async () => {
      const id = str(draft.id) || datedId('PGM', now);
      const stored = (await tx.objectStore('programs').get(id)) as AnyRecord | undefined;
      const staleBasis = context.stagedBasis && !basisHolds(context.stagedBasis, stored ?? null);
      if (staleBasis || Number(stored?.revision ?? 0) !== baseRevision) {
        throw new ClientError('STALE_REVISION', PROGRAM_MESSAGES.STALE_REVISION);
      }
      const record = await putRecord<AnyRecord & { id: string }>(
        tx,
        'programs',
        {
          ...(stored ?? {}),
          id,
          storeId: str(stored?.storeId) || actor.storeId,
          name,
          category: str(draft.category) || '체형',
          duration: draft.duration,
          durationMinutes: draft.duration,
          price: draft.price,
          sessions: draft.sessions,
          description: str(draft.description),
          tags: Array.isArray(draft.tags) ? draft.tags.map((t) => str(t).trim()).filter(Boolean) : [],
          active: draft.active !== false,
          deletedAt: null,
        },
        { deviceId: context.deviceId, actorStoreId: actor.storeId, now },
      );
      await recordChange(tx, 'programs', record, stored ? 'update' : 'create', actor, context.deviceId, now);
      return record;
    }),
  );
}

export interface ProgramLinks {
  care: number;
  proposals: number;
  sales: number;
  accounts: number;
  entries: number;
}

const names = (record: AnyRecord, id: string) =>
  record.programId === id || (Array.isArray(record.programIds) && (record.programIds as unknown[]).includes(id));

/** The records that name a program (the page asks before removing a linked one). */
export async function programLinks(db: ClinicDatabase, id: string): Promise<ProgramLinks> {
  const stores = ['careRecords', 'salesProposals', 'salesLedgerEntries', 'benefitAccounts', 'benefitLedgerEntries'];
  const [care, proposals, sales, accounts, entries] = await db.run(stores, 'readonly', (tx) =>
    Promise.all(stores.map((name) => tx.objectStore(name).getAll() as Promise<AnyRecord[]>)),
  );
  const inCare = (record: AnyRecord) =>
    Array.isArray(record.performedCareItems) &&
    (record.performedCareItems as AnyRecord[]).some((item) => item.programId === id || item.id === id);
  return {
    care: care.filter((r) => live(r) && inCare(r)).length,
    proposals: proposals.filter((r) => live(r) && names(r, id)).length,
    sales: sales.filter((r) => live(r) && names(r, id)).length,
    accounts: accounts.filter((r) => live(r) && names(r, id)).length,
    entries: entries.filter((r) => live(r) && names(r, id)).length,
  };
}

/** Hides a program that a benefit account, a benefit entry or a bundle slot names; deletes it otherwise. */
export async function deleteProgram(
  db: ClinicDatabase,
  id: string,
  context: ProgramWriteContext,
): Promise<{ record: AnyRecord; hidden: boolean }> {
  const actor = requireManager(context.actor);
  const now = context.now ?? new Date();
  return db.run(STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, async () => {
      const stored = (await tx.objectStore('programs').get(id)) as AnyRecord | undefined;
      if (!stored || !live(stored)) throw new ClientError('NOT_FOUND', '프로그램을 찾을 수 없습니다.');
      const [accounts, entries, bundles] = (await Promise.all([
        tx.objectStore('benefitAccounts').getAll(),
        tx.objectStore('benefitLedgerEntries').getAll(),
        tx.objectStore('programBundles').getAll(),
      ])) as AnyRecord[][];
      const inBundle = bundles.some(
        (b) =>
          Array.isArray(b.slots) && (b.slots as AnyRecord[]).some((slot) => names({ programIds: slot.programIds }, id)),
      );
      const hidden = accounts.some((a) => names(a, id)) || entries.some((e) => names(e, id)) || inBundle;
      const change: AnyRecord = hidden
        ? { ...stored, active: false, deletionDisposition: 'hidden_benefit_reference' }
        : { ...stored, deletedAt: now.toISOString() };
      const record = await putRecord<AnyRecord & { id: string }>(tx, 'programs', change as AnyRecord & { id: string }, {
        deviceId: context.deviceId,
        actorStoreId: actor.storeId,
        now,
      });
      await recordChange(tx, 'programs', record, hidden ? 'update' : 'delete', actor, context.deviceId, now);
      return { record, hidden };
    }),
  );
}

/** 80,000 as "8만원"; amounts below 10,000 as grouped won. */
export function koreanUnits(price: number): string {
  if (!Number.isFinite(price)) return '';
  if (price >= 10_000 && price % 1_000 === 0) {
    const man = price / 10_000;
    return `${Number.isInteger(man) ? man : man.toFixed(1)}만원`;
  }
  return `${price.toLocaleString('ko-KR')}원`;
}
