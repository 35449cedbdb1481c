// The central account service's social sign-in as this stand-in plays it under a test scenario
// (`centralSocial`): the real service needs the maker's servers. A provider's browser step
// completes at the next status question; the accounts that step finds are the scenario's, each
// standing for a staff member of this hub, whom "finish" signs in. Linking an existing account
// and signing a new shop up go through a six-digit code "sent by e-mail" (the scenario's code;
// nothing is sent anywhere). The authorization address handed to the program is only recorded by
// the test host, never dialled.
import crypto from 'node:crypto';
import { HubError, isObject } from './hub-error.mjs';

const FLOW_MS = 10 * 60_000;
const RESEND_MS = 60_000;
export const TERMS_VERSION = 'terms-2026-01';
export const PRIVACY_VERSION = 'privacy-2026-01';
const CODE_PATTERN = /^\d{6}$/;
const EMAIL_PATTERN = /^[^\s@]{1,64}@[^\s@]+\.[^\s@]+$/;
// What the program checks of the authorization address of each provider.
const AUTHORIZATION = {
  google: { base: 'https://accounts.google.com/o/oauth2/v2/auth', scope: 'openid email',
    extra: { prompt: 'select_account', access_type: 'online' } },
  naver: { base: 'https://nid.naver.com/oauth2/authorize', scope: 'openid', extra: { auth_type: 'reauthenticate' } },
};
const REDIRECT_HEAD = 'https://central.quorvane.invalid/functions/v1/headquarters-pc/hq/v1/social-login/callback/';
const ROLES = new Set(['hq', 'director', 'therapist']);

// The e-mail codes are among those the program passes on to the web client, whose texts go by
// the code's content (a wrong code, a wait, an expired step).
const refuse = (code, status = 400) => new HubError(code, status, code);
const token = () => crypto.randomBytes(32).toString('base64url');

/** A name of 1 to 80 characters without control characters, or null. */
function shopText(value) {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  const length = [...text].length;
  return length >= 1 && length <= 80 && !/\p{Cc}/u.test(text) ? text : null;
}

export class SocialDesk {
  /**
   * `scenario`: {accounts [{id, name, role, storeName?, staffId}], code, emailRequired}; null: no
   * provider is offered. `security` signs the chosen account's staff member in.
   */
  constructor({ scenario, security, now = Date.now }) {
    this.scenario = scenario;
    this.security = security;
    this.now = now;
    this.flow = null;
  }

  handle(payload) {
    const input = isObject(payload) ? payload : {};
    if (input.action === 'providers') {
      const providers = this.scenario ? Object.keys(AUTHORIZATION).map((provider) => ({ provider, enabled: true })) : [];
      return { ok: true, providers };
    }
    if (input.action === 'status') return this.answer();
    if (!this.scenario) throw refuse('HQ_NOT_CONFIGURED', 503);
    switch (input.action) {
      case 'begin':
        if (!Object.hasOwn(AUTHORIZATION, input.provider)) throw refuse('HQ_CENTRAL_SOCIAL_PROVIDER_INVALID');
        this.flow = { provider: input.provider, state: 'pending', expiresAt: this.now() + FLOW_MS,
          centralSessionHours: input.centralSessionHours, linked: false, signup: null, email: null };
        return this.browser();
      case 'open-browser':
        if (this.flow?.state !== 'pending') throw refuse('HQ_CENTRAL_SOCIAL_BROWSER_NOT_PENDING', 409);
        return this.browser();
      case 'cancel':
        this.flow = null;
        return { ok: true, state: 'cancelled' };
      case 'beginEmailLink': {
        const flow = this.live(['ready', 'email-required', 'email-sent']);
        const email = typeof input.email === 'string' ? input.email.trim() : '';
        if (email.length > 254 || !EMAIL_PATTERN.test(email)) throw refuse('HQ_CENTRAL_EMAIL_INPUT_INVALID');
        this.sendCode(flow, 'email-sent');
        flow.email = email;
        return this.answer();
      }
      case 'resendEmailLink':
        return this.resend(this.live(['email-sent']), input.emailOperationId);
      case 'confirmEmailLink': {
        const flow = this.live(['email-sent']);
        this.checkCode(input.code);
        flow.linked = true;
        flow.state = 'ready';
        return this.answer();
      }
      case 'beginSignup': {
        const flow = this.live(['ready', 'email-required']);
        const displayName = shopText(input.displayName);
        const storeName = shopText(input.storeName);
        if (input.kind !== 'new-store' || !displayName || !storeName) throw refuse('HQ_CENTRAL_EMAIL_INPUT_INVALID');
        flow.signup = { displayName, storeName, storeId: null };
        this.sendCode(flow, 'signup-email-sent');
        return this.answer();
      }
      case 'resendSignup':
        return this.resend(this.live(['signup-email-sent']), input.emailOperationId);
      case 'confirmSignup':
        this.checkCode(input.code);
        this.live(['signup-email-sent']).state = 'signup-ready';
        return this.answer();
      case 'finishSignup': {
        const flow = this.live(['signup-ready']);
        const consent = input.consent;
        if (!isObject(consent) || consent.accepted !== true || consent.termsVersion !== TERMS_VERSION
          || consent.privacyVersion !== PRIVACY_VERSION) throw refuse('HQ_SIGNUP_CONSENT_REQUIRED');
        flow.signup.storeId = `STORE-${crypto.randomBytes(4).toString('hex').toUpperCase()}`;
        flow.state = 'signup-completed';
        return this.answer();
      }
      case 'connect': {
        // A PC without staff joins the new shop: its manager becomes this PC's first director,
        // signed in through the account; a PIN of their own comes later (no six digits match this one).
        const flow = this.live(['signup-completed']);
        if (this.security.directory().staffMembers.some((m) => m.employmentState === 'active')) {
          throw refuse('HQ_CENTRAL_SOCIAL_CONNECT_STAFF_EXISTS', 409);
        }
        const staffId = `STAFF-${flow.signup.storeId}`;
        this.security.addStaff({ id: staffId, displayName: flow.signup.displayName, role: 'director',
          storeId: this.security.device.storeId }, crypto.randomBytes(32).toString('hex'));
        this.security.save();
        return this.signIn(staffId);
      }
      case 'finish': {
        this.live(['ready']);
        const account = this.accounts().find((a) => a.id === input.accountId);
        if (!account) throw refuse('HQ_CENTRAL_SOCIAL_ACCOUNT_NOT_FOUND', 404);
        return this.signIn(account.staffId);
      }
      default:
        throw refuse('HQ_CENTRAL_SOCIAL_ACTION_INVALID');
    }
  }

  /** The flow when it is in one of `states` and not past its deadline. */
  live(states) {
    const flow = this.flow;
    if (!flow) throw refuse('HQ_CENTRAL_EMAIL_EXPIRED', 409);
    if (this.now() >= flow.expiresAt) {
      this.flow = null;
      throw refuse('HQ_CENTRAL_EMAIL_EXPIRED', 409);
    }
    if (!states.includes(flow.state)) throw refuse('HQ_CENTRAL_EMAIL_SUPERSEDED', 409);
    return flow;
  }

  accounts() {
    const all = Array.isArray(this.scenario?.accounts) ? this.scenario.accounts : [];
    return all.filter((a) => ROLES.has(a.role) && (a.linkedOnly !== true || this.flow?.linked));
  }

  sendCode(flow, state) {
    flow.state = state;
    flow.emailOperationId = `mail-${crypto.randomUUID()}`;
    flow.resendAvailableAt = this.now() + (this.scenario.resendAfterMs ?? RESEND_MS);
  }

  resend(flow, operationId) {
    if (operationId !== flow.emailOperationId) throw refuse('HQ_CENTRAL_EMAIL_SUPERSEDED', 409);
    if (this.now() < flow.resendAvailableAt) throw refuse('HQ_CENTRAL_EMAIL_TRY_LATER', 429);
    this.sendCode(flow, flow.state);
    return this.answer();
  }

  checkCode(code) {
    if (typeof code !== 'string' || !CODE_PATTERN.test(code) || code !== this.scenario.code) {
      throw refuse('HQ_CENTRAL_EMAIL_CODE_INVALID');
    }
  }

  signIn(staffId) {
    const hours = this.flow?.centralSessionHours;
    this.security.signInLinked(staffId, hours);
    this.flow = null;
    return { ...this.security.sessionView(), ok: true, state: 'completed' };
  }

  browser() {
    const flow = this.flow;
    const { base, scope, extra } = AUTHORIZATION[flow.provider];
    const query = new URLSearchParams({ response_type: 'code', client_id: `standin-${flow.provider}`, scope,
      redirect_uri: `${REDIRECT_HEAD}${flow.provider}`, state: token(), nonce: token(), code_challenge: token(),
      code_challenge_method: 'S256', ...extra });
    return { ok: true, state: 'pending', provider: flow.provider, expiresAt: flow.expiresAt,
      nativeOpenUrl: `${base}?${query}` };
  }

  /** The flow's present answer; the provider's browser step ends at the first question after it began. */
  answer() {
    const flow = this.flow;
    if (!flow) return { ok: true, state: 'idle' };
    if (flow.state === 'pending') flow.state = this.scenario.emailRequired ? 'email-required' : 'ready';
    const answer = { ok: true, state: flow.state, provider: flow.provider, expiresAt: flow.expiresAt };
    if (flow.state === 'ready') {
      answer.accounts = this.accounts().map(({ id, name, role, storeName }) => ({ id, name, role, storeName }));
    }
    if (flow.state === 'ready' || flow.state === 'email-required') {
      answer.signupOptions = { newStore: true, termsVersion: TERMS_VERSION, privacyVersion: PRIVACY_VERSION };
    }
    if (flow.state === 'email-sent' || flow.state === 'signup-email-sent') {
      Object.assign(answer, { emailOperationId: flow.emailOperationId, resendAvailableAt: flow.resendAvailableAt });
    }
    if (flow.state === 'signup-completed') {
      answer.signup = { storeId: flow.signup.storeId, storeName: flow.signup.storeName, displayName: flow.signup.displayName };
    }
    return answer;
  }
}
