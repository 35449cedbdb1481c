/**
 * "자료 보관·복구" — the export tab "보관 파일 만들기": the whole clinic database of this PC and the
 * hub's own files locked into one password-protected archive file written by the desktop program.
 * One operation at a time; while it runs or while a password is typed the panel holds unsaved input.
 */
import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import { ARCHIVE_SESSION_CHANGED, ARCHIVE_SESSION_MESSAGE, archiveBinding } from '../../data/archive';
import {
  FILE_TEXT_MAX_CHARS,
  archiveCounts,
  archiveErrorText,
  checkInspected,
  createArchive,
  decryptArchive,
  passwordAccepted,
  restoreArchive,
  type Archive,
  type CreatedArchive,
  type RestoredCopy,
} from '../../data/archiveFile';
import { BUILD_EDITION } from '../../data/build';
import { deviceId } from '../../data/localKeys';
import { captureForArchive, copyToRecoveryWorkspace } from '../../data/workspaceCopy';
import { hubArchive } from '../../native/commands/hub';
import { refreshStatus } from '../../session/controller';
import { clinicDatabase } from '../../state/clinicDatabase';
import { session } from '../../state/session';
import { Alert } from './panels';

type Tab = 'export' | 'restore';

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
      <RestoreTab busy={busy} run={(label, work) => run(label, work, 'restore')} setDirty={props.setDirty} />
      {status('restore')}
    </section>
  );
}

const FILE_MISSING = '보관 파일을 선택하고 크기를 확인해주세요.';
const timeFormat = new Intl.DateTimeFormat('ko-KR', {
  timeZone: 'Asia/Seoul',
  dateStyle: 'medium',
  timeStyle: 'short',
});

/** "파일 복구·PC 교체": inspect an archive, restore it beside the current data, prepare the switch. */
function RestoreTab(props: {
  busy: string | null;
  run: (label: string, work: () => Promise<void>) => Promise<void>;
  setDirty: (dirty: boolean) => void;
}) {
  const [file, setFile] = useState<File | null>(null);
  const [password, setPassword] = useState('');
  const [archive, setArchive] = useState<Archive | null>(null);
  const [copyConfirmed, setCopyConfirmed] = useState(false);
  const [restored, setRestored] = useState<RestoredCopy | null>(null);
  const [switchConfirmed, setSwitchConfirmed] = useState(false);
  const [scheduled, setScheduled] = useState(false);
  useEffect(() => {
    if (password !== '') props.setDirty(true);
  }, [password]);

  const inspect = () =>
    props.run('보관 파일 확인 중', async () => {
      setArchive(null);
      setRestored(null);
      if (!file || file.size === 0 || file.size > FILE_TEXT_MAX_CHARS)
        throw new ClientError('ARCHIVE_FILE', FILE_MISSING);
      const inspected = await decryptArchive(await file.text(), password);
      checkInspected(inspected, BUILD_EDITION === 'headquarters' ? 'headquarters' : 'store');
      setArchive(inspected);
    });

  const restore = () =>
    props.run('사본 복구 중', async () => {
      const actor = session.get().actor;
      if (!actor || !archive) throw new ClientError(ARCHIVE_SESSION_CHANGED, ARCHIVE_SESSION_MESSAGE);
      const { send } = await archiveSender(actor.id);
      const result = await restoreArchive({
        archive,
        send,
        copy: async (capture, archiveId) =>
          (await copyToRecoveryWorkspace(capture, { archiveId })) as unknown as Record<string, unknown>,
      });
      setPassword('');
      setRestored(result);
    });

  const schedule = () =>
    props.run('전환 준비 중', async () => {
      const actor = session.get().actor;
      const selection = restored?.prepared?.selection as { id?: unknown } | undefined;
      if (!actor || typeof selection?.id !== 'string') {
        throw new ClientError(ARCHIVE_SESSION_CHANGED, ARCHIVE_SESSION_MESSAGE);
      }
      const { send } = await archiveSender(actor.id);
      await send({ action: 'recovery.schedule', id: selection.id, confirmed: true });
      setScheduled(true);
    });

  const selectionReady =
    restored?.prepared && typeof (restored.prepared.selection as { id?: unknown })?.id === 'string';
  return (
    <div class="qv-stack" role="group" aria-label="파일 복구·PC 교체">
      <h3>파일 복구·PC 교체</h3>
      <p class="qv-muted">
        복구는 현재 자료를 덮어쓰지 않고 새 위치에 사본을 만든 뒤, 다음 시작에서 확인하고 전환합니다.
      </p>
      <div class="qv-field">
        <span id="qv-archive-file-label">보관 파일 (.qvbackup)</span>
        <div class="qv-toolbar">
          {/* The browser's own file button names itself in the system's language: ours is Korean. */}
          <label class="qv-ghost qv-file-button">
            파일 선택
            <input
              type="file"
              name="archive-file"
              accept=".qvbackup"
              aria-labelledby="qv-archive-file-label"
              class="qv-visually-hidden"
              onChange={(event) => setFile((event.currentTarget as HTMLInputElement).files?.[0] ?? null)}
            />
          </label>
          <span class="qv-path">{file ? file.name : '선택한 파일 없음'}</span>
        </div>
      </div>
      <label class="qv-field">
        <span>보관 비밀번호</span>
        <input
          type="password"
          name="restore-password"
          autocomplete="off"
          maxLength={256}
          value={password}
          onInput={(event) => setPassword((event.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <button type="button" class="qv-button" disabled={props.busy !== null} onClick={inspect}>
        복구할 자료 확인
      </button>
      {archive && (
        <div class="qv-stack" role="group" aria-label="복구할 자료">
          <dl class="qv-facts">
            <dt>보관 시각</dt>
            <dd>{timeFormat.format(new Date(archive.createdAt))}</dd>
            <dt>매장</dt>
            <dd>{String(archive.client.storeId)}</dd>
            <dt>포함 자료</dt>
            <dd>{archive.authority ? 'PC 연결 서비스 포함' : '이 기기 기록만 포함'}</dd>
            {archiveCounts(archive).map(({ label, count }) => (
              <Fragment key={label}>
                <dt>{label}</dt>
                <dd>{count.toLocaleString('ko-KR')}건</dd>
              </Fragment>
            ))}
          </dl>
          {!restored && (
            <>
              <label class="qv-check">
                <input
                  type="checkbox"
                  checked={copyConfirmed}
                  onChange={(event) => setCopyConfirmed((event.currentTarget as HTMLInputElement).checked)}
                />
                현재 자료는 그대로 두고 새 위치에 사본을 만듭니다.
              </label>
              <button
                type="button"
                class="qv-button"
                disabled={!copyConfirmed || props.busy !== null}
                onClick={restore}
              >
                새 위치에 사본 복구
              </button>
            </>
          )}
        </div>
      )}
      {restored && !selectionReady && (
        <p role="status">PC 연결 서비스가 없는 보관 파일이라 읽기 전용 사본만 준비했습니다. 전환은 할 수 없습니다.</p>
      )}
      {restored && selectionReady && !scheduled && (
        <div class="qv-stack" role="group" aria-label="전환 준비">
          <p role="status">새 위치에 사본을 복구했습니다. 현재 자료는 그대로입니다.</p>
          <label class="qv-check">
            <input
              type="checkbox"
              checked={switchConfirmed}
              onChange={(event) => setSwitchConfirmed((event.currentTarget as HTMLInputElement).checked)}
            />
            다음 시작부터 복구한 자료를 확인하고 사용합니다.
          </label>
          <button type="button" class="qv-button" disabled={!switchConfirmed || props.busy !== null} onClick={schedule}>
            이 자료로 전환 준비
          </button>
        </div>
      )}
      {scheduled && (
        <p role="status">
          전환을 준비했습니다. 모든 창에서 프로그램을 종료한 뒤 다시 시작하면 복구 자료 확인 화면이 열립니다.
        </p>
      )}
    </div>
  );
}
