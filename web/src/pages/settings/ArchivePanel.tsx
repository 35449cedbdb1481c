/**
 * "자료 보관·복구" — the export tab "보관 파일 만들기": the whole clinic database of this PC and the
 * hub's own files locked into one password-protected archive file written by the desktop program.
 * One operation at a time; while it runs or while a password is typed the panel holds unsaved input.
 */
import { useEffect, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import { ARCHIVE_SESSION_CHANGED, ARCHIVE_SESSION_MESSAGE, archiveBinding } from '../../data/archive';
import { archiveErrorText, createArchive, passwordAccepted, type CreatedArchive } from '../../data/archiveFile';
import { BUILD_EDITION } from '../../data/build';
import { deviceId } from '../../data/localKeys';
import { captureForArchive } from '../../data/workspaceCopy';
import { hubArchive } from '../../native/commands/hub';
import { refreshStatus } from '../../session/controller';
import { clinicDatabase } from '../../state/clinicDatabase';
import { session } from '../../state/session';
import { Alert } from './panels';

export const PASSWORDS_DIFFER = '보관 비밀번호 두 칸을 같게 입력해주세요.';

/** Every archive request of one run, bound to the session it started in. */
async function archiveSender(actorId: string) {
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

export function ArchivePanel(props: { setDirty: (dirty: boolean) => void }) {
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<CreatedArchive | null>(null);
  const differ = repeat !== '' && password !== repeat;
  const ready = passwordAccepted(password) && password === repeat;

  useEffect(() => props.setDirty(busy !== null || password !== '' || repeat !== ''), [busy, password, repeat]);
  useEffect(() => () => props.setDirty(false), []);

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
        {busy && (
          <p role="status" class="qv-progress">
            <span class="qv-spinner" aria-hidden="true" />
            {busy}입니다. 잠시 기다려주세요.
          </p>
        )}
        <Alert text={error} />
        {created && (
          <div role="status" class="qv-stack">
            <p>보관 파일을 만들었습니다.</p>
            <p class="qv-path">{created.path}</p>
          </div>
        )}
      </div>
    </section>
  );
}
