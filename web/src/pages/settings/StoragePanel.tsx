/**
 * "작업자료 저장 위치": where the shop's working data lives (this PC or an encrypted
 * external drive), the clean-up of the PC copy a move preserved, and the move to an
 * external drive, prepared here and carried out by the program at its next start.
 * One operation at a time; every failure is shown through the storage message table.
 */
import { useEffect, useState } from 'preact/hooks';
import { storageMessage } from '../../data/storageMessages';
import {
  desktopStorageApproveProbe,
  desktopStorageChooseFolder,
  desktopStoragePrepare,
  desktopStorageSchedule,
  desktopStorageFinishCleanup,
  desktopStorageStatus,
  type StorageStatus,
} from '../../native/commands/storage';
import { storageJournal } from '../../state/storageJournal';
import { Alert, record } from './panels';
import { StorageReview } from './StorageReview';

export const PROBE_APPROVAL_REQUIRED = 'STORAGE_PROBE_APPROVAL_REQUIRED';

interface MovePlan {
  planId: string;
  destination: string;
  files: number;
  bytes: number;
}

function codeOf(error: unknown): unknown {
  return record(error).code;
}

/** The plan a preparation answers, or null when it is not one. */
export function movePlan(answer: unknown): MovePlan | null {
  const plan = record(answer);
  if (typeof plan.planId !== 'string' || plan.planId === '') return null;
  return {
    planId: plan.planId,
    destination: typeof plan.destination === 'string' ? plan.destination : '',
    files: typeof plan.files === 'number' ? plan.files : 0,
    bytes: typeof plan.bytes === 'number' ? plan.bytes : 0,
  };
}

export function sizeText(bytes: number): string {
  return `약 ${Math.ceil(bytes / 1_048_576).toLocaleString('ko-KR')}MB (종료 후 다시 확인)`;
}

export function locationText(status: StorageStatus): string {
  return `${status.mode === 'das' ? 'DAS에서 사용' : '이 PC에서 사용'}${status.ready ? '' : ' · 저장장치 확인 필요'}`;
}

export function StoragePanel() {
  const [status, setStatus] = useState<StorageStatus | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [path, setPath] = useState('');
  const [plan, setPlan] = useState<MovePlan | null>(null);
  const [approvalOffered, setApprovalOffered] = useState(false);
  const [moveConfirmed, setMoveConfirmed] = useState(false);
  const [cleanupConfirmed, setCleanupConfirmed] = useState(false);
  const [scheduled, setScheduled] = useState(false);

  /** Runs one operation at a time; further clicks are ignored while one runs. */
  const run = async (label: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(label);
    setError(null);
    try {
      await work();
    } catch (failure) {
      if (codeOf(failure) === PROBE_APPROVAL_REQUIRED) setApprovalOffered(true);
      setError(storageMessage(codeOf(failure)));
    } finally {
      setBusy(null);
    }
  };

  const refresh = (fresh: boolean) =>
    run('상태 확인 중', async () => {
      setStatus(await desktopStorageStatus(fresh));
      storageJournal.reset();
    });

  useEffect(() => {
    void refresh(false);
  }, []);

  const changePath = (next: string) => {
    setPath(next);
    setPlan(null);
    setApprovalOffered(false);
    setMoveConfirmed(false);
  };

  const prepare = async () => {
    const destination = path.trim();
    setPlan(null);
    setMoveConfirmed(false);
    const prepared = movePlan(await desktopStoragePrepare(destination));
    if (!prepared) throw { code: 'STORAGE_PLAN_EXPIRED' };
    setApprovalOffered(false);
    setPlan(prepared);
  };

  return (
    <section class="qv-card qv-stack qv-storage" aria-labelledby="qv-storage-title">
      <h2 id="qv-storage-title">작업자료 저장 위치</h2>
      {status === null ? (
        <p role="status">{busy ? '저장 위치를 확인하는 중입니다.' : '저장 위치를 확인하지 못했습니다.'}</p>
      ) : (
        <dl class="qv-facts" aria-label="현재 저장 위치">
          <dt>사용 위치</dt>
          <dd>{locationText(status)}</dd>
          <dt>경로</dt>
          <dd class="qv-path">{status.path || '확인 전'}</dd>
          {status.mode === 'das' && (
            <>
              <dt>보호</dt>
              <dd>
                {'Windows 드라이브 암호화 · '}
                {status.ready && status.protection === 'bitlocker' ? '현재 연결 확인' : '보호 상태 확인 필요'}
              </dd>
            </>
          )}
        </dl>
      )}
      {status?.migrationError ? (
        <p class="qv-alert" role="alert">
          {'이전이 완료되지 않아 기존 자료를 유지했습니다. '}
          {storageMessage(status.migrationError)}
        </p>
      ) : null}
      {status?.sourcePreserved ? (
        <div class="qv-stack qv-storage-cleanup" role="group" aria-label="이전 PC 사본 정리 필요">
          <h3>이전 PC 사본 정리 필요</h3>
          <label class="qv-check">
            <input
              type="checkbox"
              checked={cleanupConfirmed}
              onChange={(event) => setCleanupConfirmed((event.currentTarget as HTMLInputElement).checked)}
            />
            DAS에서 기존 기록을 확인했으며, PC의 이전 사본을 정리합니다.
          </label>
          <button
            type="button"
            class="qv-button"
            disabled={!cleanupConfirmed || busy !== null}
            onClick={() =>
              run('사본 정리 중', async () => {
                await desktopStorageFinishCleanup();
                setCleanupConfirmed(false);
                setStatus(await desktopStorageStatus(true));
              })
            }
          >
            복구 사본 확인 후 PC 사본 정리
          </button>
        </div>
      ) : null}
      {status?.mode === 'das' && <StorageReview />}

      <div class="qv-stack" role="group" aria-label="DAS로 작업자료 옮기기">
        <h3>DAS로 작업자료 옮기기</h3>
        <label class="qv-field">
          <span>새 빈 폴더 경로</span>
          <input
            name="destination"
            value={path}
            placeholder="예: E:\쿼베인 자료"
            onInput={(event) => changePath((event.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <div class="qv-toolbar">
          <button
            type="button"
            class="qv-ghost"
            disabled={busy !== null}
            onClick={() =>
              run('폴더 선택 중', async () => {
                const chosen = await desktopStorageChooseFolder();
                if (typeof chosen?.path === 'string' && chosen.path !== '') changePath(chosen.path);
              })
            }
          >
            폴더 선택
          </button>
          <button
            type="button"
            class="qv-button"
            disabled={busy !== null || path.trim() === ''}
            onClick={() => run('저장 위치 확인 중', prepare)}
          >
            저장 위치·암호화 확인
          </button>
          {approvalOffered && (
            <button
              type="button"
              class="qv-button"
              disabled={busy !== null}
              onClick={() =>
                run('Windows 승인 확인 중', async () => {
                  await desktopStorageApproveProbe(path.trim());
                  await prepare();
                })
              }
            >
              Windows 승인으로 상태만 확인
            </button>
          )}
        </div>
        {busy && (
          <p role="status" class="qv-progress">
            <span class="qv-spinner" aria-hidden="true" />
            {busy}입니다. 잠시 기다려주세요.
          </p>
        )}
        <Alert text={error} />
        {plan && (
          <div class="qv-stack qv-plan" role="group" aria-label="자료 이전 준비">
            <h3>자료 이전 준비</h3>
            <dl class="qv-facts">
              <dt>옮길 위치</dt>
              <dd class="qv-path">{plan.destination}</dd>
              <dt>파일 수</dt>
              <dd>{plan.files.toLocaleString('ko-KR')}개</dd>
              <dt>크기</dt>
              <dd>{sizeText(plan.bytes)}</dd>
            </dl>
            <p class="qv-muted">
              복사와 비교는 프로그램을 다시 시작할 때 진행합니다. 원래 자료는 바로 지우지 않고, 새 위치의 자료를 확인한
              뒤 따로 정리합니다.
            </p>
            <label class="qv-check">
              <input
                type="checkbox"
                checked={moveConfirmed}
                onChange={(event) => setMoveConfirmed((event.currentTarget as HTMLInputElement).checked)}
              />
              모든 작성을 저장했고, 복구키를 별도로 보관했습니다.
            </label>
            <button
              type="button"
              class="qv-button"
              disabled={!moveConfirmed || busy !== null || scheduled}
              onClick={() =>
                run('이전 준비 중', async () => {
                  await desktopStorageSchedule(plan.planId);
                  setScheduled(true);
                })
              }
            >
              이전 준비 후 프로그램 종료
            </button>
            {scheduled && <p role="status">이전을 준비했습니다. 프로그램이 종료된 뒤 다시 시작하면 자료를 옮깁니다.</p>}
          </div>
        )}
      </div>
    </section>
  );
}
