// The hub's appointment log: one per store, the PC's view of the calendar (records, operating
// settings) and the operations each device sent, numbered by a cursor. A device sends the
// operations it wrote since its cursor; each gets one decision: "acknowledged" when it applies
// over the versions it was written against, "review" when the PC holds another version (the
// device keeps its original until a person settles it), "resolved" when a later review
// operation settled it. Nothing is overwritten silently and nothing is deleted.
import crypto from 'node:crypto';
import { readJsonFile, writeJsonFile } from './json-file.mjs';
import { HubError, isObject } from './hub-error.mjs';
import { canonicalJson } from './sync-store.mjs';

export const APPOINTMENT_LOG_SCHEMA = 'QV-STANDIN-APPOINTMENTS-1';
export const OPERATION_SCHEMA = 'QV-APPOINTMENT-1';
export const OPERATION_KINDS = Object.freeze(['appointment', 'settings', 'baseline', 'review', 'legacy']);
export const MAX_OPERATIONS = 100;
export const REQUEST_BYTE_LIMIT = 1_048_576;
// An answer stays well inside the 8,396,800 bytes the program accepts for this action.
export const PAGE_BYTE_BUDGET = 6 * 1024 * 1024;
export const DEFAULT_PAGE_ITEMS = 500;
const LISTINGS_KEPT = 16;
const ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;

const invalid = (message) => new HubError('INVALID_APPOINTMENT_REQUEST', 400, message);
const byteLength = (value) => Buffer.byteLength(JSON.stringify(value));
const same = (a, b) => canonicalJson(a) === canonicalJson(b);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

/** Checks the exchange input's form as the program does; throws INVALID_APPOINTMENT_REQUEST. */
export function checkExchangeInput(input) {
  if (!isObject(input)) throw invalid('input must be an object');
  const keys = Object.keys(input).sort();
  if (keys.length !== 2 || keys[0] !== 'expected' || keys[1] !== 'request') throw invalid('input holds expected and request');
  if (!isObject(input.expected)) throw invalid('expected must be an object');
  const { request } = input;
  if (!isObject(request)) throw invalid('request must be an object');
  for (const key of Object.keys(request)) {
    if (!['storeId', 'cursor', 'operations', 'page', 'widget'].includes(key)) throw invalid(`unknown request member ${key}`);
  }
  if (typeof request.storeId !== 'string' || request.storeId === '') throw invalid('storeId must be text');
  if (!isCount(request.cursor)) throw invalid('cursor must be a non-negative integer');
  if (!Array.isArray(request.operations) || request.operations.length > MAX_OPERATIONS) throw invalid('operations must be an array of at most 100');
  if (request.page !== undefined) {
    const { page } = request;
    if (!isObject(page) || typeof page.id !== 'string' || !isCount(page.recordOffset) || !isCount(page.decisionOffset)) throw invalid('page is malformed');
    if (request.operations.length > 0) throw invalid('a page request carries no operations');
  }
  if (byteLength(input) > REQUEST_BYTE_LIMIT) throw invalid('request too large');
  return input;
}

function checkOperation(operation, storeId) {
  if (!isObject(operation) || operation.schema !== OPERATION_SCHEMA) throw invalid('operation schema differs');
  if (typeof operation.id !== 'string' || !ID_PATTERN.test(operation.id)) throw invalid('operation id is malformed');
  if (!OPERATION_KINDS.includes(operation.kind)) throw invalid('operation kind is unknown');
  if (operation.storeId !== storeId) throw invalid('operation belongs to another store');
  if (typeof operation.deviceId !== 'string' || operation.deviceId === '') throw invalid('operation names no device');
  if (!isObject(operation.author) || typeof operation.author.id !== 'string' || operation.author.id === '') {
    throw new HubError('APPOINTMENT_AUTHOR_REQUIRED', 400, 'operation author is required');
  }
  if (!isObject(operation.original)) throw invalid('operation original must be an object');
}

function checkRecords(records, storeId) {
  if (!Array.isArray(records)) throw invalid('records must be an array');
  const ids = new Set();
  for (const record of records) {
    if (!isObject(record) || typeof record.id !== 'string' || !ID_PATTERN.test(record.id) || record.storeId !== storeId
      || !Number.isSafeInteger(record.revision) || record.revision < 1 || ids.has(record.id)) {
      throw invalid('an appointment record is malformed');
    }
    ids.add(record.id);
  }
  return records;
}

function emptyStore() {
  return { cursor: 0, settings: null, records: {}, operations: {} };
}

export class AppointmentLog {
  constructor({ file, now, pageItems = DEFAULT_PAGE_ITEMS }) {
    this.file = file;
    this.now = now;
    this.pageItems = pageItems;
    this.listings = new Map();
    const state = readJsonFile(file, null);
    if (state && state.schema !== APPOINTMENT_LOG_SCHEMA) throw new Error(`unexpected appointment log schema in ${file}`);
    this.state = state ?? { schema: APPOINTMENT_LOG_SCHEMA, stores: {} };
  }

  save() {
    writeJsonFile(this.file, this.state);
  }

  /**
   * One exchange: `input` as the program sends it, `identity` the hub's own view of the live
   * session ({ realmId, deviceId, actorId, authorizationId, storeId }) or null when nobody is
   * signed in. Answers the exchange result.
   */
  exchange(input, identity) {
    const { expected, request } = checkExchangeInput(input);
    if (!identity) throw new HubError('APPOINTMENT_AUTH_REQUIRED', 401, 'APPOINTMENT_AUTH_REQUIRED');
    for (const key of ['realmId', 'storeId', 'deviceId', 'actorId', 'authorizationId']) {
      if (expected[key] !== identity[key]) throw new HubError('APPOINTMENT_AUTH_REQUIRED', 401, 'session identity differs');
    }
    if (request.storeId !== identity.storeId) throw invalid('request names another store');
    const storeId = request.storeId;

    if (request.page) return this.answer(identity, this.pageOf(request, identity), request.page);

    for (const operation of request.operations) checkOperation(operation, storeId);
    const store = (this.state.stores[storeId] ??= emptyStore());
    const sent = new Set();
    let changed = false;
    for (const operation of request.operations) {
      sent.add(operation.id);
      const known = store.operations[operation.id];
      if (known) {
        if (!same(known.operation, operation)) throw new HubError('OPERATION_ID_REUSED', 409, 'operation id was used for another operation');
        continue;
      }
      this.decide(store, storeId, operation, identity.deviceId);
      changed = true;
    }
    if (changed) this.save();

    const base = Math.min(request.cursor, store.cursor);
    const records = Object.values(store.records).filter((entry) => entry.seq > base)
      .sort((a, b) => a.seq - b.seq).map((entry) => entry.record);
    const decisions = Object.values(store.operations)
      .filter((entry) => entry.senderId === identity.deviceId && (entry.cursor > base || sent.has(entry.operation.id)))
      .sort((a, b) => a.cursor - b.cursor).map(decisionOf);
    const settings = store.settings && store.settings.seq > base ? store.settings.value : null;
    const listing = { id: crypto.randomUUID(), storeId, deviceId: identity.deviceId, base: request.cursor, end: store.cursor,
      records, decisions, settings };
    return this.answer(identity, listing, { recordOffset: 0, decisionOffset: 0 });
  }

  pageOf(request, identity) {
    const listing = this.listings.get(request.page.id);
    if (!listing || listing.storeId !== request.storeId || listing.deviceId !== identity.deviceId || listing.base !== request.cursor) {
      throw new HubError('INVALID_APPOINTMENT_REQUEST', 409, 'the page is no longer held; start the exchange again');
    }
    return listing;
  }

  /** One page of a listing: records first, then decisions, within the item and byte budget. */
  answer(identity, listing, { recordOffset, decisionOffset }) {
    if (recordOffset > listing.records.length || decisionOffset > listing.decisions.length) throw invalid('page offset out of range');
    const records = [];
    const decisions = [];
    let bytes = 0;
    let items = 0;
    const room = (value) => {
      const size = byteLength(value);
      if (items > 0 && (items >= this.pageItems || bytes + size > PAGE_BYTE_BUDGET)) return false;
      items += 1;
      bytes += size;
      return true;
    };
    let r = recordOffset;
    while (r < listing.records.length && room(listing.records[r])) records.push(listing.records[r++]);
    let d = decisionOffset;
    if (r === listing.records.length) while (d < listing.decisions.length && room(listing.decisions[d])) decisions.push(listing.decisions[d++]);
    const recordsDone = r === listing.records.length;
    const done = recordsDone && d === listing.decisions.length;
    // The cursor moves only once every record is delivered, so a device that stops half-way
    // asks again from where it stood; settings travel with the first page that moves it.
    const firstComplete = recordsDone && (recordOffset < listing.records.length || (listing.records.length === 0 && decisionOffset === 0));
    let nextPage = null;
    if (!done) {
      nextPage = { id: listing.id, recordOffset: r, decisionOffset: d };
      this.listings.set(listing.id, listing);
      while (this.listings.size > LISTINGS_KEPT) this.listings.delete(this.listings.keys().next().value);
    } else {
      this.listings.delete(listing.id);
    }
    return {
      contractVersion: 1,
      data: {
        cursor: recordsDone ? listing.end : listing.base,
        decisions,
        nextPage,
        records,
        settings: firstComplete ? listing.settings : null,
        storeId: listing.storeId,
      },
      ok: true,
      realCustomerDataAllowed: false,
      realmId: identity.realmId,
      storeId: listing.storeId,
      syntheticDataOnly: true,
    };
  }

  /** Decides one new operation and records the decision under the next cursor. */
  decide(store, storeId, operation, senderId) {
    const { original } = operation;
    let outcome;
    switch (operation.kind) {
      case 'appointment':
      case 'legacy':
        outcome = this.applyRecords(store, checkRecords(original.records, storeId), beforeRevisions(original));
        break;
      case 'settings':
        outcome = this.applySettings(store, original.settings);
        break;
      case 'baseline':
        outcome = this.applyBaseline(store, storeId, original);
        break;
      case 'review':
        outcome = this.applyReview(store, storeId, operation);
        break;
      default:
        throw invalid('operation kind is unknown');
    }
    const cursor = ++store.cursor;
    for (const write of outcome.writes ?? []) store.records[write.id] = { record: write, seq: cursor };
    if (outcome.settings) store.settings = { value: outcome.settings, seq: cursor };
    for (const id of outcome.touch ?? []) if (store.records[id]) store.records[id].seq = cursor;
    if (outcome.touchSettings && store.settings) store.settings.seq = cursor;
    for (const id of outcome.resolves ?? []) {
      const settled = store.operations[id];
      if (settled && settled.state === 'review') Object.assign(settled, { state: 'resolved', cursor, resolvedBy: operation.id });
    }
    for (const covered of outcome.covers ?? []) {
      if (store.operations[covered.id]) continue;
      store.operations[covered.id] = { operation: covered, senderId, state: 'acknowledged', cursor, reason: 'BASELINE_COVERED',
        pcRecords: [], pcSettings: null, decidedAt: new Date(this.now()).toISOString() };
    }
    store.operations[operation.id] = {
      operation, senderId, state: outcome.state, cursor, reason: outcome.reason ?? null,
      pcRecords: outcome.pcRecords ?? [], pcSettings: outcome.pcSettings ?? null,
      decidedAt: new Date(this.now()).toISOString(),
    };
  }

  /** Records apply when the PC holds each at the revision it was written against (or already equal). */
  applyRecords(store, records, before) {
    const conflicts = [];
    const writes = [];
    for (const record of records) {
      const held = store.records[record.id]?.record ?? null;
      if (held && same(held, record)) continue;
      if (held && held.revision !== (before.get(record.id) ?? 0)) conflicts.push(held);
      else writes.push(record);
    }
    if (conflicts.length > 0) return { state: 'review', reason: 'RECORD_CHANGED', pcRecords: conflicts };
    return { state: 'acknowledged', writes };
  }

  applySettings(store, settings) {
    if (!isObject(settings) || !Number.isSafeInteger(settings.revision) || settings.revision < 1) throw invalid('settings are malformed');
    const held = store.settings?.value ?? null;
    if (held && !same(held, settings) && held.revision !== settings.revision - 1) {
      return { state: 'review', reason: 'SETTINGS_CHANGED', pcSettings: held };
    }
    return { state: 'acknowledged', settings: held && same(held, settings) ? null : settings };
  }

  /** The first link: taken only by an empty log; otherwise the PC's content is shown for review. */
  applyBaseline(store, storeId, original) {
    const records = checkRecords(original.records, storeId);
    const settings = original.settings ?? null;
    if (settings !== null && !isObject(settings)) throw invalid('baseline settings are malformed');
    const heldRecords = Object.values(store.records).map((entry) => entry.record);
    if (heldRecords.length > 0 || store.settings) {
      return { state: 'review', reason: 'BASELINE_EXISTS', pcRecords: heldRecords, pcSettings: store.settings?.value ?? null };
    }
    // The pending operations the baseline covers are part of it: they are decided with it.
    const covers = Array.isArray(original.operations) ? original.operations : [];
    for (const covered of covers) checkOperation(covered, storeId);
    return { state: 'acknowledged', writes: records, settings, covers };
  }

  /**
   * A person's settlement of operations in review: "pc" keeps the PC's versions (sent again so the
   * device takes them), "device" submits the device's corrected records over the PC's.
   */
  applyReview(store, storeId, operation) {
    const { original } = operation;
    const resolves = original.resolves;
    if (!Array.isArray(resolves) || resolves.length === 0 || resolves.some((id) => typeof id !== 'string')) throw invalid('review names no operations');
    if (original.choice !== 'pc' && original.choice !== 'device') throw invalid('review choice is unknown');
    const open = resolves.map((id) => store.operations[id]).filter((entry) => entry && entry.state === 'review');
    if (original.choice === 'pc') {
      return { state: 'acknowledged', resolves, touch: open.flatMap((entry) => entry.pcRecords.map((r) => r.id)),
        touchSettings: open.some((entry) => entry.pcSettings) };
    }
    const outcome = this.applyRecords(store, checkRecords(original.records ?? [], storeId), beforeRevisions(original));
    if (outcome.state === 'review') return outcome;
    let settings = null;
    if (original.settings !== undefined && original.settings !== null) {
      const held = store.settings?.value ?? null;
      if (!isObject(original.settings) || !Number.isSafeInteger(original.settings.revision)) throw invalid('settings are malformed');
      if (held && held.revision !== original.settings.revision - 1) return { state: 'review', reason: 'SETTINGS_CHANGED', pcSettings: held };
      settings = original.settings;
    }
    return { ...outcome, settings, resolves };
  }
}

/** The revisions an operation was written against: its event's records before the change. */
function beforeRevisions(original) {
  const before = new Map();
  const list = isObject(original.event) && Array.isArray(original.event.before) ? original.event.before : [];
  for (const record of list) if (isObject(record) && typeof record.id === 'string' && Number.isSafeInteger(record.revision)) before.set(record.id, record.revision);
  return before;
}

function decisionOf(entry) {
  const decision = { cursor: entry.cursor, id: entry.operation.id, original: entry.operation, state: entry.state };
  if (entry.reason) decision.reason = entry.reason;
  if (entry.state === 'review') {
    decision.pcRecords = entry.pcRecords;
    decision.pcSettings = entry.pcSettings;
  }
  if (entry.resolvedBy) decision.resolvedBy = entry.resolvedBy;
  return decision;
}
