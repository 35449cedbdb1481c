/**
 * The client's view of the hub status: every answer of `hub_status` is reduced to
 * the members below, with defaults for those the answer lacks.
 */
import type { Platform } from './host';

export interface HubStatusView {
  nativeAvailable: boolean;
  platform: Platform;
  profile: 'desktop_local_hub' | 'android_paired' | 'legacy_localhost';
  transport: 'paired_synthetic_tls' | 'legacy_localhost';
  desktopSuiteAvailable: boolean;
  paired: boolean;
  authenticated: boolean;
  localAuthenticated: boolean;
  deviceId: string | null;
  realmId: string | null;
  storeId: string | null;
  actorId: string | null;
  lastActorId: string | null;
  actorRole: string | null;
  actorDisplayName: string | null;
  authorizationSource: string | null;
  masterStoreContext: unknown;
  masterIdentity: unknown;
  localActorId: string | null;
  localActorRole: string | null;
  localAuthorizationId: string | null;
  attributionAuthGrantId: string | null;
  authMode: 'online' | 'local' | 'none';
  pairingState: 'paired' | 'unpaired';
  profileState: string;
  connectionState: string;
  networkConnected: boolean;
  connectionPolicyState: string | null;
  storeNetworkConfigured: boolean;
  storeNetworkAutoJoin: boolean;
  profileErrorCode: string | null;
  lastHubVerifiedAt: string | null;
  localCredentialAvailable: boolean;
  logoutPending: boolean;
  unpairConfirmationPending: boolean;
  networkCleanupPending: boolean;
  cleanupKind: string | null;
  policySuggestionCleanupPending: boolean;
  reauthRequired: boolean;
  authorityInstanceId: string | null;
  authorityRecoveryState: 'review_required' | 'none';
  recoveryRegistrationId: string | null;
  recoveryReviewRequired: boolean;
  legacyCredentialCount: number;
  directoryVerificationPending: boolean;
  benefitSessionGeneration: number | null;
  /** The hub session's generation (`generation` of the status). */
  sessionGeneration: number | null;
  benefitCurrentAuthorityVerified: boolean;
  statusError?: unknown;
  syntheticDataOnly: true;
  realCustomerDataAllowed: false;
}

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const flag = (value: unknown): boolean => value === true;
const copy = (value: unknown): unknown => (value === undefined ? null : structuredClone(value));

export function hubStatusView(answer: Record<string, unknown>, native: boolean, windowsHost: boolean): HubStatusView {
  const platform: Platform = !native ? 'browser' : windowsHost ? 'windows' : 'android';
  const authenticated = flag(answer.authenticated);
  const localAuthenticated = flag(answer.localAuthenticated);
  const paired = flag(answer.paired);
  const networkConnected = flag(answer.networkConnected);
  const actorId = text(answer.actorId);
  const authMode =
    answer.authMode === 'online' || answer.authMode === 'local' || answer.authMode === 'none'
      ? answer.authMode
      : authenticated
        ? 'online'
        : localAuthenticated
          ? 'local'
          : 'none';
  const policy = answer.connectionPolicyState;
  const count = answer.legacyCredentialCount;
  const generation = answer.benefitSessionGeneration;
  const sessionGeneration = answer.generation;
  const view: HubStatusView = {
    nativeAvailable: native,
    platform,
    profile: !native ? 'legacy_localhost' : windowsHost ? 'desktop_local_hub' : 'android_paired',
    transport: native ? 'paired_synthetic_tls' : 'legacy_localhost',
    desktopSuiteAvailable: platform === 'windows' && flag(answer.desktopSuiteAvailable),
    paired,
    authenticated,
    localAuthenticated,
    deviceId: text(answer.deviceId),
    realmId: text(answer.realmId),
    storeId: text(answer.storeId),
    actorId,
    lastActorId: text(answer.lastActorId) ?? actorId,
    actorRole: text(answer.actorRole),
    actorDisplayName: text(answer.actorDisplayName),
    authorizationSource: text(answer.authorizationSource),
    masterStoreContext: copy(answer.masterStoreContext),
    masterIdentity: copy(answer.masterIdentity),
    localActorId: text(answer.localActorId),
    localActorRole: text(answer.localActorRole),
    localAuthorizationId: text(answer.localAuthorizationId),
    attributionAuthGrantId: text(answer.attributionAuthGrantId),
    authMode,
    pairingState:
      answer.pairingState === 'paired' || answer.pairingState === 'unpaired'
        ? answer.pairingState
        : paired
          ? 'paired'
          : 'unpaired',
    profileState: text(answer.profileState) ?? (paired ? 'paired_disconnected' : 'unpaired'),
    connectionState: text(answer.connectionState) ?? (networkConnected ? 'connected' : 'disconnected'),
    networkConnected,
    connectionPolicyState:
      policy === 'ready' || policy === 'awaiting_network' || policy === 'wifi_disabled' || policy === 'cleanup_pending'
        ? policy
        : null,
    storeNetworkConfigured: flag(answer.storeNetworkConfigured),
    storeNetworkAutoJoin: flag(answer.storeNetworkAutoJoin),
    profileErrorCode: text(answer.profileErrorCode),
    lastHubVerifiedAt: text(answer.lastHubVerifiedAt),
    localCredentialAvailable: flag(answer.localCredentialAvailable),
    logoutPending: flag(answer.logoutPending),
    unpairConfirmationPending: flag(answer.unpairConfirmationPending),
    networkCleanupPending: flag(answer.networkCleanupPending),
    cleanupKind: text(answer.cleanupKind),
    policySuggestionCleanupPending: flag(answer.policySuggestionCleanupPending),
    reauthRequired: flag(answer.reauthRequired),
    authorityInstanceId: text(answer.authorityInstanceId),
    authorityRecoveryState: answer.authorityRecoveryState === 'review_required' ? 'review_required' : 'none',
    recoveryRegistrationId: text(answer.recoveryRegistrationId),
    recoveryReviewRequired: flag(answer.recoveryReviewRequired),
    legacyCredentialCount: typeof count === 'number' && Number.isSafeInteger(count) && count >= 0 ? count : 0,
    directoryVerificationPending: flag(answer.directoryVerificationPending),
    benefitSessionGeneration:
      typeof generation === 'number' && Number.isSafeInteger(generation) && generation >= 0 ? generation : null,
    sessionGeneration:
      typeof sessionGeneration === 'number' && Number.isSafeInteger(sessionGeneration) && sessionGeneration >= 0
        ? sessionGeneration
        : null,
    benefitCurrentAuthorityVerified: flag(answer.benefitCurrentAuthorityVerified),
    syntheticDataOnly: true,
    realCustomerDataAllowed: false,
  };
  if (answer.statusError !== undefined) view.statusError = answer.statusError;
  return view;
}
