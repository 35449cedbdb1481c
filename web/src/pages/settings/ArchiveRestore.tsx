/**
 * The restore of an archive file: inspect it with its password, restore it beside the current data
 * and prepare the switch. The settings panel runs it under the signed-in session ("파일 복구·PC
 * 교체"); the first-run screen of a new PC under its recovery token ("이전 PC의 자료 가져오기").
 */
import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import {
  FILE_TEXT_MAX_CHARS,
  archiveCounts,
  checkInspected,
  decryptArchive,
  type Archive,
  type RestoredCopy,
} from '../../data/archiveFile';
import { BUILD_EDITION } from '../../data/build';
// The sign-in screen of a new PC shows this form outside the settings page.
import { koreanDateTime } from '../../data/seoul';
import './settings.css';

const FILE_MISSING = '보관 파일을 선택하고 크기를 확인해주세요.';

/** How a restore reaches the program: under a session, or under a new PC's recovery token. */
export interface RestoreRunner {
  restore(archive: Archive): Promise<RestoredCopy>;
  schedule(selectionId: string): Promise<void>;
  /** Without the hub's files nothing can be restored (a new PC). */
  authorityRequired?: string;
}

export function ArchiveRestore(props: {
  title: string;
  busy: string | null;
  run: (label: string, work: () => Promise<void>) => Promise<void>;
  setDirty: (dirty: boolean) => void;
  runner: RestoreRunner;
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
      if (!archive) throw new ClientError('ARCHIVE_FILE', FILE_MISSING);
      const result = await props.runner.restore(archive);
      setPassword('');
      setRestored(result);
    });

  const schedule = () =>
    props.run('전환 준비 중', async () => {
      const selection = restored?.prepared?.selection as { id?: unknown } | undefined;
      if (typeof selection?.id !== 'string') throw new ClientError('ARCHIVE_FILE', FILE_MISSING);
      await props.runner.schedule(selection.id);
      setScheduled(true);
    });

  const refused = archive && !archive.authority ? (props.runner.authorityRequired ?? null) : null;
  const selectionReady =
    restored?.prepared && typeof (restored.prepared.selection as { id?: unknown })?.id === 'string';
  return (
    <div class="qv-stack" role="group" aria-label={props.title}>
      <h3>{props.title}</h3>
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
            <dd>{koreanDateTime(archive.createdAt, '확인 전')}</dd>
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
          {refused && <p class="qv-alert">{refused}</p>}
          {!restored && !refused && (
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
