/** Clinic storage commands: status and gate, storage move, restart, external-storage edits. */
import { hasNativeBridge } from '../bridge';
import { pickMembers } from '../errors';
import { storageCommand } from '../families';

export interface StorageStatus {
  available: boolean;
  mode: 'pc' | 'das' | 'device' | 'browser';
  ready: boolean;
  code?: string | null;
  path?: string;
  workspaceId?: string | null;
  protection?: 'not_verified' | 'bitlocker';
  migrationError?: string | null;
  restartRequired?: boolean;
  sourcePreserved?: boolean;
  pendingMigration?: boolean;
}

const STORAGE_STATUS_MEMBERS = [
  'available',
  'mode',
  'ready',
  'code',
  'path',
  'workspaceId',
  'protection',
  'migrationError',
  'restartRequired',
  'sourcePreserved',
  'pendingMigration',
] as const;

export const BROWSER_STORAGE_STATUS: StorageStatus = Object.freeze({ available: false, ready: true, mode: 'browser' });

export async function desktopStorageStatus(fresh: boolean): Promise<StorageStatus> {
  if (!hasNativeBridge()) return { ...BROWSER_STORAGE_STATUS };
  const answer = await storageCommand('desktop_storage_status', { fresh });
  return pickMembers(answer, STORAGE_STATUS_MEMBERS) as unknown as StorageStatus;
}

export function desktopStoragePrepare(destination: string): Promise<unknown> {
  return storageCommand('desktop_storage_prepare', { destination });
}

export function desktopStorageChooseFolder(): Promise<{ path?: string | null }> {
  return storageCommand('desktop_storage_choose_folder', {});
}

export function desktopStorageApproveProbe(destination: string): Promise<unknown> {
  return storageCommand('desktop_storage_approve_probe', { destination });
}

export function desktopStorageSchedule(planId: string): Promise<unknown> {
  return storageCommand('desktop_storage_schedule', { planId, confirmed: true });
}

export function desktopStorageFinishCleanup(): Promise<unknown> {
  return storageCommand('desktop_storage_finish_cleanup', { confirmed: true });
}

export function desktopStorageRestart(): Promise<unknown> {
  return storageCommand('desktop_storage_restart', {});
}

export function desktopStorageEdit(input: { action: string } & Record<string, unknown>): Promise<unknown> {
  return storageCommand('desktop_storage_edit', { input });
}
