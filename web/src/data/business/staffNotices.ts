/**
 * Staff notices read through the business exchange ("employee.documents"): the
 * notices published for the signed-in staff member, a notice's earlier
 * versions, one version's text and its read receipt. Requests are built here
 * with exactly their members, and every answer is checked against the request
 * it answers: its scope names the signed-in staff member and the digest of
 * that request, and a receipt must name the document it confirms.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { canonicalDigest, DIGEST_PATTERN } from '../sync/canonical';
import type { BusinessExchange } from './exchange';

export const NOTICE_MESSAGES: Record<string, string> = {
  HQ_EMPLOYEE_DOCUMENT_INVALID:
    '본사 확인 결과를 받지 못했습니다. 새로고침으로 확인 상태를 먼저 조회해주세요. 기존 업무는 계속할 수 있습니다.',
  HQ_EMPLOYEE_RECEIPT_INVALID:
    '본사 확인 결과를 받지 못했습니다. 새로고침으로 확인 상태를 먼저 조회해주세요. 기존 업무는 계속할 수 있습니다.',
  HQ_EMPLOYEE_SCOPE_CHANGED: '직원 계정이 바뀌었습니다. 다시 확인해주세요.',
  HQ_AUTHORITY_LINK_REQUIRED: '아직 본사 직원 연결이 준비되지 않았습니다. 매장관리자에게 확인해주세요.',
  HQ_DIRECTORY_NOT_CONFIGURED: '본사 서버 연결이 준비되지 않았습니다. 기존 업무는 계속할 수 있습니다.',
};

/** The text shown for a failed notices request. */
export function noticeMessage(code: string): string {
  return NOTICE_MESSAGES[code] ?? NOTICE_MESSAGES.HQ_EMPLOYEE_DOCUMENT_INVALID;
}

const fail = (code: string) => new ClientError(code, noticeMessage(code));
const invalid = () => fail('HQ_EMPLOYEE_DOCUMENT_INVALID');

const IDENTIFIER = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;
const HEX64 = /^[0-9a-f]{64}$/;
const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,3})?Z$/;
const PAGE = 25;

const isId = (value: unknown): value is string => typeof value === 'string' && IDENTIFIER.test(value);
const isRevision = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 1;
const isDigest = (value: unknown): value is string => typeof value === 'string' && DIGEST_PATTERN.test(value);
const isTime = (value: unknown): value is string =>
  typeof value === 'string' && ISO_TIME.test(value) && !Number.isNaN(Date.parse(value));
const isText = (value: unknown, max: number): value is string =>
  typeof value === 'string' && value.trim() !== '' && [...value].length <= max;
const exactly = (value: Record<string, unknown>, keys: string[]) =>
  Object.keys(value).sort().join(',') === [...keys].sort().join(',');

export type NoticeInput =
  | { action: 'list'; afterId: string | null }
  | { action: 'history'; id: string; beforeRevision: number | null }
  | { action: 'get'; id: string; revision: number; hash: string }
  | { action: 'acknowledge'; id: string; revision: number; hash: string; readConfirmed: true };

export interface NoticeItem {
  id: string;
  revision: number;
  hash: string;
  title: string;
  publishedAt: string;
  readAt: string | null;
  retiredAt?: string;
}

export interface NoticeReceipt extends Record<string, unknown> {
  documentId: string;
  revision: number;
  documentHash: string;
  receivedAt: string;
  hash: string;
}

export interface NoticeDocument {
  publication: Record<string, unknown> & { id: string; revision: number; hash: string; title: string };
  currentHash: string;
  receipt: NoticeReceipt | null;
  retirement: { at: string; cleanupId: string } | null;
}

/** The request's own rules: exactly the members of its action, each of its form. */
export function checkNoticeInput(input: NoticeInput): NoticeInput {
  const value = input as unknown;
  if (!isRecord(value)) throw invalid();
  const ok = (() => {
    switch (value.action) {
      case 'list':
        return exactly(value, ['action', 'afterId']) && (value.afterId === null || isId(value.afterId));
      case 'history':
        return (
          exactly(value, ['action', 'id', 'beforeRevision']) &&
          isId(value.id) &&
          (value.beforeRevision === null || isRevision(value.beforeRevision))
        );
      case 'get':
        return (
          exactly(value, ['action', 'id', 'revision', 'hash']) &&
          isId(value.id) &&
          isRevision(value.revision) &&
          isDigest(value.hash)
        );
      case 'acknowledge':
        return (
          exactly(value, ['action', 'id', 'revision', 'hash', 'readConfirmed']) &&
          isId(value.id) &&
          isRevision(value.revision) &&
          isDigest(value.hash) &&
          value.readConfirmed === true
        );
      default:
        return false;
    }
  })();
  if (!ok) throw invalid();
  return input;
}

/** The answer's scope: the signed-in staff member, the store and the digest of this request. */
function checkScope(answer: Record<string, unknown>, input: NoticeInput, staffId: string, storeId: string): void {
  const scope = answer.scope;
  if (
    !isRecord(scope) ||
    !exactly(scope, ['organizationId', 'storeId', 'staffId', 'accountId', 'requestHash']) ||
    !isId(scope.organizationId) ||
    !isId(scope.accountId) ||
    scope.storeId !== storeId ||
    scope.requestHash !== canonicalDigest(input)
  ) {
    throw invalid();
  }
  if (scope.staffId !== staffId) throw fail('HQ_EMPLOYEE_SCOPE_CHANGED');
}

function checkItem(value: unknown): NoticeItem {
  if (!isRecord(value)) throw invalid();
  const retired = 'retiredAt' in value;
  const ok =
    exactly(value, ['id', 'revision', 'hash', 'title', 'publishedAt', 'readAt', ...(retired ? ['retiredAt'] : [])]) &&
    isId(value.id) &&
    isRevision(value.revision) &&
    isDigest(value.hash) &&
    isText(value.title, 120) &&
    isTime(value.publishedAt) &&
    (value.readAt === null || isTime(value.readAt)) &&
    (!retired || (value.readAt === null && isTime(value.retiredAt)));
  if (!ok) throw invalid();
  return value as unknown as NoticeItem;
}

/** A page of items: at most 25, ordered, with a continuation only after a full page. */
function checkPage(
  answer: Record<string, unknown>,
  input: Extract<NoticeInput, { action: 'list' | 'history' }>,
): { items: NoticeItem[]; next: string | number | null } {
  const nextKey = input.action === 'list' ? 'nextAfterId' : 'nextBeforeRevision';
  if (!exactly(answer, ['scope', 'items', nextKey]) || !Array.isArray(answer.items) || answer.items.length > PAGE) {
    throw invalid();
  }
  const items = answer.items.map(checkItem);
  items.forEach((item, index) => {
    if (input.action === 'list') {
      if (input.afterId !== null && item.id <= input.afterId) throw invalid();
      if (index > 0 && item.id <= items[index - 1].id) throw invalid();
    } else {
      if (item.id !== input.id) throw invalid();
      if (input.beforeRevision !== null && item.revision >= input.beforeRevision) throw invalid();
      if (index > 0 && item.revision >= items[index - 1].revision) throw invalid();
    }
  });
  const next = answer[nextKey];
  const last = items.at(-1);
  const expected = last ? (input.action === 'list' ? last.id : last.revision) : null;
  if (next !== null && (items.length !== PAGE || next !== expected)) throw invalid();
  return { items, next: next as string | number | null };
}

/** A receipt for the document `id`/`revision`/`hash` and the answer's scope. */
export function checkReceipt(
  value: unknown,
  document: { id: string; revision: number; hash: string },
  scope: { staffId: string; accountId: string },
): NoticeReceipt {
  const bad = () => fail('HQ_EMPLOYEE_RECEIPT_INVALID');
  if (!isRecord(value)) throw bad();
  const master = value.capacity === 'hq_master_read_acknowledgement';
  const keys = [
    'schema',
    'documentId',
    'revision',
    'documentHash',
    'accountId',
    'staffId',
    'name',
    'authorizationVersion',
    'capacity',
    'receivedAt',
    'hash',
    ...(master ? ['role', 'masterSessionId'] : []),
  ];
  const { hash, ...body } = value;
  const ok =
    exactly(value, keys) &&
    typeof value.schema === 'string' &&
    value.documentId === document.id &&
    value.revision === document.revision &&
    value.documentHash === document.hash &&
    value.accountId === scope.accountId &&
    value.staffId === scope.staffId &&
    isText(value.name, 120) &&
    Number.isSafeInteger(value.authorizationVersion) &&
    (master
      ? value.role === 'hq' &&
        value.staffId === value.accountId &&
        typeof value.masterSessionId === 'string' &&
        HEX64.test(value.masterSessionId)
      : value.capacity === 'employee_read_acknowledgement') &&
    isTime(value.receivedAt) &&
    hash === canonicalDigest(body);
  if (!ok) throw bad();
  return value as NoticeReceipt;
}

function checkDocument(
  answer: Record<string, unknown>,
  input: Extract<NoticeInput, { action: 'get' }>,
  scope: { staffId: string; accountId: string },
): NoticeDocument {
  const retired = 'retirement' in answer;
  const publication = answer.publication;
  if (
    !exactly(answer, ['scope', 'publication', 'currentHash', 'receipt', ...(retired ? ['retirement'] : [])]) ||
    !isRecord(publication) ||
    publication.category !== 'employee_notice' ||
    publication.id !== input.id ||
    publication.revision !== input.revision ||
    publication.hash !== input.hash ||
    !isText(publication.title, 120) ||
    !isDigest(answer.currentHash)
  ) {
    throw invalid();
  }
  const retirement = retired ? answer.retirement : null;
  if (
    retired &&
    (answer.receipt !== null ||
      !isRecord(retirement) ||
      !exactly(retirement, ['at', 'cleanupId']) ||
      !isTime(retirement.at) ||
      !isId(retirement.cleanupId))
  ) {
    throw invalid();
  }
  const receipt = answer.receipt === null ? null : checkReceipt(answer.receipt, input, scope);
  return {
    publication: publication as NoticeDocument['publication'],
    currentHash: answer.currentHash as string,
    receipt,
    retirement: retirement as NoticeDocument['retirement'],
  };
}

/** The notices of the signed-in staff member `staffId` of `storeId`, over `exchange`. */
export function staffNotices(exchange: BusinessExchange, staffId: string, storeId: string) {
  const send = async (input: NoticeInput) => {
    checkNoticeInput(input);
    const answer = await exchange({ action: 'employee.documents', storeId, input });
    if (!isRecord(answer)) throw invalid();
    checkScope(answer, input, staffId, storeId);
    return { answer, scope: answer.scope as { staffId: string; accountId: string } };
  };
  return {
    async list(afterId: string | null) {
      const input = { action: 'list', afterId } as const;
      const { answer } = await send(input);
      const page = checkPage(answer, input);
      return { items: page.items, nextAfterId: page.next as string | null };
    },
    async history(id: string, beforeRevision: number | null) {
      const input = { action: 'history', id, beforeRevision } as const;
      const { answer } = await send(input);
      const page = checkPage(answer, input);
      return { items: page.items, nextBeforeRevision: page.next as number | null };
    },
    async get(id: string, revision: number, hash: string): Promise<NoticeDocument> {
      const input = { action: 'get', id, revision, hash } as const;
      const { answer, scope } = await send(input);
      return checkDocument(answer, input, scope);
    },
    async acknowledge(id: string, revision: number, hash: string): Promise<NoticeReceipt> {
      const input = { action: 'acknowledge', id, revision, hash, readConfirmed: true } as const;
      const { answer, scope } = await send(input);
      if (!exactly(answer, ['scope', 'receipt'])) throw fail('HQ_EMPLOYEE_RECEIPT_INVALID');
      return checkReceipt(answer.receipt, input, scope);
    },
  };
}
