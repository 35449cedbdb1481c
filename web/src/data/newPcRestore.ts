/**
 * The restore of an archive on a new PC, before any staff exists: no signed-in session binds the
 * archive requests, so they run under the recovery token of the program's first-run command
 * instead. The token lives from "start" to "end" or to the scheduled switch; only the restore
 * steps and the switch's scheduling may be sent under it.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { restoreArchive, type Archive, type RestoreOptions, type RestoredCopy } from './archiveFile';

export const NEW_PC_TEXTS = Object.freeze({
  authorityRequired: 'PC 연결 서비스를 포함한 보관 파일이 필요합니다. 이전 PC에서 최신 보관 파일을 만들어주세요.',
  expired: '복구 준비가 만료됐습니다. 보관 파일을 다시 확인해주세요.',
  scheduleOnly: '새 PC에서는 보관 파일의 복구 준비만 할 수 있습니다.',
});
export const NEW_PC_AUTHORITY_REQUIRED = 'ARCHIVE_AUTHORITY_REQUIRED';
export const NEW_PC_RECOVERY_EXPIRED = 'ARCHIVE_RECOVERY_EXPIRED';
export const NEW_PC_STEP_REFUSED = 'ARCHIVE_NEW_PC_STEP';

/** The steps a new PC sends under its token: the restore, its preparation and the schedule. */
const RESTORE_STEPS = new Set(['restore-begin', 'restore-chunk', 'restore-finish', 'release', 'recovery.prepare']);

/** `desktop_first_run` "recovery" with `input`. */
export type FirstRunRecoveryCall = (input: Record<string, unknown>) => Promise<unknown>;

export interface NewPcSession {
  /** Ends an earlier session and starts one. */
  start(): Promise<void>;
  verify(): Promise<void>;
  send(request: Record<string, unknown>): Promise<unknown>;
  /** Sends "recovery.schedule" and drops the token. */
  schedule(selectionId: string): Promise<unknown>;
  /** Ends the session, ignoring errors; nothing happens without one. */
  end(): Promise<void>;
  readonly active: boolean;
}

const expired = () => new ClientError(NEW_PC_RECOVERY_EXPIRED, NEW_PC_TEXTS.expired);

export function newPcSession(call: FirstRunRecoveryCall): NewPcSession {
  let token: string | null = null;
  const requireToken = () => {
    if (!token) throw expired();
    return token;
  };
  const session: NewPcSession = {
    get active() {
      return token !== null;
    },
    async start() {
      await session.end();
      const answer = await call({ action: 'start', confirmed: true });
      if (!isRecord(answer) || typeof answer.token !== 'string' || answer.token === '') throw expired();
      token = answer.token;
    },
    async verify() {
      await call({ action: 'verify', token: requireToken() });
    },
    async send(request) {
      // A new PC has no switch to return to.
      if (request.action === 'recovery.status') return { canReturn: false };
      if (!RESTORE_STEPS.has(String(request.action))) {
        throw new ClientError(NEW_PC_STEP_REFUSED, NEW_PC_TEXTS.scheduleOnly);
      }
      return call({ action: 'request', token: requireToken(), request });
    },
    async schedule(selectionId) {
      const answer = await call({
        action: 'request',
        token: requireToken(),
        request: { action: 'recovery.schedule', id: selectionId, confirmed: true },
      });
      token = null;
      return answer;
    },
    async end() {
      const ending = token;
      token = null;
      if (ending) await call({ action: 'end', token: ending }).catch(() => undefined);
    },
  };
  return session;
}

/**
 * Restores `archive` on a new PC: it must carry the hub's files; the session is started, checked
 * before and after the copy of the clinic database, and ended when anything fails.
 */
export async function restoreOnNewPc(
  archive: Archive,
  session: NewPcSession,
  copy: RestoreOptions['copy'],
  onProgress?: (step: string) => void,
): Promise<RestoredCopy> {
  if (!archive.authority) throw new ClientError(NEW_PC_AUTHORITY_REQUIRED, NEW_PC_TEXTS.authorityRequired);
  await session.start();
  try {
    return await restoreArchive({
      archive,
      send: (request) => session.send(request),
      copy: async (capture, archiveId) => {
        await session.verify();
        const summary = await copy(capture, archiveId);
        await session.verify();
        return summary;
      },
      onProgress,
    });
  } catch (failure) {
    await session.end();
    throw failure;
  }
}
