/**
 * The staff's shared notes about a customer: every change (create, edit, pin,
 * unpin, archive, restore) is a new version of the note plus one event, made
 * against the revision the writer saw and idempotent by intent.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { recordChange } from '../sync/outbox';
import { live, str, type AnyRecord, type WriteActor } from '../customers/common';

export const NOTE_CATEGORIES: ReadonlyArray<[string, string]> = [
  ['precaution', '주의·금기사항'],
  ['care-response', '관리 반응'],
  ['rapport-preference', '응대·관계 선호'],
  ['program-context', '프로그램·제안 맥락'],
];

export const QUICK_PHRASES: Record<string, string[]> = {
  precaution: ['강한 압 주의', '열감 주의', '피부 반응 확인'],
  'care-response': ['관리 후 편안함 표현', '다음 방문 반응 재확인', '강도 조절 필요'],
  'rapport-preference': ['설명을 충분히 선호', '조용한 응대 선호', '결정 전 비교 설명 선호'],
  'program-context': ['단기 집중안 검토', '정기 관리안 검토', '다음 방문 재제안'],
};

export const NOTE_NOTICES: Record<string, string> = {
  create: '공유메모를 추가했습니다.',
  edit: '공유메모의 새 버전을 저장했습니다.',
  archive: '공유메모를 보관했습니다.',
  restore: '공유메모를 복원했습니다.',
  pin: '공유메모를 고정했습니다.',
  unpin: '공유메모 고정을 해제했습니다.',
};

export type NoteAction = 'create' | 'edit' | 'pin' | 'unpin' | 'archive' | 'restore';

export interface NoteRequest {
  customerId: string;
  noteId: string;
  intentId: string;
  expectedRevision: number;
  action: NoteAction;
  category?: string;
  text?: string;
  pinned?: boolean;
  sourceVisitId?: string | null;
}

export async function mutateSharedNoteIn(
  tx: ClinicTransaction,
  request: NoteRequest,
  context: { actor: WriteActor; deviceId: string | null; now?: Date },
): Promise<{ note: AnyRecord; event: AnyRecord; idempotent: boolean }> {
  const now = context.now ?? new Date();
  const at = now.toISOString();
  const events = tx.objectStore('sharedNoteEvents');
  const prior = (await events.index('intentId').get(request.intentId)) as AnyRecord | undefined;
  if (prior) {
    if (prior.noteId !== request.noteId) {
      throw new ClientError('IDEMPOTENCY_CONFLICT', '공유메모 저장 의도 ID가 이미 사용되었습니다.');
    }
    return {
      note: (await tx.objectStore('sharedNotes').get(request.noteId)) as AnyRecord,
      event: prior,
      idempotent: true,
    };
  }
  const stored = (await tx.objectStore('sharedNotes').get(request.noteId)) as AnyRecord | undefined;
  const current = stored && live(stored) ? stored : null;
  if (request.action === 'create') {
    if (current) throw new ClientError('IDEMPOTENCY_CONFLICT', '공유메모 저장 의도 ID가 이미 사용되었습니다.');
  } else if (!current || Number(current.revision) !== request.expectedRevision) {
    throw new ClientError('STALE_REVISION', '공유메모가 다른 직원에 의해 변경되었습니다.', {
      current: current ?? null,
    });
  }
  if (current && str(current.customerId) !== request.customerId) {
    throw new ClientError('CUSTOMER_OWNERSHIP_MISMATCH', '고객 정보와 공유메모가 일치하지 않습니다.');
  }
  const text = request.text !== undefined ? request.text.trim() : str(current?.text);
  if ((request.action === 'create' || request.action === 'edit') && text === '') {
    throw new ClientError('INVALID_INPUT', '공유메모 내용을 입력해주세요.');
  }
  const category = request.category ?? str(current?.category);
  if (!NOTE_CATEGORIES.some(([id]) => id === category))
    throw new ClientError('INVALID_INPUT', '공유메모 분류를 선택해주세요.');
  const next: AnyRecord & { id: string } = {
    ...(current ?? {}),
    id: request.noteId,
    storeId: context.actor.storeId,
    customerId: request.customerId,
    category,
    text,
    pinned:
      request.action === 'pin'
        ? true
        : request.action === 'unpin'
          ? false
          : request.action === 'create'
            ? request.pinned === true
            : current?.pinned === true,
    status:
      request.action === 'archive'
        ? 'archived'
        : request.action === 'restore' || request.action === 'create'
          ? 'active'
          : str(current?.status) || 'active',
    version: Number(current?.version ?? 0) + 1,
    authorId: context.actor.id,
    sourceVisitId: request.sourceVisitId ?? current?.sourceVisitId ?? null,
    customerUseRestricted: current?.customerUseRestricted === true,
  };
  const stamp = { deviceId: context.deviceId, actorStoreId: context.actor.storeId, now };
  const note = await putRecord<AnyRecord>(tx, 'sharedNotes', next, stamp);
  await recordChange(tx, 'sharedNotes', note, current ? 'update' : 'create', context.actor, context.deviceId, now);
  const event = await putRecord<AnyRecord>(
    tx,
    'sharedNoteEvents',
    {
      id: `NOTE-EVENT-${request.intentId}`,
      storeId: context.actor.storeId,
      customerId: request.customerId,
      noteId: request.noteId,
      intentId: request.intentId,
      action: request.action,
      textSnapshot: text,
      actorId: context.actor.id,
      sourceVisitId: note.sourceVisitId ?? null,
      occurredAt: at,
    },
    stamp,
    1,
  );
  await recordChange(tx, 'sharedNoteEvents', event, 'create', context.actor, context.deviceId, now);
  return { note, event, idempotent: false };
}

export function mutateSharedNote(
  db: ClinicDatabase,
  request: NoteRequest,
  context: { actor: WriteActor; deviceId: string | null; now?: Date; storageReceipt?: StorageReceipt | null },
) {
  return db.run(['sharedNotes', 'sharedNoteEvents', 'syncOutbox', 'syncMeta'], 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => mutateSharedNoteIn(tx, request, context)),
  );
}
