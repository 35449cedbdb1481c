import { describe, expect, it } from 'vitest';
import type { Edition } from '../../src/data/clientFormats';
import {
  PAGE_IDS,
  addressFor,
  availablePages,
  defaultFeatures,
  documentTitle,
  fallbackPage,
  isPageAvailable,
  isWindowLabel,
  parseAddress,
  unsavedChangesQuestion,
  type AvailabilityContext,
  type PageId,
} from '../../src/data/pages';
import { ROLES, effectiveRole, menuRole, type Role } from '../../src/data/roles';

const ROLE_LETTER: Record<Role, string> = { therapist: 'T', director: 'D', hq: 'H' };

// Who may open each page, by edition and host ("pc" or "other"): T therapist, D director, H hq.
const AVAILABILITY: Record<PageId, Record<Edition, { pc: string; other: string }>> = {
  today: { store: { pc: 'TDH', other: '' }, headquarters: { pc: '', other: '' } },
  appointments: { store: { pc: 'TDH', other: 'TDH' }, headquarters: { pc: '', other: '' } },
  customers: { store: { pc: 'TDH', other: 'TDH' }, headquarters: { pc: '', other: '' } },
  chart: { store: { pc: 'TDH', other: 'TDH' }, headquarters: { pc: '', other: '' } },
  records: { store: { pc: 'TDH', other: 'TDH' }, headquarters: { pc: '', other: '' } },
  benefits: { store: { pc: 'TDH', other: 'TDH' }, headquarters: { pc: '', other: '' } },
  receipts: { store: { pc: 'D', other: '' }, headquarters: { pc: '', other: '' } },
  programs: { store: { pc: 'TDH', other: 'TDH' }, headquarters: { pc: '', other: '' } },
  sales: { store: { pc: 'DH', other: 'DH' }, headquarters: { pc: '', other: '' } },
  market: { store: { pc: 'DH', other: 'DH' }, headquarters: { pc: 'DH', other: 'DH' } },
  settings: { store: { pc: 'TDH', other: 'TDH' }, headquarters: { pc: 'TDH', other: 'TDH' } },
};

const context = (role: Role | null, edition: Edition, pcHost: boolean): AvailabilityContext => ({
  role,
  edition,
  pcHost,
  features: defaultFeatures(role),
});

describe('page availability: role × page × host × edition', () => {
  const rows = PAGE_IDS.flatMap((page) =>
    (['store', 'headquarters'] as const).flatMap((edition) =>
      ([true, false] as const).flatMap((pc) =>
        ROLES.map((role) => [page, edition, pc ? 'pc' : 'other', role] as const),
      ),
    ),
  );
  it.each(rows)('%s / %s / %s / %s', (page, edition, host, role) => {
    const allowed = AVAILABILITY[page][edition][host as 'pc' | 'other'].includes(ROLE_LETTER[role]);
    expect(isPageAvailable(page, context(role, edition, host === 'pc'))).toBe(allowed);
  });

  it('needs a known page and a role', () => {
    expect(isPageAvailable('chart', context(null, 'store', true))).toBe(false);
    expect(isPageAvailable('manual', context('director', 'store', true))).toBe(false);
  });

  it('on a PC host the features decide today, appointments and market', () => {
    const off = { appointments: false, cashLedger: false, businessWorkspace: false, storeAnalysis: false };
    expect(availablePages({ role: 'director', edition: 'store', pcHost: true, features: off })).toEqual([
      'customers',
      'chart',
      'records',
      'benefits',
      'programs',
      'sales',
      'settings',
    ]);
    expect(availablePages({ role: 'director', edition: 'store', pcHost: false, features: off })).toContain(
      'appointments',
    );
  });
});

describe('address', () => {
  const director = context('director', 'store', true);
  it.each([
    ['?mode=staff', 1440, { mode: 'staff', page: 'chart', customer: null, visit: null }],
    ['?mode=staff&page=nonsense', 1440, { mode: 'staff', page: 'chart' }],
    ['?page=records&customer=%20c1%20&visit=', 1440, { mode: 'staff', page: 'records', customer: 'c1', visit: null }],
    ['', 800, { mode: 'intake', page: 'chart' }],
    ['?mode=other', 899, { mode: 'intake' }],
    ['?mode=staff', 800, { mode: 'staff' }],
    ['?mode=intake&page=today', 1440, { mode: 'intake', page: 'today' }],
  ])('%s at %i px', (search, width, expected) => {
    expect(parseAddress(search, width, director)).toMatchObject(expected);
  });

  it('a therapist asking for sales gets chart; today needs a PC host', () => {
    expect(parseAddress('?page=sales', 1440, context('therapist', 'store', true)).page).toBe('chart');
    expect(parseAddress('?page=today', 1440, context('therapist', 'store', false)).page).toBe('chart');
    expect(parseAddress('?page=receipts', 1440, context('hq', 'store', false)).page).toBe('receipts');
  });

  it('rewrites the query and keeps the path and fragment', () => {
    const url = new URL('http://app.localhost/index.html?mode=staff&customer=old&x=1#top');
    expect(addressFor(url, { mode: 'staff', page: 'chart', customer: null, visit: null })).toBe(
      '/index.html?mode=staff&x=1&page=chart#top',
    );
    expect(addressFor(url, { mode: 'intake', page: 'records', customer: 'c 1', visit: 'v1' })).toBe(
      '/index.html?mode=intake&customer=c+1&x=1&visit=v1&page=records#top',
    );
  });

  it('falls back to chart, or to the first page of an edition without it', () => {
    expect(fallbackPage(context('therapist', 'store', true))).toBe('chart');
    expect(fallbackPage(context('hq', 'headquarters', true))).toBe('market');
    expect(fallbackPage(context('therapist', 'headquarters', true))).toBe('settings');
    expect(parseAddress('?page=chart', 1440, context('hq', 'headquarters', true)).page).toBe('market');
  });

  it('titles and questions', () => {
    expect(documentTitle('intake', 'chart', true)).toBe('쿼베인 | 첫 방문 설문');
    expect(documentTitle('staff', 'sales', true)).toBe('쿼베인 | 매출');
    expect(documentTitle('staff', 'settings', true)).toBe('쿼베인 | 업무');
    expect(documentTitle('staff', 'records', false)).toBe('쿼베인 | 관리 차팅');
    expect(unsavedChangesQuestion('records')).toBe(
      '저장하지 않은 관리 기록 작업이 있습니다. 변경사항을 버리고 이동할까요?',
    );
    expect(unsavedChangesQuestion('sales')).toBe(
      '저장하지 않은 현재 화면 작업이 있습니다. 변경사항을 버리고 이동할까요?',
    );
  });

  it('window labels', () => {
    expect(['main', 'work-chart', 'work-sales'].every(isWindowLabel)).toBe(true);
    expect(['work-settings', 'work', 'work-', 'Main', ''].some(isWindowLabel)).toBe(false);
  });
});

describe('roles', () => {
  const context = { schema: 'QV-HQ-MASTER-STORE-ACTOR-1', storeId: 's1' };
  it.each([
    [{ role: 'therapist' }, 'therapist'],
    [{ role: 'hq', authorizationSource: 'paired-native-pin' }, 'hq'],
    [{ role: 'hq', authorizationSource: 'paired-native-master-pin', masterStoreContext: context }, 'director'],
    [{ role: 'hq', authorizationSource: 'paired-native-master-pin', masterIdentity: { loginName: 'hq' } }, 'hq'],
    [
      {
        role: 'hq',
        authorizationSource: 'paired-native-master-pin',
        masterStoreContext: { schema: 'x', storeId: 's1' },
      },
      null,
    ],
    [{ role: 'owner' }, null],
  ])('%j works as %s', (actor, role) => {
    expect(effectiveRole(actor)).toBe(role);
  });

  it('menus use the signed-in actor, else the last one, else therapist', () => {
    expect(menuRole(null, null)).toBe('therapist');
    expect(menuRole(null, { role: 'director' })).toBe('director');
    expect(menuRole({ role: 'hq' }, { role: 'director' })).toBe('hq');
  });
});
