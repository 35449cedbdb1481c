import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { isRecord } from '../base/records';
import {
  STORAGE_FALLBACK_MESSAGE,
  STORAGE_MESSAGES,
  STORAGE_RESTART_DUE_MESSAGE,
  storageMessage,
} from '../data/storageMessages';
import { desktopStorageRestart, desktopStorageStatus, type StorageStatus } from '../native/commands/storage';
import { dropStartReads } from '../session/startReads';

export const STORAGE_PROBE_APPROVAL_REQUIRED = 'STORAGE_PROBE_APPROVAL_REQUIRED';

export function storageReady(status: StorageStatus | null): boolean {
  return status !== null && status.ready === true && status.restartRequired !== true;
}

/** After a fresh check: restart when a restart is due and the volume is ready or needs the approval. */
export function restartDue(status: StorageStatus): boolean {
  return status.restartRequired === true && (status.ready === true || status.code === STORAGE_PROBE_APPROVAL_REQUIRED);
}

function errorText(error: unknown): string {
  if (isRecord(error) || error instanceof Error) {
    const record = error as Record<string, unknown>;
    if (typeof record.code === 'string' && Object.hasOwn(STORAGE_MESSAGES, record.code))
      return STORAGE_MESSAGES[record.code];
    if (typeof record.message === 'string' && record.message !== '') return record.message;
  }
  return STORAGE_FALLBACK_MESSAGE;
}

export function gateReason(status: StorageStatus | null, error: unknown): string {
  if (error !== null && error !== undefined) return errorText(error);
  if (status && status.ready && status.restartRequired) return STORAGE_RESTART_DUE_MESSAGE;
  return storageMessage(status?.code);
}

/** Keeps the work screens closed while the clinic storage cannot be used. */
export function StorageGate({ children }: { children: ComponentChildren }) {
  const [status, setStatus] = useState<StorageStatus | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    desktopStorageStatus(false).then(setStatus, (failure) => setError(failure ?? 'failed'));
  }, []);

  if (storageReady(status)) return <>{children}</>;

  const known = status !== null || error !== null;
  const recheck = async () => {
    // The hub reads asked as the window started are not used once the storage needed another look.
    dropStartReads();
    setChecking(true);
    try {
      const fresh = await desktopStorageStatus(true);
      setStatus(fresh);
      setError(null);
      if (restartDue(fresh)) await desktopStorageRestart();
    } catch (failure) {
      setError(failure ?? 'failed');
    } finally {
      setChecking(false);
    }
  };

  return (
    <main class="qv-gate" aria-labelledby="qv-gate-title">
      <h1 id="qv-gate-title">작업 저장장치 확인</h1>
      {!known ? (
        <p role="status">저장 위치를 확인하는 중입니다.</p>
      ) : (
        <>
          <p>기존 고객자료를 보호하기 위해 업무 화면을 아직 열지 않았습니다.</p>
          <p role="alert" class="qv-gate-reason">
            {gateReason(status, error)}
          </p>
          <p>원래 DAS를 연결하고 Windows에서 드라이브 잠금을 풀어 주세요. 다른 위치에 빈 자료를 만들지는 않습니다.</p>
          <button type="button" class="qv-button" disabled={checking} onClick={recheck}>
            연결 확인 후 다시 열기
          </button>
        </>
      )}
    </main>
  );
}
