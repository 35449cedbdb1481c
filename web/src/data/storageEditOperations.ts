/**
 * The page operations the external-storage edit journal runs by kind. Each writes its
 * records and the applied-edit marker of the receipt in one transaction, and answers
 * the stored result when the marker is already there. Journalled edits exist only on
 * the store PC, so a registration runs as on the PC host.
 */
import { adoptLegacy, type AdoptionInput } from './appointments/legacy';
import { recordBaseline, submitReview, type ReviewInput } from './appointments/review';
import { saveAppointment, saveSettings, type SaveInput } from './appointments/save';
import type { AppointmentSettings } from './appointments/settings';
import {
  commitReturnVisitCycle,
  completeCareEpisode,
  upsertReturnCheckIn,
  type CheckInEditRequest,
  type CompleteRequest,
  type CycleRequest,
} from './care/cycles';
import { upsertCareRecord, type CareDraft } from './care/history';
import { mutateSharedNote, type NoteRequest } from './care/notes';
import { consumeBenefit, correctEntry, postAdjustment, registerAccount, reverseEntry } from './benefits/ledger';
import { isRuleRejection, saveCashEntry } from './cash/ledger';
import { isSettlementRejection, saveSettlement } from './cash/settlement';
import { linkInboxRow, type LinkRequest } from './cash/toss';
import { postHistoryPayment, type PostRequest } from './cash/tossHistory';
import { saveChartDrafts, saveSeparateDraft, type SeparateDraftInput } from './chart/draftWrites';
import {
  saveChartDocument,
  saveChartSession,
  type ChartActor,
  type SaveDocumentInput,
  type SaveSessionInput,
} from './chart/store';
import type { AnyRecord } from './customers/common';
import { saveCustomerBasic } from './customers/basic';
import { saveIntake, type IntakeOptions, type IntakeSubmission } from './customers/intake';
import { saveCustomerRegions } from './customers/regions';
import { exchangePurchase, type ExchangeRequest } from './programs/bundleExchange';
import { registerPurchase, saveBundle, type BundleDraft, type PurchaseRequest } from './programs/bundles';
import { deleteProgram, saveProgram, type ProgramDraft } from './programs/catalogue';
import { recordSale, reverseSale } from './sales/ledger';
import { replayBasis } from './editReplay';
import type { EditOperation, OperationKinds } from './storageEdits';
import { recordProposals, type ProgramProposal } from './sales/proposals';
import { applyVoiceSummary, type VisitScope, type VoiceSummaryRef } from './voiceSummary';
import kinds from './storageEditKinds.json';

/**
 * The desktop program's edit kind of every page operation (its journal accepts a fixed list
 * of kinds; `storageEditKinds.json`, which the program's tests read too). A Toss link or
 * posting is a cash ledger write of the customer its first argument names; the calendar's
 * first link is store-wide like the appointment settings (its arguments hold a reason and a
 * digest, no customer's data); a review or an adoption writes appointments and names their
 * customer when they all belong to one.
 */
export const STORAGE_EDIT_KINDS: OperationKinds = Object.freeze({ ...kinds });

const writeContext = (context: Parameters<EditOperation>[2]) => ({
  actor: context.actor,
  deviceId: context.deviceId,
  now: context.now,
  storageReceipt: context.receipt,
});

/**
 * A care record's save and its completion are one operation under two kinds; replayed, the
 * record it was written against must still be the stored one.
 */
const careRecord: EditOperation = (database, args, context) =>
  upsertCareRecord(database, String(args[0]), String(args[1]), args[2] as CareDraft, {
    ...writeContext(context),
    stagedBasis: replayBasis(context, 'careBasis'),
  });

/** A chart save: a text-chart document when the input carries one, else a detailed-chart session. */
const chartSave: EditOperation = (database, args, context) => {
  const input = args[1] as (SaveDocumentInput | SaveSessionInput) & { document?: unknown };
  const identity = {
    ...writeContext(context),
    actor: context.actor as ChartActor,
    stagedBasis: replayBasis(context, 'chartBasis'),
  };
  return input && typeof input === 'object' && 'document' in input
    ? saveChartDocument(database, String(args[0]), input as SaveDocumentInput, identity)
    : saveChartSession(database, String(args[0]), input as SaveSessionInput, identity);
};

/** A questionnaire save: a first visit's, or the visit a return check-in creates. */
const intake: EditOperation = (database, args, context) =>
  saveIntake(database, args[0] as IntakeSubmission, args[1] as IntakeOptions, writeContext(context));

/**
 * A later edit of a return check-in. Edits kept by an older version under this kind carried
 * the check-in's visit (a questionnaire submission and its options) and are replayed as that.
 */
const returnCheckIn: EditOperation = (database, args, context) =>
  args.length === 2
    ? intake(database, args, context)
    : upsertReturnCheckIn(database, args[0] as CheckInEditRequest, writeContext(context));

/** The one-request writes: the operation takes the request and the write context. */
const single =
  <R>(
    write: (
      database: Parameters<EditOperation>[0],
      request: R,
      context: ReturnType<typeof writeContext>,
    ) => Promise<unknown>,
  ): EditOperation =>
  (database, args, context) =>
    write(database, args[0] as R, writeContext(context));

export const STORAGE_EDIT_OPERATIONS: Readonly<Record<string, EditOperation>> = Object.freeze({
  chart: chartSave,
  'chart-draft': (database, args, context) =>
    saveChartDrafts(database, String(args[0]), args[1], writeContext(context)),
  'edit-draft': (database, args, context) =>
    saveSeparateDraft(database, String(args[0]), args[1] as SeparateDraftInput, writeContext(context)),
  intake,
  'return-checkin': returnCheckIn,
  'customer-regions': (database, args, context) =>
    saveCustomerRegions(database, args[0], {
      ...writeContext(context),
      currentActor: () => context.actor,
      deviceKind: 'desktop_client',
    }),
  program: (database, args, context) =>
    saveProgram(database, args[0] as ProgramDraft, Number(args[1]), {
      ...writeContext(context),
      stagedBasis: replayBasis(context, 'programBasis'),
    }),
  'program-delete': (database, args, context) => deleteProgram(database, String(args[0]), writeContext(context)),
  bundle: (database, args, context) =>
    saveBundle(database, args[0] as BundleDraft, Number(args[1]), writeContext(context)),
  'bundle-purchase': single<PurchaseRequest>(registerPurchase),
  'bundle-exchange': (database, args, context) =>
    exchangePurchase(database, args[0] as ExchangeRequest, writeContext(context)),
  'benefit-register': single(registerAccount),
  'benefit-adjust': single(postAdjustment),
  'benefit-use': single(consumeBenefit),
  'benefit-reverse': single(reverseEntry),
  'benefit-correct': single(correctEntry),
  'sale-record': single(recordSale),
  'sale-reverse': single(reverseSale),
  'sale-correct': single(reverseSale),
  'cash-ledger': single(saveCashEntry),
  'customer-settlement': single<AnyRecord>(saveSettlement),
  'toss-link': (database, args, context) =>
    linkInboxRow(database, context.actor, args[0] as LinkRequest, context.deviceId, context.now, context.receipt),
  'toss-post': (database, args, context) =>
    postHistoryPayment(database, context.actor, args[0] as PostRequest, context.deviceId, context.now, context.receipt),
  'customer-basic': (database, args, context) =>
    saveCustomerBasic(database, args[0], {
      actor: context.actor,
      deviceId: context.deviceId,
      pcHost: true,
      now: context.now,
      storageReceipt: context.receipt,
    }),
  'shared-note': (database, args, context) => mutateSharedNote(database, args[0] as NoteRequest, writeContext(context)),
  care: careRecord,
  'care-complete': careRecord,
  'episode-complete': (database, args, context) =>
    completeCareEpisode(database, args[0] as CompleteRequest, writeContext(context)),
  'return-cycle': (database, args, context) =>
    commitReturnVisitCycle(database, args[0] as CycleRequest, writeContext(context)),
  appointment: (database, args, context) =>
    saveAppointment(database, args[0] as SaveInput, { ...writeContext(context), deviceKnown: true }),
  'appointment-settings': (database, args, context) =>
    saveSettings(database, args[0] as AppointmentSettings, { ...writeContext(context), deviceKnown: true }),
  'appointment-first-link': (database, args, context) =>
    recordBaseline(database, args[0] as { reason: string; comparison: string }, {
      ...writeContext(context),
      deviceKnown: true,
      pcHost: true,
    }),
  'appointment-review': (database, args, context) =>
    submitReview(database, args[0] as ReviewInput, { ...writeContext(context), deviceKnown: true }),
  'appointment-legacy': (database, args, context) =>
    adoptLegacy(database, args[0] as AdoptionInput, { ...writeContext(context), deviceKnown: true }),
  'sale-proposal': (database, args, context) =>
    recordProposals(database, (args[0] as { proposals: ProgramProposal[] }).proposals, writeContext(context)),
  'voice-summary': (database, args, context) =>
    applyVoiceSummary(database, args[0] as VisitScope, args[1] as VoiceSummaryRef, writeContext(context)),
});

/**
 * A refusal by the cash or settlement rules is final: the journal keeps the original
 * instead of retrying. So is a Toss link or posting that the ledger or the payment's
 * own state refused (a confirmed link, a payment under review or linked elsewhere).
 */
export function retainedRejection(operation: string, error: unknown): boolean {
  const code =
    error && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string'
      ? (error as { code: string }).code
      : '';
  if (operation === 'cash-ledger') return isRuleRejection(code);
  if (operation === 'customer-settlement') return isSettlementRejection(code);
  if (operation === 'toss-link' || operation === 'toss-post') return isRuleRejection(code) || code.startsWith('TOSS_');
  return false;
}
