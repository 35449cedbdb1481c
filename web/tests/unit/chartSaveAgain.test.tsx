// A save of the chart asked for while one runs (Ctrl+S pressed again during a save) is neither
// dropped nor run beside it: it follows the running save and stores what was edited meanwhile.
import { render } from 'preact';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { newRecord } from '../../src/data/chart/document';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import { waitFor } from '../support/waits';

/** The chart saves held at the journal until the test lets them go, and the texts they stored. */
const journal = vi.hoisted(() => {
  let held: (() => void)[] = [];
  let holding = false;
  const stored: string[] = [];
  let running = 0;
  let overlapped = false;
  return {
    stored,
    overlapped: () => overlapped,
    hold: () => (holding = true),
    release() {
      holding = false;
      for (const resolve of held) resolve();
      held = [];
    },
    held: () => held.length,
    async pass(text: string) {
      running++;
      if (running > 1) overlapped = true;
      try {
        if (holding) await new Promise<void>((resolve) => held.push(resolve));
        stored.push(text);
      } finally {
        running--;
      }
    },
  };
});

vi.mock('../../src/state/storageJournal', async (original) => ({
  ...(await original<typeof import('../../src/state/storageJournal')>()),
  submitEdit: async (kind: string, args: unknown[], _device: string, write: () => Promise<unknown>) => {
    if (kind === 'chart') {
      const input = args[1] as { document: { blocks: { text: string }[] } };
      await journal.pass(input.document.blocks.map((block) => block.text).join('\n'));
    }
    return write();
  },
}));

const { useChartWorkspace } = await import('../../src/pages/chart/useChartWorkspace');
type Workspace = ReturnType<typeof useChartWorkspace>;

const ACTOR = { id: 'st-1', displayName: '원장', role: 'director', storeId: 'store-1', authenticated: true };
const OWNER = {
  realmId: 'realm-1',
  storeId: 'store-1',
  staffId: 'st-1',
  authenticated: true,
  deviceId: 'DEVICE-1',
  windowLabel: 'main',
};

let database: ClinicDatabase;
let root: HTMLElement;
let workspace: Workspace;

function Chart({ customer }: { customer: string }) {
  workspace = useChartWorkspace({
    db: database,
    customerId: customer,
    actor: ACTOR,
    owner: OWNER,
    deviceId: 'DEVICE-1',
    origin: 'pc',
    stopped: new Set(),
    stoppedKnown: true,
  });
  return null;
}

/** Writes `text` as the whole content of the record `id`, as typing does. */
const write = (id: string, text: string) =>
  workspace.setContent(id, (content) => ({
    ...content,
    blocks: [{ ...content.blocks[0], text }],
  }));

beforeAll(async () => {
  database = await openClinicDatabase(`qv-chart-save-again-${Date.now()}`, { announce: () => undefined });
});

afterAll(() => database.close());

afterEach(() => {
  journal.release();
  render(null, root);
  document.body.replaceChildren();
});

describe('a chart save asked for while one runs', () => {
  it.each([
    {
      name: 'follows it and stores what was typed meanwhile',
      customer: 'CUST-1',
      editMeanwhile: true,
      stored: ['첫 줄', '첫 줄 고침'],
    },
    {
      name: 'does nothing more when nothing was typed meanwhile',
      customer: 'CUST-2',
      editMeanwhile: false,
      stored: ['첫 줄'],
    },
  ])('$name', async ({ customer, editMeanwhile, stored }) => {
    journal.stored.length = 0;
    root = document.body.appendChild(document.createElement('div'));
    render(<Chart customer={customer} />, root);
    await waitFor(() => expect(workspace.editable).toBe(true));
    const made = newRecord(workspace.records, { origin: 'pc', author: '원장', visitId: null, visitDay: null });
    workspace.addRecords(made.records);
    await waitFor(() => expect(workspace.records.some((record) => record.id === made.id)).toBe(true));
    write(made.id, '첫 줄');
    await waitFor(() => expect(workspace.records[0]?.draft.content.blocks[0]?.text).toBe('첫 줄'));

    journal.hold();
    const first = workspace.save();
    await waitFor(() => expect(journal.held()).toBe(1));
    if (editMeanwhile) {
      write(made.id, '첫 줄 고침');
      await waitFor(() => expect(workspace.records[0]?.draft.content.blocks[0]?.text).toBe('첫 줄 고침'));
    }
    // Twice, as a held key repeats, before the page draws again.
    expect(await workspace.save()).toBeNull();
    expect(await workspace.save()).toBeNull();
    journal.release();
    const outcome = await first;

    expect(journal.stored).toEqual(stored);
    expect(journal.overlapped()).toBe(false);
    expect(outcome?.notice).toBe('1건 이 기기에 저장했습니다.');
    await waitFor(() => expect(workspace.saving).toBe(false));
  });
});
