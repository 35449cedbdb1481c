// The hub's customer data request service: the admitted requests that the store PC's director
// sends for processing, their receipts, the managed devices the hub answers for, and the
// customer-use restriction controls. Every exchange carries the caller's session identity,
// which must be this hub's current director session exactly; answers name the realm, store,
// request and customer they are about. Kept in a JSON file beside the hub database.
//
// This stand-in keeps no customer records of its own outside the shared workspaces, so a
// processed request counts every admitted target as processed here. Its one managed device is
// the store PC it is bound to: once a request is processed the PC owes a report of what it
// cleaned in its app database and its copies, and until that arrives the device is listed
// with its areas pending ("not_reported").
import crypto from 'node:crypto';
import { readJsonFile, writeJsonFile } from './json-file.mjs';
import { HubError, isObject } from './hub-error.mjs';
import { canonicalJson } from './sync-store.mjs';

export const CUSTOMER_DATA_SCHEMA = 'QV-STANDIN-CUSTOMER-DATA-1';
export const REQUEST_SCHEMA = 'customer-data-request-v1';
export const USE_CONTROL_SCHEMA = 'customer-data-use-control-v1';
export const USE_SELECTION_KIND = 'health_record_use_restriction';
export const MANAGED_DEVICES_SCHEMA = 'customer-managed-devices-v1';
export const REQUEST_KINDS = Object.freeze(['general_information_delete', 'health_record_delete']);
export const TARGET_KINDS = Object.freeze(['generalField', 'memoField', 'visit', 'intake', 'careRecord', 'returnCheckIn', 'chartSession']);
const HEALTH_KINDS = new Set(['visit', 'intake', 'careRecord', 'returnCheckIn', 'chartSession']);
// Memo fields a use restriction may hold back, as "store.field".
const RESTRICTABLE_MEMOS = new Set(['customers.concern', 'careEpisodes.goals', 'careEpisodes.bodyAreas', 'sharedNotes.text']);
const ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;
const HASH_PATTERN = /^sha256:[A-Za-z0-9_-]{43}$/;
const REFERENCE_PATTERN = /^[A-Za-z0-9._:/-]{1,80}$/;
const CONFIRMATION_METHODS = new Set(['in_person', 'paper', 'phone']);
const CONFIRMATION_PERSONS = new Set(['customer', 'legal_guardian']);
const REVIEW_PURPOSES = new Set(['request_handling', 'retention_review']);
export const DEVICE_REPORT_SCHEMA = 'customer-device-result-v1';
// The store PC's areas: its app database and the app's waiting and kept copies.
export const DEVICE_AREAS = Object.freeze(['appCopies', 'records']);
const DEVICE_PENDING_REASONS = new Set([
  'not_reported', 'device_unavailable', 'registration_changed', 'source_mismatch', 'original_not_confirmed',
  'area_unverified', 'inspection_incomplete', 'local_changed',
]);

/** "sha256:" + unpadded Base64url of the SHA-256 of the canonical JSON of `value`. */
export function canonicalDigest(value) {
  return `sha256:${crypto.createHash('sha256').update(canonicalJson(value)).digest('base64url')}`;
}

const invalid = (detail) => new HubError('INVALID_CUSTOMER_DATA_REQUEST', 400, detail);
const isId = (value) => typeof value === 'string' && ID_PATTERN.test(value);
const exactKeys = (value, keys) => isObject(value) && canonicalJson(Object.keys(value).sort()) === canonicalJson([...keys].sort());

/** The identity of a target inside a receipt: what names it once among the request's targets. */
export function targetKey(target) {
  return { field: target.field ?? null, hash: target.hash, kind: target.kind, recordId: target.recordId, storeName: target.storeName };
}

export class CustomerDataRequests {
  /** `file`: the service's state file; `security`: the session and staff; `now()`: the clock in ms. */
  constructor({ file, security, now }) {
    this.file = file;
    this.security = security;
    this.now = now;
    const state = readJsonFile(file, null);
    if (state && state.schema !== CUSTOMER_DATA_SCHEMA) throw new Error(`unexpected customer data schema in ${file}`);
    this.state = state ?? { schema: CUSTOMER_DATA_SCHEMA, serverSeq: 0, requests: {}, controls: {}, useAcks: [], nativeResults: [] };
  }

  save() {
    writeJsonFile(this.file, this.state);
  }

  /** The "customer-data-request-exchange" action: {expected, request} → the checked answer. */
  exchange(payload) {
    const { expected, request } = this.admit(payload);
    const handlers = {
      status: () => this.status(request, expected),
      process: () => this.process(request, expected),
      report: () => this.report(request, expected),
      'use-list': () => this.useList(request, expected),
      'use-restrict': () => this.useRestrict(request, expected),
      'use-resume': () => this.useResume(request, expected),
      'use-review': () => this.useReview(request, expected),
      'use-ack': () => this.useAck(request, expected),
    };
    const handler = Object.hasOwn(handlers, request.action) ? handlers[request.action] : null;
    if (!handler) throw invalid('unknown action');
    const data = handler();
    return {
      contractVersion: 1, data, ok: true, realCustomerDataAllowed: false, realmId: expected.realmId,
      storeId: expected.storeId, syntheticDataOnly: true,
    };
  }

  /** The "customer-data-request-native-result" action: the storage command's report of its copies. */
  nativeResult(payload) {
    const { expected, request } = this.admit(payload);
    if (!isObject(payload.inventory)) throw invalid('inventory must be an object');
    const stored = this.state.requests[request.requestId];
    if (!stored || stored.customerId !== request.customerId) throw new HubError('CUSTOMER_DATA_REQUEST_NOT_FOUND', 404, 'no such request');
    this.state.nativeResults.push({ requestId: request.requestId, customerId: request.customerId, receivedAt: this.isoNow(), inventory: payload.inventory });
    this.save();
    return {
      contractVersion: 1, data: { customerId: request.customerId, recorded: true, requestId: request.requestId, storeId: expected.storeId },
      ok: true, realCustomerDataAllowed: false, realmId: expected.realmId, storeId: expected.storeId, syntheticDataOnly: true,
    };
  }

  // The session identity must be this hub's current director session, unchanged.
  admit(payload) {
    if (!isObject(payload) || !isObject(payload.expected) || !isObject(payload.request)) throw invalid('expected and request must be objects');
    const { expected, request } = payload;
    const live = this.security.activeSession();
    const current = live && {
      actorId: live.member.id, authorizationId: live.session.grantId, deviceId: this.security.deviceId,
      generation: this.security.state.generation, realmId: this.security.realmId, storeId: live.member.storeId,
    };
    if (!live || live.member.role !== 'director' || canonicalJson(current) !== canonicalJson(expected)) {
      throw new HubError('CUSTOMER_DATA_REQUEST_PC_MANAGER_REQUIRED', 403, 'the current director session of the store PC is required');
    }
    if (request.storeId !== expected.storeId) throw invalid('request of another store');
    if (!isId(request.customerId)) throw invalid('customerId');
    if (request.action !== 'use-list' && !isId(request.requestId)) throw invalid('requestId');
    return { expected, request };
  }

  isoNow() {
    return new Date(this.now()).toISOString();
  }

  status(request, expected) {
    const stored = this.state.requests[request.requestId];
    if (stored && stored.customerId !== request.customerId) throw new HubError('CUSTOMER_DATA_REQUEST_NOT_FOUND', 404, 'no such request');
    return this.requestData(request, stored, expected);
  }

  /** The binding of the store PC this hub serves, as a device report must name it. */
  binding(expected) {
    return { bindingHash: canonicalDigest({ deviceId: expected.deviceId, realmId: expected.realmId, storeId: expected.storeId }), deviceId: expected.deviceId };
  }

  requestData(request, stored, expected) {
    const binding = this.binding(expected);
    const report = stored?.deviceReports?.[binding.deviceId] ?? null;
    const devices = stored?.receipt ? [{
      ...binding, areas: report ? report.areas : Object.fromEntries(DEVICE_AREAS.map((area) => [area, { reason: 'not_reported', state: 'pending' }])),
      knownAt: stored.receipt.processedAtHub, name: '매장 PC', platform: 'windows',
      state: !report ? 'pending' : DEVICE_AREAS.every((area) => report.areas[area].state === 'applied') ? 'applied' : 'partial',
    }] : [];
    return {
      customerId: request.customerId,
      deviceReportsOwed: stored?.receipt && !report ? [{ ...binding, areas: [...DEVICE_AREAS] }] : [],
      managedDevices: { devices, schema: MANAGED_DEVICES_SCHEMA, scope: 'confirmed_managed_devices' },
      receipt: stored ? stored.receipt : null,
      requestId: request.requestId,
      storeId: request.storeId,
    };
  }

  // The store PC's report of what it cleaned for a processed request: kept as the device's
  // areas and acknowledged; a later report of the same device replaces it.
  report(request, expected) {
    if (!exactKeys(request, ['action', 'requestId', 'storeId', 'customerId', 'report']) || !isObject(request.report)) throw invalid('report members');
    const stored = this.state.requests[request.requestId];
    if (!stored || stored.customerId !== request.customerId || !stored.receipt) {
      throw new HubError('CUSTOMER_DATA_REQUEST_REPORT_UNEXPECTED', 409, 'no device report is owed for this request');
    }
    const { report } = request;
    const binding = this.binding(expected);
    const areasValid = isObject(report.areas) && exactKeys(report.areas, DEVICE_AREAS) && DEVICE_AREAS.every((area) => {
      const entry = report.areas[area];
      return isObject(entry) && (entry.state === 'applied' ? entry.reason === undefined : entry.state === 'pending' && DEVICE_PENDING_REASONS.has(entry.reason));
    });
    if (report.schema !== DEVICE_REPORT_SCHEMA || report.requestId !== request.requestId || report.targetHash !== stored.targetHash
      || report.deviceId !== binding.deviceId || report.bindingHash !== binding.bindingHash || !areasValid
      || typeof report.reportedAt !== 'string' || !Number.isFinite(Date.parse(report.reportedAt))) {
      throw invalid('report');
    }
    stored.deviceReports = { ...(stored.deviceReports ?? {}), [binding.deviceId]: { areas: report.areas, receivedAt: this.isoNow(), reportedAt: report.reportedAt } };
    this.save();
    return { ...this.requestData(request, stored, expected), acknowledged: { ...binding, receivedAt: stored.deviceReports[binding.deviceId].receivedAt } };
  }

  process(request, expected) {
    const members = ['action', 'requestId', 'kind', 'storeId', 'customerId', 'scope', 'targets', 'targetHash', 'requestHash', 'requestedBy', 'deviceId'];
    if (!exactKeys(request, members)) throw invalid('process members');
    if (!REQUEST_KINDS.includes(request.kind) || !isObject(request.scope) || !Array.isArray(request.targets) || request.targets.length === 0) {
      throw invalid('kind, scope or targets');
    }
    const seen = new Set();
    for (const target of request.targets) {
      if (!isObject(target) || !TARGET_KINDS.includes(target.kind) || typeof target.storeName !== 'string'
        || !isId(target.recordId) || target.customerId !== request.customerId || !HASH_PATTERN.test(target.hash ?? '')) {
        throw invalid('target');
      }
      const key = canonicalJson(targetKey(target));
      if (seen.has(key)) throw invalid('duplicate target');
      seen.add(key);
    }
    const targetHash = canonicalDigest({ version: 1, storeId: request.storeId, customerId: request.customerId, scope: request.scope, targets: request.targets });
    if (targetHash !== request.targetHash) throw invalid('targetHash');
    // The request names who admitted it and where; another director of the store may process it.
    if (!isObject(request.requestedBy) || !isId(request.requestedBy.actorId) || typeof request.deviceId !== 'string' || request.deviceId === '') {
      throw invalid('requestedBy');
    }
    const requestHash = canonicalDigest({
      version: 1, requestId: request.requestId, schema: REQUEST_SCHEMA, kind: request.kind, storeId: request.storeId,
      customerId: request.customerId, scope: request.scope, targetHash, targets: request.targets,
      actorId: request.requestedBy.actorId, deviceId: request.deviceId,
    });
    if (requestHash !== request.requestHash) throw invalid('requestHash');
    const stored = this.state.requests[request.requestId];
    if (stored) {
      if (stored.requestHash !== requestHash) {
        throw new HubError('CUSTOMER_DATA_REQUEST_REUSED', 409, 'the request id names another request');
      }
      return this.requestData(request, stored, expected);
    }
    const processedTargets = request.targets.map(targetKey);
    const summary = {
      customerId: request.customerId, pendingCount: 0, pendingTargets: [], processedCount: processedTargets.length,
      processedTargets, requestId: request.requestId, state: 'processed', storeId: request.storeId, targetHash,
    };
    this.state.serverSeq += 1;
    const receipt = {
      customerId: request.customerId, operationId: `cdr-${crypto.randomUUID()}`, payloadHash: canonicalDigest(summary),
      processedAtHub: this.isoNow(), recordRevision: 1, requestId: request.requestId, serverSeq: this.state.serverSeq,
      status: 'processed', storeId: request.storeId, summary, targetHash,
    };
    const record = { customerId: request.customerId, kind: request.kind, receipt, requestHash, targetHash, targets: request.targets };
    this.state.requests[request.requestId] = record;
    this.save();
    return this.requestData(request, record, expected);
  }

  controlsOf(customerId, expected) {
    return Object.values(this.state.controls)
      .filter((control) => control.customerId === customerId)
      .sort((a, b) => a.createdAt.localeCompare(b.createdAt) || a.requestId.localeCompare(b.requestId))
      .map((control) => this.withDevices(control, expected));
  }

  // The store PC this hub serves, with whether it acknowledged the control's current revision.
  // The device list travels beside the control and is not part of its authority.
  withDevices(control, expected) {
    const binding = this.binding(expected);
    const acked = (this.state.useAcks ?? []).some((ack) => ack.requestId === control.requestId
      && ack.acknowledgement.deviceId === binding.deviceId && ack.acknowledgement.revision === control.revision
      && ack.acknowledgement.state === 'applied');
    const devices = [{
      ...binding, knownAt: control.createdAt, name: '매장 PC', platform: 'windows', revision: control.revision,
      state: acked ? 'applied' : 'pending',
    }];
    return { ...control, managedDevices: { devices, schema: MANAGED_DEVICES_SCHEMA, scope: 'confirmed_managed_devices' } };
  }

  controlData(request, control, expected) {
    return {
      control: this.withDevices(control, expected), controls: this.controlsOf(request.customerId, expected),
      customerId: request.customerId, requestId: request.requestId ?? null, storeId: request.storeId,
    };
  }

  useList(request, expected) {
    return { controls: this.controlsOf(request.customerId, expected), customerId: request.customerId, requestId: null, storeId: request.storeId };
  }

  withAuthority(control) {
    const { authorityHash: _dropped, ...rest } = control;
    return { ...rest, authorityHash: canonicalDigest(rest) };
  }

  useRestrict(request, expected) {
    if (!exactKeys(request, ['action', 'storeId', 'customerId', 'requestId', 'selection'])) throw invalid('use-restrict members');
    const { selection } = request;
    if (!isObject(selection) || selection.kind !== USE_SELECTION_KIND || !Array.isArray(selection.targets)
      || selection.targets.length === 0 || !HASH_PATTERN.test(selection.requestHash ?? '') || !HASH_PATTERN.test(selection.targetHash ?? '')) {
      throw invalid('selection');
    }
    for (const target of selection.targets) {
      const restrictable = isObject(target) && target.customerId === request.customerId
        && (HEALTH_KINDS.has(target.kind) || (target.kind === 'memoField' && RESTRICTABLE_MEMOS.has(`${target.storeName}.${target.field}`)));
      if (!restrictable) throw new HubError('CUSTOMER_DATA_USE_TARGET_NOT_ALLOWED', 400, 'only health records and common memos can be restricted');
    }
    const existing = this.state.controls[request.requestId];
    if (existing) {
      if (existing.customerId !== request.customerId || canonicalJson(existing.selection) !== canonicalJson(selection)) {
        throw new HubError('CUSTOMER_DATA_REQUEST_REUSED', 409, 'the request id names another restriction');
      }
      return this.controlData(request, existing, expected);
    }
    const at = this.isoNow();
    const control = this.withAuthority({
      actorId: expected.actorId, confirmation: null, createdAt: at, customerId: request.customerId, deviceId: expected.deviceId,
      realmId: expected.realmId, requestId: request.requestId, revision: 1, schema: USE_CONTROL_SCHEMA, selection,
      state: 'restricted', storeId: request.storeId, updatedAt: at,
    });
    this.state.controls[request.requestId] = control;
    this.save();
    return this.controlData(request, control, expected);
  }

  currentControl(request) {
    const control = this.state.controls[request.requestId];
    if (!control || control.customerId !== request.customerId) throw new HubError('CUSTOMER_DATA_USE_CONTROL_NOT_FOUND', 404, 'no such control');
    if (control.revision !== request.expectedRevision || control.authorityHash !== request.authorityHash) {
      throw new HubError('CUSTOMER_DATA_USE_CONTROL_CHANGED', 409, 'the control changed');
    }
    return control;
  }

  useResume(request, expected) {
    const members = ['action', 'storeId', 'customerId', 'requestId', 'expectedRevision', 'authorityHash', 'actionId', 'confirmation'];
    if (!exactKeys(request, members) || !isId(request.actionId)) throw invalid('use-resume members');
    const stored = this.state.controls[request.requestId];
    if (stored && stored.resumeActionId === request.actionId) return this.controlData(request, stored, expected);
    const control = this.currentControl(request);
    const confirmation = request.confirmation;
    const valid = exactKeys(confirmation, ['confirmedAt', 'method', 'person', 'reference'])
      && typeof confirmation.confirmedAt === 'string' && Number.isFinite(Date.parse(confirmation.confirmedAt))
      && CONFIRMATION_METHODS.has(confirmation.method) && CONFIRMATION_PERSONS.has(confirmation.person)
      && (confirmation.reference === null || (typeof confirmation.reference === 'string' && REFERENCE_PATTERN.test(confirmation.reference)));
    if (!valid) throw invalid('confirmation');
    if (control.state !== 'restricted') throw new HubError('CUSTOMER_DATA_USE_CONTROL_CHANGED', 409, 'the control is not restricted');
    const resumed = this.withAuthority({
      ...control, actorId: expected.actorId, confirmation, deviceId: expected.deviceId, resumeActionId: request.actionId,
      revision: control.revision + 1, state: 'resumed', updatedAt: this.isoNow(),
    });
    this.state.controls[request.requestId] = resumed;
    this.save();
    return this.controlData(request, resumed, expected);
  }

  useReview(request, expected) {
    if (!exactKeys(request, ['action', 'storeId', 'customerId', 'requestId', 'expectedRevision', 'authorityHash', 'purpose'])
      || !REVIEW_PURPOSES.has(request.purpose)) {
      throw invalid('use-review members');
    }
    const control = this.currentControl(request);
    return { ...this.controlData(request, control, expected), review: { purpose: request.purpose, reviewedAt: this.isoNow(), targets: control.selection.targets } };
  }

  useAck(request, expected) {
    if (!exactKeys(request, ['action', 'storeId', 'customerId', 'requestId', 'acknowledgement']) || !isObject(request.acknowledgement)) {
      throw invalid('use-ack members');
    }
    const control = this.state.controls[request.requestId];
    if (!control || control.customerId !== request.customerId) throw new HubError('CUSTOMER_DATA_USE_CONTROL_NOT_FOUND', 404, 'no such control');
    if (request.acknowledgement.revision !== control.revision) throw new HubError('CUSTOMER_DATA_USE_CONTROL_CHANGED', 409, 'the control changed');
    // Acknowledgements are the devices' word on the control, kept apart from its authority.
    this.state.useAcks = [...(this.state.useAcks ?? []), { requestId: request.requestId, acknowledgement: request.acknowledgement, receivedAt: this.isoNow() }];
    this.save();
    return this.controlData(request, control, expected);
  }
}
