// A stand-in for headquarters' business desk behind the hub: the business exchange
// ({expected, request}) and the close request exchange of the signed-in session. It answers
// the connection status (a configured, non-central connection: closes go out by push), keeps
// the daily closes and the day cash summaries it receives, answers the store analysis actions
// (`consulting-desk.mjs`), and relays the shop's close requests between devices. Every call
// must name the hub's current session exactly.
// Kept in "<hub database>.business.json".
import crypto from 'node:crypto';
import { readJsonFile, writeJsonFile } from './json-file.mjs';
import { HubError, isObject } from './hub-error.mjs';
import { canonicalJson } from './sync-store.mjs';
import { CentralDesk } from './central-desk.mjs';
import { ConsultingDesk } from './consulting-desk.mjs';
import { StaffNotices } from './staff-notices.mjs';
import { TossDesk } from './toss-desk.mjs';

export const BUSINESS_DESK_SCHEMA = 'QV-STANDIN-BUSINESS-1';
export const DESTINATION_ID = 'standin-headquarters';
const IDENTITY_KEYS = ['actorId', 'authorizationId', 'deviceId', 'generation', 'realmId', 'storeId'];

/** "sha256:" + unpadded Base64url of the canonical JSON, as the web client digests. */
export function canonicalDigest(value) {
  return `sha256:${crypto.createHash('sha256').update(canonicalJson(value)).digest('base64url')}`;
}

export class BusinessDesk {
  constructor({ file, now, security, central = null }) {
    this.file = file;
    this.now = now;
    this.security = security;
    const state = readJsonFile(file, null);
    if (state && state.schema !== BUSINESS_DESK_SCHEMA) throw new Error(`unexpected business schema in ${file}`);
    this.state = state ?? { schema: BUSINESS_DESK_SCHEMA, closes: {}, cashSummaries: {}, closeRequests: {} };
    this.state.noticeReceipts ??= {};
    this.notices = new StaffNotices({ digest: canonicalDigest, receipts: this.state.noticeReceipts, save: () => this.save() });
    this.central = new CentralDesk({ config: central, state: this.state, save: () => this.save(), digest: canonicalDigest,
      canonicalJson });
    this.consulting = new ConsultingDesk({ state: this.state, save: () => this.save(), digest: canonicalDigest });
    this.toss = new TossDesk({ file: file.replace(/\.business\.json$/, '') + '.toss.json' });
  }

  /** The envelope's identity must be the hub's signed-in session; else the caller's session changed. */
  session(payload, invalidCode) {
    if (!isObject(payload) || !isObject(payload.expected) || !isObject(payload.request)) {
      throw new HubError(invalidCode, 400, invalidCode);
    }
    const view = this.security.sessionView();
    if (!view.authenticated) throw new HubError('AUTH_REQUIRED', 401, 'AUTH_REQUIRED');
    const current = {
      actorId: view.actorId, authorizationId: view.attributionAuthGrantId, deviceId: view.deviceId,
      generation: view.benefitSessionGeneration, realmId: view.realmId, storeId: view.storeId,
    };
    const expected = payload.expected;
    if (Object.keys(expected).sort().join(',') !== IDENTITY_KEYS.join(',')
      || IDENTITY_KEYS.some((key) => expected[key] !== current[key])) {
      throw new HubError('BENEFIT_SESSION_CHANGED', 409, 'BENEFIT_SESSION_CHANGED');
    }
    const request = payload.request;
    if (request.storeId !== current.storeId) throw new HubError('HQ_FORBIDDEN', 403, 'HQ_FORBIDDEN');
    return { request, current, view };
  }

  business(payload) {
    const { request, current, view } = this.session(payload, 'HQ_REQUEST_INVALID');
    const at = new Date(this.now()).toISOString();
    const central = this.central.active();
    if (request.action === 'status') {
      const plain = { central: false, configured: true, dailyCloseCustody: false, dailyDelivery: 'push', destinationId: DESTINATION_ID,
        directoryBusiness: false, storeId: current.storeId, tossReceipts: this.toss.configured };
      return central ? this.central.status(plain) : plain;
    }
    const centralOnly = ['directory.connection.status', 'directory.business'].includes(request.action)
      || String(request.action).startsWith('close.custody.');
    if (centralOnly && !central) throw new HubError('HQ_NOT_CONFIGURED', 501, 'HQ_NOT_CONFIGURED');
    if (request.action === 'directory.connection.status') return this.central.directoryStatus(view);
    if (request.action === 'directory.business') {
      return this.central.business(request, view, current.storeId, (inner) => this.answer(inner, current, view, at));
    }
    if (String(request.action).startsWith('close.custody.')) return this.central.custody(request, current.storeId, at);
    return this.answer(request, current, view, at);
  }

  /** A business request of the signed-in session, once its envelope was checked. */
  answer(request, current, view, at) {
    switch (request.action) {
      case 'close.push': return this.pushClose(request, at);
      case 'closes.list':
        return { closes: Object.values(this.state.closes).filter((entry) => entry.close.storeId === current.storeId) };
      case 'cash.summary.list': {
        const held = this.state.cashSummaries[`${current.storeId}|${request.businessDate}`] ?? null;
        return { businessDate: request.businessDate, hash: held?.hash ?? null, revision: held?.revision ?? 0, summary: held?.summary ?? null };
      }
      case 'cash.summary.push': return this.pushCashSummary(request, current.storeId, at);
      case 'employee.documents': return this.notices.answer(request, view, at);
      case 'consulting.plans':
      case 'consulting.fetch':
      case 'policies.list':
      case 'policy.offer':
      case 'policy.decision':
      case 'reports.list': return this.consulting.answer(request, view, at);
      case 'system.status': return { checkedAt: at, destinationId: DESTINATION_ID, state: 'ok' };
      // Releases headquarters sent to this shop, as the desk's state file lists them (none unless
      // a test wrote some); the stand-in records no install attempt of its own.
      case 'release.transfer.list':
        return { transfers: this.releaseTransfers(current.storeId).map(({ evidence: _evidence, ...row }) => row) };
      case 'release.transfer.installationStatus':
        return { schema: 'QV-HQ-WINDOWS-INSTALL-STATUS-1', jobId: this.releaseTransfer(request, current.storeId).jobId, latest: null };
      case 'release.transfer.installEvidence':
        return { ...this.releaseTransfer(request, current.storeId).evidence, observedAt: at };
      default:
        if (typeof request.action === 'string' && request.action.startsWith('toss.')) return this.toss.handle(request);
        throw new HubError('HQ_NOT_CONFIGURED', 501, 'HQ_NOT_CONFIGURED');
    }
  }

  releaseTransfers(storeId) {
    return (Array.isArray(this.state.releaseTransfers) ? this.state.releaseTransfers : []).filter((row) => row.storeId === storeId);
  }

  releaseTransfer(request, storeId) {
    const row = this.releaseTransfers(storeId).find((entry) => entry.jobId === request.jobId);
    if (!row) throw new HubError('HQ_RELEASE_TRANSFER_NOT_FOUND', 404, 'HQ_RELEASE_TRANSFER_NOT_FOUND');
    return row;
  }

  pushClose(request, at) {
    const close = request.close;
    if (!isObject(close) || typeof close.id !== 'string' || !Number.isSafeInteger(close.revision)
      || close.storeId !== request.storeId || request.contentHash !== canonicalDigest(close)) {
      throw new HubError('HQ_REQUEST_INVALID', 400, 'HQ_REQUEST_INVALID');
    }
    const held = this.state.closes[close.id];
    if (held && held.contentHash !== request.contentHash) throw new HubError('DAILY_CLOSE_CONFLICT', 409, 'DAILY_CLOSE_CONFLICT');
    if (!held) {
      this.state.closes[close.id] = { close, contentHash: request.contentHash, receivedAt: at };
      this.save();
    }
    const stored = this.state.closes[close.id];
    return { acknowledged: true, closeId: close.id, contentHash: stored.contentHash, receivedAt: stored.receivedAt,
      revision: close.revision, storeId: close.storeId };
  }

  pushCashSummary(request, storeId, at) {
    const summary = request.summary;
    if (!isObject(summary) || summary.storeId !== storeId || typeof summary.businessDate !== 'string'
      || typeof request.operationId !== 'string' || !Number.isSafeInteger(request.expectedRevision)) {
      throw new HubError('HQ_REQUEST_INVALID', 400, 'HQ_REQUEST_INVALID');
    }
    const key = `${storeId}|${summary.businessDate}`;
    const held = this.state.cashSummaries[key];
    if (held && held.operationId === request.operationId) return { accepted: true, hash: held.hash, receivedAt: held.receivedAt, revision: held.revision };
    if ((held?.revision ?? 0) !== request.expectedRevision) throw new HubError('CASH_SUMMARY_STALE', 409, 'CASH_SUMMARY_STALE');
    const entry = { hash: canonicalDigest(summary), operationId: request.operationId, receivedAt: at,
      revision: (held?.revision ?? 0) + 1, summary };
    this.state.cashSummaries[key] = entry;
    this.save();
    return { accepted: true, hash: entry.hash, receivedAt: at, revision: entry.revision };
  }

  /** Close requests between the shop's devices: "push" keeps operations by id, "pull" lists them. */
  closeRequests(payload) {
    const { request, current } = this.session(payload, 'INVALID_CLOSE_REQUEST');
    if (request.action === 'pull') {
      return { operations: Object.values(this.state.closeRequests).filter((operation) => operation.storeId === current.storeId) };
    }
    if (request.action !== 'push' || !Array.isArray(request.operations)
      || request.operations.some((operation) => !isObject(operation) || typeof operation.id !== 'string'
        || operation.storeId !== current.storeId || operation.realmId !== current.realmId)) {
      throw new HubError('INVALID_CLOSE_REQUEST', 400, 'INVALID_CLOSE_REQUEST');
    }
    for (const operation of request.operations) this.state.closeRequests[operation.id] ??= operation;
    this.save();
    return { accepted: request.operations.map((operation) => operation.id) };
  }

  save() {
    writeJsonFile(this.file, this.state);
  }
}
