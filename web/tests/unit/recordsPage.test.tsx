// The customer records page with a clinic database: the care record's completion check leads to
// the field it refuses, and the care cycle's completion pressed again is answered as done.
import { render } from 'preact';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { commitReturnVisitCycle } from '../../src/data/care/cycles';
import { CARE_MESSAGES } from '../../src/data/care/history';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { signIn, signOut, type Actor } from '../../src/state/session';
import { FOCUS_MARK } from '../../src/ui/showFocus';
import { waitFor } from '../support/waits';

/**
 * The completions of a care cycle as the journal passes them on: held until the case lets them
 * go, and, when asked, stored but answered with a failure (an answer lost on its way back).
 */
const journal = vi.hoisted(() => {
  let held: (() => void)[] = [];
  let holding = false;
  let loseNext = false;
  let calls = 0;
  return {
    calls: () => calls,
    held: () => held.length,
    hold: () => (holding = true),
    loseNextAnswer: () => (loseNext = true),
    release() {
      holding = false;
      for (const resolve of held) resolve();
      held = [];
    },
    reset() {
      this.release();
      loseNext = false;
      calls = 0;
    },
    async pass<T>(write: () => Promise<T>): Promise<T> {
      calls++;
      if (holding) await new Promise<void>((resolve) => held.push(resolve));
      const answer = await write();
      if (loseNext) {
        loseNext = false;
        throw new Error('저장 결과를 확인하지 못했습니다.');
      }
      return answer;
    },
  };
});

vi.mock('../../src/state/storageJournal', async (original) => ({
  ...(await original<typeof import('../../src/state/storageJournal')>()),
  submitEdit: (kind: string, _args: unknown[], _device: string, write: () => Promise<unknown>) =>
    kind === 'episode-complete' ? journal.pass(write) : write(),
}));

const { default: RecordsPage } = await import('../../src/pages/records/RecordsPage');

const STORE = 'store-1';
const THERAPIST: Actor = {
  id: 'st-2',
  displayName: '관리사',
  role: 'therapist',
  storeId: STORE,
  authenticated: true,
  authorizationSource: 'paired-native-pin',
};
const COMPLETED = '관리주기를 완료했습니다. 완료 이력은 그대로 보존됩니다.';

let database: ClinicDatabase;
let root: HTMLElement;
let counter = 0;

/** A customer with one visit that started a care cycle, and one program of the shop. */
async function seedCustomer(): Promise<string> {
  const customer = `CUST-${++counter}`;
  const visit = `VISIT-${counter}`;
  const at = '2026-12-14T03:00:00.000Z';
  await database.run(['customers', 'visits', 'programs'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: customer, storeId: STORE, name: '정다온', revision: 1, createdAt: at });
    await tx
      .objectStore('visits')
      .put({ id: visit, storeId: STORE, customerId: customer, date: '2026-12-14', revision: 1, createdAt: at });
    await tx.objectStore('programs').put({
      id: 'PROGRAM-1',
      storeId: STORE,
      name: '전신 케어 60분',
      category: '바디',
      active: true,
      revision: 1,
    });
  });
  await commitReturnVisitCycle(
    database,
    {
      customerId: customer,
      visitId: visit,
      intentId: `intent-start-${counter}`,
      selectedAction: 'new',
      priorityCare: { bodyAreaIds: ['neck'], goalIds: ['circulation'], otherNote: '' },
      precautions: { state: 'none', tags: [], note: '' },
      recommendation: { recommendation: 'new', reasons: [], thresholdDays: 90, elapsedDays: null },
    },
    { actor: THERAPIST, deviceId: 'DEVICE-1' },
  );
  return customer;
}

function showPage(customer: string) {
  render(
    <RecordsPage
      page="records"
      role="therapist"
      customer={customer}
      visit={null}
      secondary={false}
      setDirty={() => undefined}
      openPage={() => undefined}
      selectCustomer={() => undefined}
      openIntake={() => undefined}
    />,
    root,
  );
}

const buttons = () => [...root.querySelectorAll<HTMLButtonElement>('button')];
const button = (name: string) => buttons().find((b) => b.textContent?.trim() === name) ?? null;
const press = (name: string) => {
  const found = button(name);
  if (!found) throw new Error(`no button "${name}" on the page`);
  found.click();
};
const pageText = () => root.textContent ?? '';
/** The completion events the clinic database holds for the customer's cycles. */
const completions = async (customer: string) =>
  (await database.readAll<Record<string, unknown>>('careEpisodeEvents')).filter(
    (event) => event.customerId === customer && event.type === 'complete',
  ).length;

beforeAll(async () => {
  database = await openClinicDatabase(`qv-records-page-${Date.now()}`, { announce: () => undefined });
});

afterAll(() => database.close());

beforeEach(() => {
  journal.reset();
  signIn({ ...THERAPIST, realmId: 'realm-1', deviceId: 'DEVICE-1' });
  clinicDatabase.set({ database, error: null });
  root = document.body.appendChild(document.createElement('div'));
});

afterEach(() => {
  journal.reset();
  render(null, root);
  clinicDatabase.set({ database: null, error: null });
  signOut();
  document.body.replaceChildren();
});

describe('the care record completion check', () => {
  it.each([
    {
      name: 'no program: the first program',
      choose: [] as string[],
      message: CARE_MESSAGES.programs,
      focused: () => button('전신 케어 60분'),
    },
    {
      name: 'no response: the first response level',
      choose: ['전신 케어 60분'],
      message: CARE_MESSAGES.response,
      focused: () => button('1 불편함 증가'),
    },
    {
      name: 'the response "other" without a note: the note of what the customer said',
      choose: ['전신 케어 60분', '기타 반응'],
      message: CARE_MESSAGES.otherNote,
      focused: () =>
        [...root.querySelectorAll('label')]
          .find((label) => label.querySelector('span')?.textContent === '관리 후 고객 표현')
          ?.querySelector('textarea') ?? null,
    },
  ])(
    'gives the focus, marked, to the field it refuses, with the message just before it ($name)',
    async ({ choose, message, focused }) => {
      showPage(await seedCustomer());
      await waitFor(() => expect(button('기록 완료')?.disabled).toBe(false));
      for (const name of choose) {
        press(name);
        await waitFor(() => expect(button(name)?.getAttribute('aria-pressed')).toBe('true'));
      }
      press('기록 완료');
      await waitFor(() => expect(root.querySelector('[role=alert]')?.textContent).toBe(message));
      const field = focused()!;
      expect(field).not.toBeNull();
      expect(document.activeElement).toBe(field);
      expect(field.hasAttribute(FOCUS_MARK)).toBe(true);
      // The message describes the field and stands just before it, with no other control between.
      const alerts = root.querySelectorAll('[role=alert]');
      expect(alerts).toHaveLength(1);
      expect(field.getAttribute('aria-describedby')).toBe(alerts[0].id);
      const between = [...root.querySelectorAll('*')].filter(
        (element) =>
          alerts[0].compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING &&
          element.compareDocumentPosition(field) & Node.DOCUMENT_POSITION_FOLLOWING &&
          !element.contains(field) &&
          !alerts[0].contains(element) &&
          element.matches('button, input, textarea, select'),
      );
      expect(between.map((element) => element.textContent)).toEqual([]);
    },
  );
});

describe("the care cycle's completion asked for again", () => {
  it.each([
    {
      name: 'while it runs waits for it, and only one completion is stored',
      async again() {
        journal.hold();
        // Twice before the page draws again, as a double click does, then once more while it runs.
        press('완료 확인');
        press('완료 확인');
        await waitFor(() => expect(journal.held()).toBe(1));
        press('완료 확인');
        journal.release();
      },
      requests: 1,
    },
    {
      name: 'after its answer was lost is answered from the stored completion',
      async again() {
        journal.loseNextAnswer();
        press('완료 확인');
        await waitFor(() => expect(pageText()).toContain('저장 결과를 확인하지 못했습니다.'));
        press('완료 확인');
      },
      requests: 2,
    },
  ])('$name', async ({ again, requests }) => {
    const customer = await seedCustomer();
    showPage(customer);
    await waitFor(() => expect(button('현재 주기 완료')).not.toBeNull());
    press('현재 주기 완료');
    await waitFor(() => expect(button('완료 확인')).not.toBeNull());

    await again();
    // The page reads the completed cycle: no cycle in progress is offered any more.
    await waitFor(() => expect(button('현재 주기 완료') ?? button('완료 확인')).toBeNull());
    await waitFor(() => expect(journal.calls()).toBe(requests));
    expect(pageText()).toContain(COMPLETED);
    expect(pageText()).not.toContain('진행 중 관리주기만 완료할 수 있습니다.');
    expect(await completions(customer)).toBe(1);
  });
});
