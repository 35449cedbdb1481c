import { describe, expect, it } from 'vitest';
import {
  HANDED_OVER,
  ReleaseInstallController,
  checkEvidence,
  checkInstallStatus,
  installErrorText,
  plainInstallerName,
  statusLine,
  type ReleaseInstallContext,
} from '../../../src/data/releaseInstall';

const JOB = 'a'.repeat(64);
const received = {
  fileName: 'quorvane-setup-2.4.0.exe',
  bytes: 1234,
  sha256: 'b'.repeat(64),
  registration: { id: 'R1' },
};
const evidence = (over: Record<string, unknown> = {}) => ({
  installerFile: { path: received.fileName, bytes: received.bytes, sha256: received.sha256 },
  registration: { id: 'R1' },
  product: { id: 'quorvane', edition: 'store', platform: 'windows', version: '2.4.0' },
  installationProtocol: { version: 1 },
  formatDeclarations: { deviceSync: 1, customerWorkspace: 1 },
  clientFormats: { deviceSync: 1, customerWorkspace: 1 },
  observedAt: '2026-12-14T03:00:00Z',
  ...over,
});
const result = (state: string, code: string | null, over: Record<string, unknown> = {}) => ({
  schema: 'QV-WINDOWS-INSTALL-RESULT-1',
  preparationId: 'P1',
  jobId: JOB,
  operationId: 'op-1',
  evidenceHash: 'c'.repeat(64),
  version: '2.4.0',
  state,
  code,
  updatedAt: '2026-12-14T03:00:00Z',
  ...over,
});
const status = (res: unknown = null, latest = true) => ({
  schema: 'QV-HQ-WINDOWS-INSTALL-STATUS-1',
  jobId: JOB,
  latest: latest
    ? { preparationId: 'P1', operationId: 'op-1', preparedAt: '2026-12-14T02:00:00Z', version: '2.4.0', result: res }
    : null,
});

describe('release installation status', () => {
  it('reads a status only when its result fits its state and attempt', () => {
    const cases: Array<[string, unknown, string]> = [
      ['no attempt', status(null, false), '이 파일로 설치를 시작한 기록이 없습니다.'],
      ['an attempt without result', status(null), '설치 준비 기록은 있으나 실행 결과는 미확인입니다.'],
      ['installing', status(result('installing', 'INSTALLER_STARTING')), '설치 진행 중'],
      ['not started', status(result('not_started', 'INSTALL_PRECOMMIT_FAILED')), '설치를 시작하지 못함'],
      [
        'startup verified',
        status(result('startup_verified', 'INSTALL_STARTUP_VERIFIED')),
        '새 프로그램의 기본 준비 확인',
      ],
      [
        'failed with a code',
        status(result('failed', 'WINDOWS_INSTALLER_EXIT_1603')),
        '설치 과정 실패 · 아래 내용 확인 필요',
      ],
      ['failed without a code', status(result('failed', null)), 'HQ_RELEASE_INSTALL_RESULT_INVALID'],
      ['preparing with another code', status(result('preparing', 'COMMITTED')), 'HQ_RELEASE_INSTALL_RESULT_INVALID'],
      [
        'startup verified by another state',
        status(result('installing', 'INSTALL_STARTUP_VERIFIED')),
        'HQ_RELEASE_INSTALL_RESULT_INVALID',
      ],
      ['a code of no family', status(result('unknown', 'SOMETHING')), 'HQ_RELEASE_INSTALL_RESULT_INVALID'],
      [
        'another operation',
        status(result('installing', null, { operationId: 'op-2' })),
        'HQ_RELEASE_INSTALL_RESULT_INVALID',
      ],
      ['another job', { ...status(), jobId: 'd'.repeat(64) }, 'HQ_RELEASE_INSTALL_RESULT_INVALID'],
      ['an unknown state', status(result('done', null)), 'HQ_RELEASE_INSTALL_RESULT_INVALID'],
    ];
    for (const [name, value, expected] of cases) {
      let line: string;
      try {
        line = statusLine(checkInstallStatus(value, JOB));
      } catch (error) {
        line = (error as { code: string }).code;
      }
      expect(line, name).toBe(expected);
    }
    expect(statusLine(null)).toBe('아직 설치 결과를 조회하지 않았습니다.');
  });

  it('shows the first matching message for a code', () => {
    const cases: Array<[string, string]> = [
      ['INSTALL_STARTUP_TIMEOUT', '새 프로그램의 기본 준비를 확인하지 못했습니다.'],
      ['HQ_PC_BINDING_CHANGED', '계정이나 PC 권한이 바뀌었습니다.'],
      ['BENEFIT_SESSION_CHANGED', '계정이나 PC 권한이 바뀌었습니다.'],
      ['HQ_RELEASE_INSTALL_FORMATS_REQUIRED', '이 파일에는 앱에서 설치할 때 필요한 확인 정보가 없습니다.'],
      ['WINDOWS_INSTALL_FORMAT_CONVERSION_REQUIRED', '현재 자료와 설치본의 저장 형식을'],
      ['WINDOWS_INSTALL_WINDOW_NO_REPLY', '열린 창의 미저장 내용이나'],
      ['WINDOWS_INSTALL_DIRTY_WINDOWS', '열린 창의 미저장 내용이나'],
      ['WINDOWS_INSTALLER_SIGNER_MISMATCH', '받은 설치파일의 출처나'],
      ['INSTALL_ATTEMPT_EXISTS', '앞선 설치 요청의 결과를 먼저'],
      ['WINDOWS_INSTALL_CONFIRMATION_CHANGED', '확인하던 설치 대상이나'],
      ['WINDOWS_INSTALL_UNAVAILABLE', '이 설치형 매장 프로그램에서'],
      ['INSTALL_PRECOMMIT_FAILED', '설치 전 확인에서 중단됐습니다.'],
      ['WINDOWS_INSTALL_RESULT_UNKNOWN', '설치 준비나 실행 결과를 확인하지 못했습니다.'],
    ];
    for (const [code, start] of cases) expect(installErrorText(code).startsWith(start), code).toBe(true);
  });

  it('checks the evidence against the received file, with a plain installer name', () => {
    const cases: Array<[string, Record<string, unknown>, string]> = [
      ['the same file', evidence(), 'ok'],
      [
        'another size',
        evidence({ installerFile: { ...evidence().installerFile, bytes: 99 } }),
        'WINDOWS_INSTALL_CONFIRMATION_CHANGED',
      ],
      ['another registration', evidence({ registration: { id: 'R2' } }), 'WINDOWS_INSTALL_CONFIRMATION_CHANGED'],
      ['no protocol', evidence({ installationProtocol: null }), 'HQ_RELEASE_INSTALL_PROTOCOL_REQUIRED'],
      ['no client formats', evidence({ clientFormats: undefined }), 'HQ_RELEASE_INSTALL_FORMATS_REQUIRED'],
      [
        'other client formats',
        evidence({ clientFormats: { deviceSync: 2, customerWorkspace: 1 } }),
        'HQ_RELEASE_INSTALL_FORMATS_UNAVAILABLE',
      ],
    ];
    for (const [name, value, expected] of cases) {
      let outcome = 'ok';
      try {
        checkEvidence(value, received);
      } catch (error) {
        outcome = (error as { code: string }).code;
      }
      expect(outcome, name).toBe(expected);
    }
    const names: Array<[unknown, boolean]> = [
      ['setup.exe', true],
      ['Setup.EXE', true],
      ['dir/setup.exe', false],
      ['dir\\setup.exe', false],
      ['..setup.exe', false],
      ['setup.msi', false],
      [7, false],
    ];
    for (const [name, plain] of names) expect(plainInstallerName(name), String(name)).toBe(plain);
  });
});

/** A release-transfer row and a business exchange answering from `answers`; records what is sent. */
function harness(answers: { status: unknown[]; evidence?: unknown[]; install?: () => Promise<unknown> }) {
  const context: ReleaseInstallContext = {
    role: 'director',
    binding: 'binding-1',
    direction: 'download',
    jobState: 'completed',
    acknowledged: true,
    fileKind: 'windows_installer',
    rowJobId: JOB,
    jobId: JOB,
    requestId: 'REQ-1',
    received,
  };
  const sent: unknown[] = [];
  const statuses = [...answers.status];
  const evidences = [...(answers.evidence ?? [evidence()])];
  const take = (list: unknown[]) => (list.length > 1 ? list.shift() : list[0]);
  const controller = new ReleaseInstallController({
    context: () => context,
    exchange: async (request) => (request.action.endsWith('installationStatus') ? take(statuses) : take(evidences)),
    install: async (request) => {
      sent.push(request);
      return answers.install ? answers.install() : { state: 'exiting', installation: 'not_confirmed' };
    },
    beforeHandOver: async () => undefined,
    newId: () => 'op-new',
  });
  return { controller, context, sent };
}

describe('release installation screen', () => {
  it('hands over exactly the four members once status and evidence are unchanged', async () => {
    const { controller, sent } = harness({ status: [status(null, false)] });
    await controller.load();
    expect(controller.canPrepare).toBe(true);
    await controller.prepare();
    expect(controller.state.confirmation?.operationId).toBe('op-new');
    await controller.confirm();
    expect(sent).toEqual([{ binding: 'binding-1', confirmed: true, jobId: JOB, operationId: 'op-new' }]);
    expect(controller.state.notice).toBe(HANDED_OVER);
    expect(controller.state.handingOff).toBe(true);
  });

  it('refuses to prepare over a running attempt and closes a confirmation whose status changed', async () => {
    const running = harness({ status: [status(null, false), status(result('installing', 'INSTALLER_STARTING'))] });
    await running.controller.load();
    await running.controller.prepare();
    expect(running.controller.state.error?.code).toBe('WINDOWS_INSTALL_ATTEMPT_PENDING');
    expect(running.controller.state.confirmation).toBeNull();

    const changed = harness({
      status: [status(null, false), status(null, false), status(result('installing', 'INSTALLER_STARTING'))],
    });
    await changed.controller.load();
    await changed.controller.prepare();
    expect(changed.controller.state.confirmation).not.toBeNull();
    await changed.controller.confirm();
    expect(changed.controller.state.error?.code).toBe('WINDOWS_INSTALL_CONFIRMATION_CHANGED');
    expect(changed.controller.state.confirmation).toBeNull();
    expect(changed.sent).toEqual([]);
  });

  it('takes only {exiting, not_confirmed} as handed over; a lost answer stays uncertain until nothing started', async () => {
    const cases: Array<[string, () => Promise<unknown>, unknown, boolean]> = [
      ['another answer', async () => ({ state: 'exiting', installation: 'confirmed' }), status(null, false), true],
      [
        'a refusal before anything started',
        async () => Promise.reject({ code: 'WINDOWS_INSTALL_DIRTY_WINDOWS', installation: 'not_started' }),
        status(null, false),
        false,
      ],
      [
        'a lost answer, then a status showing nothing started',
        async () => Promise.reject({ code: 'DESKTOP_BRIDGE_READ_FAILED' }),
        status(result('not_started', 'INSTALL_PRECOMMIT_FAILED')),
        false,
      ],
      [
        'a lost answer, then a running attempt',
        async () => Promise.reject({ code: 'DESKTOP_BRIDGE_READ_FAILED' }),
        status(result('installing', 'INSTALLER_STARTING')),
        true,
      ],
    ];
    for (const [name, install, after, uncertain] of cases) {
      const { controller } = harness({
        status: [status(null, false), status(null, false), status(null, false), after],
        install,
      });
      await controller.load();
      await controller.prepare();
      await controller.confirm();
      expect(controller.state.notice, name).toBeNull();
      expect(controller.state.handingOff, name).toBe(false);
      expect(controller.state.uncertain, name).toBe(uncertain);
      expect(controller.canPrepare, name).toBe(!uncertain);
    }
  });

  it('starts over when the release-transfer context changed under the screen', async () => {
    const { controller, context, sent } = harness({ status: [status(null, false)] });
    await controller.load();
    await controller.prepare();
    context.binding = 'binding-2';
    await controller.confirm();
    expect(controller.state.error?.text).toBe('계정이나 PC 권한이 바뀌었습니다. 현재 계정으로 다시 열어주세요.');
    expect(controller.state.loaded).toBe(false);
    expect(sent).toEqual([]);
  });
});
