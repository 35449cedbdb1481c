import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import {
  assertConnectionEdit,
  checkOrigin,
  connectionContext,
  readStores,
  type MasterContext,
} from '../../../src/data/business/connection';
import type { BusinessRequest } from '../../../src/data/business/exchange';

const SHOP = 'STORE-LOCAL';
const ORG = 'ORG-1';
const binding = { schema: 'QV-HQ-DIRECTORY-1', organizationId: ORG, accountId: 'ACC-1' };
const store = (id: string, state = 'active') => ({ id, name: `매장 ${id}`, organizationId: ORG, state });
const scope = (storeId: string) => ({
  schema: 'QV-HQ-BUSINESS-SCOPE-1',
  organizationId: ORG,
  storeId,
  sourceStoreId: storeId,
});

interface Setup {
  role?: 'hq' | 'director';
  stores?: unknown;
  directory?: Record<string, unknown>;
  answer?: (request: BusinessRequest) => unknown;
}

/** A shop whose hub reports a central account; every request sent is kept. */
function centralShop(setup: Setup = {}) {
  const sent: BusinessRequest[] = [];
  const exchange = async (request: BusinessRequest) => {
    sent.push(request);
    if (request.action === 'status') return { configured: true, directoryBusiness: true, destinationId: 'hq-1' };
    if (request.action === 'directory.connection.status') {
      return {
        signedIn: true,
        binding,
        role: setup.role ?? 'director',
        storeId: 'C-1',
        stores: setup.stores ?? {
          items: [store('C-1'), store('C-2'), store('C-3'), store('C-4'), store('C-9', 'closed')],
          nextAfterId: null,
          directoryRevision: 7,
        },
        ...setup.directory,
      };
    }
    if (request.action === 'directory.business') {
      const inner = request.request as BusinessRequest;
      return setup.answer ? setup.answer(inner) : { scope: scope(String(inner.storeId)), ok: true };
    }
    throw Object.assign(new Error('unexpected'), { code: 'UNEXPECTED' });
  };
  return { exchange, sent };
}

describe('connection context', () => {
  it('uses the shop exchange unchanged without a central account', async () => {
    const exchange = async () => ({ configured: true, directoryBusiness: false });
    const found = await connectionContext({ storeId: SHOP }, exchange);
    expect(found.exchange).toBe(exchange);
    expect(found.status.configured).toBe(true);
  });

  it('gives a read-only caller a not-configured context on a failed status, and others the error', async () => {
    const failing = async () => {
      throw Object.assign(new Error('x'), { code: 'HQ_TIMEOUT' });
    };
    const readOnly = await connectionContext({ storeId: SHOP }, failing, { readOnly: true });
    expect(readOnly.status).toEqual({ configured: false, code: 'HQ_TIMEOUT' });
    expect(await codeOf(readOnly.exchange({ action: 'policies.list', storeId: SHOP }))).toBe('HQ_TIMEOUT');
    expect(await codeOf(connectionContext({ storeId: SHOP }, failing))).toBe('HQ_TIMEOUT');
  });

  it('maps the shop to the central store and wraps the request with the binding', async () => {
    const { exchange, sent } = centralShop();
    const found = await connectionContext({ storeId: SHOP }, exchange);
    expect(found.status).toMatchObject({
      configured: true,
      central: true,
      storeIds: ['C-1', 'C-2', 'C-3', 'C-4'],
      centralRole: 'director',
    });
    expect(await found.exchange({ action: 'status', storeId: SHOP })).toEqual(found.status);
    await found.exchange({ action: 'policies.list', storeId: SHOP });
    expect(sent.at(-1)).toEqual({
      action: 'directory.business',
      storeId: SHOP,
      expectedDirectory: binding,
      request: { action: 'policies.list', storeId: 'C-1' },
    });
    expect(sent.filter((r) => r.action === 'status')).toHaveLength(1);
  });

  it.each<[string, 'hq' | 'director', BusinessRequest, string]>([
    [
      'a director reading closes of stores',
      'director',
      { action: 'closes.list', storeId: SHOP, storeIds: ['C-1'] },
      'HQ_FORBIDDEN',
    ],
    [
      'four stores from headquarters',
      'hq',
      { action: 'closes.list', storeId: 'C-1', storeIds: ['C-1', 'C-2', 'C-3', 'C-4'] },
      'HQ_FORBIDDEN',
    ],
    ['a repeated store', 'hq', { action: 'closes.list', storeId: 'C-1', storeIds: ['C-1', 'C-1'] }, 'HQ_FORBIDDEN'],
    [
      'a first store other than the target',
      'hq',
      { action: 'closes.list', storeId: 'C-1', storeIds: ['C-2', 'C-1'] },
      'HQ_FORBIDDEN',
    ],
    [
      'store ids on another action',
      'hq',
      { action: 'reports.list', storeId: 'C-1', storeIds: ['C-1'] },
      'HQ_FORBIDDEN',
    ],
    ['a closed store', 'hq', { action: 'policies.list', storeId: 'C-9' }, 'HQ_FORBIDDEN'],
    ['the custody box of another store', 'hq', { action: 'close.custody.status', storeId: 'C-2' }, 'HQ_FORBIDDEN'],
    [
      'three reachable stores from headquarters',
      'hq',
      { action: 'closes.list', storeId: 'C-1', storeIds: ['C-1', 'C-2', 'C-3'] },
      'ok',
    ],
  ])('refuses before sending: %s', async (_, role, request, code) => {
    const { exchange, sent } = centralShop({ role });
    const found = await connectionContext({ storeId: SHOP }, exchange);
    const before = sent.length;
    expect(await codeOf(found.exchange(request))).toBe(code);
    expect(sent.length - before).toBe(code === 'ok' ? 1 : 0);
  });

  it.each<[string, (request: BusinessRequest) => unknown]>([
    ['no scope', () => ({ ok: true })],
    ['another store', () => ({ scope: scope('C-2') })],
    ['another organisation', (r) => ({ scope: { ...scope(String(r.storeId)), organizationId: 'ORG-2' } })],
    ['an extra member', (r) => ({ scope: { ...scope(String(r.storeId)), accountId: 'ACC-1' } })],
  ])('refuses an answer with %s', async (_, answer) => {
    const found = await connectionContext({ storeId: SHOP }, centralShop({ answer }).exchange);
    expect(await codeOf(found.exchange({ action: 'policies.list', storeId: SHOP }))).toBe('HQ_BUSINESS_SCOPE_CHANGED');
  });

  it('resumes an expired protected login once, and else asks for the sign-in', async () => {
    let resumed = 0;
    let asks = 0;
    const { exchange } = centralShop();
    const expiring = async (request: BusinessRequest) => {
      if (request.action === 'directory.connection.status' && asks++ === 0)
        return { signedIn: false, loginExpired: true };
      return exchange(request);
    };
    const found = await connectionContext({ storeId: SHOP }, expiring, {
      resumeConnection: async () => void resumed++,
    });
    expect(resumed).toBe(1);
    expect(found.status.central).toBe(true);
    const signedOut = async (request: BusinessRequest) =>
      request.action === 'directory.connection.status' ? { signedIn: false, loginExpired: true } : exchange(request);
    expect(await codeOf(connectionContext({ storeId: SHOP }, signedOut))).toBe('HQ_DIRECTORY_LOGIN_REQUIRED');
    const readOnly = await connectionContext({ storeId: SHOP }, signedOut, { readOnly: true });
    expect(readOnly.status).toEqual({ configured: false, code: 'HQ_DIRECTORY_LOGIN_REQUIRED' });
  });

  it('requires the master access of a headquarters account acting as director to match its local context', async () => {
    const master: MasterContext = {
      accountId: 'ACC-1',
      organizationId: ORG,
      actingStoreId: 'C-1',
      pcId: 'PC-1',
      designationRevision: 3,
      pinVersion: 2,
      centralSessionId: 'S-1',
    };
    const access = { kind: 'master_store', ...master };
    const ok = centralShop({ directory: { access } });
    expect((await connectionContext({ storeId: SHOP }, ok.exchange, { master })).status.central).toBe(true);
    const cases: [Record<string, unknown>, MasterContext | null][] = [
      [{ access: { ...access, pinVersion: 3 } }, master],
      [{ access }, null],
      [{ access: null }, master],
    ];
    for (const [directory, given] of cases) {
      const shop = centralShop({ directory });
      expect(await codeOf(connectionContext({ storeId: SHOP }, shop.exchange, { master: given }))).toBe(
        'HQ_BUSINESS_SCOPE_CHANGED',
      );
    }
  });
});

describe('store pages', () => {
  const page = (ids: string[], next: string | null, revision = 7) => ({
    items: ids.map((id) => store(id)),
    nextAfterId: next,
    directoryRevision: revision,
  });
  const many = (from: number, count: number) =>
    Array.from({ length: count }, (_, i) => `S-${String(from + i).padStart(3, '0')}`);

  it.each<[string, unknown[], string]>([
    ['two pages', [page(many(0, 50), 'S-049'), page(many(50, 3), null)], 'ok:53'],
    ['a page of 51 stores', [page(many(0, 51), null)], 'HQ_BUSINESS_RESPONSE_INVALID'],
    [
      'another directory revision on the second page',
      [page(many(0, 50), 'S-049'), page(many(50, 1), null, 8)],
      'HQ_BUSINESS_RESPONSE_INVALID',
    ],
    [
      'a store repeated across pages',
      [page(many(0, 50), 'S-049'), page(['S-049'], null)],
      'HQ_BUSINESS_RESPONSE_INVALID',
    ],
    ['a continuation other than the last id', [page(many(0, 50), 'S-000')], 'HQ_BUSINESS_RESPONSE_INVALID'],
    [
      'a store of another organisation',
      [{ ...page(['S-1'], null), items: [{ ...store('S-1'), organizationId: 'ORG-2' }] }],
      'HQ_BUSINESS_RESPONSE_INVALID',
    ],
  ])('%s', async (_, pages, expected) => {
    const sent: BusinessRequest[] = [];
    const rest = pages.slice(1);
    const exchange = async (request: BusinessRequest) => {
      sent.push(request);
      return rest.shift() ?? page([], null);
    };
    const outcome = await readStores(exchange, SHOP, ORG, pages[0]).then(
      (stores) => `ok:${stores.length}`,
      (error) => (error as { code: string }).code,
    );
    expect(outcome).toBe(expected);
    if (expected === 'ok:53') {
      expect(sent).toEqual([
        {
          action: 'directory.request',
          storeId: SHOP,
          request: {
            schema: 'QV-HQ-DIRECTORY-1',
            action: 'directory.stores',
            organizationId: ORG,
            afterId: 'S-049',
            directoryRevision: 7,
          },
        },
      ]);
    }
  });

  it('checks an origin as a scope with its hash', () => {
    const origin = {
      schema: 'QV-HQ-BUSINESS-ORIGIN-1',
      organizationId: ORG,
      storeId: 'C-2',
      sourceStoreId: 'C-1',
      hash: 'a'.repeat(64),
    };
    expect(() => checkOrigin(origin, ORG, 'C-2')).not.toThrow();
    expect(() => checkOrigin({ ...origin, hash: 'A'.repeat(64) }, ORG, 'C-2')).toThrowError(
      expect.objectContaining({ code: 'HQ_BUSINESS_SCOPE_CHANGED' }),
    );
  });
});

describe('connection editing', () => {
  it.each<[string, string, string, boolean]>([
    ['a director applying a connection', 'director', 'connection.apply', true],
    ['headquarters inspecting', 'hq', 'connection.inspect', true],
    ['a therapist', 'therapist', 'status', false],
    ['a prepared login', 'director', 'connection.prepared.login', false],
    ['system status', 'director', 'system.status', false],
  ])('%s', (_, role, action, allowed) => {
    const check = () => assertConnectionEdit(role, { action, storeId: SHOP });
    if (allowed) expect(check).not.toThrow();
    else expect(check).toThrowError(expect.objectContaining({ code: 'HQ_CONNECTION_EDIT_FORBIDDEN' }));
  });
});
