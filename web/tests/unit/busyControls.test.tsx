// Controls whose handler does nothing while another operation of the same component runs: they
// wait for that operation (disabled) instead of taking a press that would be dropped, and they
// work again once it has ended.
import { render } from 'preact';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import type { LoadAnswer } from '../../src/data/customers/dataRequests';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { signIn, signOut } from '../../src/state/session';
import { CSV_DIRECTOR, chooseCsvFile } from '../support/csvFile';
import { waitFor } from '../support/waits';

/**
 * The operations a case holds open: a call of an armed one waits until the case lets it go.
 * The calls of an operation are counted from its arming, held or not.
 */
const gates = vi.hoisted(() => {
  const armed = new Set<string>();
  const waiting = new Map<string, (() => void)[]>();
  const calls = new Map<string, number>();
  return {
    calls: (name: string) => calls.get(name) ?? 0,
    arm(name: string) {
      armed.add(name);
      calls.set(name, 0);
    },
    async pass(name: string) {
      calls.set(name, (calls.get(name) ?? 0) + 1);
      if (armed.has(name))
        await new Promise<void>((resolve) => waiting.set(name, [...(waiting.get(name) ?? []), resolve]));
    },
    release(name: string) {
      armed.delete(name);
      for (const resolve of waiting.get(name) ?? []) resolve();
      waiting.delete(name);
    },
    reset() {
      for (const name of [...waiting.keys()]) this.release(name);
      armed.clear();
      calls.clear();
    },
  };
});

vi.mock('../../src/state/host', async (original) => ({
  ...(await original<typeof import('../../src/state/host')>()),
  currentHost: () => ({ packaged: true, native: true, platform: 'windows', deviceKind: 'desktop_client', pc: true }),
}));
vi.mock('../../src/state/storageJournal', async (original) => ({
  ...(await original<typeof import('../../src/state/storageJournal')>()),
  submitEdit: async (kind: string, _args: unknown[], _device: string, write: () => Promise<unknown>) => {
    await gates.pass(kind);
    return write();
  },
}));
vi.mock('../../src/data/customers/dataRequests', async (original) => ({
  ...(await original<typeof import('../../src/data/customers/dataRequests')>()),
  loadDataRequests: async (): Promise<LoadAnswer> => ({
    customerId: 'CUST-1',
    storeId: CSV_DIRECTOR.storeId,
    visits: [],
    standaloneCharts: [],
    generalFields: [],
    memoCandidates: [],
    requests: [],
  }),
  previewDataRequest: async () => {
    await gates.pass('data-request-preview');
    return { kind: 'health_record_delete', targets: [] };
  },
}));
vi.mock('../../src/data/customers/import', async (original) => {
  const actual = await original<typeof import('../../src/data/customers/import')>();
  return {
    ...actual,
    runCustomerImport: async (...args: Parameters<typeof actual.runCustomerImport>) => {
      await gates.pass('customer-import');
      return actual.runCustomerImport(...args);
    },
  };
});
vi.mock('../../src/native/commands', async (original) => ({
  ...(await original<typeof import('../../src/native/commands')>()),
  desktopPairingQrSnapshot: async () => {
    await gates.pass('pairing-qr');
    return {
      available: true,
      storeNetworkIncluded: false,
      svg: '<svg xmlns="http://www.w3.org/2000/svg"/>',
      expiresAt: new Date(Date.now() + 600_000).toISOString(),
      hubEndpoint: 'https://127.0.0.1:43180',
    };
  },
}));

const { DataRequestDialog } = await import('../../src/pages/customers/DataRequestDialog');
const { CsvImport } = await import('../../src/pages/customers/CsvImport');
const { PairingQrPanel } = await import('../../src/pages/settings/ConnectionPanels');
const { default: ChartPage } = await import('../../src/pages/chart/ChartPage');

const CUSTOMER = 'CUST-1';
const CSV = '이름,생년월일,전화번호\r\n가져온고객,1985.01.15,010-3000-7000\r\n';

let database: ClinicDatabase;
let root: HTMLElement;
let closed: number;

const buttons = (selector = 'button') => [...root.querySelectorAll<HTMLButtonElement>(selector)];
const named = (name: string, selector?: string) =>
  buttons(selector).find((button) => button.textContent?.trim() === name) ?? null;
/** The chart toolbar's save button, and the save entry of the chart's menu "파일". */
const saveButton = () => named('차트 저장', 'button.qv-primary');
const saveEntry = () => root.querySelector<HTMLButtonElement>('button[role=menuitem][aria-label="차트 저장"]');
/** The close button in the head of the dialog (×). */
const dialogClose = () => root.querySelector<HTMLButtonElement>('.qv-dialog-head button[aria-label="닫기"]');

/** Opens the fold titled `title` as a click on its summary would. */
function openFold(title: string) {
  const fold = [...root.querySelectorAll('details')].find((d) => d.querySelector('summary')?.textContent === title)!;
  fold.open = true;
  fold.dispatchEvent(new Event('toggle'));
}

interface Case {
  name: string;
  /** The operation held open while the control is checked. */
  operation: string;
  /** Renders the component and waits until it offers what the case presses. */
  mount(): Promise<void>;
  /** Starts the operation as the user would. */
  start(): void;
  /** The control that must wait for the operation. */
  control(): HTMLButtonElement | null;
  /** Presses the control once the operation has ended and waits for what the press does. */
  pressAfter(): Promise<void>;
}

const cases: Case[] = [
  {
    name: 'the data request dialog’s × while the targets are checked',
    operation: 'data-request-preview',
    async mount() {
      render(<DataRequestDialog customerId={CUSTOMER} customerName="고객" onClose={() => closed++} />, root);
      await waitFor(() => expect(named('요청 대상 확인')?.disabled).toBe(false));
    },
    start: () => named('요청 대상 확인')!.click(),
    control: dialogClose,
    pressAfter: async () => {
      dialogClose()!.click();
      await waitFor(() => expect(closed).toBe(1));
    },
  },
  {
    name: 'the customer list import’s × while the list is registered',
    operation: 'customer-import',
    async mount() {
      render(<CsvImport onClose={() => closed++} onImported={() => undefined} />, root);
      chooseCsvFile(root, CSV);
      await waitFor(() => expect(named('선택한 고객 등록')?.disabled).toBe(false));
    },
    start: () => named('선택한 고객 등록')!.click(),
    control: dialogClose,
    pressAfter: async () => {
      dialogClose()!.click();
      await waitFor(() => expect(closed).toBe(1));
    },
  },
  {
    name: 'the pairing QR’s “다시 확인” while the QR is read',
    operation: 'pairing-qr',
    async mount() {
      render(<PairingQrPanel />, root);
    },
    start: () => openFold('자동 찾기가 안 될 때 · QR 대체 연결'),
    control: () => named('다시 확인'),
    pressAfter: async () => {
      named('다시 확인')!.click();
      await waitFor(() => expect(gates.calls('pairing-qr')).toBe(2));
    },
  },
  {
    name: 'the chart menu’s “차트 저장” while the chart is saved',
    operation: 'chart-draft',
    async mount() {
      render(
        <ChartPage
          page="chart"
          role="director"
          customer={CUSTOMER}
          visit={null}
          secondary={false}
          setDirty={() => undefined}
          openPage={() => undefined}
          selectCustomer={() => undefined}
          openIntake={() => undefined}
        />,
        root,
      );
      await waitFor(() => expect(saveButton()?.disabled).toBe(false));
    },
    start: () => saveButton()!.click(),
    control: saveEntry,
    // The save the entry starts holds the toolbar's save button until it ends.
    pressAfter: async () => {
      gates.arm('chart-draft');
      saveEntry()!.click();
      await waitFor(() => expect(saveButton()?.disabled).toBe(true));
      gates.release('chart-draft');
      await waitFor(() => expect(saveButton()?.disabled).toBe(false));
    },
  },
];

beforeAll(async () => {
  database = await openClinicDatabase(`qv-busy-controls-${Date.now()}`, { announce: () => undefined });
});

afterAll(() => database.close());

beforeEach(() => {
  gates.reset();
  closed = 0;
  signIn({ ...CSV_DIRECTOR, realmId: 'realm-1', deviceId: 'DEVICE-1' });
  clinicDatabase.set({ database, error: null });
  root = document.body.appendChild(document.createElement('div'));
});

afterEach(() => {
  gates.reset();
  render(null, root);
  clinicDatabase.set({ database: null, error: null });
  signOut();
  document.body.replaceChildren();
});

describe('a control whose press would be dropped while an operation runs', () => {
  it.each(cases)('$name waits for it, then works', async (test) => {
    await test.mount();
    gates.arm(test.operation);
    test.start();
    await waitFor(() => expect(gates.calls(test.operation)).toBeGreaterThan(0));
    await waitFor(() => expect(test.control()?.disabled).toBe(true));

    gates.release(test.operation);
    await waitFor(() => expect(test.control()?.disabled).toBe(false));
    await test.pressAfter();
  });
});
