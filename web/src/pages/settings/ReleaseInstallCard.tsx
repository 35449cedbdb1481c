/**
 * "프로그램 업데이트 설치": the Windows releases headquarters sent to this shop. The director picks
 * a received release, sees its installation status, opens the confirmation prepared from the
 * hub's install evidence and hands the install over to the desktop program, which exits to run it.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { isRecord } from '../../base/records';
import { businessIdentity } from '../../data/business/exchange';
import type { AnyRecord } from '../../data/customers/common';
import {
  ReleaseInstallController,
  installErrorText,
  statusLine,
  type ReleaseInstallContext,
} from '../../data/releaseInstall';
import { windowsInstallReceivedRelease } from '../../native/commands/devices';
import { hubStatus } from '../../native/commands/hub';
import { session } from '../../state/session';
import { pageExchange } from '../work/business';
import { isPcHost, useClinic } from '../work/clinic';

const str = (value: unknown) => (typeof value === 'string' ? value : '');
const fileOf = (row: AnyRecord): AnyRecord => (isRecord(row.file) ? row.file : {});

/** A release the director may install: a completed, acknowledged download of a Windows installer. */
function installable(row: unknown): row is AnyRecord {
  return (
    isRecord(row) &&
    row.direction === 'download' &&
    row.state === 'completed' &&
    row.acknowledged === true &&
    fileOf(row).kind === 'windows_installer' &&
    /^[0-9a-f]{64}$/.test(str(row.jobId))
  );
}

const sizeText = (bytes: unknown) =>
  typeof bytes === 'number' ? `${Math.max(1, Math.ceil(bytes / 1_048_576)).toLocaleString('ko-KR')}MB` : '확인 필요';

export function ReleaseInstallCard() {
  const { actor } = useClinic();
  const [rows, setRows] = useState<AnyRecord[] | null>(null);
  const [listFailed, setListFailed] = useState(false);
  const [selected, setSelected] = useState<AnyRecord | null>(null);
  const [, setTick] = useState(0);
  const controller = useRef<ReleaseInstallController | null>(null);
  const director = actor?.role === 'director' && isPcHost();

  useEffect(() => {
    if (!director || !actor) return;
    let current = true;
    pageExchange(actor.id)({ action: 'release.transfer.list', storeId: actor.storeId }).then(
      (answer) => {
        if (!current) return;
        const list = isRecord(answer) && Array.isArray(answer.transfers) ? answer.transfers : [];
        setRows(list.filter(installable));
      },
      () => current && setListFailed(true),
    );
    return () => {
      current = false;
      controller.current?.dispose();
    };
  }, [director, actor?.id]);

  if (!director || !actor) return null;

  const open = (row: AnyRecord) => {
    controller.current?.dispose();
    const jobId = str(row.jobId);
    const signedIn = { id: actor.id, storeId: actor.storeId };
    const context = (): ReleaseInstallContext => {
      const now = session.get().actor;
      return {
        role: now?.role ?? '',
        binding: JSON.stringify([now?.id ?? '', now?.storeId ?? '']),
        direction: str(row.direction),
        jobState: str(row.state),
        acknowledged: row.acknowledged === true,
        fileKind: str(fileOf(row).kind),
        rowJobId: str(row.jobId),
        jobId,
        requestId: str(row.requestId),
        received: {
          fileName: str(fileOf(row).name),
          bytes: Number(fileOf(row).bytes),
          sha256: str(fileOf(row).sha256),
          registration: row.registration ?? null,
        },
      };
    };
    const next = new ReleaseInstallController({
      context,
      exchange: (request) => pageExchange(signedIn.id)({ ...request, storeId: signedIn.storeId }),
      install: async (request) =>
        windowsInstallReceivedRelease(request, {
          storeId: signedIn.storeId,
          // A shop without a central directory account has no directory binding to name.
          expectedDirectory: {},
          expected: { ...businessIdentity(await hubStatus()) },
        }),
      // The program's own exit probe asks every window for unsaved work before it exits.
      beforeHandOver: async () => undefined,
      notify: () => setTick((n) => n + 1),
    });
    controller.current = next;
    setSelected(row);
    void next.load();
  };

  const c = controller.current;
  const state = c?.state;
  const confirmation = state?.confirmation ?? null;
  const file = selected ? fileOf(selected) : {};
  return (
    <section class="qv-card qv-stack" aria-label="프로그램 업데이트 설치">
      <h3>프로그램 업데이트 설치</h3>
      <p class="qv-muted">
        본사에서 보낸 새 매장 프로그램을 받은 뒤 이 PC에 설치합니다. 설치를 시작하면 프로그램이 정상 종료된 뒤 설치를
        이어갑니다.
      </p>
      {listFailed ? (
        <p class="qv-alert">받은 업데이트 목록을 확인하지 못했습니다. 본사 연결을 확인한 뒤 다시 열어주세요.</p>
      ) : rows === null ? (
        <p role="status">받은 업데이트를 확인하는 중입니다.</p>
      ) : rows.length === 0 ? (
        <p role="status">설치할 수 있는 받은 업데이트가 없습니다.</p>
      ) : (
        <ul class="qv-list">
          {rows.map((row) => (
            <li key={str(row.jobId)}>
              <button
                type="button"
                class="qv-ghost"
                aria-pressed={selected?.jobId === row.jobId}
                disabled={state?.busy || state?.handingOff}
                onClick={() => open(row)}
              >
                버전 {str(row.version) || '확인 필요'} · {str(fileOf(row).name)}
              </button>
            </li>
          ))}
        </ul>
      )}
      {selected && state && c && (
        <div class="qv-stack" role="group" aria-label="설치 상태">
          <p role="status">{statusLine(state.status)}</p>
          {state.uncertain && (
            <p class="qv-alert">
              앞선 설치 요청의 결과를 아직 확인하지 못했습니다. 설치 결과를 다시 확인한 뒤 진행해주세요.
            </p>
          )}
          <div class="qv-toolbar">
            <button
              type="button"
              class="qv-ghost"
              disabled={state.busy || !!confirmation}
              onClick={() => void c.inspect()}
            >
              설치 결과 다시 확인
            </button>
            <button type="button" class="qv-button" disabled={!c.canPrepare} onClick={() => void c.prepare()}>
              설치 내용 확인
            </button>
          </div>
          {confirmation && (
            <div class="qv-stack" role="group" aria-label="설치 확인">
              <dl class="qv-facts">
                <dt>버전</dt>
                <dd>{str(selected.version) || '확인 필요'}</dd>
                <dt>설치파일</dt>
                <dd>{str(file.name)}</dd>
                <dt>크기</dt>
                <dd>{sizeText(file.bytes)}</dd>
              </dl>
              <p>설치를 시작하면 열린 창의 작업을 확인한 뒤 프로그램이 종료되고 설치가 이어집니다.</p>
              <div class="qv-toolbar">
                <button type="button" class="qv-button" disabled={state.busy} onClick={() => void c.confirm()}>
                  이 내용으로 설치 시작
                </button>
                <button type="button" class="qv-ghost" disabled={state.busy} onClick={() => c.cancel()}>
                  취소
                </button>
              </div>
            </div>
          )}
          {state.notice && <p role="status">{state.notice}</p>}
          {state.error && <p class="qv-alert">{state.error.text || installErrorText(state.error.code)}</p>}
        </div>
      )}
    </section>
  );
}
