// PIN recovery as this stand-in answers it: a manager's approval on this PC lets a staff member
// set a new PIN ("recovery-" actions of manage-staff); a director's recovery by an e-mailed code
// ("director-recovery-" actions) and the administrator identity check by phone
// ("administrator-identity") need the central account service, which a test scenario plays
// (`pinRecovery`: the code of the mail; the phone check completes at the first status question
// after its page was opened). Nothing is sent anywhere.
import crypto from 'node:crypto';
import { HubError, isObject } from './hub-error.mjs';

const APPROVAL_MS = 10 * 60_000;
const PIN_PATTERN = /^\d{6}$/;
const MANAGERS = new Set(['director', 'hq']);
export const IDENTITY_VERIFY_PATH = '/desktop/v1/administrator-identity/verify?token=';

const refuse = (code, status = 400) => new HubError(code, status, code);
const sameText = (a, b) => typeof a === 'string' && typeof b === 'string' && a.length === b.length
  && crypto.timingSafeEqual(Buffer.from(a), Buffer.from(b));

export class PinRecovery {
  /**
   * `scenario`: {code} or null (no e-mail or phone recovery); `rpcPort()` the desktop RPC port,
   * on which the phone check's page is addressed.
   */
  constructor({ security, scenario, rpcPort, now = Date.now }) {
    this.security = security;
    this.scenario = scenario;
    this.rpcPort = rpcPort;
    this.now = now;
    this.approvals = new Map();
    this.directorRequests = new Map();
    this.identities = new Map();
  }

  activeMember(id, roles) {
    const member = typeof id === 'string' ? this.security.findStaff(id) : null;
    if (!member || member.employmentState !== 'active' || (roles && !roles.has(member.role))) {
      throw refuse('PIN_RECOVERY_FORBIDDEN', 403);
    }
    return member;
  }

  setPin(member, pin) {
    if (typeof pin !== 'string' || !PIN_PATTERN.test(pin)) throw refuse('PIN_INVALID');
    this.security.setPin(member, pin);
    this.security.save();
  }

  /** The manage-staff recovery actions; null when `request` is none of them. */
  manageStaff(request) {
    const input = isObject(request.input) ? request.input : {};
    switch (request.action) {
      case 'recovery-approve': {
        const manager = this.activeMember(input.actorStaffId, MANAGERS);
        const target = this.activeMember(input.targetStaffId);
        // A director approves a therapist; headquarters anyone but itself.
        if (target.id === manager.id || (manager.role === 'director' && target.role !== 'therapist')) {
          throw refuse('PIN_RECOVERY_FORBIDDEN', 403);
        }
        this.security.verifyPin(manager, input.managerPin);
        const approval = { approvalId: `approval-${crypto.randomUUID()}`, token: crypto.randomBytes(32).toString('base64url'),
          targetStaffId: target.id, expiresAt: this.now() + APPROVAL_MS };
        this.approvals.set(approval.approvalId, approval);
        return { ok: true, approvalId: approval.approvalId, token: approval.token, targetStaffId: target.id,
          expiresAt: new Date(approval.expiresAt).toISOString() };
      }
      case 'recovery-complete':
      case 'recovery-cancel': {
        const approval = this.approvals.get(input.approvalId);
        if (!approval || !sameText(approval.token, input.token)) throw refuse('PIN_RECOVERY_INVALID');
        if (request.action === 'recovery-complete' && (typeof input.newPin !== 'string' || !PIN_PATTERN.test(input.newPin))) {
          throw refuse('PIN_INVALID');
        }
        this.approvals.delete(approval.approvalId);
        if (request.action === 'recovery-cancel') return { ok: true, cancelled: true };
        if (this.now() >= approval.expiresAt) throw refuse('PIN_RECOVERY_EXPIRED', 409);
        this.setPin(this.activeMember(approval.targetStaffId), input.newPin);
        return { ok: true, staffId: approval.targetStaffId };
      }
      default:
        return this.directorRecovery(request.action, input);
    }
  }

  directorRecovery(action, input) {
    if (!action.startsWith('director-recovery-')) return null;
    if (!this.scenario) throw refuse('HQ_RECOVERY_EMAIL_UNAVAILABLE', 503);
    const director = this.activeMember(input.staffId, new Set(['director']));
    if (action === 'director-recovery-request') {
      const request = { requestId: `pin-recovery-${crypto.randomUUID()}`, staffId: director.id, state: 'requested',
        challengeId: null, expiresAt: this.now() + APPROVAL_MS };
      this.directorRequests.set(director.id, request);
      return { ok: true, requestId: request.requestId, state: request.state };
    }
    const request = this.directorRequests.get(director.id);
    if (action === 'director-recovery-status') return { ok: true, state: request?.state ?? 'none', requestId: request?.requestId ?? null };
    if (!request || request.requestId !== input.requestId) throw refuse('PIN_RECOVERY_INVALID');
    if (this.now() >= request.expiresAt) throw refuse('PIN_RECOVERY_EXPIRED', 409);
    switch (action) {
      case 'director-recovery-cancel':
        this.directorRequests.delete(director.id);
        return { ok: true, state: 'cancelled' };
      case 'director-recovery-email-send':
        request.challengeId = `challenge-${crypto.randomUUID()}`;
        request.state = 'email-sent';
        return { ok: true, state: request.state, challengeId: request.challengeId };
      case 'director-recovery-email-verify':
        if (request.challengeId === null || input.challengeId !== request.challengeId) throw refuse('PIN_RECOVERY_CHANGED', 409);
        if (!sameText(input.code, this.scenario.code)) throw refuse('HQ_RECOVERY_EMAIL_CODE_INVALID');
        request.state = 'verified';
        return { ok: true, state: request.state };
      case 'director-recovery-complete':
        if (request.state !== 'verified') throw refuse('PIN_RECOVERY_CHANGED', 409);
        this.setPin(director, input.newPin);
        this.directorRequests.delete(director.id);
        return { ok: true, state: 'completed', staffId: director.id };
      default:
        throw refuse('PIN_RECOVERY_UNAVAILABLE', 501);
    }
  }

  /** The administrator identity actions: the phone check of a director or headquarters member. */
  identity(payload) {
    const input = isObject(payload) ? payload : {};
    if (!this.scenario) throw refuse('HQ_NOT_CONFIGURED', 503);
    if (input.action === 'begin') {
      const member = this.activeMember(input.staffId, MANAGERS);
      const request = { requestId: `identity-${crypto.randomUUID()}`, staffId: member.id, state: 'identity_required',
        expiresAt: this.now() + APPROVAL_MS };
      this.identities.set(request.requestId, request);
      return { ok: true, requestId: request.requestId, state: request.state };
    }
    const request = this.identities.get(input.requestId);
    if (!request) throw refuse('PIN_RECOVERY_INVALID');
    if (this.now() >= request.expiresAt) throw refuse('PIN_RECOVERY_EXPIRED', 409);
    switch (input.action) {
      case 'open-identity':
        request.state = 'identity_pending';
        return { ok: true, requestId: request.requestId, state: request.state, identityOpened: true,
          nativeOpenUrl: `http://127.0.0.1:${this.rpcPort()}${IDENTITY_VERIFY_PATH}${crypto.randomBytes(32).toString('base64url')}` };
      case 'status':
        // The person finished the check on the opened page.
        if (request.state === 'identity_pending') request.state = 'verified';
        return { ok: true, requestId: request.requestId, state: request.state };
      case 'cancel':
        this.identities.delete(request.requestId);
        return { ok: true, state: 'cancelled' };
      case 'complete':
        if (input.confirmed !== true || request.state !== 'verified') throw refuse('PIN_RECOVERY_CHANGED', 409);
        this.setPin(this.activeMember(request.staffId), input.newPin);
        this.identities.delete(request.requestId);
        return { ok: true, state: 'completed', staffId: request.staffId };
      default:
        throw refuse('PIN_RECOVERY_UNAVAILABLE', 501);
    }
  }
}
