// Staff, PIN verifiers and the signed-in session, kept in the hub's security database file.
import crypto from 'node:crypto';
import { readJsonFile, writeJsonFile } from './json-file.mjs';
import { DEMO_STAFF, DEMO_STAFF_PINS, DEMO_STORE_ID } from './demo-staff.mjs';
import { HubError } from './hub-error.mjs';

export const SECURITY_SCHEMA = 'QV-STANDIN-SECURITY-1';
export const DEVICE_SCHEMA = 'QV-STANDIN-DESKTOP-DEVICE-1';
export const PIN_MAX_ATTEMPTS = 5;
export const PIN_LOCK_SECONDS = 30;
export const DEFAULT_CENTRAL_SESSION_HOURS = 8;
export const MAX_CENTRAL_SESSION_HOURS = 24;
export const ROLES = Object.freeze(['therapist', 'director', 'hq']);
export const EMPLOYMENT_STATES = Object.freeze(['active', 'leave', 'departed']);
const PIN_PATTERN = /^[0-9]{6}$/;
const STAFF_ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;

// A six-digit PIN has only a million values, so the verifier's strength rests on the secret
// pepper; the scrypt cost is kept moderate.
const PIN_SCRYPT_OPTIONS = Object.freeze({ N: 4096, r: 8, p: 1 });

export function hashPin(pin, salt, pepper) {
  return crypto.scryptSync(pin, Buffer.concat([salt, pepper]), 32, PIN_SCRYPT_OPTIONS).toString('hex');
}

export class SecurityStore {
  /**
   * `file` is the security database path, `deviceFile` its ".desktop-device.json" companion,
   * `pepper` the bytes of the pepper file, `now()` the clock in milliseconds.
   */
  /** `idleMinuteMs`: how long one minute of the idle limit lasts (tests scale it down). */
  constructor({ file, pepper, now, edition, idleMinuteMs = 60_000 }) {
    this.file = file;
    this.idleMinuteMs = idleMinuteMs;
    this.deviceFile = `${file}.desktop-device.json`;
    this.pepper = pepper;
    this.now = now;
    this.edition = edition;
    const device = readJsonFile(this.deviceFile, null);
    this.device = device ?? {
      schema: DEVICE_SCHEMA,
      deviceId: `pc-${crypto.randomBytes(8).toString('hex')}`,
      realmId: `demo-${crypto.randomBytes(8).toString('hex')}`,
      storeId: DEMO_STORE_ID,
      createdAt: new Date(now()).toISOString(),
    };
    if (!device) writeJsonFile(this.deviceFile, this.device);
    const state = readJsonFile(file, null);
    if (state && state.schema !== SECURITY_SCHEMA) throw new Error(`unexpected security database schema in ${file}`);
    this.state = state ?? { schema: SECURITY_SCHEMA, staff: [], session: null, generation: 0 };
    if (!state) {
      for (const member of DEMO_STAFF) this.addStaff({ ...member, storeId: DEMO_STORE_ID }, DEMO_STAFF_PINS[member.id]);
      this.save();
    }
  }

  save() {
    writeJsonFile(this.file, this.state);
  }

  get realmId() { return this.device.realmId; }
  get deviceId() { return this.device.deviceId; }

  findStaff(id) {
    return this.state.staff.find((member) => member.id === id) ?? null;
  }

  addStaff({ id, displayName, role, storeId, employmentState = 'active', defaultDeviceId = null }, pin) {
    const salt = crypto.randomBytes(16);
    const stamp = new Date(this.now()).toISOString();
    const member = { id, displayName, role, storeId, employmentState, defaultDeviceId,
      pinSalt: salt.toString('hex'), pinHash: hashPin(pin, salt, this.pepper),
      failedAttempts: 0, lockedUntil: null, createdAt: stamp, updatedAt: stamp };
    this.state.staff.push(member);
    return member;
  }

  setPin(member, pin) {
    const salt = crypto.randomBytes(16);
    member.pinSalt = salt.toString('hex');
    member.pinHash = hashPin(pin, salt, this.pepper);
    member.failedAttempts = 0;
    member.lockedUntil = null;
    member.updatedAt = new Date(this.now()).toISOString();
  }

  /** Checks a PIN with the attempt limit; throws the hub's PIN codes. */
  verifyPin(member, pin) {
    const now = this.now();
    if (member && member.lockedUntil && Date.parse(member.lockedUntil) > now) {
      throw new HubError('PIN_LOCKED', 423, 'PIN_LOCKED', { lockedUntil: member.lockedUntil });
    }
    const matches = member !== null && typeof pin === 'string' && PIN_PATTERN.test(pin)
      && crypto.timingSafeEqual(Buffer.from(hashPin(pin, Buffer.from(member.pinSalt, 'hex'), this.pepper), 'hex'),
        Buffer.from(member.pinHash, 'hex'));
    if (matches) {
      if (member.failedAttempts !== 0 || member.lockedUntil !== null) {
        member.failedAttempts = 0;
        member.lockedUntil = null;
        this.save();
      }
      return;
    }
    if (!member) throw new HubError('INVALID_PIN', 401, 'INVALID_PIN');
    member.failedAttempts += 1;
    if (member.failedAttempts >= PIN_MAX_ATTEMPTS) {
      member.failedAttempts = 0;
      member.lockedUntil = new Date(now + PIN_LOCK_SECONDS * 1000).toISOString();
      this.save();
      throw new HubError('PIN_LOCKED', 423, 'PIN_LOCKED', { lockedUntil: member.lockedUntil });
    }
    this.save();
    throw new HubError('INVALID_PIN', 401, 'INVALID_PIN', { remainingAttempts: PIN_MAX_ATTEMPTS - member.failedAttempts });
  }

  /** Signs a staff member in with a PIN; returns the new session. */
  authenticate({ staffId, pin, centralSessionHours }) {
    if (typeof staffId !== 'string' || staffId.trim() === '') throw new HubError('INVALID_ARGUMENT', 400, 'staffId is required');
    if (typeof pin !== 'string' || !PIN_PATTERN.test(pin)) throw new HubError('INVALID_PIN', 400, 'pin must be exactly 6 digits');
    const member = this.findStaff(staffId);
    this.verifyPin(member, pin);
    return this.startSession(member, centralSessionHours);
  }

  /** Signs in the staff member a central account stands for (the account service checked the person). */
  signInLinked(staffId, centralSessionHours) {
    const member = this.findStaff(staffId);
    if (!member) throw new HubError('HQ_CENTRAL_SOCIAL_ACCOUNT_NOT_FOUND', 404, 'HQ_CENTRAL_SOCIAL_ACCOUNT_NOT_FOUND');
    return this.startSession(member, centralSessionHours);
  }

  startSession(member, centralSessionHours) {
    if (member.employmentState !== 'active') throw new HubError('STAFF_INACTIVE', 403, 'STAFF_INACTIVE');
    const hours = sessionHours(centralSessionHours);
    const now = this.now();
    this.state.generation += 1;
    this.state.lastActorId = member.id;
    this.state.session = {
      staffId: member.id,
      grantId: `grant-${crypto.randomUUID()}`,
      generation: this.state.generation,
      authenticatedAt: new Date(now).toISOString(),
      expiresAt: new Date(now + hours * 3_600_000).toISOString(),
      lastActivityAt: new Date(now).toISOString(),
      idleMinutes: hours * 60,
    };
    this.save();
    return this.state.session;
  }

  /** Ends the session (idempotent). */
  logout() {
    if (this.state.session) {
      this.state.session = null;
      this.state.generation += 1;
      this.save();
    }
  }

  /** The live session with its staff member, or null; an expired session is ended here. */
  activeSession() {
    const session = this.state.session;
    if (!session) return null;
    const member = this.findStaff(session.staffId);
    const now = this.now();
    const deadline = idleDeadline(session, this.idleMinuteMs);
    if (!member || member.employmentState !== 'active' || now >= deadline || now >= Date.parse(session.expiresAt)) {
      this.logout();
      return null;
    }
    return { session, member };
  }

  /** Renews the idle deadline of a live session. */
  recordActivity({ idleLockMinutes, centralSessionHours }) {
    const live = this.activeSession();
    if (!live) return;
    const { session } = live;
    session.lastActivityAt = new Date(this.now()).toISOString();
    if (typeof idleLockMinutes === 'number' && Number.isFinite(idleLockMinutes) && idleLockMinutes > 0) {
      session.idleMinutes = Math.min(idleLockMinutes, MAX_CENTRAL_SESSION_HOURS * 60);
    } else if (centralSessionHours !== undefined) {
      session.idleMinutes = sessionHours(centralSessionHours) * 60;
    }
    this.save();
  }

  /** The session view that every session-carrying result holds (both shapes the callers read). */
  sessionView() {
    const live = this.activeSession();
    const base = {
      appEdition: this.edition,
      // Benefit exchanges carry it and are refused once another sign-in has replaced the session.
      benefitSessionGeneration: this.state.generation,
      connectionPolicyState: 'ready',
      connectionState: 'connected',
      contractVersion: 1,
      deviceId: this.deviceId,
      generation: this.state.generation,
      lastHubVerifiedAt: new Date(this.now()).toISOString(),
      localAuthenticated: false,
      logoutPending: false,
      networkConnected: true,
      paired: true,
      pairingState: 'paired',
      profileState: 'paired_connected',
      realCustomerDataAllowed: false,
      realmId: this.realmId,
      syntheticDataOnly: true,
    };
    if (!live) {
      return { ...base, actor: null, actorDisplayName: null, actorId: null, actorRole: null,
        attributionAuthGrantId: null, authMode: 'none', authenticated: false, authorizationSource: null,
        employmentState: null, expiresAt: null, idleDeadline: null, lastActivityAt: null, lastActorId: this.state.lastActorId ?? null,
        reauthRequired: true, role: null, staffId: null, state: 'closed', storeId: this.device.storeId };
    }
    const { session, member } = live;
    return {
      ...base,
      actor: { displayName: member.displayName, employmentState: member.employmentState, role: member.role,
        staffId: member.id, storeId: member.storeId },
      actorDisplayName: member.displayName,
      actorId: member.id,
      actorRole: member.role,
      attributionAuthGrantId: session.grantId,
      authMode: 'online',
      authenticated: true,
      authorizationSource: 'paired-native-pin',
      employmentState: member.employmentState,
      expiresAt: session.expiresAt,
      idleDeadline: new Date(idleDeadline(session, this.idleMinuteMs)).toISOString(),
      lastActivityAt: session.lastActivityAt,
      lastActorId: member.id,
      reauthRequired: false,
      role: member.role,
      staffId: member.id,
      state: 'active',
      storeId: member.storeId,
    };
  }

  /** The staff directory result. */
  directory() {
    return {
      cached: false,
      deviceId: this.deviceId,
      lastHubVerifiedAt: new Date(this.now()).toISOString(),
      realCustomerDataAllowed: false,
      realmId: this.realmId,
      staffMembers: this.state.staff.map(publicStaff),
      supportingAuthors: [],
      syntheticDataOnly: true,
    };
  }

  /** The signed-in manager, or the hub's session codes. */
  requireManager() {
    const live = this.activeSession();
    if (!live) throw new HubError('AUTH_REQUIRED', 401, 'AUTH_REQUIRED');
    if (live.member.role !== 'director' && live.member.role !== 'hq') throw new HubError('ROLE_NOT_ALLOWED', 403, 'ROLE_NOT_ALLOWED');
    return live;
  }

  /** Staff management: "create", "update", "reset-pin" and the headquarters set-up status/creation. */
  manageStaff(request) {
    const action = request.action;
    if (action === 'bootstrap-hq-status') {
      const configured = this.state.staff.some((member) => member.role === 'hq' && member.employmentState === 'active');
      return { available: !configured, configured, ok: true };
    }
    const { member: actor } = this.requireManager();
    const mayManage = (role) => actor.role === 'hq' || role === 'therapist';
    if (action === 'create') {
      const input = request.input;
      const record = input !== null && typeof input === 'object' && !Array.isArray(input) ? input : {};
      const id = textOf(record.staffId ?? record.id);
      const displayName = textOf(record.displayName ?? record.name);
      const role = record.role ?? 'therapist';
      const employmentState = record.employmentState ?? 'active';
      if (!STAFF_ID_PATTERN.test(id) || displayName === '' || displayName.length > 80) throw new HubError('INVALID_ARGUMENT', 400, 'staff id and name are required');
      if (!ROLES.includes(role) || !EMPLOYMENT_STATES.includes(employmentState)) throw new HubError('INVALID_ARGUMENT', 400, 'invalid role or employment state');
      if (!mayManage(role)) throw new HubError('ROLE_NOT_ALLOWED', 403, 'ROLE_NOT_ALLOWED');
      if (typeof record.pin !== 'string' || !PIN_PATTERN.test(record.pin)) throw new HubError('PIN_INVALID', 400, 'pin must be exactly 6 digits');
      if (this.findStaff(id)) throw new HubError('OPERATION_ID_REUSED', 409, 'staff id already in use');
      const created = this.addStaff({ id, displayName, role, employmentState,
        storeId: textOf(record.storeId) || actor.storeId, defaultDeviceId: textOf(record.defaultDeviceId) || null }, record.pin);
      this.save();
      return { ok: true, staff: publicStaff(created) };
    }
    if (action === 'update' || action === 'reset-pin') {
      const target = this.findStaff(typeof request.staffId === 'string' ? request.staffId.trim() : '');
      if (!target) throw new HubError('STAFF_NOT_FOUND', 404, 'STAFF_NOT_FOUND');
      if (!mayManage(target.role)) throw new HubError('ROLE_NOT_ALLOWED', 403, 'ROLE_NOT_ALLOWED');
      if (action === 'reset-pin') {
        const pin = request.input?.pin;
        if (typeof pin !== 'string' || !PIN_PATTERN.test(pin)) throw new HubError('PIN_INVALID', 400, 'pin must be exactly 6 digits');
        this.setPin(target, pin);
        this.save();
        return { ok: true, staff: publicStaff(target) };
      }
      const patch = request.patch !== null && typeof request.patch === 'object' && !Array.isArray(request.patch) ? request.patch : {};
      const next = {
        displayName: patch.displayName !== undefined || patch.name !== undefined ? textOf(patch.displayName ?? patch.name) : target.displayName,
        role: patch.role ?? target.role,
        employmentState: patch.employmentState ?? target.employmentState,
        storeId: patch.storeId !== undefined ? textOf(patch.storeId) : target.storeId,
        defaultDeviceId: patch.defaultDeviceId !== undefined ? (textOf(patch.defaultDeviceId) || null) : target.defaultDeviceId,
      };
      const patchId = patch.staffId ?? patch.id;
      if (patchId !== undefined && textOf(patchId) !== target.id) throw new HubError('INVALID_ARGUMENT', 400, 'staff id cannot change');
      if (next.displayName === '' || next.displayName.length > 80 || next.storeId === '') throw new HubError('INVALID_ARGUMENT', 400, 'name and store are required');
      if (!ROLES.includes(next.role) || !EMPLOYMENT_STATES.includes(next.employmentState)) throw new HubError('INVALID_ARGUMENT', 400, 'invalid role or employment state');
      if (!mayManage(next.role)) throw new HubError('ROLE_NOT_ALLOWED', 403, 'ROLE_NOT_ALLOWED');
      const leavesHq = target.role === 'hq' && target.employmentState === 'active' && (next.role !== 'hq' || next.employmentState !== 'active');
      if (leavesHq && !this.state.staff.some((m) => m !== target && m.role === 'hq' && m.employmentState === 'active')) {
        throw new HubError('LAST_ACTIVE_HQ', 409, 'LAST_ACTIVE_HQ');
      }
      Object.assign(target, next, { updatedAt: new Date(this.now()).toISOString() });
      this.save();
      return { ok: true, staff: publicStaff(target) };
    }
    if (action === 'bootstrap-hq') {
      const input = request.input ?? {};
      if (this.state.staff.some((m) => m.role === 'hq' && m.employmentState === 'active')) throw new HubError('HQ_ALREADY_CONFIGURED', 409, 'HQ_ALREADY_CONFIGURED');
      if (actor.role !== 'director') throw new HubError('ROLE_NOT_ALLOWED', 403, 'ROLE_NOT_ALLOWED');
      this.verifyPin(actor, input.managerPin);
      const displayName = textOf(input.displayName);
      let id = 'STAFF-HQ-1';
      for (let n = 2; this.findStaff(id); n += 1) id = `STAFF-HQ-${n}`;
      const created = this.addStaff({ id, displayName, role: 'hq', storeId: actor.storeId }, input.pin);
      this.save();
      return { ok: true, staff: publicStaff(created) };
    }
    throw new HubError('PIN_RECOVERY_UNAVAILABLE', 501, 'PIN_RECOVERY_UNAVAILABLE');
  }
}

export function idleDeadline(session, minuteMs = 60_000) {
  return Math.min(Date.parse(session.lastActivityAt) + session.idleMinutes * minuteMs, Date.parse(session.expiresAt));
}

function sessionHours(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return DEFAULT_CENTRAL_SESSION_HOURS;
  return Math.min(value, MAX_CENTRAL_SESSION_HOURS);
}

function textOf(value) {
  return typeof value === 'string' ? value.trim() : '';
}

function publicStaff(member) {
  return {
    authorityState: 'current',
    defaultDeviceId: member.defaultDeviceId,
    displayName: member.displayName,
    employmentState: member.employmentState,
    id: member.id,
    localCredentialAvailable: true,
    name: member.displayName,
    role: member.role,
    staffId: member.id,
    storeId: member.storeId,
    transmissionPolicy: 'normal',
  };
}
