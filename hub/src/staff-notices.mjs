// Headquarters' staff notices behind the stand-in business desk ("employee.documents"): a fixed
// set of published notices with their revisions, and the read receipts of each signed-in staff
// member. Every answer carries the scope of the request (organisation, store, staff member,
// account and the digest of the request's input) so that the client can tell an answer meant
// for another person or request. Receipts live in the business desk's state.
import { HubError, isObject } from './hub-error.mjs';

export const ORGANIZATION_ID = 'standin-organization';
export const RECEIPT_SCHEMA = 'QV-EMPLOYEE-READ-RECEIPT-1';
const PAGE = 25;
const IDENTIFIER = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;

/** Published notices, every revision; the highest revision of an id is its current version. */
const PUBLISHED = [
  { id: 'NOTICE-PRIVACY', revision: 1, publishedAt: '2026-11-02T01:00:00.000Z', title: '고객 정보 취급 안내',
    body: '고객 연락처와 차트는 매장 PC와 매장 태블릿에서만 확인합니다.' },
  { id: 'NOTICE-PRIVACY', revision: 2, publishedAt: '2026-12-01T01:00:00.000Z', title: '고객 정보 취급 안내',
    body: '고객 연락처와 차트는 매장 PC와 매장 태블릿에서만 확인합니다.\n개인 휴대폰으로 고객 사진을 찍지 않습니다.' },
  { id: 'NOTICE-SHIFT', revision: 1, publishedAt: '2026-12-10T01:00:00.000Z', title: '연말 근무 시간 안내',
    body: '12월 24일과 31일은 오후 6시에 영업을 마칩니다.' },
];

export class StaffNotices {
  /** `digest`: the canonical digest of the web client; `receipts`: the desk's kept receipts, by key. */
  constructor({ digest, receipts, save }) {
    this.digest = digest;
    this.receipts = receipts;
    this.save = save;
    this.publications = PUBLISHED.map((entry) => {
      const publication = { body: entry.body, category: 'employee_notice', id: entry.id, publishedAt: entry.publishedAt,
        revision: entry.revision, title: entry.title };
      return { ...publication, hash: digest(publication) };
    });
  }

  current(id) {
    return this.publications.filter((entry) => entry.id === id).reduce((a, b) => (b.revision > (a?.revision ?? 0) ? b : a), null);
  }

  receiptOf(staffId, publication) {
    return this.receipts[`${staffId}|${publication.id}|${publication.revision}`] ?? null;
  }

  item(staffId, publication) {
    const receipt = this.receiptOf(staffId, publication);
    return { hash: publication.hash, id: publication.id, publishedAt: publication.publishedAt, readAt: receipt?.receivedAt ?? null,
      revision: publication.revision, title: publication.title };
  }

  /** `request.input` of "employee.documents" for the signed-in `view` (the hub's session view). */
  answer(request, view, at) {
    const input = request.input;
    if (!isObject(input)) throw new HubError('HQ_REQUEST_INVALID', 400, 'HQ_REQUEST_INVALID');
    const staffId = view.actorId;
    const scope = { accountId: staffId, organizationId: ORGANIZATION_ID, requestHash: this.digest(input), staffId,
      storeId: request.storeId };
    const invalid = () => new HubError('HQ_EMPLOYEE_DOCUMENT_INVALID', 400, 'HQ_EMPLOYEE_DOCUMENT_INVALID');
    switch (input.action) {
      case 'list': {
        if (input.afterId !== null && !IDENTIFIER.test(String(input.afterId))) throw invalid();
        const ids = [...new Set(this.publications.map((entry) => entry.id))].sort()
          .filter((id) => input.afterId === null || id > input.afterId);
        const items = ids.slice(0, PAGE).map((id) => this.item(staffId, this.current(id)));
        return { items, nextAfterId: ids.length > PAGE ? items.at(-1).id : null, scope };
      }
      case 'history': {
        if (!this.current(input.id) || !(input.beforeRevision === null || Number.isSafeInteger(input.beforeRevision))) throw invalid();
        const older = this.publications.filter((entry) => entry.id === input.id
          && (input.beforeRevision === null || entry.revision < input.beforeRevision)).sort((a, b) => b.revision - a.revision);
        const items = older.slice(0, PAGE).map((entry) => this.item(staffId, entry));
        return { items, nextBeforeRevision: older.length > PAGE ? items.at(-1).revision : null, scope };
      }
      case 'get': {
        const publication = this.publications.find((entry) => entry.id === input.id && entry.revision === input.revision);
        if (!publication || publication.hash !== input.hash) throw invalid();
        return { currentHash: this.current(input.id).hash, publication, receipt: this.receiptOf(staffId, publication), scope };
      }
      case 'acknowledge': {
        const publication = this.current(input.id);
        if (!publication || publication.revision !== input.revision || publication.hash !== input.hash
          || input.readConfirmed !== true) throw invalid();
        const key = `${staffId}|${publication.id}|${publication.revision}`;
        if (!this.receipts[key]) {
          const receipt = { accountId: staffId, authorizationVersion: 1, capacity: 'employee_read_acknowledgement',
            documentHash: publication.hash, documentId: publication.id, name: view.actorDisplayName, receivedAt: at,
            revision: publication.revision, schema: RECEIPT_SCHEMA, staffId };
          this.receipts[key] = { ...receipt, hash: this.digest(receipt) };
          this.save();
        }
        return { receipt: this.receipts[key], scope };
      }
      default:
        throw invalid();
    }
  }
}
