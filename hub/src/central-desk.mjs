// The stand-in's central directory account and the PC's delivery box for daily closes, switched on
// by the test scenario's `centralBusiness` while its `whenFile` exists (so that one run can move a
// shop from the plain connection to a central account). The account is a director of the central
// store `storeId` in one organisation; its business requests arrive wrapped as
// "directory.business" and are answered with the scope of the store asked. The box keeps the closes
// handed to it ("close.custody.submit"), delivers them to headquarters on its next status read, and
// hands over earlier closes only after a review ("close.custody.review.preview" → ".approve").
// While the scenario's optional `holdFile` exists, the box keeps what it holds undelivered and
// reports each such close with the code the file holds (a box that lost or refused its closes).
import crypto from 'node:crypto';
import fs from 'node:fs';
import { HubError, isObject } from './hub-error.mjs';
import { ORGANIZATION_ID } from './staff-notices.mjs';

export const DIRECTORY_SCHEMA = 'QV-HQ-DIRECTORY-1';
const SCOPE_SCHEMA = 'QV-HQ-BUSINESS-SCOPE-1';
const DIRECTORY_REVISION = 1;

const refuse = (code, status = 409) => new HubError(code, status, code);

export class CentralDesk {
  /** `state`: the desk's kept state (its `custody` and `reviews` members are used). */
  constructor({ config, state, save, digest, canonicalJson }) {
    this.config = config;
    this.state = state;
    this.state.custody ??= {};
    this.state.reviews ??= {};
    this.save = save;
    this.digest = digest;
    this.canonicalJson = canonicalJson;
  }

  active() {
    return this.config !== null && fs.existsSync(this.config.whenFile);
  }

  binding(view) {
    return { accountId: view.actorId, directoryRevision: DIRECTORY_REVISION, organizationId: ORGANIZATION_ID,
      schema: DIRECTORY_SCHEMA };
  }

  status(base) {
    return { ...base, central: true, dailyCloseCustody: true, dailyCloseTarget: this.config.storeId, dailyDelivery: 'custody',
      directoryBusiness: true };
  }

  directoryStatus(view) {
    const store = { id: this.config.storeId, name: '본사 등록 매장', organizationId: ORGANIZATION_ID, state: 'active' };
    return { access: null, binding: this.binding(view), role: 'director', signedIn: true, storeId: this.config.storeId,
      stores: { directoryRevision: DIRECTORY_REVISION, items: [store], nextAfterId: null } };
  }

  /** A wrapped business request: the binding must be the account's, the store the central one. */
  business(request, view, shopStoreId, answerInner) {
    const inner = request.request;
    if (!isObject(inner) || typeof inner.action !== 'string'
      || this.canonicalJson(request.expectedDirectory ?? null) !== this.canonicalJson(this.binding(view))) {
      throw refuse('HQ_BUSINESS_SCOPE_CHANGED');
    }
    if (inner.storeId !== this.config.storeId) throw refuse('HQ_FORBIDDEN', 403);
    const answer = answerInner(inner);
    return { ...answer, scope: { organizationId: ORGANIZATION_ID, schema: SCOPE_SCHEMA, sourceStoreId: shopStoreId,
      storeId: inner.storeId } };
  }

  custody(request, storeId, at) {
    switch (request.action) {
      case 'close.custody.submit': return this.submit(request, storeId, at);
      case 'close.custody.status': return this.boxStatus(storeId, at);
      case 'close.custody.review.preview':
      case 'close.custody.retained.review.preview': return this.preview(request, storeId);
      case 'close.custody.review.approve': return this.approve(request, storeId, at);
      default: throw refuse('HQ_REQUEST_INVALID', 400);
    }
  }

  checkClose(close, contentHash, storeId) {
    if (!isObject(close) || typeof close.id !== 'string' || !Number.isSafeInteger(close.revision) || close.storeId !== storeId
      || contentHash !== this.digest(close)) {
      throw refuse('HQ_REQUEST_INVALID', 400);
    }
  }

  keep(close, contentHash, storeId, at) {
    const held = this.state.custody[close.id];
    if (held && held.contentHash !== contentHash) throw refuse('HQ_CUSTODY_INTEGRITY_FAILED');
    this.state.custody[close.id] ??= { closeId: close.id, close, contentHash, handedAt: at, receipt: null, revision: close.revision,
      state: 'queued', storeId, target: this.config.storeId };
    return this.state.custody[close.id];
  }

  submit(request, storeId, at) {
    this.checkClose(request.close, request.contentHash, storeId);
    if (request.target !== this.config.storeId) throw refuse('HQ_CUSTODY_DESTINATION_CHANGED');
    const kept = this.keep(request.close, request.contentHash, storeId, at);
    this.save();
    return { accepted: true, closeId: kept.closeId, contentHash: kept.contentHash, revision: kept.revision, target: kept.target };
  }

  /** The code the box holds its closes under while the scenario's hold file exists, else null. */
  heldCode() {
    const file = this.config.holdFile;
    if (!file || !fs.existsSync(file)) return null;
    const code = fs.readFileSync(file, 'utf8').trim();
    return /^[A-Z][A-Z0-9_]{2,80}$/.test(code) ? code : 'HQ_CUSTODY_ATTENTION';
  }

  /** The box's closes of the store; queued ones are delivered now (the box works in the background). */
  boxStatus(storeId, at) {
    const items = Object.values(this.state.custody).filter((entry) => entry.storeId === storeId);
    const held = this.heldCode();
    let changed = false;
    for (const entry of items) {
      if (entry.state !== 'queued') continue;
      if (held !== null) {
        changed ||= entry.code !== held;
        entry.code = held;
        continue;
      }
      entry.code = null;
      entry.state = 'delivered';
      entry.receipt = { acknowledged: true, closeId: entry.closeId, contentHash: entry.contentHash, receivedAt: at,
        revision: entry.revision, storeId };
      changed = true;
    }
    if (changed) this.save();
    return { items: items.map(({ closeId, code, contentHash, receipt, revision, state, target }) =>
      ({ closeId, code: code ?? null, contentHash, receipt, revision, state, target })) };
  }

  preview(request, storeId) {
    const revisions = request.revisions;
    if (typeof request.operationId !== 'string' || typeof request.businessDate !== 'string' || !Array.isArray(revisions)
      || revisions.length === 0 || revisions.some((item) => !isObject(item) || typeof item.closeId !== 'string')) {
      throw refuse('HQ_REQUEST_INVALID', 400);
    }
    if (request.target !== this.config.storeId) throw refuse('HQ_CUSTODY_DESTINATION_CHANGED');
    const reviewed = { businessDate: request.businessDate, operationId: request.operationId, revisions, storeId,
      target: request.target };
    const reviewHash = crypto.createHash('sha256').update(this.canonicalJson(reviewed)).digest('hex');
    const held = this.state.reviews[request.operationId];
    if (held && held.reviewHash !== reviewHash) throw refuse('HQ_CUSTODY_REVIEW_REUSED');
    this.state.reviews[request.operationId] = { ...reviewed, approved: held?.approved ?? false, reviewHash };
    this.save();
    return { operationId: request.operationId, reviewHash, revisions: revisions.map(({ amount, closeId, revision }) =>
      ({ amount, closeId, revision })), target: request.target };
  }

  approve(request, storeId, at) {
    const review = this.state.reviews[request.operationId];
    if (!review || review.storeId !== storeId || review.reviewHash !== request.reviewHash || request.target !== review.target
      || !Array.isArray(request.closes) || request.closes.length !== review.revisions.length) {
      throw refuse('HQ_CUSTODY_REVIEW_CHANGED');
    }
    request.closes.forEach((entry, index) => {
      const expected = review.revisions[index];
      if (!isObject(entry)) throw refuse('HQ_CUSTODY_REVIEW_CHANGED');
      this.checkClose(entry.close, entry.contentHash, storeId);
      if (entry.close.id !== expected.closeId || entry.close.revision !== expected.revision
        || entry.contentHash !== expected.contentHash) {
        throw refuse('HQ_CUSTODY_REVIEW_CHANGED');
      }
    });
    for (const entry of request.closes) this.keep(entry.close, entry.contentHash, storeId, at);
    review.approved = true;
    this.save();
    return { accepted: request.closes.map((entry) => entry.close.id), approved: true, operationId: request.operationId,
      reviewHash: review.reviewHash };
  }
}
