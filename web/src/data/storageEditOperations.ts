/**
 * The page operations the external-storage edit journal runs by kind. Each writes its
 * records and the applied-edit marker of the receipt in one transaction, and answers
 * the stored result when the marker is already there. Journalled edits exist only on
 * the store PC, so a registration runs as on the PC host.
 */
import { saveAppointment, saveSettings, type SaveInput } from './appointments/save';
import type { AppointmentSettings } from './appointments/settings';
import { commitReturnVisitCycle, completeCareEpisode, type CompleteRequest, type CycleRequest } from './care/cycles';
import { upsertCareRecord, type CareDraft } from './care/history';
import { mutateSharedNote, type NoteRequest } from './care/notes';
import { saveCustomerBasic } from './customers/basic';
import type { EditOperation } from './storageEdits';
import { recordProposals, type ProgramProposal } from './sales/proposals';
import { applyVoiceSummary, type VisitScope, type VoiceSummaryRef } from './voiceSummary';

const writeContext = (context: Parameters<EditOperation>[2]) => ({
  actor: context.actor,
  deviceId: context.deviceId,
  now: context.now,
  storageReceipt: context.receipt,
});

/** A care record's save and its completion are one operation under two kinds. */
const careRecord: EditOperation = (database, args, context) =>
  upsertCareRecord(database, String(args[0]), String(args[1]), args[2] as CareDraft, writeContext(context));

export const STORAGE_EDIT_OPERATIONS: Readonly<Record<string, EditOperation>> = Object.freeze({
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
  'sale-proposal': (database, args, context) =>
    recordProposals(database, (args[0] as { proposals: ProgramProposal[] }).proposals, writeContext(context)),
  'voice-summary': (database, args, context) =>
    applyVoiceSummary(database, args[0] as VisitScope, args[1] as VoiceSummaryRef, writeContext(context)),
});
