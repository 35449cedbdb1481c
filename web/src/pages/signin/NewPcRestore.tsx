/**
 * "이전 PC의 자료 가져오기": on a new PC without staff, the archive of the old PC is restored beside
 * the (empty) current data under the program's first-run recovery token, and the switch is
 * scheduled for the next start. The token session ends when the restore fails or the screen closes.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { archiveErrorText } from '../../data/archiveFile';
import { NEW_PC_TEXTS, newPcSession, restoreOnNewPc } from '../../data/newPcRestore';
import { copyToRecoveryWorkspace } from '../../data/workspaceCopy';
import { desktopFirstRun } from '../../native/commands/shell';
import { ArchiveRestore, type RestoreRunner } from '../settings/ArchiveRestore';

export function NewPcRestore() {
  const recovery = useRef(newPcSession((input) => desktopFirstRun('recovery', input)));
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => () => void recovery.current.end(), []);

  const run = async (label: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(label);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(archiveErrorText(failure));
    } finally {
      setBusy(null);
    }
  };

  const runner: RestoreRunner = {
    authorityRequired: NEW_PC_TEXTS.authorityRequired,
    restore: (archive) =>
      restoreOnNewPc(
        archive,
        recovery.current,
        async (capture, archiveId) =>
          (await copyToRecoveryWorkspace(capture, { archiveId })) as unknown as Record<string, unknown>,
        (step) => setBusy(step),
      ),
    async schedule(selectionId) {
      await recovery.current.schedule(selectionId);
    },
  };

  return (
    <section class="qv-signin-panel qv-stack" aria-label="이전 PC의 자료 가져오기">
      <h2>이전 PC의 자료 가져오기</h2>
      <p class="qv-muted">
        이전 PC에서 만든 보관 파일로 이 PC를 시작할 수 있습니다. 보관 파일에는 PC 연결 서비스의 기록이 포함되어 있어야
        합니다.
      </p>
      <ArchiveRestore title="보관 파일로 복구" busy={busy} run={run} setDirty={() => undefined} runner={runner} />
      {busy && (
        <p role="status" class="qv-progress">
          <span class="qv-spinner" aria-hidden="true" />
          {busy}입니다. 잠시 기다려주세요.
        </p>
      )}
      {error && <p class="qv-alert">{error}</p>}
    </section>
  );
}
