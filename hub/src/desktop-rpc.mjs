// The desktop RPC: one POST per connection carrying the envelope
// { action, contractVersion: 1, payload, realCustomerDataAllowed: false, syntheticDataOnly: true }
// and the launch's token in X-QV-Desktop-Token. Every answer is a JSON body: on success
// { ok: true, action, contractVersion, result, ... }, on refusal { ok: false, errorCode, code, message }.
import crypto from 'node:crypto';
import { editPlanAnswer } from './customer-cleanup-plans.mjs';
import { demoOpeningAnswers } from './demo-opening-answers.mjs';
import { HubError, isObject } from './hub-error.mjs';

export const RPC_PATH = '/desktop/v1/rpc';
export const BENEFIT_RPC_PATH = '/desktop/v1/benefits/rpc';
export const TOKEN_HEADER = 'x-qv-desktop-token';
export const RPC_BODY_LIMIT = 1_048_576;
export const BENEFIT_BODY_LIMIT = 6_295_552;
export const JSON_CONTENT_TYPE = 'application/json; charset=utf-8';

export const BENEFIT_ACTIONS = Object.freeze(['benefit-pull', 'benefit-push', 'benefit-adopt', 'benefit-sources', 'benefit-resolve', 'benefit-snapshot']);
export const DESKTOP_ACTIONS = Object.freeze([
  'status', 'logout', 'authenticate', 'authenticate-account', 'edit-session', 'suite-activity',
  'app-session-issue', 'app-session-status', 'app-session-revoke', 'app-session-bind-process',
  'email-login', 'social-login', 'social-entry', 'central-email-entry', 'account-closure',
  'staff-directory', 'manage-staff',
  'first-owner-status', 'create-first-owner', 'first-run-recovery',
  'sync-push', 'sync-pull',
  'voice-list', 'voice-sync', 'voice-bind', 'voice-status', 'voice-update', 'voice-policy', 'voice-read-chunk', 'voice-delete-apply', 'voice-delete-preview',
  'chart-live-exchange', 'appointment-exchange', 'close-request-exchange', 'emergency-manage',
  'business-exchange', 'store-support-site', 'store-self-registration', 'administrator-identity', 'archive',
  'device-sync-status', 'device-sync-request',
  'lan-approval-start', 'lan-approval-status', 'lan-approval-approve', 'lan-approval-reject', 'lan-approval-cancel',
  'update-install-prepare', 'update-startup-observe',
  'authority-service-issue', 'authority-service-status', 'authority-service-bind-process',
  'android-install-portal-open', 'android-install-portal-close', 'android-install-portal-status',
  'customer-data-request-exchange', 'customer-data-request-edit-plan', 'customer-data-request-native-result',
]);

// Actions whose service this stand-in does not provide, with the hub code it answers for them
// (the questions pages ask as they open are answered in demo-opening-answers.mjs).
const UNAVAILABLE_CODES = [
  [/^voice-/, 'INVALID_AUDIO_REQUEST'],
  [/^lan-approval-/, 'LAN_APPROVAL_UNAVAILABLE'],
  [/^device-sync-/, 'DEVICE_SYNC_REQUEST_UNAVAILABLE'],
  [/^central-email-entry$/, 'HQ_EMAIL_LOGIN_UNAVAILABLE'],
  [/^(social-entry|account-closure|authenticate-account)$/, 'HQ_NOT_CONFIGURED'],
  [/^(business-exchange|store-support-site|store-self-registration|close-request-exchange)$/, 'HQ_NOT_CONFIGURED'],
  [/^customer-data-request-/, 'ACCESS_FILE_UNAVAILABLE'],
  [/^update-/, 'HQ_RELEASE_INSTALL_PROTOCOL_REQUIRED'],
  [/^(authority-service-|app-session-issue|app-session-bind-process|app-session-revoke)/, 'APP_SESSION_UNSUPPORTED_APP'],
  [/^(chart-live-exchange|emergency-manage)$/, 'ENGINE_REQUIRED'],
];

// The hub's runtime formats as a release declares them; device sync and the customer workspace
// are the web client's formats.
export const RUNTIME_FORMATS = Object.freeze({
  deviceSync: 1, customerWorkspace: 1, localHub: 1, security: 1, workroom: 1, benefit: 1, audio: 1,
});

export function unavailableCode(action) {
  for (const [pattern, code] of UNAVAILABLE_CODES) if (pattern.test(action)) return code;
  return 'DESKTOP_BRIDGE_REQUEST_FAILED';
}

/** Compares the presented token with the launch's token without leaking where they differ. */
export function tokenMatches(expected, presented) {
  if (typeof expected !== 'string' || expected === '' || typeof presented !== 'string') return false;
  const a = crypto.createHash('sha256').update(expected).digest();
  const b = crypto.createHash('sha256').update(presented).digest();
  return crypto.timingSafeEqual(a, b) && expected.length === presented.length;
}

/** Checks the envelope's form; returns { action, payload } or throws a HubError. */
export function readEnvelope(bodyText) {
  let envelope;
  try {
    envelope = JSON.parse(bodyText);
  } catch {
    throw new HubError('INVALID_ENVELOPE', 400, 'body is not JSON');
  }
  if (!isObject(envelope)) throw new HubError('INVALID_ENVELOPE', 400, 'envelope must be an object');
  const keys = Object.keys(envelope).sort();
  const expected = ['action', 'contractVersion', 'payload', 'realCustomerDataAllowed', 'syntheticDataOnly'];
  if (keys.length !== expected.length || keys.some((key, i) => key !== expected[i])) throw new HubError('INVALID_ENVELOPE', 400, 'envelope members differ');
  if (typeof envelope.action !== 'string' || envelope.contractVersion !== 1
    || envelope.syntheticDataOnly !== true || envelope.realCustomerDataAllowed !== false) {
    throw new HubError('INVALID_ENVELOPE', 400, 'envelope values differ');
  }
  return { action: envelope.action, payload: envelope.payload };
}

export function successBody(action, result) {
  return { action, contractVersion: 1, ok: true, realCustomerDataAllowed: false, result, syntheticDataOnly: true };
}

export function errorBody(action, error) {
  return { ...error.extra, action, code: error.code, contractVersion: 1, errorCode: error.code, message: error.message,
    ok: false, realCustomerDataAllowed: false, syntheticDataOnly: true };
}

/**
 * Builds the action table over the hub's stores. Each handler takes (payload) and returns the
 * result or throws a HubError.
 */
export function createActionHandlers({ security, sync, leases, portal, benefits, appointments, business, customerData, recovery,
  social, pinRecovery }) {
  const session = () => security.sessionView();
  const requireSignedIn = () => {
    if (!security.activeSession()) throw new HubError('AUTH_REQUIRED', 401, 'AUTH_REQUIRED');
  };
  return {
    status(payload) {
      const view = session();
      return isObject(payload) && payload.readinessProbe === true ? { ...view, ready: true } : view;
    },
    'app-session-status'(payload) {
      const appId = isObject(payload) ? payload.appId ?? null : null;
      if (appId !== null) throw new HubError('APP_SESSION_UNSUPPORTED_APP', 400, 'APP_SESSION_UNSUPPORTED_APP');
      return { ...session(), activeApps: [], appId: null, appState: null };
    },
    'suite-activity'(payload) {
      const request = isObject(payload) ? payload : {};
      security.recordActivity({ idleLockMinutes: request.idleLockMinutes, centralSessionHours: request.centralSessionHours });
      return { ...session(), activeApps: [], appId: null, appState: null };
    },
    authenticate(payload) {
      if (!isObject(payload)) throw new HubError('INVALID_ARGUMENT', 400, 'payload must be an object');
      const signedIn = security.authenticate(payload);
      return { ...session(), expiresAt: signedIn.expiresAt, ok: true };
    },
    logout() {
      security.logout();
      return { ...session(), ok: true };
    },
    'staff-directory'() {
      return security.directory();
    },
    'manage-staff'(payload) {
      if (!isObject(payload) || typeof payload.action !== 'string') throw new HubError('INVALID_ARGUMENT', 400, 'manage staff action is required');
      // The PIN recovery actions come from the sign-in screen, before anybody is signed in.
      return pinRecovery.manageStaff(payload) ?? security.manageStaff(payload);
    },
    'administrator-identity'(payload) {
      return pinRecovery.identity(payload);
    },
    'edit-session'(payload) {
      const live = security.activeSession();
      if (!live) throw new HubError('AUTH_REQUIRED', 401, 'AUTH_REQUIRED');
      const customerId = isObject(payload) && isObject(payload.request) ? payload.request.customerId : null;
      return leases.handle(payload, { staffId: live.member.id, displayName: live.member.displayName }, sync.head('customerWorkspaces', customerId));
    },
    'first-owner-status'() {
      const configured = security.directory().staffMembers.some((m) => m.employmentState === 'active' && (m.role === 'director' || m.role === 'hq'));
      return { available: !configured, configured, ok: true, realCustomerDataAllowed: false, syntheticDataOnly: true };
    },
    archive(payload) {
      return recovery.archive(payload);
    },
    'first-run-recovery'(payload) {
      return recovery.firstRun(payload);
    },
    'create-first-owner'() {
      throw new HubError('FIRST_OWNER_ALREADY_CONFIGURED', 409, 'FIRST_OWNER_ALREADY_CONFIGURED');
    },
    // Central accounts (e-mail and social sign-in) need the maker's servers, which this stand-in
    // never reaches: their status questions say so, every other step is refused, unless a test
    // scenario plays the social sign-in (`src/social-desk.mjs`).
    'email-login'(payload) {
      if (isObject(payload) && payload.action === 'status') return { account: null, available: false, ok: true, realCustomerDataAllowed: false, syntheticDataOnly: true };
      throw new HubError('HQ_EMAIL_LOGIN_UNAVAILABLE', 503, 'HQ_EMAIL_LOGIN_UNAVAILABLE');
    },
    'social-login'(payload) {
      return { ...social.handle(payload), realCustomerDataAllowed: false, syntheticDataOnly: true };
    },
    'android-install-portal-status'() {
      return portal.status();
    },
    'android-install-portal-close'() {
      return portal.close();
    },
    'android-install-portal-open'() {
      return portal.open();
    },
    // The start-up record a program restarted after an install compares with its plan.
    'update-startup-observe'() {
      return { deviceId: security.deviceId, realmId: security.realmId, runtimeFormats: { ...RUNTIME_FORMATS },
        schema: 'QV-WINDOWS-STARTUP-HUB-1' };
    },
    ...demoOpeningAnswers({ security }),
    ...Object.fromEntries(BENEFIT_ACTIONS.map((action) => [action, (payload) => benefits.handle(action, payload, benefitSession(security))])),
    'business-exchange'(payload) {
      return business.business(payload);
    },
    'close-request-exchange'(payload) {
      return business.closeRequests(payload);
    },
    'sync-push'(payload) {
      requireSignedIn();
      return sync.push(payload, security.deviceId);
    },
    'appointment-exchange'(payload) {
      const live = security.activeSession();
      const identity = live ? { realmId: security.realmId, storeId: live.member.storeId, deviceId: security.deviceId,
        actorId: live.member.id, authorizationId: live.session.grantId } : null;
      return appointments.exchange(payload, identity);
    },
    'sync-pull'(payload) {
      requireSignedIn();
      return sync.pull(payload);
    },
    'customer-data-request-exchange'(payload) {
      return customerData.exchange(payload);
    },
    'customer-data-request-edit-plan'(payload) {
      return editPlanAnswer(customerData, payload);
    },
    'customer-data-request-native-result'(payload) {
      return customerData.nativeResult(payload);
    },
  };
}

/** The signed-in session as the benefit exchange names it, or null. */
function benefitSession(security) {
  if (!security.activeSession()) return null;
  const view = security.sessionView();
  return { actorId: view.actorId, authorizationId: view.attributionAuthGrantId, deviceId: view.deviceId,
    generation: view.benefitSessionGeneration, realmId: view.realmId, role: view.actorRole, storeId: view.storeId };
}
