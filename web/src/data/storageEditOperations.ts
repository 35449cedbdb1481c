/**
 * The page operations the external-storage edit journal runs by kind. Each writes its
 * records and the applied-edit marker of the receipt in one transaction, and answers
 * the stored result when the marker is already there. Journalled edits exist only on
 * the store PC, so a registration runs as on the PC host.
 */
import { mutateSharedNote, type NoteRequest } from './care/notes';
import { saveCustomerBasic } from './customers/basic';
import type { EditOperation } from './storageEdits';

export const STORAGE_EDIT_OPERATIONS: Readonly<Record<string, EditOperation>> = Object.freeze({
  'customer-basic': (database, args, context) =>
    saveCustomerBasic(database, args[0], {
      actor: context.actor,
      deviceId: context.deviceId,
      pcHost: true,
      now: context.now,
      storageReceipt: context.receipt,
    }),
  'shared-note': (database, args, context) =>
    mutateSharedNote(database, args[0] as NoteRequest, {
      actor: context.actor,
      deviceId: context.deviceId,
      now: context.now,
      storageReceipt: context.receipt,
    }),
});
