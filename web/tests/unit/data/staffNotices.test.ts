import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import { checkNoticeInput, staffNotices, type NoticeInput } from '../../../src/data/business/staffNotices';
import { canonicalDigest } from '../../../src/data/sync/canonical';

const STAFF = 'STAFF-1';
const STORE = 'STORE-1';
const HASH = canonicalDigest({ text: 'notice' });
const OTHER_HASH = canonicalDigest({ text: 'other' });

const scopeOf = (input: unknown, change: Record<string, unknown> = {}) => ({
  organizationId: 'org-1',
  storeId: STORE,
  staffId: STAFF,
  accountId: STAFF,
  requestHash: canonicalDigest(input),
  ...change,
});

const item = (id: string, revision = 1, change: Record<string, unknown> = {}) => ({
  id,
  revision,
  hash: HASH,
  title: '안내',
  publishedAt: '2026-12-01T01:00:00.000Z',
  readAt: null,
  ...change,
});

function receiptFor(change: Record<string, unknown> = {}) {
  const body: Record<string, unknown> = {
    schema: 'QV-EMPLOYEE-READ-RECEIPT-1',
    documentId: 'N-1',
    revision: 2,
    documentHash: HASH,
    accountId: STAFF,
    staffId: STAFF,
    name: '김직원',
    authorizationVersion: 1,
    capacity: 'employee_read_acknowledgement',
    receivedAt: '2026-12-14T01:00:00.000Z',
    ...change,
  };
  return { ...body, hash: canonicalDigest(body) };
}

/** Notices over an exchange that answers `answer(input)`; the sent requests are kept. */
function over(answer: (input: Record<string, unknown>) => unknown) {
  const sent: Record<string, unknown>[] = [];
  const notices = staffNotices(
    async (request) => {
      sent.push(request);
      return answer(request.input as Record<string, unknown>);
    },
    STAFF,
    STORE,
  );
  return { notices, sent };
}

describe('staff notices requests', () => {
  it.each<[string, unknown]>([
    ['a list with an extra member', { action: 'list', afterId: null, page: 2 }],
    ['a list after a malformed id', { action: 'list', afterId: ' N-1' }],
    ['a history below revision 0', { action: 'history', id: 'N-1', beforeRevision: 0 }],
    ['a get with a hash that is no digest', { action: 'get', id: 'N-1', revision: 1, hash: 'abc' }],
    ['a get with a fractional revision', { action: 'get', id: 'N-1', revision: 1.5, hash: HASH }],
    [
      'an acknowledgement without confirmation',
      { action: 'acknowledge', id: 'N-1', revision: 1, hash: HASH, readConfirmed: false },
    ],
    ['another action', { action: 'delete', id: 'N-1' }],
  ])('refuses %s before sending', (_, input) => {
    expect(() => checkNoticeInput(input as NoticeInput)).toThrowError(
      expect.objectContaining({ code: 'HQ_EMPLOYEE_DOCUMENT_INVALID' }),
    );
  });

  it('sends "employee.documents" with the store and exactly the members of the action', async () => {
    const { notices, sent } = over((input) => ({ scope: scopeOf(input), items: [item('N-1')], nextAfterId: null }));
    const page = await notices.list(null);
    expect(page.items.map((i) => i.id)).toEqual(['N-1']);
    expect(sent).toEqual([{ action: 'employee.documents', storeId: STORE, input: { action: 'list', afterId: null } }]);
  });
});

describe('staff notices answers', () => {
  const full = Array.from({ length: 25 }, (_, i) => item(`N-${String(i).padStart(2, '0')}`));
  it.each<[string, (input: Record<string, unknown>) => unknown, string]>([
    [
      'another staff member in the scope',
      (i) => ({ scope: scopeOf(i, { staffId: 'STAFF-2' }), items: [], nextAfterId: null }),
      'HQ_EMPLOYEE_SCOPE_CHANGED',
    ],
    [
      'the digest of another request',
      (i) => ({ scope: scopeOf({ ...i, afterId: 'X' }), items: [], nextAfterId: null }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'another store',
      (i) => ({ scope: scopeOf(i, { storeId: 'STORE-2' }), items: [], nextAfterId: null }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'a scope with an extra member',
      (i) => ({ scope: { ...scopeOf(i), role: 'hq' }, items: [], nextAfterId: null }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      '26 items',
      (i) => ({ scope: scopeOf(i), items: [...full, item('N-99')], nextAfterId: null }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'items out of order',
      (i) => ({ scope: scopeOf(i), items: [item('N-2'), item('N-1')], nextAfterId: null }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'a continuation after a short page',
      (i) => ({ scope: scopeOf(i), items: [item('N-1')], nextAfterId: 'N-1' }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'a continuation other than the last id',
      (i) => ({ scope: scopeOf(i), items: full, nextAfterId: 'N-00' }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'a retired item that was read',
      (i) => ({
        scope: scopeOf(i),
        items: [item('N-1', 1, { readAt: '2026-12-02T00:00:00.000Z', retiredAt: '2026-12-03T00:00:00.000Z' })],
        nextAfterId: null,
      }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'a title of 121 characters',
      (i) => ({ scope: scopeOf(i), items: [item('N-1', 1, { title: '가'.repeat(121) })], nextAfterId: null }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    ['a full page with its last id', (i) => ({ scope: scopeOf(i), items: full, nextAfterId: 'N-24' }), 'ok'],
  ])('a list answer with %s', async (_, answer, code) => {
    expect(await codeOf(over(answer).notices.list(null))).toBe(code);
  });

  it.each<[string, (input: Record<string, unknown>) => unknown, string]>([
    [
      'items of another document',
      (i) => ({ scope: scopeOf(i), items: [item('N-2', 1)], nextBeforeRevision: null }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'a revision not below the asked one',
      (i) => ({ scope: scopeOf(i), items: [item('N-1', 3)], nextBeforeRevision: null }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'ascending revisions',
      (i) => ({ scope: scopeOf(i), items: [item('N-1', 1), item('N-1', 2)], nextBeforeRevision: null }),
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    [
      'descending revisions below the asked one',
      (i) => ({ scope: scopeOf(i), items: [item('N-1', 2), item('N-1', 1)], nextBeforeRevision: null }),
      'ok',
    ],
  ])('a history answer with %s', async (_, answer, code) => {
    expect(await codeOf(over(answer).notices.history('N-1', 3))).toBe(code);
  });

  const publication = { id: 'N-1', revision: 2, hash: HASH, category: 'employee_notice', title: '안내', body: '본문' };
  it.each<[string, Record<string, unknown>, string]>([
    ['the requested version', {}, 'ok'],
    ['another category', { publication: { ...publication, category: 'policy' } }, 'HQ_EMPLOYEE_DOCUMENT_INVALID'],
    ['another revision', { publication: { ...publication, revision: 1 } }, 'HQ_EMPLOYEE_DOCUMENT_INVALID'],
    [
      'a receipt of another document hash',
      { receipt: receiptFor({ documentHash: OTHER_HASH }) },
      'HQ_EMPLOYEE_RECEIPT_INVALID',
    ],
    [
      'a receipt whose hash is not its digest',
      { receipt: { ...receiptFor(), hash: OTHER_HASH } },
      'HQ_EMPLOYEE_RECEIPT_INVALID',
    ],
    ['a receipt of another account', { receipt: receiptFor({ accountId: 'ACC-2' }) }, 'HQ_EMPLOYEE_RECEIPT_INVALID'],
    ['a matching receipt', { receipt: receiptFor() }, 'ok'],
    [
      'a retirement beside a receipt',
      { receipt: receiptFor(), retirement: { at: '2026-12-03T00:00:00.000Z', cleanupId: 'C-1' } },
      'HQ_EMPLOYEE_DOCUMENT_INVALID',
    ],
    ['a retirement without receipt', { retirement: { at: '2026-12-03T00:00:00.000Z', cleanupId: 'C-1' } }, 'ok'],
    [
      'a master receipt without its session',
      { receipt: receiptFor({ capacity: 'hq_master_read_acknowledgement', role: 'hq' }) },
      'HQ_EMPLOYEE_RECEIPT_INVALID',
    ],
    [
      'a master receipt with its session',
      {
        receipt: receiptFor({
          capacity: 'hq_master_read_acknowledgement',
          role: 'hq',
          masterSessionId: 'a'.repeat(64),
        }),
      },
      'ok',
    ],
  ])('a document answer with %s', async (_, change, code) => {
    const answer = (i: Record<string, unknown>) => ({
      scope: scopeOf(i),
      publication,
      currentHash: HASH,
      receipt: null,
      ...change,
    });
    expect(await codeOf(over(answer).notices.get('N-1', 2, HASH))).toBe(code);
  });

  it('an acknowledgement must return a receipt of the confirmed version', async () => {
    const answered = over((i) => ({ scope: scopeOf(i), receipt: receiptFor() }));
    expect((await answered.notices.acknowledge('N-1', 2, HASH)).documentId).toBe('N-1');
    expect(answered.sent[0].input).toEqual({
      action: 'acknowledge',
      id: 'N-1',
      revision: 2,
      hash: HASH,
      readConfirmed: true,
    });
    expect(await codeOf(over((i) => ({ scope: scopeOf(i), receipt: null })).notices.acknowledge('N-1', 2, HASH))).toBe(
      'HQ_EMPLOYEE_RECEIPT_INVALID',
    );
    expect(
      await codeOf(
        over((i) => ({ scope: scopeOf(i), receipt: receiptFor({ revision: 1 }) })).notices.acknowledge('N-1', 2, HASH),
      ),
    ).toBe('HQ_EMPLOYEE_RECEIPT_INVALID');
  });
});
