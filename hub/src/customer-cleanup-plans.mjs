// The managed edit plan the hub answers for one journal copy of a processed customer data
// request: which fields of the copy's edit hold the customer's data (the changes), the edit with
// those fields emptied (the projection) and the request's selections that justify them.
//
// This stand-in plans the kinds whose fields need no covering selection: the fields of the
// edit's argument that the program may empty for its kind, when they hold a value. Kinds whose
// changes must be tied to a selection of their own (sales, customer regions, the customer
// fields of an intake) and the draft kinds are left for review: the copy stays pending.
import { HubError } from './hub-error.mjs';

// The argument that holds the record, by kind.
const ARGUMENT_INDEX = Object.freeze({ chart: 1, care: 2, 'care-complete': 2 });

// The fields that may be emptied, by kind (the edit's record argument, one level deep).
const CARE_FIELDS = ['beforeNote', 'specialNote', 'responseTags', 'responseNote', 'responseLevel', 'nextVisitNote', 'assessmentType', 'beforeAfterNote'];
const RETURN_FIELDS = ['precautions', 'priorityCare', 'recommendation', 'overrideReasonCode', 'overrideReasonNote'];
const BENEFIT_FIELDS = ['reasonNote'];
const CLEANABLE_FIELDS = Object.freeze({
  care: CARE_FIELDS,
  'care-complete': CARE_FIELDS,
  chart: ['memo', 'records', 'assessment', 'customFields', 'annotationsByView'],
  // The intake's customer fields (job, name, birth, phone, referral) need a selection of their own.
  intake: ['heat', 'goals', 'aroma', 'allergy', 'concerns', 'pressure', 'specialNote', 'dislikedCare', 'sectionNotes', 'preferredCare', 'customAnswers', 'consultationSnapshot'],
  'return-cycle': RETURN_FIELDS,
  'return-checkin': RETURN_FIELDS,
  'shared-note': ['text'],
  'voice-summary': ['text'],
  'benefit-use': BENEFIT_FIELDS,
  'benefit-adjust': BENEFIT_FIELDS,
  'benefit-reverse': BENEFIT_FIELDS,
  'benefit-correct': BENEFIT_FIELDS,
  'benefit-register': BENEFIT_FIELDS,
});

// The store whose records the request names for each kind.
const STORE_OF_KIND = Object.freeze({
  care: 'careRecords', 'care-complete': 'careRecords', chart: 'chartSessions', intake: 'intakes',
  'return-cycle': 'careEpisodes', 'return-checkin': 'careEpisodes', 'shared-note': 'sharedNotes',
  'voice-summary': 'careRecords',
});

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const holdsValue = (value) => value !== null && value !== undefined && value !== '' &&
  !(Array.isArray(value) && value.length === 0) && !(isObject(value) && Object.keys(value).length === 0);

/**
 * The plan for `edit` (the copy's edit as the program sends it) of a request about
 * `customerId`, `inputBasis` naming what the plan was made from. `priorCleanup`: the copy's
 * cleanup record when an earlier pass rewrote it. Answers the `managedEditPlan` member.
 */
export function planManagedEdit({ edit, customerId, inputBasis, priorCleanup = null }) {
  const fields = Object.hasOwn(CLEANABLE_FIELDS, edit?.kind) ? CLEANABLE_FIELDS[edit.kind] : null;
  if (!fields) return { state: 'review', inputBasis };
  const index = ARGUMENT_INDEX[edit.kind] ?? 0;
  const args = edit.payload?.args;
  const record = Array.isArray(args) ? args[index] : undefined;
  if (!isObject(record)) return { state: 'review', inputBasis };
  const present = fields.filter((field) => holdsValue(record[field]));
  const selections = [{ storeName: STORE_OF_KIND[edit.kind] ?? 'customers', recordId: customerId }];
  if (present.length === 0) {
    // Nothing of the customer is left in the copy: once cleaned, it says so; never cleaned, it
    // holds none of the request's data.
    return priorCleanup
      ? { state: 'projected', projection: edit, selections, changes: [], alreadyCleaned: true, inputBasis }
      : { state: 'unaffected', inputBasis };
  }
  const projection = structuredClone(edit);
  const projected = projection.payload.args[index];
  for (const field of present) projected[field] = null;
  return {
    state: 'projected',
    projection,
    selections,
    changes: present.map((field) => ({ path: ['payload', 'args', index, field] })),
    inputBasis,
  };
}

/**
 * The "customer-data-request-edit-plan" action over the customer data request service:
 * {expected, request, edit, localContext} → the request's status answer, as the exchange gives
 * it, with the copy's `managedEditPlan`. The request must be a status read of a processed
 * request; the plan is made from its receipt.
 */
export function editPlanAnswer(customerData, payload) {
  const { expected, request, edit, localContext } = payload ?? {};
  if (!isObject(request) || request.action !== 'status' || !isObject(edit)) {
    throw new HubError('INVALID_CUSTOMER_DATA_REQUEST', 400, 'a status request and an edit are required');
  }
  const answer = customerData.exchange({ expected, request });
  const receipt = answer.data?.receipt;
  if (!isObject(receipt)) throw new HubError('CUSTOMER_DATA_REQUEST_NOT_FOUND', 404, 'the request was not processed');
  const managedEditPlan = planManagedEdit({
    edit, customerId: request.customerId, inputBasis: receipt.payloadHash ?? null,
    priorCleanup: isObject(localContext?.priorCleanup) ? localContext.priorCleanup : null,
  });
  return { ...answer, managedEditPlan };
}
