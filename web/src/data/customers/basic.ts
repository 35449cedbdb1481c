/**
 * The short basic registration (name, birth date, phone) and the write the CSV
 * import repeats per row. Requests are idempotent by request id: a repeat is
 * answered from the stored result, a changed repeat is refused, and a shared
 * phone never merges two people but answers the candidates instead.
 */
import { unwrap } from 'idb';
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { stampRecord, type ClinicDatabase, type ClinicTransaction, type Envelope } from '../clinicDb';
import { formatPhone, normalizePhone, phoneEntry } from '../phone';
import { outboxItem } from '../sync/outbox';
import { markRetentionDirtyAll } from '../retentionMarks';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';
import { seoulDate } from '../seoul';
import { isArchived } from './list';
import {
  STAFF_ROLES,
  UUID_V4,
  ageOn,
  birthFromDigits,
  datedCustomerIds,
  hasControl,
  live,
  newCustomerId,
  str,
  type AnyRecord,
  type WriteActor,
} from './common';

export const BASIC_MESSAGES = Object.freeze({
  auth: '현재 매장 직원 로그인을 다시 확인해주세요.',
  otherStore: '현재 매장의 새 고객만 등록할 수 있습니다.',
  importDirector: '고객 명단 가져오기는 매장 PC의 관리자만 사용할 수 있습니다.',
  input: '이름·생년월일·연락처와 저장 요청을 확인해주세요.',
  otherActor: '다른 직원 또는 매장의 저장 요청입니다.',
  changed: '이미 처리한 저장 요청의 내용이 달라졌습니다. 기존 결과를 확인해주세요.',
  importInactive: '이전에 가져온 고객이 삭제 또는 보관되어 있습니다. 고객 목록에서 확인해주세요.',
  reviewInvalid: '같은 번호의 고객을 다시 확인한 뒤 별도 새 고객 등록을 선택해주세요.',
});

export const BASIC_STORES = ['customers', 'syncMeta', 'syncOutbox'];

export interface BasicRequest {
  requestId: string;
  storeId: string;
  name: string;
  birth: string;
  phone: string;
  sharedPhoneReviewId?: string;
  dataOrigin?: 'customer-import';
}

export interface PhoneCandidate {
  id: string;
  name: string;
  birth: string;
  phone: string;
  revision: number;
  archived: boolean;
}

export type BasicResult =
  | { status: 'created'; requestId: string; customer: AnyRecord }
  | { status: 'phone_candidates'; requestId: string; candidates: PhoneCandidate[] };

export interface BasicContext {
  actor: WriteActor | null;
  deviceId: string | null;
  /** The client runs on the store PC (imports are allowed there only). */
  pcHost: boolean;
  now?: Date;
  /** The external-storage receipt of a journalled edit: the write carries its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
}

const REQUEST_MEMBERS = new Set([
  'requestId',
  'storeId',
  'name',
  'birth',
  'phone',
  'sharedPhoneReviewId',
  'dataOrigin',
]);

const inputError = () => new ClientError('CUSTOMER_BASIC_INPUT', BASIC_MESSAGES.input);
const authError = (message: string) => new ClientError('AUTH', message);

/** The checked request with the birth as year-month-day and the phone as digits. */
export function checkBasicRequest(request: unknown, today: string): BasicRequest & { phoneNormalized: string } {
  if (!isRecord(request)) throw inputError();
  for (const key of Object.keys(request)) if (!REQUEST_MEMBERS.has(key)) throw inputError();
  const { requestId, storeId, name, birth, phone, sharedPhoneReviewId, dataOrigin } = request;
  if (typeof requestId !== 'string' || !UUID_V4.test(requestId)) throw inputError();
  if (typeof storeId !== 'string' || storeId === '') throw inputError();
  if (typeof name !== 'string') throw inputError();
  const trimmed = name.trim();
  if (trimmed.length < 1 || [...trimmed].length > 120 || hasControl(trimmed)) throw inputError();
  if (typeof birth !== 'string' || !/^(\d{8}|\d{4}-\d{2}-\d{2})$/.test(birth)) throw inputError();
  const birthDate = birthFromDigits(birth);
  if (!birthDate || birthDate > today) throw inputError();
  if (typeof phone !== 'string' || !/^[\d\s-]+$/.test(phone)) throw inputError();
  const phoneNormalized = normalizePhone(phone);
  if (phoneNormalized.length < 10 || phoneNormalized.length > 11) throw inputError();
  if (sharedPhoneReviewId !== undefined) {
    if (typeof sharedPhoneReviewId !== 'string' || !UUID_V4.test(sharedPhoneReviewId)) throw inputError();
    if (sharedPhoneReviewId === requestId) throw inputError();
  }
  if (dataOrigin !== undefined && dataOrigin !== 'customer-import') throw inputError();
  return {
    requestId,
    storeId,
    name: trimmed,
    birth: birthDate,
    phone: phoneNormalized,
    phoneNormalized,
    ...(sharedPhoneReviewId !== undefined ? { sharedPhoneReviewId } : {}),
    ...(dataOrigin !== undefined ? { dataOrigin } : {}),
  };
}

export function basicRequestKey(requestId: string): string {
  return SYNC_META_FAMILIES.customerBasicRequest + requestId;
}

/** The store's live customers with these phone digits, archived ones included, as candidates sorted by id. */
export async function phoneCandidates(
  tx: ClinicTransaction,
  storeId: string,
  phoneNormalized: string,
): Promise<PhoneCandidate[]> {
  const found = (await tx.objectStore('customers').index('phoneNormalized').getAll(phoneNormalized)) as AnyRecord[];
  return found
    .filter((customer) => live(customer) && str(customer.storeId) === storeId)
    .map((customer) => ({
      id: str(customer.id),
      name: str(customer.name),
      birth: str(customer.birth),
      phone: str(customer.phone),
      revision: typeof customer.revision === 'number' ? customer.revision : 0,
      archived: isArchived(customer),
    }))
    .sort((a, b) => a.id.localeCompare(b.id));
}

/** Reading the customers of a phone range at once pays while it holds at most this many per phone looked up. */
const CUSTOMERS_READ_PER_PHONE = 8;

/**
 * Which of `keys` (distinct, in ascending order) `index` holds, read with one key cursor
 * that jumps from each key to the next one asked: neither the records nor the keys
 * between are read, however many the store holds.
 */
function keysHeld(index: IDBIndex, keys: string[]): Promise<string[]> {
  return new Promise((resolve, reject) => {
    const held: string[] = [];
    let next = 0;
    const cursor = index.openKeyCursor(IDBKeyRange.bound(keys[0], keys[keys.length - 1]));
    cursor.onerror = () => reject(cursor.error);
    cursor.onsuccess = () => {
      const at = cursor.result;
      if (!at) return resolve(held);
      while (next < keys.length && keys[next] < (at.key as string)) next++;
      if (next < keys.length && keys[next] === at.key) held.push(keys[next++]);
      if (next < keys.length) at.continue(keys[next]);
      else resolve(held);
    };
  });
}

/**
 * Which of `phones` a live customer of the store has (archived ones included). The
 * phones the index holds are found first without reading a customer; the customers of
 * those phones are then read at once while they are few beside the phones, otherwise
 * phone by phone.
 */
export async function phonesInUse(tx: ClinicTransaction, storeId: string, phones: string[]): Promise<Set<string>> {
  const asked = [...new Set(phones)].sort();
  if (asked.length === 0) return new Set();
  const wanted = await keysHeld(unwrap(tx).objectStore('customers').index('phoneNormalized'), asked);
  if (wanted.length === 0) return new Set();
  const index = tx.objectStore('customers').index('phoneNormalized');
  const limit = wanted.length * CUSTOMERS_READ_PER_PHONE;
  const range = IDBKeyRange.bound(wanted[0], wanted[wanted.length - 1]);
  let found = (await index.getAll(range, limit)) as AnyRecord[];
  if (found.length >= limit) {
    found = (await Promise.all(wanted.map((phone) => index.getAll(phone)))).flat() as AnyRecord[];
  }
  const held = new Set(wanted);
  return new Set(
    found
      .filter(
        (customer) => live(customer) && str(customer.storeId) === storeId && held.has(str(customer.phoneNormalized)),
      )
      .map((customer) => str(customer.phoneNormalized)),
  );
}

const sameCandidates = (a: PhoneCandidate[], b: PhoneCandidate[]) =>
  JSON.stringify(a.map((c) => [c.id, c.revision])) === JSON.stringify(b.map((c) => [c.id, c.revision]));

/** Registers one customer (or answers the phone's candidates) inside `tx`. */
export async function saveCustomerBasicIn(
  tx: ClinicTransaction,
  rawRequest: unknown,
  context: BasicContext,
): Promise<BasicResult> {
  const now = context.now ?? new Date();
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !STAFF_ROLES.has(actor.role)) throw authError(BASIC_MESSAGES.auth);
  const request = checkBasicRequest(rawRequest, seoulDate(now));
  if (request.storeId !== actor.storeId) throw authError(BASIC_MESSAGES.otherStore);
  if (request.dataOrigin === 'customer-import' && (actor.role !== 'director' || !context.pcHost)) {
    throw authError(BASIC_MESSAGES.importDirector);
  }
  const meta = tx.objectStore('syncMeta');
  const details = JSON.stringify({ name: request.name, birth: request.birth, phone: request.phone });
  const original = JSON.stringify(rawRequest);
  const stored = (await meta.get(basicRequestKey(request.requestId))) as AnyRecord | undefined;
  if (stored) {
    if (stored.actorId !== actor.id || stored.storeId !== actor.storeId) throw authError(BASIC_MESSAGES.otherActor);
    if (stored.original !== original) {
      throw new ClientError('CUSTOMER_BASIC_REQUEST_CHANGED', BASIC_MESSAGES.changed);
    }
    const result = stored.result as BasicResult;
    if (request.dataOrigin === 'customer-import' && result.status === 'created') {
      const current = (await tx.objectStore('customers').get(str(result.customer.id))) as AnyRecord | undefined;
      if (!current || !live(current) || isArchived(current)) {
        throw new ClientError('CUSTOMER_IMPORT_INACTIVE', BASIC_MESSAGES.importInactive);
      }
    }
    return result;
  }

  const candidates = await phoneCandidates(tx, request.storeId, request.phoneNormalized);
  const remember = async (result: BasicResult) => {
    await meta.put({
      id: basicRequestKey(request.requestId),
      kind: 'customer-basic-request',
      actorId: actor.id,
      storeId: actor.storeId,
      original,
      details,
      result,
    });
    return result;
  };
  if (candidates.length > 0) {
    const reviewId = request.sharedPhoneReviewId;
    if (reviewId === undefined)
      return remember({ status: 'phone_candidates', requestId: request.requestId, candidates });
    const review = (await meta.get(basicRequestKey(reviewId))) as AnyRecord | undefined;
    const reviewResult = review?.result as BasicResult | undefined;
    if (
      !review ||
      review.actorId !== actor.id ||
      review.storeId !== actor.storeId ||
      review.details !== details ||
      reviewResult?.status !== 'phone_candidates'
    ) {
      throw new ClientError('CUSTOMER_BASIC_REVIEW_INVALID', BASIC_MESSAGES.reviewInvalid);
    }
    if (!sameCandidates(reviewResult.candidates, candidates)) {
      return remember({ status: 'phone_candidates', requestId: request.requestId, candidates });
    }
  }

  const customer = await createCustomer(tx, request, actor, context, now);
  return remember({ status: 'created', requestId: request.requestId, customer });
}

/** A new customer of the request, stamped as its first revision. */
function newCustomer(
  request: BasicRequest & { phoneNormalized: string },
  actor: WriteActor,
  context: BasicContext,
  now: Date,
  taken?: Set<string>,
): AnyRecord & Envelope {
  const imported = request.dataOrigin === 'customer-import';
  let { id, synthetic } = newCustomerId(actor, now, imported);
  // An id the store or this batch holds is drawn again: adding it would refuse the whole batch.
  for (let draws = 1; taken?.has(id) && draws < ID_DRAWS; draws++)
    ({ id, synthetic } = newCustomerId(actor, now, imported));
  taken?.add(id);
  const age = ageOn(request.birth, seoulDate(now));
  return stampRecord<AnyRecord>(
    {
      id,
      storeId: actor.storeId,
      name: request.name,
      birth: request.birth,
      phone: formatPhone(request.phoneNormalized),
      phoneNormalized: request.phoneNormalized,
      ...(age !== null ? { age } : {}),
      gender: '',
      job: '',
      referral: '',
      createdByStaffId: actor.id,
      source: request.dataOrigin === 'customer-import' ? 'customer-import' : 'basic-registration',
      ...(synthetic ? { synthetic: true, syncScope: 'customerWorkspaces' } : {}),
    },
    null,
    { deviceId: context.deviceId, actorStoreId: actor.storeId, now },
  );
}

/** The phone lookup entry of a new customer, with the writing device. */
function customerPhoneEntry(customer: AnyRecord & Envelope, context: BasicContext): AnyRecord {
  return { ...phoneEntry(customer.id, str(customer.phoneNormalized), customer.updatedAt), deviceId: context.deviceId };
}

/**
 * Issues the writes of a new customer: the record (added, so a new id never
 * replaces a stored customer), its phone lookup entry and its outbox entry. The
 * caller marks the retention links. Settles when the last of them is written.
 */
function addCustomer(
  tx: ClinicTransaction,
  customer: AnyRecord & Envelope,
  actor: WriteActor,
  context: BasicContext,
  now: Date,
) {
  const item = outboxItem('customers', customer, 'create', actor, context.deviceId, now);
  return Promise.all([
    tx.objectStore('customers').add(customer),
    tx.objectStore('syncMeta').put(customerPhoneEntry(customer, context)),
    item ? tx.objectStore('syncOutbox').put(item) : undefined,
  ]);
}

/** Writes a new customer, its phone lookup entry and its outbox entry. */
async function createCustomer(
  tx: ClinicTransaction,
  request: BasicRequest & { phoneNormalized: string },
  actor: WriteActor,
  context: BasicContext,
  now: Date,
): Promise<AnyRecord> {
  const customer = newCustomer(request, actor, context, now);
  await Promise.all([
    markRetentionDirtyAll(tx, 'customers', [customer]),
    addCustomer(tx, customer, actor, context, now),
  ]);
  return customer;
}

export interface ImportRowAnswer {
  result?: BasicResult;
  error?: ClientError;
  /**
   * A customer of the store (archived ones included) or an earlier row of the batch
   * has the row's phone: the row is left out and nothing of it is sent or stored.
   */
  existingPhone?: boolean;
}

/** Beyond this many stored registration requests, the import looks its rows up one by one. */
const REQUEST_KEYS_READ_AT_ONCE = 20_000;
/** Draws of a new customer's id before one the store holds is kept (and its write refused). */
const ID_DRAWS = 8;

/**
 * The import's registration of many rows in one transaction, with the same checks
 * and stored results as one basic registration per row, after leaving out the rows
 * whose phone the store has already (the import registers new customers only).
 * The reads of all rows are issued at once (the stored requests as one read of
 * their keys), then every write without waiting on the one before. The answers
 * hold once the transaction has completed: a refused write aborts it whole. A
 * refusal of the actor (AUTH) is thrown and aborts the transaction; a row's own
 * refusal is answered as that row's error.
 */
export async function importCustomersIn(
  tx: ClinicTransaction,
  requests: BasicRequest[],
  context: BasicContext,
): Promise<ImportRowAnswer[]> {
  const now = context.now ?? new Date();
  const actor = context.actor;
  if (!actor || actor.authenticated !== true || !STAFF_ROLES.has(actor.role)) throw authError(BASIC_MESSAGES.auth);
  if (actor.role !== 'director' || !context.pcHost) throw authError(BASIC_MESSAGES.importDirector);
  const today = seoulDate(now);
  const meta = tx.objectStore('syncMeta');
  const checked = requests.map((raw) => {
    try {
      const request = checkBasicRequest(raw, today);
      if (request.storeId !== actor.storeId) throw authError(BASIC_MESSAGES.otherStore);
      return { raw, request };
    } catch (error) {
      return { raw, error: error as ClientError };
    }
  });
  const family = SYNC_META_FAMILIES.customerBasicRequest;
  const [knownKeys, inUse, idsOfTheDay] = await Promise.all([
    meta.getAllKeys(IDBKeyRange.bound(family, `${family}\uffff`), REQUEST_KEYS_READ_AT_ONCE),
    phonesInUse(
      tx,
      actor.storeId,
      checked.flatMap((c) => (c.request ? [c.request.phoneNormalized] : [])),
    ),
    tx.objectStore('customers').getAllKeys(datedCustomerIds(now)),
  ]);
  // Ids are drawn at random among those of the day: a file's customers never take one twice.
  const takenIds = new Set(idsOfTheDay.map(String));
  const known = knownKeys.length < REQUEST_KEYS_READ_AT_ONCE ? new Set(knownKeys.map(String)) : null;
  const claimed = new Set<string>();
  const sent = checked.map((c) => {
    if (!c.request) return null;
    const phone = c.request.phoneNormalized;
    if (inUse.has(phone) || claimed.has(phone)) return null;
    claimed.add(phone);
    return c.request;
  });
  const stored = await Promise.all(
    sent.map((request) => {
      if (!request) return undefined;
      const key = basicRequestKey(request.requestId);
      return known && !known.has(key) ? undefined : (meta.get(key) as Promise<AnyRecord | undefined>);
    }),
  );
  // Replays answer from their stored result; the current customer of a created one is read at once.
  const replayed = await Promise.all(
    stored.map((previous) => {
      const result = previous?.result as BasicResult | undefined;
      return result?.status === 'created'
        ? (tx.objectStore('customers').get(str(result.customer.id)) as Promise<AnyRecord | undefined>)
        : undefined;
    }),
  );
  const created: Array<AnyRecord & Envelope> = [];
  const answers: ImportRowAnswer[] = [];
  const phoneEntries: AnyRecord[] = [];
  const items: AnyRecord[] = [];
  const remembered: AnyRecord[] = [];
  for (const [i, c] of checked.entries()) {
    const request = sent[i];
    const previous = stored[i];
    const settle = (answer: ImportRowAnswer) => answers.push(answer);
    if (!c.request) settle({ error: c.error });
    else if (!request) settle({ existingPhone: true });
    else if (previous) {
      const result = previous.result as BasicResult;
      const current = replayed[i];
      if (previous.actorId !== actor.id || previous.storeId !== actor.storeId)
        settle({ error: authError(BASIC_MESSAGES.otherActor) });
      else if (previous.original !== JSON.stringify(c.raw))
        settle({ error: new ClientError('CUSTOMER_BASIC_REQUEST_CHANGED', BASIC_MESSAGES.changed) });
      else if (result.status === 'created' && (!current || !live(current) || isArchived(current)))
        settle({ error: new ClientError('CUSTOMER_IMPORT_INACTIVE', BASIC_MESSAGES.importInactive) });
      else settle({ result });
    } else {
      const customer = newCustomer(request, actor, context, now, takenIds);
      const result: BasicResult = { status: 'created', requestId: request.requestId, customer };
      settle({ result });
      created.push(customer);
      phoneEntries.push(customerPhoneEntry(customer, context));
      const item = outboxItem('customers', customer, 'create', actor, context.deviceId, now);
      if (item) items.push(item);
      remembered.push({
        id: basicRequestKey(request.requestId),
        kind: 'customer-basic-request',
        actorId: actor.id,
        storeId: actor.storeId,
        original: JSON.stringify(c.raw),
        details: JSON.stringify({ name: request.name, birth: request.birth, phone: request.phone }),
        result,
      });
    }
  }
  // The same records as a registration of each row writes, issued on the bare stores without a
  // promise and its listeners per request: a refused write aborts the transaction, and the
  // caller waits for the transaction's end before it counts a row as stored.
  const raw = unwrap(tx);
  const customers = raw.objectStore('customers');
  const rawMeta = raw.objectStore('syncMeta');
  const outbox = raw.objectStore('syncOutbox');
  for (const customer of created) customers.add(customer);
  for (const entry of phoneEntries) rawMeta.put(entry);
  for (const item of items) outbox.put(item);
  for (const entry of remembered) rawMeta.put(entry);
  try {
    await markRetentionDirtyAll(tx, 'customers', created);
  } catch (error) {
    // A refused write aborted the transaction and with it these requests: the refusal says why.
    throw raw.error ?? error;
  }
  return answers;
}

export function saveCustomerBasic(db: ClinicDatabase, request: unknown, context: BasicContext): Promise<BasicResult> {
  return db.run(BASIC_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => saveCustomerBasicIn(tx, request, context)),
  );
}
