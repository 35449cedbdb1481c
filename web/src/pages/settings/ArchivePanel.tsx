/**
 * "자료 보관·복구" — the export tab "보관 파일 만들기": the whole clinic database of this PC and the
 * hub's own files locked into one password-protected archive file written by the desktop program.
 * One operation at a time; while it runs or while a password is typed the panel holds unsaved input.
 */
import { useEffect, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import {
  ARCHIVE_SESSION_CHANGED,
  ARCHIVE_SESSION_MESSAGE,
  archiveBinding,
  requireArchiveHost,
} from '../../data/archive';
import {
  archiveErrorText,
  createArchive,
  passwordAccepted,
  restoreArchive,
  type CreatedArchive,
} from '../../data/archiveFile';
import { BUILD_EDITION } from '../../data/build';
import { deviceId } from '../../data/localKeys';
import { captureForArchive, copyToRecoveryWorkspace } from '../../data/workspaceCopy';
import { hubArchive } from '../../native/commands/hub';
import { refreshStatus } from '../../session/controller';
import { clinicDatabase } from '../../state/clinicDatabase';
import { currentHost } from '../../state/host';
import { session } from '../../state/session';
import { ArchiveRestore, type RestoreRunner } from './ArchiveRestore';
import { Alert } from './panels';

type Tab = 'export' | 'restore' | 'return';

export const PASSWORDS_DIFFER = '보관 비밀번호 두 칸을 같게 입력해주세요.';

/** Every archive request of one run, bound to the session it started in. */
async function archiveSender(actorId: string) {
  requireArchiveHost(currentHost());
  const status = await refreshStatus();
  const expected = archiveBinding(status, actorId);
  const current = () => {
    if (session.get().actor?.id !== actorId) throw new ClientError(ARCHIVE_SESSION_CHANGED, ARCHIVE_SESSION_MESSAGE);
  };
  return {
    realmId: status.realmId,
    send: async (request: Record<string, unknown>) => {
      current();
      const answer = await hubArchive({ expected, request });
      current();
      return answer;
    },
  };
}

/** The signed-in staff member's archive requests, or the session error. */
async function managerSender() {
  const actor = session.get().actor;
  if (!actor) throw new ClientError(ARCHIVE_SESSION_CHANGED, ARCHIVE_SESSION_MESSAGE);
  return archiveSender(actor.id);
}

const settingsRunner: RestoreRunner = {
  async restore(archive) {
    const { send } = await managerSender();
    return restoreArchive({
      archive,
      send,
      copy: async (capture, archiveId) =>
        (await copyToRecoveryWorkspace(capture, { archiveId })) as unknown as Record<string, unknown>,
    });
  },
  async schedule(selectionId) {
    const { send } = await managerSender();
    await send({ action: 'recovery.schedule', id: selectionId, confirmed: true });
  },
};

export function ArchivePanel(props: { setDirty: (dirty: boolean) => void }) {
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<{ text: string; tab: Tab } | null>(null);
  const [busyTab, setBusyTab] = useState<Tab>('export');
  const [created, setCreated] = useState<CreatedArchive | null>(null);
  const differ = repeat !== '' && password !== repeat;
  const ready = passwordAccepted(password) && password === repeat;

  useEffect(() => props.setDirty(busy !== null || password !== '' || repeat !== ''), [busy, password, repeat]);
  useEffect(() => () => props.setDirty(false), []);

  const run = async (label: string, work: () => Promise<void>, tab: Tab = 'export') => {
    if (busy) return;
    setBusy(label);
    setBusyTab(tab);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError({ text: archiveErrorText(failure), tab });
    } finally {
      setBusy(null);
    }
  };
  const status = (tab: Tab) => (
    <>
      {busy && busyTab === tab && (
        <p role="status" class="qv-progress">
          <span class="qv-spinner" aria-hidden="true" />
          {busy}입니다. 잠시 기다려주세요.
        </p>
      )}
      <Alert text={error?.tab === tab ? error.text : null} />
    </>
  );

  const create = () =>
    run('보관 준비 중', async () => {
      const actor = session.get().actor;
      const database = clinicDatabase.get().database;
      if (!actor || !database) throw new ClientError(ARCHIVE_SESSION_CHANGED, ARCHIVE_SESSION_MESSAGE);
      const { send, realmId } = await archiveSender(actor.id);
      const result = await createArchive({
        password,
        edition: BUILD_EDITION === 'headquarters' ? 'headquarters' : 'store',
        capture: () =>
          captureForArchive(database.name, async () => session.get().actor, {
            deviceId: deviceId(),
            realmId,
          }),
        send,
        onProgress: (step) => setBusy(step),
      });
      setPassword('');
      setRepeat('');
      setCreated(result);
    });

  const openFolder = () =>
    run('보관 폴더 여는 중', async () => {
      const actor = session.get().actor;
      if (!actor) throw new ClientError(ARCHIVE_SESSION_CHANGED, ARCHIVE_SESSION_MESSAGE);
      const { send } = await archiveSender(actor.id);
      await send({ action: 'open-folder' });
    });

  return (
    <section class="qv-card qv-stack qv-storage" aria-labelledby="qv-archive-title">
      <h2 id="qv-archive-title">자료 보관·복구</h2>
      <div class="qv-stack" role="group" aria-label="보관 파일 만들기">
        <h3>보관 파일 만들기</h3>
        <p class="qv-muted">
          이 PC의 고객·방문·예약 기록과 PC 연결 서비스의 기록을 비밀번호로 잠근 파일 하나로 보관합니다. 비밀번호는 직원
          PIN과 다르게 정하고 따로 적어 두세요.
        </p>
        <label class="qv-field">
          <span>보관 비밀번호 (12~256자)</span>
          <input
            type="password"
            name="archive-password"
            autocomplete="new-password"
            maxLength={256}
            value={password}
            onInput={(event) => setPassword((event.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <label class="qv-field">
          <span>보관 비밀번호 확인</span>
          <input
            type="password"
            name="archive-password-repeat"
            autocomplete="new-password"
            maxLength={256}
            value={repeat}
            onInput={(event) => setRepeat((event.currentTarget as HTMLInputElement).value)}
          />
        </label>
        {differ && <p class="qv-alert">{PASSWORDS_DIFFER}</p>}
        <div class="qv-toolbar">
          <button type="button" class="qv-button" disabled={!ready || busy !== null} onClick={create}>
            암호화 보관 파일 만들기
          </button>
          <button type="button" class="qv-ghost" disabled={busy !== null} onClick={openFolder}>
            보관 폴더 열기
          </button>
        </div>
        {status('export')}
        {created && (
          <div role="status" class="qv-stack">
            <p>보관 파일을 만들었습니다.</p>
            <p class="qv-path">{created.path}</p>
          </div>
        )}
      </div>
      <ArchiveRestore
        title="파일 복구·PC 교체"
        busy={busy}
        run={(label, work) => run(label, work, 'restore')}
        setDirty={props.setDirty}
        runner={settingsRunner}
      />
      {status('restore')}
      <ReturnToPrevious busy={busy} run={(label, work) => run(label, work, 'return')} />
      {status('return')}
    </section>
  );
}

/**
 * "전환 전 자료로 돌아가기": offered while the program keeps the data from before a completed
 * switch ("recovery.status" answers `canReturn`); the return takes effect at the next start.
 */
function ReturnToPrevious(props: {
  busy: string | null;
  run: (label: string, work: () => Promise<void>) => Promise<void>;
}) {
  const [canReturn, setCanReturn] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [returned, setReturned] = useState(false);
  useEffect(() => {
    let current = true;
    managerSender()
      .then(({ send }) => send({ action: 'recovery.status' }))
      .then(
        (answer) => {
          if (current) setCanReturn((answer as { canReturn?: unknown } | null)?.canReturn === true);
        },
        // Without an answer there is nothing to offer: the return stays hidden.
        () => undefined,
      );
    return () => {
      current = false;
    };
  }, []);

  const giveBack = () =>
    props.run('전환 전 자료로 돌아가는 중', async () => {
      const { send } = await managerSender();
      await send({ action: 'recovery.return', confirmed: true });
      setReturned(true);
    });

  if (!canReturn) return null;
  return (
    <div class="qv-stack" role="group" aria-label="전환 전 자료로 돌아가기">
      <h3>전환 전 자료로 돌아가기</h3>
      <p class="qv-muted">
        복구 자료로 전환하기 전의 자료가 이 PC에 보존되어 있습니다. 돌아가면 다음 시작부터 전환 전 자료를 사용합니다.
      </p>
      {returned ? (
        <p role="status">전환 전 자료로 돌아갈 준비를 했습니다. 모든 창에서 프로그램을 종료한 뒤 다시 시작해주세요.</p>
      ) : (
        <>
          <label class="qv-check">
            <input
              type="checkbox"
              checked={confirmed}
              onChange={(event) => setConfirmed((event.currentTarget as HTMLInputElement).checked)}
            />
            전환 후 작성한 기록은 전환 전 자료에 들어가지 않는 것을 확인했습니다.
          </label>
          <button type="button" class="qv-button" disabled={!confirmed || props.busy !== null} onClick={giveBack}>
            전환 전 자료로 돌아가기
          </button>
        </>
      )}
    </div>
  );
}
