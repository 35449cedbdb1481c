/** Commands of the desktop shell: windows, exit, install start-up, first run, recovery. */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import type { WorkWindowPage } from '../../data/pages';
import { definedArgs, hasNativeBridge } from '../bridge';
import { pickMembers } from '../errors';
import { directCommand, suiteCommand } from '../families';

export interface WorkWindowContextAnswer {
  label: string;
  available: boolean;
  exitFrozen?: boolean;
}

export function desktopWorkWindowContext(): Promise<WorkWindowContextAnswer> {
  return directCommand('desktop_work_window_context');
}

export function desktopWorkWindowOpen(
  page: WorkWindowPage,
  customerId: string | null,
  visitId: string | null,
): Promise<{ state: 'existing' | 'created'; label: string }> {
  return directCommand('desktop_work_window_open', { page, customerId: customerId ?? null, visitId: visitId ?? null });
}

export function desktopRoradeveWindowShow(): Promise<unknown> {
  return directCommand('desktop_roradeve_window_show');
}

/** One reply to an exit probe; both version and drafts members are always sent (null when not asked). */
export interface WorkExitReply {
  requestId: string;
  dirty: boolean;
  recording: boolean;
  clinicDatabaseVersion: number | null;
  draftsPreserved: boolean | null;
}

export function desktopWorkWindowExitReply(reply: WorkExitReply): Promise<unknown> {
  const { requestId, dirty, recording, clinicDatabaseVersion, draftsPreserved } = reply;
  return directCommand('desktop_work_window_exit_reply', {
    requestId,
    dirty,
    recording,
    clinicDatabaseVersion,
    draftsPreserved,
  });
}

export function desktopHostExitRequest(): Promise<unknown> {
  return directCommand('desktop_host_exit_request');
}

export function desktopHostExitRespond(requestId: string, confirmed: boolean): Promise<{ state: string }> {
  return directCommand('desktop_host_exit_respond', { requestId, confirmed });
}

export function windowsInstallStartupProbe(): Promise<{ active: boolean; requestId?: string }> {
  return directCommand('windows_install_startup_probe');
}

export function windowsInstallStartupRespond(payload: {
  requestId: string;
  clinicDatabaseVersion: number | null;
}): Promise<{ state: string }> {
  return directCommand('windows_install_startup_respond', {
    payload: { requestId: payload.requestId, clinicDatabaseVersion: payload.clinicDatabaseVersion },
  });
}

export function appBuildInfo(): Promise<unknown> {
  return directCommand('app_build_info');
}

// ---- Suite: session activity and add-on status ----------------------------

const SESSION_STATE_MEMBERS = [
  'state',
  'generation',
  'actor',
  'authenticated',
  'lastActivityAt',
  'idleDeadline',
  'activeApps',
  'appId',
  'appState',
] as const;
const ACTOR_MEMBERS = ['staffId', 'displayName', 'role', 'storeId', 'employmentState'] as const;

function sessionState(answer: unknown, extra: readonly string[] = []): Record<string, unknown> {
  const state = pickMembers(answer, [...SESSION_STATE_MEMBERS, ...extra]);
  if (isRecord(state.actor)) state.actor = pickMembers(state.actor, ACTOR_MEMBERS);
  return state;
}

export async function desktopSuiteActivity(
  idleLockMinutes: number,
  centralSessionHours: number,
): Promise<Record<string, unknown>> {
  const answer = await suiteCommand(
    'desktop_suite_activity',
    { idleLockMinutes, centralSessionHours },
    'DESKTOP_SUITE_ACTIVITY_FAILED',
  );
  return sessionState(answer);
}

export async function desktopAddonStatus(): Promise<Record<string, unknown>> {
  const answer = await suiteCommand('desktop_addon_status', { appId: null }, 'DESKTOP_ADDON_STATUS_FAILED');
  return sessionState(answer, ['nativeAvailable', 'desktopSuiteAvailable', 'processRunning']);
}

// ---- Outside booking page, first run, recovery -----------------------------

export const SMARTPLACE_OPEN_FAILED_MESSAGE =
  '기본 브라우저에 열기를 요청하지 못했습니다. 공식 주소를 복사해 브라우저 주소창에 붙여 넣어 주세요.';

export async function desktopOpenSmartplace(): Promise<{ state: 'requested' }> {
  const answer = await directCommand('desktop_open_smartplace');
  if (!isRecord(answer) || answer.state !== 'requested') {
    throw new ClientError('SMARTPLACE_BROWSER_OPEN_FAILED', SMARTPLACE_OPEN_FAILED_MESSAGE);
  }
  return { state: 'requested' };
}

export function desktopFirstRun(action: string, input: unknown): Promise<unknown> {
  return directCommand('desktop_first_run', { action, input });
}

/** Skipped (null) without the bridge: the browser preview has no recovery copy. */
export async function hubRecoveryBoot(): Promise<unknown> {
  if (!hasNativeBridge()) return null;
  return directCommand('hub_recovery_boot');
}

export function hubRecoveryVerify(trialId: string, digest: string): Promise<unknown> {
  return directCommand('hub_recovery_verify', { trialId, digest });
}

export function hubRecoveryCancel(trialId: string): Promise<unknown> {
  return directCommand('hub_recovery_cancel', { trialId });
}

export function hubChartLiveExchange(input: { expected: unknown; request: unknown }): Promise<unknown> {
  return directCommand('hub_chart_live_exchange', { input });
}

export function desktopConnectionPreparation(
  action: 'check' | 'prepare' | 'network-settings',
  confirmed?: boolean,
): Promise<unknown> {
  return directCommand('desktop_connection_preparation', definedArgs({ action, confirmed }));
}

export function androidUpdateRuntimeInfo(): Promise<unknown> {
  return directCommand('android_update_runtime_info');
}
