/**
 * The installation of a Windows release that headquarters sent to the shop as a file transfer:
 * the status of its attempts, the confirmation prepared from the hub's install evidence, and the
 * hand-over to the desktop program. Every step re-checks that the screen and the release-transfer
 * context are unchanged; a hand-over whose answer was lost leaves the screen uncertain until a
 * status read shows that nothing started.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';

export const STATUS_SCHEMA = 'QV-HQ-WINDOWS-INSTALL-STATUS-1';
export const RESULT_SCHEMA = 'QV-WINDOWS-INSTALL-RESULT-1';
export const RESULT_INVALID = 'HQ_RELEASE_INSTALL_RESULT_INVALID';
export const ATTEMPT_PENDING = 'WINDOWS_INSTALL_ATTEMPT_PENDING';
export const CONFIRMATION_CHANGED = 'WINDOWS_INSTALL_CONFIRMATION_CHANGED';
export const PROTOCOL_REQUIRED = 'HQ_RELEASE_INSTALL_PROTOCOL_REQUIRED';
export const FORMATS_REQUIRED = 'HQ_RELEASE_INSTALL_FORMATS_REQUIRED';
export const RESULT_UNKNOWN = 'WINDOWS_INSTALL_RESULT_UNKNOWN';
export const SCREEN_CHANGED = 'INSTALLATION_SCREEN_CHANGED';
export const SCOPE_CHANGED = 'HQ_BUSINESS_SCOPE_CHANGED';

export const INSTALL_STATES = [
  'preparing',
  'not_started',
  'parent_wait',
  'installing',
  'installed_verified',
  'restart_requested',
  'startup_verified',
  'failed',
  'unknown',
] as const;
export type InstallState = (typeof INSTALL_STATES)[number];

const FIXED_CODES = new Set([
  'INSTALL_PRECOMMIT',
  'INSTALL_PRECOMMIT_FAILED',
  'COMMITTED',
  'INSTALLER_STARTING',
  'INSTALLED_FILES_VERIFIED',
  'RESTART_REQUESTED',
]);
const CODE_FAMILIES = /^(INSTALL_|INSTALLER_|WINDOWS_INSTALL_|WINDOWS_INSTALLER_)/;

export interface InstallResult {
  schema: string;
  preparationId: string;
  jobId: string;
  operationId: string;
  evidenceHash: string;
  version: string;
  state: InstallState;
  code: string | null;
  updatedAt: string;
}

export interface InstallStatus {
  schema: string;
  jobId: string;
  latest: {
    preparationId: string;
    operationId: string;
    preparedAt: string;
    version: string;
    result: InstallResult | null;
  } | null;
}

const invalidResult = () => new ClientError(RESULT_INVALID, installErrorText(RESULT_INVALID));
const text = (value: unknown): value is string => typeof value === 'string' && value !== '';

function codeFits(state: InstallState, code: string | null): boolean {
  if (code !== null && !FIXED_CODES.has(code) && !CODE_FAMILIES.test(code)) return false;
  if ((state === 'failed' || state === 'unknown') && code === null) return false;
  if (state === 'preparing' && code !== 'INSTALL_PRECOMMIT') return false;
  if (state === 'not_started' && code !== 'INSTALL_PRECOMMIT_FAILED') return false;
  return (state === 'startup_verified') === (code === 'INSTALL_STARTUP_VERIFIED');
}

/** The installation status of job `jobId`, checked; else `HQ_RELEASE_INSTALL_RESULT_INVALID`. */
export function checkInstallStatus(value: unknown, jobId: string): InstallStatus {
  if (!isRecord(value) || value.schema !== STATUS_SCHEMA || value.jobId !== jobId) throw invalidResult();
  if (value.latest === null) return { schema: STATUS_SCHEMA, jobId, latest: null };
  const latest = value.latest;
  if (
    !isRecord(latest) ||
    !text(latest.preparationId) ||
    !text(latest.operationId) ||
    !text(latest.preparedAt) ||
    typeof latest.version !== 'string' ||
    latest.version.length < 1 ||
    latest.version.length > 160
  ) {
    throw invalidResult();
  }
  let result: InstallResult | null = null;
  if (latest.result !== null) {
    const r = latest.result;
    if (
      !isRecord(r) ||
      r.schema !== RESULT_SCHEMA ||
      r.preparationId !== latest.preparationId ||
      r.jobId !== jobId ||
      r.operationId !== latest.operationId ||
      r.version !== latest.version ||
      !text(r.evidenceHash) ||
      !text(r.updatedAt) ||
      !INSTALL_STATES.includes(r.state as InstallState) ||
      !(r.code === null || typeof r.code === 'string') ||
      !codeFits(r.state as InstallState, r.code as string | null)
    ) {
      throw invalidResult();
    }
    result = r as unknown as InstallResult;
  }
  return {
    schema: STATUS_SCHEMA,
    jobId,
    latest: {
      preparationId: latest.preparationId,
      operationId: latest.operationId,
      preparedAt: latest.preparedAt,
      version: latest.version,
      result,
    },
  };
}

const STATE_LINES: Record<InstallState, string> = {
  preparing: '설치 준비 중 · 실행 여부는 아직 미확인',
  not_started: '설치를 시작하지 못함',
  parent_wait: '정상 종료 대기 · 아직 설치 전',
  installing: '설치 진행 중',
  installed_verified: '설치된 파일 확인 · 다시 열기 전',
  restart_requested: '설치된 파일 확인 · 다시 열기 요청됨',
  startup_verified: '새 프로그램의 기본 준비 확인',
  failed: '설치 과정 실패 · 아래 내용 확인 필요',
  unknown: '설치 결과 미확인',
};

/** The status line the screen shows. */
export function statusLine(status: InstallStatus | null): string {
  if (!status) return '아직 설치 결과를 조회하지 않았습니다.';
  if (!status.latest) return '이 파일로 설치를 시작한 기록이 없습니다.';
  if (!status.latest.result) return '설치 준비 기록은 있으나 실행 결과는 미확인입니다.';
  return STATE_LINES[status.latest.result.state];
}

const SCOPE_CODES = new Set([
  'HQ_FORBIDDEN',
  SCOPE_CHANGED,
  'HQ_RELEASE_TRANSFER_OWNER_CHANGED',
  'BENEFIT_SESSION_CHANGED',
]);

/** True for the account or PC scope codes, after which the screen starts over. */
export function isScopeCode(code: string): boolean {
  return SCOPE_CODES.has(code) || /^HQ_(PC|AUTH|DIRECTORY|MASTER)_/.test(code);
}

/** The message of an installation error code; the first matching row wins. */
export function installErrorText(code: string): string {
  if (code.startsWith('INSTALL_STARTUP_')) {
    return '새 프로그램의 기본 준비를 확인하지 못했습니다. 현재 화면과 연결 상태를 확인해주세요. 설치를 자동으로 다시 실행하거나 자료를 덮어쓰지 않습니다.';
  }
  if (isScopeCode(code)) return '계정이나 PC 권한이 바뀌었습니다. 현재 계정으로 다시 열어주세요.';
  if (code === PROTOCOL_REQUIRED || code === FORMATS_REQUIRED) {
    return '이 파일에는 앱에서 설치할 때 필요한 확인 정보가 없습니다. 본사에서 새 설치본을 준비해야 합니다.';
  }
  if (code === 'HQ_RELEASE_INSTALL_FORMATS_UNAVAILABLE' || code === 'WINDOWS_INSTALL_FORMAT_CONVERSION_REQUIRED') {
    return '현재 자료와 설치본의 저장 형식을 확인하지 못했거나 서로 다릅니다. 설치하지 않았으며 본사에서 호환성을 확인해야 합니다.';
  }
  if (/DIRTY|UNSAVED|BUSY|QUIESCENCE|EXIT_PROBE|WINDOW.*REPLY/.test(code)) {
    return '열린 창의 미저장 내용이나 진행 중인 작업을 먼저 확인해주세요. 설치를 위해 내용을 버리거나 강제로 종료하지 않습니다.';
  }
  if (/SIGNATURE|SIGNER|AUTHENTICODE|HASH|FILE_CHANGED|FILE_MISMATCH|TRUST/.test(code)) {
    return '받은 설치파일의 출처나 현재 내용이 확인되지 않아 설치를 진행하지 않았습니다. 본사에서 해당 파일을 확인해주세요.';
  }
  if (
    [
      'WINDOWS_INSTALL_IN_PROGRESS',
      ATTEMPT_PENDING,
      'HQ_RELEASE_INSTALL_ATTEMPT_PENDING',
      'INSTALL_ATTEMPT_EXISTS',
    ].includes(code)
  ) {
    return '앞선 설치 요청의 결과를 먼저 확인해야 합니다. 설치를 중복해서 시작하지 않습니다.';
  }
  if (code === CONFIRMATION_CHANGED) {
    return '확인하던 설치 대상이나 이전 실행 결과가 달라졌습니다. 최신 결과를 확인한 뒤 설치 내용을 다시 열어주세요.';
  }
  if (code === 'WINDOWS_INSTALL_UNAVAILABLE')
    return '이 설치형 매장 프로그램에서 사용할 수 있는 업데이트인지 확인해주세요.';
  if (code === 'INSTALL_PRECOMMIT_FAILED') {
    return '설치 전 확인에서 중단됐습니다. 열린 창의 작업과 받은 설치파일을 확인한 뒤 설치 내용을 다시 열어주세요.';
  }
  return '설치 준비나 실행 결과를 확인하지 못했습니다. 아래에서 같은 설치 결과를 확인해주세요. 프로그램을 강제로 종료하지 마세요.';
}

const fail = (code: string) => new ClientError(code, installErrorText(code));

/** The received installer file and the release it answers, as the transfer row holds them. */
export interface ReceivedRelease {
  fileName: string;
  bytes: number;
  sha256: string;
  registration: unknown;
}

/**
 * The installer's file name: a plain ".exe" name. Neither separator nor a parent step is
 * accepted, so the evidence can never name a file outside the received folder.
 */
export function plainInstallerName(name: unknown): name is string {
  return (
    typeof name === 'string' &&
    /\.exe$/i.test(name) &&
    !name.includes('/') &&
    !name.includes('\\') &&
    !name.includes('..')
  );
}

/** Checks the evidence against the received file; answers it. */
export function checkEvidence(evidence: unknown, received: ReceivedRelease): Record<string, unknown> {
  if (!isRecord(evidence)) throw fail(CONFIRMATION_CHANGED);
  const file = evidence.installerFile;
  if (
    !isRecord(file) ||
    !plainInstallerName(file.path) ||
    file.path !== received.fileName ||
    !Number.isSafeInteger(file.bytes) ||
    (file.bytes as number) < 1 ||
    file.bytes !== received.bytes ||
    file.sha256 !== received.sha256 ||
    JSON.stringify(evidence.registration) !== JSON.stringify(received.registration)
  ) {
    throw fail(CONFIRMATION_CHANGED);
  }
  if (!isRecord(evidence.installationProtocol)) throw fail(PROTOCOL_REQUIRED);
  const declared = evidence.formatDeclarations;
  const client = evidence.clientFormats;
  if (!isRecord(declared) || !isRecord(client)) throw fail(FORMATS_REQUIRED);
  if (client.deviceSync !== declared.deviceSync || client.customerWorkspace !== declared.customerWorkspace) {
    throw fail('HQ_RELEASE_INSTALL_FORMATS_UNAVAILABLE');
  }
  return evidence;
}

/** Two readings of the evidence are the same when they differ at most in `observedAt`. */
export function sameEvidence(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const { observedAt: _a, ...left } = a;
  const { observedAt: _b, ...right } = b;
  return canonical(left) === canonical(right);
}

function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (isRecord(value)) {
    return `{${Object.keys(value)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

/** The release-transfer row the screen was opened on, and the signed-in director's binding. */
export interface ReleaseInstallContext {
  role: string;
  binding: string;
  direction: string;
  jobState: string;
  acknowledged: boolean;
  fileKind: string;
  rowJobId: string;
  jobId: string;
  requestId: string;
  received: ReceivedRelease;
}

export interface ReleaseInstallDeps {
  /** The context as it holds now. */
  context(): ReleaseInstallContext;
  /** One business exchange request (the release-transfer actions). */
  exchange(request: { action: string } & Record<string, unknown>): Promise<unknown>;
  /** `windows_install_received_release` with exactly {binding, confirmed, jobId, operationId}. */
  install(request: { binding: string; confirmed: true; jobId: string; operationId: string }): Promise<unknown>;
  /** Saves what the open windows can save before the program exits. */
  beforeHandOver(): Promise<void>;
  newId?: () => string;
  notify?: () => void;
}

export interface ReleaseInstallState {
  busy: boolean;
  loaded: boolean;
  statusFresh: boolean;
  status: InstallStatus | null;
  confirmation: { evidence: Record<string, unknown>; previous: InstallStatus['latest']; operationId: string } | null;
  handingOff: boolean;
  uncertain: boolean;
  recoveryState: 'restored' | 'pending' | null;
  error: { code: string; text: string } | null;
  notice: string | null;
}

export const HANDED_OVER =
  '정상 종료 후 설치를 이어갑니다. 프로그램이 다시 열릴 때까지 잠시 기다려주세요. 아직 설치 성공을 확인한 상태는 아닙니다.';

const initialState = (): ReleaseInstallState => ({
  busy: false,
  loaded: false,
  statusFresh: false,
  status: null,
  confirmation: null,
  handingOff: false,
  uncertain: false,
  recoveryState: null,
  error: null,
  notice: null,
});

const codeOf = (error: unknown) =>
  isRecord(error) && typeof error.code === 'string' ? error.code : 'WINDOWS_INSTALL_FAILED';

export class ReleaseInstallController {
  state: ReleaseInstallState = initialState();
  private generation = 0;
  private opened: Pick<ReleaseInstallContext, 'binding' | 'role' | 'jobId' | 'requestId'> | null = null;

  constructor(private readonly deps: ReleaseInstallDeps) {}

  private set(change: Partial<ReleaseInstallState>): void {
    this.state = { ...this.state, ...change };
    this.deps.notify?.();
  }

  /** The context as a step may use it; else `HQ_BUSINESS_SCOPE_CHANGED`. */
  private context(step: number): ReleaseInstallContext {
    if (step !== this.generation) throw fail(SCREEN_CHANGED);
    const c = this.deps.context();
    const opened = this.opened;
    if (
      c.role !== 'director' ||
      c.direction !== 'download' ||
      c.jobState !== 'completed' ||
      c.acknowledged !== true ||
      c.fileKind !== 'windows_installer' ||
      c.rowJobId !== c.jobId ||
      !opened ||
      c.binding !== opened.binding ||
      c.role !== opened.role ||
      c.jobId !== opened.jobId ||
      c.requestId !== opened.requestId
    ) {
      throw fail(SCOPE_CHANGED);
    }
    return c;
  }

  private async readStatus(step: number): Promise<InstallStatus> {
    const { jobId } = this.context(step);
    const answer = await this.deps.exchange({ action: 'release.transfer.installationStatus', jobId });
    this.context(step);
    return checkInstallStatus(answer, jobId);
  }

  private async readEvidence(step: number): Promise<Record<string, unknown>> {
    const { jobId, received } = this.context(step);
    const answer = await this.deps.exchange({ action: 'release.transfer.installEvidence', jobId });
    this.context(step);
    return checkEvidence(answer, received);
  }

  private failed(error: unknown, extra: Partial<ReleaseInstallState> = {}): void {
    const code = codeOf(error);
    if (isScopeCode(code)) this.reset();
    this.set({ ...extra, busy: false, error: { code, text: installErrorText(code) } });
  }

  private reset(): void {
    this.generation += 1;
    this.opened = null;
    this.state = initialState();
  }

  /** Starts over on the selected job and reads its status. */
  async load(): Promise<void> {
    this.reset();
    const c = this.deps.context();
    this.opened = { binding: c.binding, role: c.role, jobId: c.jobId, requestId: c.requestId };
    const step = this.generation;
    this.set({ busy: true });
    try {
      const status = await this.readStatus(step);
      this.set({ busy: false, loaded: true, statusFresh: true, status });
    } catch (error) {
      if (step === this.generation) this.failed(error);
    }
  }

  /** Reads the status again while no confirmation is open. */
  async inspect(): Promise<void> {
    if (this.state.busy || this.state.confirmation) return;
    const step = this.generation;
    this.set({ busy: true, error: null });
    try {
      const status = await this.readStatus(step);
      const nothingStarted = status.latest?.result?.state === 'not_started';
      this.set({
        busy: false,
        statusFresh: true,
        status,
        uncertain: nothingStarted ? false : this.state.uncertain,
      });
    } catch (error) {
      if (step === this.generation) this.failed(error);
    }
  }

  get canPrepare(): boolean {
    const s = this.state;
    const latest = s.status?.latest ?? null;
    return (
      s.loaded &&
      s.statusFresh &&
      !s.busy &&
      !s.confirmation &&
      !s.handingOff &&
      !s.uncertain &&
      (latest === null || latest.result?.state === 'not_started')
    );
  }

  /** Reads status and evidence and opens the confirmation. */
  async prepare(): Promise<void> {
    if (!this.canPrepare) return;
    const step = this.generation;
    this.set({ busy: true, error: null, notice: null });
    try {
      const status = await this.readStatus(step);
      const latest = status.latest;
      if (latest && latest.result?.state !== 'not_started') {
        this.set({ status });
        throw fail(ATTEMPT_PENDING);
      }
      const evidence = await this.readEvidence(step);
      const operationId = (this.deps.newId ?? (() => crypto.randomUUID()))();
      this.set({ busy: false, status, confirmation: { evidence, previous: latest, operationId } });
    } catch (error) {
      if (step === this.generation) this.failed(error);
    }
  }

  cancel(): void {
    this.set({ confirmation: null });
  }

  /** Re-reads status and evidence; when both are as confirmed, hands the install over. */
  async confirm(): Promise<void> {
    const confirmation = this.state.confirmation;
    if (!confirmation || this.state.busy) return;
    const step = this.generation;
    this.set({ busy: true, error: null });
    let sent = false;
    try {
      const status = await this.readStatus(step);
      const evidence = await this.readEvidence(step);
      if (
        canonical(status.latest) !== canonical(confirmation.previous) ||
        !sameEvidence(evidence, confirmation.evidence)
      ) {
        this.set({ confirmation: null, status });
        throw fail(CONFIRMATION_CHANGED);
      }
      this.set({ confirmation: null, handingOff: true, statusFresh: false, recoveryState: null });
      await this.deps.beforeHandOver();
      const c = this.context(step);
      sent = true;
      const answer = await this.deps.install({
        binding: c.binding,
        confirmed: true,
        jobId: c.jobId,
        operationId: confirmation.operationId,
      });
      if (!isRecord(answer) || answer.state !== 'exiting' || answer.installation !== 'not_confirmed') {
        throw fail(RESULT_UNKNOWN);
      }
      this.set({ busy: false, notice: HANDED_OVER });
    } catch (error) {
      if (step !== this.generation) return;
      const installation = isRecord(error) ? error.installation : undefined;
      const recovery = isRecord(error) ? error.recoveryState : undefined;
      this.failed(error, {
        handingOff: false,
        confirmation: null,
        uncertain: sent && installation !== 'not_started' ? true : this.state.uncertain,
        recoveryState: recovery === 'restored' || recovery === 'pending' ? recovery : this.state.recoveryState,
      });
      if (sent) await this.recheck(step);
    }
  }

  /** After a failed hand-over: one more status read, which clears `uncertain` when nothing started. */
  private async recheck(step: number): Promise<void> {
    try {
      const status = await this.readStatus(step);
      const nothingStarted = status.latest?.result?.state === 'not_started';
      this.set({ status, statusFresh: true, uncertain: nothingStarted ? false : this.state.uncertain });
    } catch {
      // The error already shown stays; the status is read again on the next check.
    }
  }

  /** Drops the state; nothing is notified any more. */
  dispose(): void {
    this.reset();
    this.deps.notify = undefined;
  }
}
