/** Names, limits, codes and texts of the sync engine, written once. */
import { ClientError } from '../../base/errors';

export const CONTRACT_VERSION = 1;
export const REALM_PREFIX = 'demo-';
export const PROFILE_ID = 'device-sync-state';
export const OUTBOX_VERSION = 7;
export const OUTBOX_MODE_RECORD = 'v7-outbox';
export const OUTBOX_MODE_WORKSPACE = 'v7-customer-workspace';
export const OUTBOX_MODE_WORKSPACE_RESOLUTION = 'v7-customer-workspace-resolution';
export const WORKSPACE_STORE = 'customerWorkspaces';
export const PROGRAMS_STORE = 'programs';
export const SYNTHETIC_ID_PREFIX = 'QV-SYNTH-';
export const DEFAULT_STORE = 'STORE-DEFAULT';
export { BROWSER_PIN_SOURCE } from '../staffCredentials';
/** The code an authority recovery leaves on the operations it sets aside for review. */
export const AUTHORITY_RECOVERY_REVIEW_CODE = 'AUTHORITY_RECOVERY_REVIEW_REQUIRED';

export const TRANSPORT_NATIVE = 'paired_synthetic_tls';
export const TRANSPORT_CLOUD = 'cloud_synthetic_https';

/** Operations each shared store accepts. */
export const STORE_OPERATIONS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  programs: ['upsert', 'delete'],
  customerWorkspaces: ['upsert'],
});

export const LIMITS = Object.freeze({
  stageLimit: 100,
  workspaceQueueLimit: 50,
  workspaceStageLimit: 50,
  pushLimit: 100,
  pushCap: 500,
  pullLimit: 200,
  maxPushRequestBytes: 1_048_576,
  pushRequestByteMargin: 65_536,
  maxBatchOperations: 100,
  blockLimit: 500,
  repairLimit: 100,
  recordIdMax: 128,
  reviewReferenceLimit: 20,
});

export const SAFETY_BOUNDARY = Object.freeze({
  mode: 'synthetic_localhost_only',
  syntheticDataOnly: true,
  realCustomerDataAllowed: false,
  encryptedAtRest: false,
  automaticNetworkSyncEnabled: false,
  localhostOnly: true,
  minimumHubAllowlist: Object.freeze(['programs', 'customerWorkspaces']),
  notice: '합성 데이터·localhost 기술 검증 전용입니다. 실고객 데이터와 LAN 운영에 사용할 수 없습니다.',
});

/** Stores whose changes are recorded in the outbox. */
export const RECORDED_STORES: ReadonlySet<string> = new Set([
  'customers',
  'visits',
  'intakes',
  'chartSessions',
  'careRecords',
  'careEpisodes',
  'careEpisodeEvents',
  'returnCheckIns',
  'benefitAccounts',
  'benefitLedgerEntries',
  'sharedNotes',
  'sharedNoteEvents',
  'salesProposals',
  'salesLedgerEntries',
  'staffMembers',
  'programs',
  'settings',
]);

/** Stores whose records travel inside their customer's workspace (the arrays, in workspace order). */
export const WORKSPACE_ARRAYS = [
  'visits',
  'intakes',
  'careRecords',
  'chartSessions',
  'careEpisodes',
  'careEpisodeEvents',
  'returnCheckIns',
  'sharedNotes',
  'sharedNoteEvents',
] as const;
export type WorkspaceArray = (typeof WORKSPACE_ARRAYS)[number];
export const WORKSPACE_COVERED_STORES: ReadonlySet<string> = new Set(['customers', ...WORKSPACE_ARRAYS]);

/** Marks the sync engine keeps on a customer; never part of the customer inside its workspace. */
export const CUSTOMER_WORKSPACE_MARKS = [
  'workspaceHubRecordRevision',
  'workspaceSyncedRecordRevision',
  'workspaceSyncedServerSeq',
  'workspaceLastSyncedAt',
] as const;

export const MESSAGES = Object.freeze({
  authRequired: '합성 동기화는 인증된 직원과 유효한 권한 grant가 필요합니다.',
  customerRequired: '먼저 연동할 고객이 지정되지 않았습니다.',
  profileChanged: '동기화 중 등록 기기 프로필이 변경되었습니다.',
  operationIdReused: '같은 operationId에 다른 payloadHash를 저장할 수 없습니다.',
  recoveryConfirmation: 'PC 등록 복구를 먼저 확인해주세요. 기존 기록은 유지됩니다.',
  recoveryIncomplete: '새 PC의 등록 확인이 완전하지 않습니다.',
  recoveryOtherDevice: '기존 기기와 다른 등록으로 기록을 옮기지 않았습니다.',
  resolutionRequired: '모든 겹친 항목에 로컬 또는 PC 선택이 필요합니다.',
  autoMergeReason: '서로 다른 항목의 검증된 3-way 자동 병합',
  programChanged: '확인한 뒤 로컬 프로그램이 변경되었습니다. 최신 내용을 보고 다시 선택해 주세요.',
  storageNotReady: '기록 저장소 준비가 끝난 뒤 다시 진행해주세요.',
  recoveryRestartPending: '복구 확인을 완료한 뒤 프로그램을 다시 시작해주세요.',
  sessionRequired: '기기 기록을 보관하며 전송 상태 확인이 필요합니다.',
  sessionSuperseded: '직원 세션이 변경되어 전송을 보류했습니다.',
  backgroundDeferred: 'Background sync deferred; local records remain queued.',
  loopbackPushFailed: 'localhost 허브 push에 실패했습니다.',
  loopbackPullFailed: 'localhost 허브 pull에 실패했습니다.',
  loopbackPinRequired: '합성 localhost 동기화는 prototype PIN으로 인증된 직원만 설정할 수 있습니다.',
});

export function syncError(code: string, message: string = code, members: Record<string, unknown> = {}): ClientError {
  return new ClientError(code, message, members);
}

/** "동기화 요청이 1 MiB 한도를 넘습니다. ..." for one oversized operation. */
export function oversizedMessage(requestBytes: number, budget: number): string {
  return `동기화 요청이 1 MiB 한도를 넘습니다. operation 단독 ${requestBytes} bytes, 안전 한도 ${budget} bytes.`;
}
