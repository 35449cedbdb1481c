/**
 * Saving a questionnaire (first visit or return check-in): in one transaction the
 * customer is created or updated, a visit and an intake record are created, the
 * phone lookup entry, a pending voice bind and the outbox entries are written, and
 * the request is remembered so that a repeat answers the stored result.
 */
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8ToBytes } from '@noble/hashes/utils.js';
import { ClientError } from '../../base/errors';
import { putRecord, datedId, type ClinicDatabase, type ClinicTransaction } from '../clinicDb';
import { formatPhone, normalizePhone, phoneEntry } from '../phone';
import { recordChange } from '../sync/outbox';
import { SYNC_META_FAMILIES } from '../syncMetaKeys';
import { seoulDate } from '../seoul';
import { withAppliedEditMarker, type StorageReceipt } from '../editReplay';
import { appointmentLink, type AppointmentRecord } from '../appointments/link';
import { phoneCandidates } from './basic';
import { isArchived } from './list';
import { UUID_V4, ageOn, birthFromDigits, live, newCustomerId, str, type AnyRecord, type WriteActor } from './common';
import { concernLabel, goalLabel, type ConsultationSnapshot, type IntakeForm, type Language } from './questions';

export const INTAKE_MESSAGES = Object.freeze({
  requestInvalid: '방문 저장 요청을 확인해주세요.',
  linkScopeCustomer: '예약할 고객을 직접 선택해주세요.',
  changed: '이미 저장한 요청의 내용이 달라졌습니다. 작성 내용은 유지됩니다. 기존 방문 기록을 확인해주세요.',
  customer: '선택 고객의 현재 정보를 다시 확인해주세요. 작성 내용은 유지됩니다.',
  selection:
    '같은 연락처의 고객이 있습니다. 이름과 생년월일을 확인해 고객을 직접 선택해주세요. 작성 내용은 유지됩니다.',
  stale: '기존 고객정보가 변경되어 문진 원본을 임시 보관했습니다. 내용을 확인한 뒤 반영해주세요.',
  archived: '보관된 테스트 고객입니다. 고객 목록의 ‘테스트 고객 정리·복구’에서 복구한 뒤 문진을 저장해주세요.',
  alreadyLinked: '이 예약에 연결된 방문이 있습니다. 작성 내용은 유지됩니다. 예약을 다시 선택해 기존 기록을 열어주세요.',
  voiceConflict: '이미 저장된 상담 녹음 연결 대상을 다른 고객·방문으로 바꿀 수 없습니다.',
  input: '이름·생년월일 8자리·연락처·성별을 확인해주세요.',
});

export const INTAKE_STORES = ['customers', 'visits', 'intakes', 'syncOutbox', 'syncMeta', 'localAppointments'];

export interface IntakeOptions {
  customerId: string | null;
  customerBasis?: { id: string; revision: number } | null;
  appointmentSelection?: AppointmentRecord | null;
  intakeRequestId: string;
  voiceIntakeDraftId?: string | null;
  intakeKind?: 'first-visit' | 'return-check-in';
}

export interface IntakeSubmission {
  form: IntakeForm;
  language: Language;
  consultationSnapshot: ConsultationSnapshot;
}

export interface IntakeResult {
  customer: AnyRecord;
  visit: AnyRecord;
  intake: AnyRecord;
  merged: boolean;
}

export interface IntakeContext {
  actor: WriteActor | null;
  deviceId: string | null;
  now?: Date;
  /** The receipt of a journalled edit: the write runs under its applied-edit marker. */
  storageReceipt?: StorageReceipt | null;
}

export function intakeRequestKey(storeId: string, staffId: string, requestId: string): string {
  return SYNC_META_FAMILIES.intakeRequest + JSON.stringify([storeId, staffId, requestId]);
}

export function voiceBindIntentKey(draftId: string): string {
  return SYNC_META_FAMILIES.voiceBindIntent + encodeURIComponent(draftId);
}

/** "얼굴 균형 · 목·어깨 / 목표: 부종·순환 / note", or "상담 중 확인" when all are empty. */
export function concernSummary(form: IntakeForm): string {
  const parts = [
    form.concerns.map(concernLabel).join(' · '),
    form.goals.length > 0 ? `목표: ${form.goals.map(goalLabel).join(' · ')}` : '',
    form.sectionNotes.concern.trim(),
  ].filter((part) => part !== '');
  return parts.length > 0 ? parts.join(' / ') : '상담 중 확인';
}

/** The id of the appointment a visit is linked to, or null. */
export function linkedAppointmentId(visit: AnyRecord): string | null {
  const link = visit.appointmentLink as { snapshot?: { id?: unknown } } | undefined;
  return typeof link?.snapshot?.id === 'string' ? link.snapshot.id : null;
}

const CHANGE_FIELDS = ['concern', 'name', 'birth', 'phone', 'job', 'referral'];

export async function saveIntakeIn(
  tx: ClinicTransaction,
  submission: IntakeSubmission,
  options: IntakeOptions,
  context: IntakeContext,
): Promise<IntakeResult> {
  const now = context.now ?? new Date();
  const today = seoulDate(now);
  const at = now.toISOString();
  const actor = context.actor;
  const { form } = submission;
  const appointment = options.appointmentSelection ?? null;
  if (!actor || actor.authenticated !== true || !UUID_V4.test(options.intakeRequestId ?? '')) {
    throw new ClientError('INTAKE_REQUEST_INVALID', INTAKE_MESSAGES.requestInvalid);
  }
  if (appointment && !options.customerId) {
    throw new ClientError('APPOINTMENT_LINK_SCOPE', INTAKE_MESSAGES.linkScopeCustomer);
  }
  const storeId = actor.storeId;
  const meta = tx.objectStore('syncMeta');
  const requestKey = intakeRequestKey(storeId, actor.id, options.intakeRequestId);
  const original = JSON.stringify({
    submission,
    options: { ...options, appointmentSelection: appointment?.id ?? null },
  });
  const stored = (await meta.get(requestKey)) as AnyRecord | undefined;
  if (stored) {
    if (stored.original !== original) throw new ClientError('INTAKE_REQUEST_CHANGED', INTAKE_MESSAGES.changed);
    return stored.result as IntakeResult;
  }

  const birth = birthFromDigits(form.birth);
  const phoneNormalized = normalizePhone(form.phone);
  if (form.name.trim() === '' || !birth || phoneNormalized.length < 10 || phoneNormalized.length > 11) {
    throw new ClientError('INTAKE_INPUT', INTAKE_MESSAGES.input);
  }

  const customers = tx.objectStore('customers');
  let previous: AnyRecord | null = null;
  if (options.customerId) {
    const found = (await customers.get(options.customerId)) as AnyRecord | undefined;
    if (!found || !live(found) || str(found.storeId) !== storeId || str(found.phoneNormalized) !== phoneNormalized) {
      throw new ClientError('APPOINTMENT_LINK_CUSTOMER', INTAKE_MESSAGES.customer);
    }
    if (options.customerBasis && options.customerBasis.revision !== found.revision) {
      throw new ClientError('STALE_REVISION', INTAKE_MESSAGES.stale);
    }
    if (isArchived(found)) throw new ClientError('CUSTOMER_ARCHIVED', INTAKE_MESSAGES.archived);
    previous = found;
  } else {
    const candidates = await phoneCandidates(tx, storeId, phoneNormalized);
    if (candidates.length > 0) {
      throw new ClientError('CUSTOMER_SELECTION_REQUIRED', INTAKE_MESSAGES.selection, { candidates });
    }
  }

  const visits = previous
    ? ((await tx.objectStore('visits').index('customerId').getAll(str(previous.id))) as AnyRecord[])
    : [];
  // A registered customer's first questionnaire is still the first visit.
  const firstVisit = !visits.some(live);
  let link: AnyRecord | null = null;
  if (appointment && previous) {
    const linked = visits.some((visit) => live(visit) && linkedAppointmentId(visit) === appointment.id);
    if (linked) throw new ClientError('APPOINTMENT_ALREADY_LINKED', INTAKE_MESSAGES.alreadyLinked);
    const current = (await tx.objectStore('localAppointments').get(appointment.id)) as AppointmentRecord | undefined;
    link = appointmentLink(
      appointment,
      current ?? null,
      { customerId: str(previous.id), storeId },
      options.intakeRequestId,
      at,
    );
  }

  const context_ = { deviceId: context.deviceId, actorStoreId: storeId, now };
  const fresh = previous ? null : newCustomerId(actor, now);
  const keep = (field: 'gender' | 'job' | 'referral') =>
    form[field].trim() !== '' ? form[field].trim() : str(previous?.[field]);
  const age = ageOn(birth, today);
  const customerRecord: AnyRecord & { id: string } = {
    ...(previous ?? {}),
    id: previous ? str(previous.id) : fresh!.id,
    storeId,
    name: form.name.trim(),
    birth,
    phone: formatPhone(phoneNormalized),
    phoneNormalized,
    gender: keep('gender'),
    job: keep('job'),
    referral: keep('referral'),
    visit: previous ? '재방문' : '첫 방문',
    lastVisit: today,
    concern: concernSummary(form),
    status: '상담 대기',
    ...(previous
      ? {}
      : {
          createdByStaffId: actor.id,
          source: fresh!.synthetic ? 'paired-demo-intake' : 'intake',
          ...(fresh!.synthetic ? { synthetic: true, syncScope: 'customerWorkspaces' } : {}),
        }),
  };
  if (age !== null) customerRecord.age = age;
  else delete customerRecord.age;
  const changedFields = previous ? CHANGE_FIELDS.filter((f) => customerRecord[f] !== previous![f]) : CHANGE_FIELDS;
  const customer = await putRecord<AnyRecord>(tx, 'customers', { ...customerRecord, changedFields }, context_);

  const visit = await putRecord<AnyRecord>(
    tx,
    'visits',
    {
      id: datedId('VISIT', now),
      storeId,
      customerId: customer.id,
      date: today,
      round: firstVisit ? '첫 방문' : '재방문',
      status: 'intake-complete',
      goals: [...form.goals],
      concerns: [...form.concerns],
      memo: form.specialNote,
      responsibleStaffId: actor.id,
      intakeKind: options.intakeKind ?? 'first-visit',
      ...(link ? { appointmentLink: link } : {}),
    },
    context_,
  );
  const intake = await putRecord<AnyRecord>(
    tx,
    'intakes',
    {
      id: datedId('INTAKE', now),
      storeId,
      customerId: customer.id,
      visitId: visit.id,
      createdByStaffId: actor.id,
      language: submission.language,
      form: {
        ...form,
        birth: birth.replace(/-/g, ''),
        phone: phoneNormalized,
        consultationSnapshot: submission.consultationSnapshot,
        customAnswers: form.customAnswers,
      },
    },
    context_,
  );
  await meta.put({ ...phoneEntry(customer.id, phoneNormalized, at), deviceId: context.deviceId });
  if (options.voiceIntakeDraftId) {
    const key = voiceBindIntentKey(options.voiceIntakeDraftId);
    const existing = (await meta.get(key)) as AnyRecord | undefined;
    if (existing && (existing.customerId !== customer.id || existing.visitId !== visit.id)) {
      throw new ClientError('VOICE_BIND_TARGET_CONFLICT', INTAKE_MESSAGES.voiceConflict);
    }
    await meta.put({
      id: key,
      kind: 'voice-bind-intent',
      version: 1,
      draftId: options.voiceIntakeDraftId,
      customerId: customer.id,
      visitId: visit.id,
      actorId: actor.id,
      storeId,
      status: 'pending',
      createdAt: at,
      updatedAt: at,
      completedAt: null,
      deviceId: context.deviceId,
    });
  }
  await recordChange(tx, 'customers', customer, previous ? 'update' : 'create', actor, context.deviceId, now);
  await recordChange(tx, 'visits', visit, 'create', actor, context.deviceId, now);
  await recordChange(tx, 'intakes', intake, 'create', actor, context.deviceId, now);
  const result: IntakeResult = { customer, visit, intake, merged: previous !== null };
  await meta.put({
    id: requestKey,
    kind: 'intake-request',
    storeId,
    actorId: actor.id,
    requestId: options.intakeRequestId,
    original,
    originalHash: `sha256:${bytesToHex(sha256(utf8ToBytes(original)))}`,
    result,
    createdAt: at,
  });
  return result;
}

export function saveIntake(
  db: ClinicDatabase,
  submission: IntakeSubmission,
  options: IntakeOptions,
  context: IntakeContext,
): Promise<IntakeResult> {
  return db.run(INTAKE_STORES, 'readwrite', (tx) =>
    withAppliedEditMarker(tx, db.name, context.storageReceipt, () => saveIntakeIn(tx, submission, options, context)),
  );
}
