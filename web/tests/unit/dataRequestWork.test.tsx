// The customer data request dialog's work as the customers page reports it to its window: while
// the dialog holds choices not yet admitted or runs an action, the window is unsaved, so leaving
// the page, closing the window and the program's exit ask first instead of dropping them.
import { render } from 'preact';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import type { LoadAnswer } from '../../src/data/customers/dataRequests';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { signIn, signOut } from '../../src/state/session';
import { CSV_DIRECTOR } from '../support/csvFile';
import { waitFor } from '../support/waits';

/** Calls of the data request operations, each held until the case lets it go. */
const held = vi.hoisted(() => {
  const waiting = new Map<string, () => void>();
  return {
    waiting,
    async hold(name: string) {
      await new Promise<void>((resolve) => waiting.set(name, resolve));
    },
    release(name: string) {
      waiting.get(name)?.();
      waiting.delete(name);
    },
  };
});

vi.mock('../../src/state/host', async (original) => ({
  ...(await original<typeof import('../../src/state/host')>()),
  currentHost: () => ({ packaged: true, native: true, platform: 'windows', deviceKind: 'desktop_client', pc: true }),
}));
vi.mock('../../src/data/customers/dataRequests', async (original) => ({
  ...(await original<typeof import('../../src/data/customers/dataRequests')>()),
  loadDataRequests: async (): Promise<LoadAnswer> => ({
    customerId: 'CUST-1',
    storeId: CSV_DIRECTOR.storeId,
    visits: [{ id: 'V1', date: '2026-12-01', hidden: false }],
    standaloneCharts: [],
    generalFields: [],
    memoCandidates: [],
    requests: [],
  }),
  previewDataRequest: async () => {
    await held.hold('preview');
    return { kind: 'health_record_delete', targets: [], targetHash: 'sha256:t' };
  },
  submitDataRequest: async () => {
    await held.hold('submit');
    return { status: 'received', idempotent: false };
  },
}));

const { default: CustomersPage } = await import('../../src/pages/customers/CustomersPage');

let database: ClinicDatabase;
let root: HTMLElement;

const button = (name: string) =>
  [...root.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === name) ?? null;
const visitBox = () =>
  [...root.querySelectorAll('label')]
    .find((label) => label.textContent?.includes('2026-12-01 방문'))
    ?.querySelector<HTMLInputElement>('input') ?? null;

beforeAll(async () => {
  database = await openClinicDatabase(`qv-data-request-work-${Date.now()}`, { announce: () => undefined });
  await database.run('customers', 'readwrite', (tx) =>
    tx.objectStore('customers').put({ id: 'CUST-1', storeId: CSV_DIRECTOR.storeId, name: '정다온', revision: 1 }),
  );
});

afterAll(() => database.close());

beforeEach(() => {
  signIn({ ...CSV_DIRECTOR, realmId: 'realm-1', deviceId: 'DEVICE-1' });
  clinicDatabase.set({ database, error: null });
  root = document.body.appendChild(document.createElement('div'));
});

afterEach(() => {
  for (const name of [...held.waiting.keys()]) held.release(name);
  render(null, root);
  clinicDatabase.set({ database: null, error: null });
  signOut();
  document.body.replaceChildren();
});

describe('the customer data request dialog on the customers page', () => {
  it('marks the window unsaved while it holds choices not yet admitted or runs an action', async () => {
    const told: boolean[] = [];
    render(
      <CustomersPage
        page="customers"
        role="director"
        customer="CUST-1"
        visit={null}
        secondary={false}
        setDirty={(dirty) => told.push(dirty)}
        openPage={() => undefined}
        selectCustomer={() => undefined}
        openIntake={() => undefined}
      />,
      root,
    );
    await waitFor(() => expect(button('고객정보 요청 처리')).not.toBeNull());
    button('고객정보 요청 처리')!.click();
    await waitFor(() => expect(visitBox()).not.toBeNull());
    expect(told).toEqual([]);

    // A chosen visit, then none.
    visitBox()!.click();
    await waitFor(() => expect(told.at(-1)).toBe(true));
    visitBox()!.click();
    await waitFor(() => expect(told.at(-1)).toBe(false));

    // A running action, with nothing chosen.
    button('요청 대상 확인')!.click();
    await waitFor(() => expect(held.waiting.has('preview')).toBe(true));
    await waitFor(() => expect(told.at(-1)).toBe(true));
    held.release('preview');
    await waitFor(() => expect(button('삭제 요청 접수')).not.toBeNull());
    await waitFor(() => expect(told.at(-1)).toBe(false));

    // A choice is unsaved until it is admitted.
    visitBox()!.click();
    await waitFor(() => expect(told.at(-1)).toBe(true));
    button('요청 대상 확인')!.click();
    await waitFor(() => expect(held.waiting.has('preview')).toBe(true));
    held.release('preview');
    await waitFor(() => expect(button('삭제 요청 접수')?.disabled).toBe(false));
    button('삭제 요청 접수')!.click();
    await waitFor(() => expect(held.waiting.has('submit')).toBe(true));
    await waitFor(() => expect(told.at(-1)).toBe(true));
    held.release('submit');
    await waitFor(() => expect(root.textContent).toContain('삭제 요청을 접수했습니다'));
    await waitFor(() => expect(told.at(-1)).toBe(false));

    // The admitted visit taken off and chosen again is a new choice, unsaved again; closing the
    // dialog leaves the window clean.
    visitBox()!.click();
    await waitFor(() => expect(visitBox()!.checked).toBe(false));
    visitBox()!.click();
    await waitFor(() => expect(told.at(-1)).toBe(true));
    button('닫기')!.click();
    await waitFor(() => expect(told.at(-1)).toBe(false));
  });
});
