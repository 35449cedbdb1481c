/**
 * The short basic registration (name, birth date, phone) and the write the CSV
 * import repeats per row. Requests are idempotent by request id: a repeat is
 * answered from the stored result, a changed repeat is refused, and a shared
 * phone never merges two people but answers the candidates instead.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { putRecord, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { formatPhone, normalizePhone, phoneEntry } from '../phone';
import { recordChange } from '../sync/outbox';
import { withAppliedEditMarker, type StorageReceipt } from '../storageEdits';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';
import { seoulDate } from '../seoul';
import { isArchived } from './list';
import {
  STAFF_ROLES,
  UUID_V4,
  ageOn,
  birthFromDigits,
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

/** Writes a new customer, its phone lookup entry and its outbox entry. */
async function createCustomer(
  tx: ClinicTransaction,
  request: BasicRequest & { phoneNormalized: string },
  actor: WriteActor,
  context: BasicContext,
  now: Date,
): Promise<AnyRecord> {
  const { id, synthetic } = newCustomerId(actor, now);
  const customer = await putRecord<AnyRecord>(
    tx,
    'customers',
    {
      id,
      storeId: actor.storeId,
      name: request.name,
      birth: request.birth,
      phone: formatPhone(request.phoneNormalized),
      phoneNormalized: request.phoneNormalized,
      ...(ageOn(request.birth, seoulDate(now)) !== null ? { age: ageOn(request.birth, seoulDate(now)) } : {}),
      gender: '',
      job: '',
      referral: '',
      createdByStaffId: actor.id,
      source: request.dataOrigin === 'customer-import' ? 'customer-import' : 'basic-registration',
      ...(synthetic ? { synthetic: true, syncScope: 'customerWorkspaces' } : {}),
    },
    { deviceId: context.deviceId, actorStoreId: actor.storeId, now },
  );
  await tx
    .objectStore('syncMeta')
    .put({ ...phoneEntry(id, request.phoneNormalized, customer.updatedAt), deviceId: context.deviceId });
  await recordChange(tx, 'customers', customer, 'create', actor, context.deviceId, now);
  return customer;
}

export interface ImportRowAnswer {
  result?: BasicResult;
  error?: ClientError;
}

/**
 * The import's registration of many rows in one transaction, with the same checks
 * and stored results as one basic registration per row; every read of the rows is
 * issued at once and every write without waiting on the one before. A refusal of
 * the actor (AUTH) is thrown and aborts the transaction; a row's own refusal is
 * answered as that row's error.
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
  const [stored, candidates] = await Promise.all([
    Promise.all(checked.map((c) => (c.request ? meta.get(basicRequestKey(c.request.requestId)) : undefined))),
    Promise.all(checked.map((c) => (c.request ? phoneCandidates(tx, actor.storeId, c.request.phoneNormalized) : []))),
  ]);
  const answers: Array<Promise<ImportRowAnswer>> = checked.map(async (c, i) => {
    if (!c.request) return { error: c.error };
    const request = c.request;
    const original = JSON.stringify(c.raw);
    const previous = stored[i] as AnyRecord | undefined;
    if (previous) {
      if (previous.actorId !== actor.id || previous.storeId !== actor.storeId)
        return { error: authError(BASIC_MESSAGES.otherActor) };
      if (previous.original !== original) {
        return { error: new ClientError('CUSTOMER_BASIC_REQUEST_CHANGED', BASIC_MESSAGES.changed) };
      }
      const result = previous.result as BasicResult;
      if (result.status === 'created') {
        const current = (await tx.objectStore('customers').get(str(result.customer.id))) as AnyRecord | undefined;
        if (!current || !live(current) || isArchived(current)) {
          return { error: new ClientError('CUSTOMER_IMPORT_INACTIVE', BASIC_MESSAGES.importInactive) };
        }
      }
      return { result };
    }
    const result: BasicResult =
      candidates[i].length > 0
        ? { status: 'phone_candidates', requestId: request.requestId, candidates: candidates[i] }
        : {
            status: 'created',
            requestId: request.requestId,
            customer: await createCustomer(tx, request, actor, context, now),
          };
    await meta.put({
      id: basicRequestKey(request.requestId),
      kind: 'customer-basic-request',
      actorId: actor.id,
      storeId: actor.storeId,
      original,
      details: JSON.stringify({ name: request.name, birth: request.birth, phone: request.phone }),
      result,
    });
    return { result };
  });
  return Promise.all(answers);
}

export function saveCustomerBasic(db: ClinicDatabase, request: unknown, context: BasicContext): Promise<BasicResult> {
  return db.run(BASIC_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => saveCustomerBasicIn(tx, request, context)),
  );
}
