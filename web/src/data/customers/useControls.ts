/**
 * Customer-use restrictions: records stay, but while the hub's control for them is
 * "restricted" they are hidden from ordinary consultation and charting. The hub
 * keeps the controls; this device keeps the last state it confirmed (syncMeta
 * "customer-use-control:" + [store, customer]) and projects every page's records
 * through it. A resume needs a new confirmation by the customer.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { ClinicDatabase } from '../clinicDb';
import { digest, type Preview, type Target } from './dataRequests';
import { exchangeRequest, type ExchangeDeps, type Expected, useControlKey } from './dataRequestProcessing';
import { str, type AnyRecord } from './common';
import { instantMs } from '../seoul';

export const USE_SELECTION_KIND = 'health_record_use_restriction';
export const USE_NOT_ALLOWED =
  '활용 중단은 건강 기록과 선택한 공통 메모에 적용합니다. 판매·혜택 메모의 삭제 요청은 기존 자료 정리를 이용해주세요.';
export const USE_OFFLINE =
  'PC의 현재 활용 상태는 확인하지 못했습니다. 이 앱의 문의 글 결과와 저장된 마지막 PC 상태를 보여드립니다. PC 기록이 없거나 모두 처리되었다는 뜻은 아닙니다.';
export const USE_NONE = '확인된 활용 중단 요청이 없습니다.';

const HEALTH_KINDS = new Set(['visit', 'intake', 'careRecord', 'returnCheckIn', 'chartSession']);
const RESTRICTABLE_MEMOS = new Set([
  'customers.concern',
  'careEpisodes.goals',
  'careEpisodes.bodyAreas',
  'sharedNotes.text',
]);

export const CONFIRMATION_METHODS: ReadonlyArray<readonly [string, string]> = [
  ['in_person', '대면 확인'],
  ['paper', '새 종이 확인'],
  ['phone', '전화 확인'],
];
export const CONFIRMATION_PERSONS: ReadonlyArray<readonly [string, string]> = [
  ['customer', '고객 본인'],
  ['legal_guardian', '법정대리인'],
];

export function restrictable(target: Pick<Target, 'kind' | 'storeName' | 'field'>): boolean {
  return (
    HEALTH_KINDS.has(target.kind) ||
    (target.kind === 'memoField' && RESTRICTABLE_MEMOS.has(`${target.storeName}.${str(target.field)}`))
  );
}

/** The selection a restriction sends, made from a confirmed health preview. */
export function selectionFromPreview(preview: Preview, requestId: string): AnyRecord {
  if (preview.kind !== 'health_record_delete' || !preview.targets.every(restrictable)) {
    throw new ClientError('CUSTOMER_DATA_USE_TARGET_NOT_ALLOWED', USE_NOT_ALLOWED);
  }
  return {
    kind: USE_SELECTION_KIND,
    targets: preview.targets,
    targetHash: preview.targetHash,
    requestHash: digest({ version: 1, requestId, kind: USE_SELECTION_KIND, targetHash: preview.targetHash }),
  };
}

export interface Confirmation {
  confirmedAt: string;
  method: string;
  person: string;
  reference: string | null;
}

/** The confirmation of a resume, or the message of its first problem. */
export function checkConfirmation(input: {
  confirmedAt: string;
  method: string;
  person: string;
  reference: string;
}): Confirmation | string {
  const at = instantMs(input.confirmedAt);
  if (!input.confirmedAt || !Number.isFinite(at)) return '고객을 새로 확인한 시각을 입력해주세요.';
  if (!CONFIRMATION_METHODS.some(([id]) => id === input.method)) return '확인 방법을 선택해주세요.';
  if (!CONFIRMATION_PERSONS.some(([id]) => id === input.person)) return '확인한 사람을 선택해주세요.';
  const reference = input.reference.trim();
  if (reference !== '' && !/^[A-Za-z0-9._:/-]{1,80}$/.test(reference)) {
    return '문서 번호는 80자 이내의 영문·숫자와 . _ : / - 로 입력해주세요.';
  }
  return {
    confirmedAt: new Date(at).toISOString(),
    method: input.method,
    person: input.person,
    reference: reference === '' ? null : reference,
  };
}

export interface UseView {
  controls: AnyRecord[];
  /** False when the hub could not be asked and the stored state is shown. */
  confirmed: boolean;
  review?: AnyRecord;
}

async function storeControls(db: ClinicDatabase, storeId: string, customerId: string, controls: AnyRecord[]) {
  await db.run('syncMeta', 'readwrite', async (tx) => {
    const meta = tx.objectStore('syncMeta');
    const stored = (await meta.get(useControlKey(storeId, customerId))) as AnyRecord | undefined;
    await meta.put({
      ...(stored ?? {}),
      id: useControlKey(storeId, customerId),
      kind: 'customer-use-control',
      storeId,
      customerId,
      controls,
      updatedAt: new Date().toISOString(),
    });
  });
}

export async function storedControls(db: ClinicDatabase, storeId: string, customerId: string): Promise<AnyRecord[]> {
  const stored = await db.readOne<AnyRecord>('syncMeta', useControlKey(storeId, customerId));
  return stored && Array.isArray(stored.controls) ? (stored.controls as AnyRecord[]) : [];
}

/** A restriction sent to the hub whose answer did not arrive. */
export interface UnconfirmedRestriction {
  requestId: string;
  selection: AnyRecord;
  /** The director and the device (this window's writing device) that sent it. */
  actorId: string;
  deviceId: string;
  /** The store PC connection it was sent through. */
  connection: { realmId: string; storeId: string; deviceId: string };
  sentAt: string;
}

export const RETRY_OTHER_ACTOR = '처음 요청한 관리자와 기기에서 같은 요청을 이어 처리해주세요.';
export const RETRY_OTHER_CONNECTION =
  '처음 요청한 PC 연결 대상이 바뀌었습니다. 원래 PC의 연결을 확인해야 이 요청을 이어 처리할 수 있습니다.';

/** The restrictions of the customer still waiting for the hub's answer. */
export async function unconfirmedRestrictions(
  db: ClinicDatabase,
  storeId: string,
  customerId: string,
): Promise<UnconfirmedRestriction[]> {
  const stored = await db.readOne<AnyRecord>('syncMeta', useControlKey(storeId, customerId));
  return stored && Array.isArray(stored.unconfirmed) ? (stored.unconfirmed as UnconfirmedRestriction[]) : [];
}

async function keepUnconfirmed(
  db: ClinicDatabase,
  storeId: string,
  customerId: string,
  change: (list: UnconfirmedRestriction[]) => UnconfirmedRestriction[],
) {
  await db.run('syncMeta', 'readwrite', async (tx) => {
    const meta = tx.objectStore('syncMeta');
    const id = useControlKey(storeId, customerId);
    const stored = ((await meta.get(id)) as AnyRecord | undefined) ?? {
      id,
      kind: 'customer-use-control',
      storeId,
      customerId,
      controls: [],
    };
    const list = Array.isArray(stored.unconfirmed) ? (stored.unconfirmed as UnconfirmedRestriction[]) : [];
    await meta.put({ ...stored, unconfirmed: change(list), updatedAt: new Date().toISOString() });
  });
}

// The bridge's failures that leave the call without the hub's answer: the hub could not be
// reached, the request or its answer was lost on the way, or the answer could not be read.
const NO_ANSWER_CODES = new Set([
  'DESKTOP_BRIDGE_UNAVAILABLE',
  'DESKTOP_BRIDGE_TOKEN_UNAVAILABLE',
  'DESKTOP_BRIDGE_ORDER_FAILED',
  'DESKTOP_BRIDGE_WRITE_FAILED',
  'DESKTOP_BRIDGE_READ_FAILED',
  'DESKTOP_BRIDGE_INVALID_RESPONSE',
  'DESKTOP_BRIDGE_TASK_FAILED',
  // The command's own default: a rejection that named no code.
  'CUSTOMER_DATA_REQUEST_EXCHANGE_FAILED',
]);

/**
 * Whether a failed exchange went unanswered (no answer, a lost connection, or a hub service
 * that could not answer, status 5xx), so sending the same request again may succeed. Any
 * other failure is a refusal: the client's own checks, the command's input check, the hub's
 * refusal (status 4xx) or an answer that did not hold; sending it again repeats it.
 */
export function unanswered(error: unknown): boolean {
  if (!(error instanceof ClientError)) return false;
  if (NO_ANSWER_CODES.has(error.code)) return true;
  return typeof error.status === 'number' && error.status >= 500;
}

/**
 * Sends a restriction to the hub. When its outcome is not known, the attempt is kept (who
 * sent it, from which device, through which store PC connection) and the view answers
 * unconfirmed with the stored controls; a later retry sends the same request. The outcome
 * is not known when the answer did not arrive, and also once the hub has answered: an
 * answer that does not hold, a session that changed during the call or a failure after it
 * leave the hub's control as it may have applied it. Only a refusal stated before anything
 * was applied (the client's own checks, the command's or the hub's refusal) is raised with
 * its own message and leaves nothing to retry.
 */
async function sendRestriction(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  storeId: string,
  customerId: string,
  attempt: UnconfirmedRestriction,
): Promise<UseView & { unconfirmed?: UnconfirmedRestriction }> {
  let answered = false;
  const watched: ExchangeDeps = {
    ...deps,
    call: async (input) => {
      const answer = await deps.call(input);
      answered = true;
      return answer;
    },
  };
  try {
    const view = await useExchange(db, watched, storeId, customerId, {
      action: 'use-restrict',
      requestId: attempt.requestId,
      selection: attempt.selection,
    });
    await keepUnconfirmed(db, storeId, customerId, (list) => list.filter((a) => a.requestId !== attempt.requestId));
    return view;
  } catch (error) {
    const keep = answered || unanswered(error);
    await keepUnconfirmed(db, storeId, customerId, (list) => [
      ...list.filter((a) => a.requestId !== attempt.requestId),
      ...(keep ? [attempt] : []),
    ]);
    if (!keep) throw error;
    return { controls: await storedControls(db, storeId, customerId), confirmed: false, unconfirmed: attempt };
  }
}

/** Restricts the use of a confirmed selection (`selectionFromPreview`) under a new request id. */
export async function restrictUse(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  storeId: string,
  customerId: string,
  input: { requestId: string; selection: AnyRecord; deviceId: string },
): Promise<UseView & { unconfirmed?: UnconfirmedRestriction }> {
  const expected = await deps.identity();
  return sendRestriction(db, deps, storeId, customerId, {
    requestId: input.requestId,
    selection: input.selection,
    actorId: expected.actorId,
    deviceId: input.deviceId,
    connection: { realmId: expected.realmId, storeId: expected.storeId, deviceId: expected.deviceId },
    sentAt: new Date().toISOString(),
  });
}

/**
 * Sends an unconfirmed restriction again: only the director and device that sent it,
 * through the same store PC connection, may continue it.
 */
export async function retryRestriction(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  storeId: string,
  customerId: string,
  attempt: UnconfirmedRestriction,
  deviceId: string,
): Promise<UseView & { unconfirmed?: UnconfirmedRestriction }> {
  const expected = await deps.identity();
  if (expected.actorId !== attempt.actorId || deviceId !== attempt.deviceId) {
    throw new ClientError('CUSTOMER_DATA_USE_RETRY_ACTOR', RETRY_OTHER_ACTOR);
  }
  const { connection } = attempt;
  if (
    expected.realmId !== connection.realmId ||
    expected.storeId !== connection.storeId ||
    expected.deviceId !== connection.deviceId
  ) {
    throw new ClientError('CUSTOMER_DATA_USE_RETRY_CONNECTION', RETRY_OTHER_CONNECTION);
  }
  return sendRestriction(db, deps, storeId, customerId, attempt);
}

export const REVIEW_PURPOSES: ReadonlyArray<readonly [string, string]> = [
  ['request_handling', '고객 요청 처리'],
  ['retention_review', '별도 보존 사유 확인'],
];

/** How a control's managed device stands for the control's current revision. */
export function controlDeviceText(control: AnyRecord, device: AnyRecord): string {
  return device.state === 'applied' && device.revision === control.revision
    ? '앱 일반 조회에 반영 확인'
    : '이 회차 반영 미확인';
}

/** The managed devices a control names. */
export function controlDevices(control: AnyRecord): AnyRecord[] {
  const managed = isRecord(control.managedDevices) ? control.managedDevices : null;
  return managed && Array.isArray(managed.devices) ? (managed.devices as unknown[]).filter(isRecord) : [];
}

/** One use action through the hub; the controls it answers are stored as this device's last state. */
export async function useExchange(
  db: ClinicDatabase,
  deps: ExchangeDeps,
  storeId: string,
  customerId: string,
  request: AnyRecord,
): Promise<UseView> {
  let data: AnyRecord;
  let expected: Expected;
  try {
    ({ data, expected } = await exchangeRequest(deps, { storeId, customerId, ...request }));
  } catch (error) {
    if (request.action === 'use-list') {
      return { controls: await storedControls(db, storeId, customerId), confirmed: false };
    }
    throw error;
  }
  let controls = Array.isArray(data.controls) ? (data.controls as AnyRecord[]) : [];
  await storeControls(db, storeId, customerId, controls);
  // This PC's pages read the stored controls from now on: it acknowledges each
  // revision it has not yet acknowledged, so the control lists it as applied.
  for (const control of controls) {
    const own = controlDevices(control).find((device) => device.deviceId === expected.deviceId);
    if (!own || (own.state === 'applied' && own.revision === control.revision)) continue;
    try {
      const acked = await exchangeRequest(deps, {
        storeId,
        customerId,
        action: 'use-ack',
        requestId: control.requestId,
        acknowledgement: {
          deviceId: own.deviceId,
          bindingHash: own.bindingHash ?? null,
          revision: control.revision,
          state: 'applied',
        },
      });
      if (Array.isArray(acked.data.controls)) controls = acked.data.controls as AnyRecord[];
    } catch {
      // Left unacknowledged: the control shows this revision as not confirmed.
    }
  }
  await storeControls(db, storeId, customerId, controls);
  return { controls, confirmed: true, ...(isRecord(data.review) ? { review: data.review } : {}) };
}

interface Restriction {
  requestIds: string[];
  wholeRecord: boolean;
  fields: string[];
}

/**
 * The records as ordinary pages may see them: records under a whole-record
 * restriction dropped, events of a restricted shared note or episode dropped,
 * restricted fields set to null and marked `customerUseRestricted`.
 */
export function projectRestricted(
  stores: Record<string, AnyRecord[]>,
  controls: AnyRecord[],
): Record<string, AnyRecord[]> {
  const restrictions = new Map<string, Restriction>();
  for (const control of controls) {
    if (control.state !== 'restricted' || !isRecord(control.selection)) continue;
    const targets = Array.isArray(control.selection.targets) ? (control.selection.targets as AnyRecord[]) : [];
    for (const target of targets) {
      const key = `${str(target.storeName)}\u0000${str(target.recordId)}`;
      const entry = restrictions.get(key) ?? { requestIds: [], wholeRecord: false, fields: [] };
      if (!entry.requestIds.includes(str(control.requestId))) entry.requestIds.push(str(control.requestId));
      if (target.field === null || target.field === undefined) entry.wholeRecord = true;
      else if (!entry.fields.includes(str(target.field))) entry.fields.push(str(target.field));
      restrictions.set(key, entry);
    }
  }
  if (restrictions.size === 0) return stores;
  const restrictedParents = new Set<string>();
  for (const [key, entry] of restrictions) {
    const [storeName, recordId] = key.split('\u0000');
    if (storeName === 'sharedNotes' && (entry.wholeRecord || entry.fields.includes('text')))
      restrictedParents.add(`note:${recordId}`);
    if (storeName === 'careEpisodes' && entry.wholeRecord) restrictedParents.add(`episode:${recordId}`);
  }
  const out: Record<string, AnyRecord[]> = {};
  for (const [name, records] of Object.entries(stores)) {
    out[name] = records.flatMap((record) => {
      if (name === 'sharedNoteEvents' && restrictedParents.has(`note:${str(record.noteId)}`)) return [];
      if (name === 'careEpisodeEvents' && restrictedParents.has(`episode:${str(record.episodeId)}`)) return [];
      const entry = restrictions.get(`${name}\u0000${str(record.id)}`);
      if (!entry) return [record];
      if (entry.wholeRecord) return [];
      const copy: AnyRecord = { ...record };
      delete copy.requestFingerprint;
      for (const field of entry.fields) copy[field] = null;
      copy.customerUseRestricted = { requestIds: entry.requestIds, wholeRecord: false, fields: entry.fields };
      return [copy];
    });
  }
  return out;
}

/** A whole record held back from ordinary pages by a restricted control. */
export interface StoppedRecord {
  storeName: string;
  recordId: string;
  customerId: string;
  visitId: string | null;
}

/** The whole records that restricted controls hold back, as their targets name them. */
export function stoppedRecords(controls: AnyRecord[]): StoppedRecord[] {
  const out = new Map<string, StoppedRecord>();
  for (const control of controls) {
    if (control.state !== 'restricted' || !isRecord(control.selection)) continue;
    const targets = Array.isArray(control.selection.targets) ? (control.selection.targets as AnyRecord[]) : [];
    for (const target of targets) {
      if (!isRecord(target) || (target.field !== null && target.field !== undefined)) continue;
      const record: StoppedRecord = {
        storeName: str(target.storeName),
        recordId: str(target.recordId),
        customerId: str(target.customerId),
        visitId: typeof target.visitId === 'string' && target.visitId !== '' ? target.visitId : null,
      };
      out.set(`${record.storeName}\u0000${record.recordId}`, record);
    }
  }
  return [...out.values()];
}

export const CHART_STOPPED_MESSAGE =
  '활용 중단한 기록입니다. 작성 중 원문은 기기에 보관하며 일반 상담에서는 표시하지 않습니다.';
export const RECORDS_STOPPED_MESSAGE =
  '선택 기록의 활용이 중단되었습니다. 보관한 작성 중 원문은 유지되며 일반 상담에서는 표시하지 않습니다. 다른 방문 또는 새 관리는 계속할 수 있습니다.';

/**
 * Whether the chart of `visitId` (or the record `recordId`) is held back: the record
 * itself, its visit, or a chart of that visit is under a restriction.
 */
export function chartStopped(
  stopped: readonly StoppedRecord[],
  customerId: string,
  recordId: string | null,
  visitId: string | null,
): boolean {
  return stopped.some(
    (s) =>
      s.customerId === customerId &&
      ((recordId !== null && s.storeName === 'chartSessions' && s.recordId === recordId) ||
        (recordId === null &&
          visitId !== null &&
          ((s.storeName === 'visits' && s.recordId === visitId) ||
            (s.storeName === 'chartSessions' && s.visitId === visitId)))),
  );
}

/** Whether the records page holds back the visit `visitId`: the visit or its care record is restricted. */
export function visitStopped(stopped: readonly StoppedRecord[], customerId: string, visitId: string | null): boolean {
  if (visitId === null) return false;
  return stopped.some(
    (s) =>
      s.customerId === customerId &&
      ((s.storeName === 'visits' && s.recordId === visitId) ||
        (s.storeName === 'careRecords' && s.visitId === visitId)),
  );
}
