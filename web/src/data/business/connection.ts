/**
 * The connection context of a shop: which exchange function reaches its
 * headquarters. A shop whose hub reports a central directory account reaches
 * headquarters through that account: its requests are wrapped as
 * "directory.business" with the account's binding, the shop's own store maps to
 * the account's central store, stores outside the account are refused before
 * anything is sent, and every answer must carry the scope of the store asked.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { businessMessage, type BusinessExchange, type BusinessRequest } from './exchange';

export const DIRECTORY_SCHEMA = 'QV-HQ-DIRECTORY-1';
export const SCOPE_SCHEMA = 'QV-HQ-BUSINESS-SCOPE-1';
export const ORIGIN_SCHEMA = 'QV-HQ-BUSINESS-ORIGIN-1';
const STORE_PAGE = 50;

export const CONNECTION_MESSAGES: Record<string, string> = {
  HQ_BUSINESS_RESPONSE_INVALID: '본사 매장 목록의 형식이 맞지 않습니다. 다시 연결을 확인해주세요.',
  HQ_CONNECTION_EDIT_FORBIDDEN: 'PC 운영 관리 계정으로 연결 설정을 확인해주세요.',
};

const fail = (code: string) => new ClientError(code, CONNECTION_MESSAGES[code] ?? businessMessage(code));

/** The six connection actions a manager may send while editing the connection. */
export const CONNECTION_EDIT_ACTIONS: ReadonlySet<string> = new Set([
  'status',
  'connection.inspect',
  'connection.apply',
  'connection.status',
  'connection.prepared.status',
  'connection.prepared.apply',
]);

/** Connection editing: a manager ("director" or "hq") and one of the six connection actions. */
export function assertConnectionEdit(role: string | null | undefined, request: BusinessRequest): void {
  if ((role !== 'director' && role !== 'hq') || !CONNECTION_EDIT_ACTIONS.has(request.action)) {
    throw fail('HQ_CONNECTION_EDIT_FORBIDDEN');
  }
}

export interface CentralStore {
  id: string;
  name: string;
}

/** The local master context of a headquarters account acting as this shop's director. */
export interface MasterContext {
  accountId: string;
  organizationId: string;
  actingStoreId: string;
  pcId: string;
  designationRevision: number;
  pinVersion: number;
  centralSessionId: string;
}
const MASTER_KEYS: (keyof MasterContext)[] = [
  'accountId',
  'organizationId',
  'actingStoreId',
  'pcId',
  'designationRevision',
  'pinVersion',
  'centralSessionId',
];

export interface ConnectionStatus extends Record<string, unknown> {
  configured: boolean;
  code?: string;
  central?: boolean;
  directoryBusiness?: boolean;
  storeIds?: string[];
  stores?: CentralStore[];
  centralRole?: 'hq' | 'director';
  businessBinding?: Record<string, unknown>;
}

export interface ShopContext extends Record<string, unknown> {
  storeId: string;
  centralBusiness?: { role: 'hq' | 'director'; storeId: string; storeIds: string[]; binding: Record<string, unknown> };
}

export interface ConnectionOptions {
  /** A read-only caller gets a not-configured context instead of an error. */
  readOnly?: boolean;
  /** Renews an expired protected login of the central account (not for a master acting as director). */
  resumeConnection?: () => Promise<void>;
  /** Present when a headquarters account acts as this shop's director. */
  master?: MasterContext | null;
}

export interface ConnectionContext {
  context: ShopContext;
  exchange: BusinessExchange;
  status: ConnectionStatus;
}

const codeOf = (error: unknown, fallback: string) =>
  isRecord(error) && typeof error.code === 'string' && error.code !== '' ? error.code : fallback;

function notConfigured(shop: ShopContext, code: string): ConnectionContext {
  const refused = fail(code);
  return { context: shop, exchange: () => Promise.reject(refused), status: { configured: false, code } };
}

/**
 * The organisation's active stores, page by page: at most 50 a page, one
 * directory revision throughout, unique ids of the one organisation, and a
 * continuation that names the page's last id and never repeats.
 */
export async function readStores(
  exchange: BusinessExchange,
  storeId: string,
  organizationId: string,
  first: unknown,
): Promise<CentralStore[]> {
  const seen = new Set<string>();
  const continuations = new Set<string>();
  const active: CentralStore[] = [];
  let revision: unknown;
  let page = first;
  let afterId: string | null = null;
  for (;;) {
    if (page === undefined || page === null) {
      page = await exchange({
        action: 'directory.request',
        storeId,
        request: {
          schema: DIRECTORY_SCHEMA,
          action: 'directory.stores',
          organizationId,
          afterId,
          directoryRevision: revision ?? null,
        },
      });
    }
    if (!isRecord(page) || !Array.isArray(page.items) || page.items.length > STORE_PAGE) {
      throw fail('HQ_BUSINESS_RESPONSE_INVALID');
    }
    if (revision === undefined) revision = page.directoryRevision;
    if (page.directoryRevision !== revision || revision === undefined) throw fail('HQ_BUSINESS_RESPONSE_INVALID');
    for (const item of page.items) {
      if (
        !isRecord(item) ||
        typeof item.id !== 'string' ||
        item.id === '' ||
        seen.has(item.id) ||
        item.organizationId !== organizationId ||
        typeof item.name !== 'string'
      ) {
        throw fail('HQ_BUSINESS_RESPONSE_INVALID');
      }
      seen.add(item.id);
      if (item.state === 'active') active.push({ id: item.id, name: item.name });
    }
    const next = page.nextAfterId;
    if (next === null) return active;
    const last = page.items[page.items.length - 1] as { id: string } | undefined;
    if (typeof next !== 'string' || !last || next !== last.id || continuations.has(next)) {
      throw fail('HQ_BUSINESS_RESPONSE_INVALID');
    }
    continuations.add(next);
    afterId = next;
    page = null;
  }
}

/** An answer's scope: exactly its members, the account's organisation and the store asked. */
export function checkScope(scope: unknown, organizationId: string, storeId: string): void {
  const ok =
    isRecord(scope) &&
    Object.keys(scope).sort().join(',') === 'organizationId,schema,sourceStoreId,storeId' &&
    scope.schema === SCOPE_SCHEMA &&
    scope.organizationId === organizationId &&
    scope.storeId === storeId &&
    typeof scope.sourceStoreId === 'string';
  if (!ok) throw fail('HQ_BUSINESS_SCOPE_CHANGED');
}

/** The origin of data received from another store, checked as a scope with its 64-hex hash. */
export function checkOrigin(origin: unknown, organizationId: string, storeId: string): void {
  const ok =
    isRecord(origin) &&
    Object.keys(origin).sort().join(',') === 'hash,organizationId,schema,sourceStoreId,storeId' &&
    origin.schema === ORIGIN_SCHEMA &&
    origin.organizationId === organizationId &&
    origin.storeId === storeId &&
    typeof origin.sourceStoreId === 'string' &&
    typeof origin.hash === 'string' &&
    /^[0-9a-f]{64}$/.test(origin.hash);
  if (!ok) throw fail('HQ_BUSINESS_SCOPE_CHANGED');
}

interface Account {
  binding: Record<string, unknown>;
  organizationId: string;
  role: 'hq' | 'director';
  storeId: string;
  storeIds: string[];
}

/** The exchange function of a central account for the shop `shopStoreId`. */
export function centralExchange(
  base: BusinessExchange,
  shopStoreId: string,
  account: Account,
  status: ConnectionStatus,
): BusinessExchange {
  const reachable = new Set(account.storeIds);
  return async (request) => {
    if (request.action === 'status') return structuredClone(status);
    if (request.action.startsWith('close.custody.')) {
      if (request.storeId !== shopStoreId) throw fail('HQ_FORBIDDEN');
      return base(request);
    }
    const asked = typeof request.storeId === 'string' ? request.storeId : '';
    const target = asked === shopStoreId && account.role === 'director' ? account.storeId : asked;
    if (!reachable.has(target)) throw fail('HQ_FORBIDDEN');
    if ('storeIds' in request) {
      const ids = request.storeIds;
      const ok =
        request.action === 'closes.list' &&
        account.role === 'hq' &&
        Array.isArray(ids) &&
        ids.length >= 1 &&
        ids.length <= 3 &&
        new Set(ids).size === ids.length &&
        ids.every((id) => typeof id === 'string' && reachable.has(id)) &&
        ids[0] === target;
      if (!ok) throw fail('HQ_FORBIDDEN');
    }
    const answer = await base({
      action: 'directory.business',
      storeId: shopStoreId,
      expectedDirectory: account.binding,
      request: { ...request, storeId: target },
    });
    if (!isRecord(answer)) throw fail('HQ_BUSINESS_SCOPE_CHANGED');
    checkScope(answer.scope, account.organizationId, target);
    return answer;
  };
}

function signedIn(answer: unknown): answer is Record<string, unknown> {
  return isRecord(answer) && answer.signedIn === true;
}

/**
 * The connection context of `shop` over the shop's exchange function `exchange`:
 * the hub's "status" decides whether the shop reaches headquarters directly or
 * through a central directory account.
 */
export async function connectionContext(
  shop: ShopContext,
  exchange: BusinessExchange,
  options: ConnectionOptions = {},
): Promise<ConnectionContext> {
  let status: unknown;
  try {
    status = await exchange({ action: 'status', storeId: shop.storeId });
  } catch (error) {
    if (options.readOnly) return notConfigured(shop, codeOf(error, 'HQ_CONNECTION_FAILED'));
    throw error;
  }
  if (!isRecord(status)) {
    if (options.readOnly) return notConfigured(shop, 'HQ_CONNECTION_FAILED');
    throw fail('HQ_CONNECTION_FAILED');
  }
  if (status.directoryBusiness !== true) {
    return { context: shop, exchange, status: { ...status, configured: status.configured === true } };
  }

  const ask = () => exchange({ action: 'directory.connection.status', storeId: shop.storeId, includeStores: true });
  let directory = await ask();
  if (
    !signedIn(directory) &&
    isRecord(directory) &&
    directory.loginExpired === true &&
    options.resumeConnection &&
    !options.master
  ) {
    await options.resumeConnection();
    directory = await ask();
  }
  if (!signedIn(directory)) {
    const code =
      isRecord(directory) && typeof directory.code === 'string' ? directory.code : 'HQ_DIRECTORY_LOGIN_REQUIRED';
    if (options.readOnly) return notConfigured(shop, code);
    throw fail(code);
  }

  const binding = directory.binding;
  const role = directory.role;
  const centralStoreId = directory.storeId;
  if (
    !isRecord(binding) ||
    binding.schema !== DIRECTORY_SCHEMA ||
    typeof binding.organizationId !== 'string' ||
    (role !== 'hq' && role !== 'director') ||
    typeof centralStoreId !== 'string'
  ) {
    throw fail('HQ_BUSINESS_RESPONSE_INVALID');
  }
  const access = directory.access;
  const masterAccess = isRecord(access) && access.kind === 'master_store';
  if (masterAccess || options.master) {
    const master = options.master;
    if (!master || !masterAccess || MASTER_KEYS.some((key) => access[key] !== master[key])) {
      throw fail('HQ_BUSINESS_SCOPE_CHANGED');
    }
  }
  const organizationId = binding.organizationId;
  const stores = await readStores(exchange, shop.storeId, organizationId, directory.stores);
  const storeIds = stores.map((store) => store.id);
  if (!storeIds.includes(centralStoreId)) throw fail('HQ_BUSINESS_SCOPE_CHANGED');

  const central: ConnectionStatus = {
    configured: true,
    central: true,
    directoryBusiness: true,
    destinationId: status.destinationId ?? null,
    storeIds,
    stores,
    catalogSharing: true,
    dailyCloseCustody: status.dailyCloseCustody === true,
    dailyCloseTarget: typeof status.dailyCloseTarget === 'string' ? status.dailyCloseTarget : null,
    dailyCloseTargetCode: typeof status.dailyCloseTargetCode === 'string' ? status.dailyCloseTargetCode : null,
    centralRole: role,
    businessBinding: binding,
  };
  const account: Account = { binding, organizationId, role, storeId: centralStoreId, storeIds };
  return {
    context: { ...shop, centralBusiness: { role, storeId: centralStoreId, storeIds, binding } },
    exchange: centralExchange(exchange, shop.storeId, account, central),
    status: central,
  };
}
