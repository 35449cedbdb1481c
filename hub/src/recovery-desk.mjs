// The archive's restore and recovery steps as this stand-in answers them: the hub files of an
// archive arrive in slices, are checked against their manifest and become a recovery set in the
// recovery root; a recovery is prepared for the copied clinic database, and its schedule names the
// set as the pending trial of the recovery selection, which the desktop program reads at its next
// start. The trial's hub completes the switch, and a later run may return to the data before it.
// A new PC without staff runs the same restore under a first-run recovery token instead of a
// signed-in session. Capturing and exporting this hub's own files is not provided
// (`ARCHIVE_UNAVAILABLE`): a test scripts those answers.
import crypto from 'node:crypto';
import path from 'node:path';
import { HubError, isObject } from './hub-error.mjs';
import { readJsonFile, writeJsonFile } from './json-file.mjs';
import {
  RECOVERY_COPY_PREFIX, RECOVERY_DATA_FOLDER, isUuidText, newId, readSelection, setComplete, setFiles, writeSelection,
  writeSetFile,
} from './recovery-selection.mjs';

export const AUTHORITY_FORMAT = 'QV-PC-AUTHORITY-1';
export const CHUNK_MAX_BYTES = 393_216;
const FILE_MAX_BYTES = 268_435_456;
const FILES_MAX = 10;
const STATE_SCHEMA = 'QV-STANDIN-RECOVERY-1';
const MANAGER_ROLES = new Set(['director', 'hq']);
// What a new PC may ask under its token: the restore and its preparation, nothing that reads or
// switches the data of a running shop.
const FIRST_RUN_STEPS = new Set(['restore-begin', 'restore-chunk', 'restore-finish', 'release', 'recovery.prepare',
  'recovery.schedule']);

const refuse = (code, status = 400) => new HubError(code, status, code);
const text = (value) => typeof value === 'string' && value !== '';

// The manifest's file ids are the set's file paths: exactly the hub files of this edition, so a
// restored set is complete and no id names a path outside it.
function checkManifest(manifest, edition) {
  if (!isObject(manifest) || manifest.format !== AUTHORITY_FORMAT || !Array.isArray(manifest.files)
    || manifest.files.length < 1 || manifest.files.length > FILES_MAX || manifest.edition !== edition
    || !text(manifest.storeId) || !text(manifest.realmId)) throw refuse('ARCHIVE_AUTHORITY_INVALID');
  const ids = new Set();
  for (const file of manifest.files) {
    if (!isObject(file) || !text(file.id) || ids.has(file.id) || !Number.isSafeInteger(file.bytes) || file.bytes < 1
      || file.bytes > FILE_MAX_BYTES || typeof file.sha256 !== 'string' || !/^[0-9a-f]{64}$/.test(file.sha256)) {
      throw refuse('ARCHIVE_AUTHORITY_INVALID');
    }
    ids.add(file.id);
  }
  const wanted = setFiles(edition);
  if (ids.size !== wanted.length || !wanted.every((id) => ids.has(id))) throw refuse('ARCHIVE_AUTHORITY_INCOMPLETE');
}

// The web client's summary of its recovery copy must name a copy of this set's store and realm.
function checkClient(client, recovery) {
  return isObject(client) && typeof client.name === 'string' && client.name.startsWith(RECOVERY_COPY_PREFIX)
    && isUuidText(client.name.slice(RECOVERY_COPY_PREFIX.length)) && typeof client.digest === 'string'
    && /^[0-9a-f]{64}$/.test(client.digest) && Number.isSafeInteger(client.version) && client.version >= 1
    && client.storeId === recovery.storeId && client.realmId === recovery.realmId && text(client.deviceId);
}

export class RecoveryDesk {
  /**
   * `recovery`: the recovery root holding the selection file and the sets, the hub's edition, and
   * the trial id this run was started for ("" outside a trial).
   */
  constructor({ file, security, recovery, now = Date.now }) {
    this.file = file;
    this.security = security;
    this.recovery = { trialId: '', ...recovery };
    this.now = now;
    const state = readJsonFile(file, null);
    this.state = state?.schema === STATE_SCHEMA ? state : { schema: STATE_SCHEMA, recoveries: {}, selections: {} };
    this.restores = new Map();
    this.firstRunToken = null;
  }

  setFolder(id) {
    return path.join(this.recovery.root, RECOVERY_DATA_FOLDER, id);
  }

  save() {
    writeJsonFile(this.file, this.state);
  }

  /** `archive` {expected, request} from the signed-in director or headquarters user the binding names. */
  archive(payload) {
    if (!isObject(payload) || !isObject(payload.request) || typeof payload.request.action !== 'string') {
      throw refuse('ARCHIVE_REQUEST_INVALID');
    }
    const live = this.security.activeSession();
    const expected = isObject(payload.expected) ? payload.expected : {};
    if (!live || !MANAGER_ROLES.has(live.member.role)) throw refuse('AUTH_REQUIRED', 401);
    if (expected.actorId !== live.member.id || expected.realmId !== this.security.realmId) {
      throw refuse('ARCHIVE_SESSION_CHANGED', 409);
    }
    return this.step(payload.request);
  }

  /** `first-run-recovery` {action "start" | "verify" | "request" | "end", ...} of a PC without staff. */
  firstRun(payload) {
    const input = isObject(payload) ? payload : {};
    if (input.action === 'start') {
      if (input.confirmed !== true) throw refuse('FIRST_RUN_RECOVERY_CONFIRMATION_REQUIRED');
      if (this.security.directory().staffMembers.some((m) => m.employmentState === 'active')) {
        throw refuse('FIRST_OWNER_ALREADY_CONFIGURED', 409);
      }
      this.firstRunToken = crypto.randomBytes(32).toString('hex');
      return { token: this.firstRunToken };
    }
    if (input.action === 'end') {
      if (this.tokenMatches(input.token)) this.firstRunToken = null;
      return { ended: true };
    }
    if (!this.tokenMatches(input.token)) throw refuse('FIRST_RUN_RECOVERY_EXPIRED', 401);
    if (input.action === 'verify') return { valid: true };
    if (input.action !== 'request' || !isObject(input.request)) throw refuse('ARCHIVE_REQUEST_INVALID');
    if (!FIRST_RUN_STEPS.has(input.request.action)) throw refuse('FIRST_RUN_RECOVERY_STEP_REFUSED', 403);
    const answer = this.step(input.request);
    if (input.request.action === 'recovery.schedule') this.firstRunToken = null;
    return answer;
  }

  tokenMatches(token) {
    if (typeof token !== 'string' || this.firstRunToken === null || token.length !== this.firstRunToken.length) return false;
    return crypto.timingSafeEqual(Buffer.from(token), Buffer.from(this.firstRunToken));
  }

  step(request) {
    switch (request.action) {
      case 'restore-begin': {
        checkManifest(request.manifest, this.recovery.edition);
        const id = `restore-${crypto.randomUUID()}`;
        this.restores.set(id, { manifest: request.manifest, parts: new Map() });
        return { id };
      }
      case 'restore-chunk': {
        const restore = this.restores.get(request.id);
        const file = restore?.manifest.files.find((f) => f.id === request.fileId);
        if (!file || typeof request.data !== 'string') throw refuse('ARCHIVE_RESTORE_INVALID');
        const data = Buffer.from(request.data, 'base64');
        const parts = restore.parts.get(file.id) ?? [];
        const received = parts.reduce((sum, part) => sum + part.length, 0);
        if (request.offset !== received || data.length < 1 || data.length > CHUNK_MAX_BYTES
          || received + data.length > file.bytes) throw refuse('ARCHIVE_RESTORE_ORDER');
        restore.parts.set(file.id, [...parts, data]);
        return { received: received + data.length };
      }
      case 'restore-finish': {
        const restore = this.restores.get(request.id);
        if (!restore) throw refuse('ARCHIVE_RESTORE_INVALID');
        for (const file of restore.manifest.files) {
          const bytes = Buffer.concat(restore.parts.get(file.id) ?? []);
          if (bytes.length !== file.bytes || crypto.createHash('sha256').update(bytes).digest('hex') !== file.sha256) {
            throw refuse('ARCHIVE_RESTORE_DIGEST');
          }
        }
        this.restores.delete(request.id);
        // The recovery id names the set's folder; a set is written once, never over another.
        const id = newId();
        for (const file of restore.manifest.files) {
          writeSetFile(this.setFolder(id), file.id, Buffer.concat(restore.parts.get(file.id)));
        }
        const { storeId, realmId, edition } = restore.manifest;
        this.state.recoveries[id] = { id, storeId, realmId, edition, files: restore.manifest.files.map((f) => f.id) };
        this.save();
        return { id, files: restore.manifest.files.length };
      }
      case 'release':
        this.restores.delete(request.id);
        return { released: true };
      case 'recovery.prepare': {
        const recovery = this.state.recoveries[request.recoveryId];
        const client = request.client;
        if (!recovery || !checkClient(client, recovery)) throw refuse('ARCHIVE_RECOVERY_INVALID');
        // The descriptor the program checks at start: the set's id and identity, and the copy of
        // the clinic database that belongs to it.
        const identity = { storeId: recovery.storeId, deviceId: client.deviceId, realmId: recovery.realmId };
        const selection = { id: recovery.id, edition: recovery.edition, ...identity,
          createdAt: new Date(this.now()).toISOString(),
          client: { name: client.name, digest: client.digest, version: client.version, counts: client.counts ?? {},
            ...identity } };
        this.state.selections[selection.id] = selection;
        this.save();
        return { selection };
      }
      case 'recovery.schedule': {
        const selection = this.state.selections[request.id];
        if (request.confirmed !== true || !selection) throw refuse('ARCHIVE_RECOVERY_INVALID');
        if (this.recovery.trialId !== '') throw refuse('ARCHIVE_RECOVERY_TRIAL_RUNNING', 409);
        if (!setComplete(this.setFolder(selection.id), this.recovery.edition)) throw refuse('ARCHIVE_RECOVERY_NOT_READY', 409);
        const current = readSelection(this.recovery.root, this.recovery.edition);
        const trialId = newId();
        writeSelection(this.recovery.root, { ...current, pending: { id: trialId, selection, verifyClient: true } });
        return { restartRequired: true, selection, trialId };
      }
      case 'recovery.status': {
        const current = readSelection(this.recovery.root, this.recovery.edition);
        return { canReturn: this.recovery.trialId === '' && current.hasPrevious === true };
      }
      case 'recovery.complete': {
        if (request.confirmed !== true) throw refuse('ARCHIVE_RECOVERY_INVALID');
        // Only the trial this run was started for can be completed; the set in force before it
        // stays on the PC as the data to return to.
        const current = readSelection(this.recovery.root, this.recovery.edition);
        if (this.recovery.trialId === '' || current.pending?.id !== this.recovery.trialId) {
          throw refuse('ARCHIVE_RECOVERY_NOT_PENDING', 409);
        }
        writeSelection(this.recovery.root, { ...current, previous: current.active ?? null,
          active: current.pending.selection ?? null, pending: null, hasPrevious: true });
        return { restartRequired: true, canReturn: true };
      }
      case 'recovery.return': {
        if (request.confirmed !== true) throw refuse('ARCHIVE_RECOVERY_INVALID');
        const current = readSelection(this.recovery.root, this.recovery.edition);
        if (this.recovery.trialId !== '' || current.hasPrevious !== true) {
          throw refuse('ARCHIVE_RECOVERY_RETURN_UNAVAILABLE', 409);
        }
        writeSelection(this.recovery.root, { ...current, active: current.previous ?? null, previous: null, pending: null,
          hasPrevious: false });
        return { restartRequired: true };
      }
      default:
        throw refuse('ARCHIVE_UNAVAILABLE', 501);
    }
  }
}
