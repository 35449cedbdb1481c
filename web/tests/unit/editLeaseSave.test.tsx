import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ClinicDatabase } from '../../src/data/clinicDb';
import { EDIT_MESSAGES, type EditMode, type Resource } from '../../src/data/chart/editSession';
import { lockWindow, signIn, type Actor } from '../../src/state/session';
import { useEditLease, type EditLease, type LeaseContext } from '../../src/pages/work/useEditLease';

// The engine's "en-CA" dates are month-first from the start, as a WebKit engine with an older ICU writes them.
const monthFirst = await vi.hoisted(async () => {
  const { monthFirstEnCa } = await import('../support/monthFirstIntl.js');
  return monthFirstEnCa();
});
afterAll(monthFirst);

const hub = vi.hoisted(() => ({
  answer: null as unknown,
  asked: [] as string[],
  fail: false,
  /** While set, the hub answers only once it settles. */
  pending: null as Promise<void> | null,
}));
const drafts = vi.hoisted(() => ({ stored: [] as unknown[] }));

vi.mock('../../src/native/commands/hub', () => ({
  hubEditSession: async (request: { action: string }) => {
    hub.asked.push(request.action);
    if (hub.pending) await hub.pending;
    if (hub.fail) throw new Error('hub unreachable');
    return hub.answer;
  },
}));
vi.mock('../../src/state/storageJournal', () => ({
  submitEdit: (_kind: string, _args: unknown[], _device: string, write: () => Promise<unknown>) => write(),
}));
vi.mock('../../src/data/chart/draftWrites', () => ({
  saveSeparateDraft: async (_db: unknown, _key: string, input: { draft: unknown }) => {
    drafts.stored.push(input.draft);
  },
}));
vi.mock('../../src/state/syncRequests', () => ({ requestCustomerSync: () => undefined }));

interface Draft {
  note: string;
}

const SEPARATE = '별도 초안을 보관했습니다.';
const LEASE = { leaseId: 'lease-1', generation: 3, resourceKey: 'key-1', holder: { deviceId: 'DEV-1' } };
const owned = (lease: object = LEASE) => ({ state: 'owned', lease, head: null });
const held = { state: 'held', lease: { ...LEASE, leaseId: 'lease-other', holder: { deviceId: 'DEV-2' } }, head: null };
const actor = { id: 'STAFF-1', authenticated: true, realmId: 'realm-1', deviceId: 'DEV-1' } as unknown as Actor;
const resource: Resource = { customerId: 'CUST-1', recordKind: 'careRecord', recordId: 'CARE-1' };
// Nothing is kept in the notebook yet: every read of it finds no entry.
const database = { run: async () => undefined, readOne: async () => null } as unknown as ClinicDatabase;

let root: HTMLElement;
let lease: EditLease<Draft>;
let messages: (string | null)[];

function Harness(props: { context: LeaseContext<Draft> }) {
  lease = useEditLease(props.context);
  return null;
}

async function mount(options: { sessionActive: boolean; draftKey: string | null }) {
  const context: LeaseContext<Draft> = {
    kind: {
      store: 'careRecords',
      draftOf: () => ({ note: '' }),
      signature: (draft) => draft.note,
      differences: () => [],
      savedNotConfirmed: '확인 전',
      separateSaved: SEPARATE,
    },
    database,
    actor,
    deviceId: 'DEV-1',
    windowLabel: 'main',
    customerId: 'CUST-1',
    resource,
    recordId: 'CARE-1',
    draftKey: options.draftKey,
    sessionActive: options.sessionActive,
    loaded: true,
    draft: { note: '' },
    baseline: '',
    stored: null,
    setStored: () => undefined,
    setDraft: () => undefined,
    setBaseline: () => undefined,
    setMessage: (message) => messages.push(message),
  };
  await act(async () => {
    render(<Harness context={context} />, root);
  });
}

/** Puts the page in `mode` with this device's lease, the hub confirming it meanwhile. */
async function enter(mode: EditMode) {
  hub.answer = owned();
  await act(async () => {
    lease.own.current = { ...LEASE, holder: { deviceId: 'DEV-1', staffId: null, displayName: null } } as never;
    lease.setMode(mode);
  });
  await act(async () => undefined);
  hub.asked = [];
}

beforeEach(() => {
  hub.answer = null;
  hub.asked = [];
  hub.fail = false;
  hub.pending = null;
  drafts.stored = [];
  messages = [];
  signIn(actor);
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe('the save check under the edit lease', () => {
  it('writes without a fence and asks the hub nothing when the record is not shared with the hub', async () => {
    await mount({ sessionActive: false, draftKey: null });
    expect(await lease.checkSave({ note: '메모' })).toEqual({ write: true, fence: null });
    expect(hub.asked).toEqual([]);
    expect(drafts.stored).toEqual([]);
  });

  it("writes under this device's lease once the heartbeat shows it still held here", async () => {
    await mount({ sessionActive: true, draftKey: 'draft-key' });
    await enter('editing');
    expect(await lease.checkSave({ note: '메모' })).toEqual({
      write: true,
      fence: { leaseId: 'lease-1', generation: 3, resourceKey: 'key-1', deviceId: 'DEV-1', staffId: 'STAFF-1' },
    });
    expect(hub.asked).toEqual(['heartbeat']);
    expect(drafts.stored).toEqual([]);
    expect(lease.mode).toBe('editing');
  });

  it.each([
    [
      'another device took the lease',
      'editing',
      held,
      false,
      `${EDIT_MESSAGES.otherHolder} ${SEPARATE}`,
      ['heartbeat'],
    ],
    [
      'the lease came back under a new generation',
      'editing',
      owned({ ...LEASE, generation: 4 }),
      false,
      `${EDIT_MESSAGES.otherHolder} ${SEPARATE}`,
      ['heartbeat'],
    ],
    ['the hub did not answer', 'editing', null, true, `${EDIT_MESSAGES.saveOffline} ${SEPARATE}`, ['heartbeat']],
    ['the page already writes the separate draft', 'local', owned(), false, SEPARATE, []],
  ] as const)('%s: the input is kept as the separate draft only', async (_name, mode, answer, fail, message, asked) => {
    await mount({ sessionActive: true, draftKey: 'draft-key' });
    await enter(mode);
    hub.answer = answer;
    hub.fail = fail;
    let check: Awaited<ReturnType<typeof lease.checkSave>> | null = null;
    let askedBySave: string[] = [];
    await act(async () => {
      check = await lease.checkSave({ note: '메모' });
      askedBySave = [...hub.asked];
    });
    expect(check).toEqual({ write: false, kept: true, message });
    expect(askedBySave).toEqual(asked);
    expect(drafts.stored).toEqual([{ note: '메모' }]);
    expect(lease.mode).toBe('local');
  });

  it('stamps the kept draft with the Seoul date and time in a month-first engine', async () => {
    vi.useFakeTimers({ now: new Date('2026-12-14T15:30:00Z'), toFake: ['Date'] });
    try {
      await mount({ sessionActive: true, draftKey: 'draft-key' });
      await enter('local');
      await act(async () => {
        await lease.checkSave({ note: '메모' });
      });
      expect(lease.draftStoredAt).toBe('2026-12-15 00:30');
    } finally {
      vi.useRealTimers();
    }
  });

  it('says so and claims nothing kept when the draft has no key to be kept under', async () => {
    await mount({ sessionActive: true, draftKey: null });
    await enter('local');
    expect(await lease.checkSave({ note: '메모' })).toEqual({ write: false, kept: false, message: null });
    expect(drafts.stored).toEqual([]);
    expect(messages.at(-1)).toBe(EDIT_MESSAGES.draftIdentity);
  });

  it.each([
    ['another staff member signed in', () => signIn({ ...actor, id: 'STAFF-2' })],
    ['the PC connection names another device', () => signIn({ ...actor, deviceId: 'DEV-9' })],
    ['the PC connection names another realm', () => signIn({ ...actor, realmId: 'realm-2' })],
    ['the window was locked', () => lockWindow('idle')],
  ])('%s: nothing is asked of the hub and no draft is written for the former session', async (_name, change) => {
    await mount({ sessionActive: true, draftKey: 'draft-key' });
    await enter('editing');
    change();
    let check: Awaited<ReturnType<typeof lease.checkSave>> | null = null;
    await act(async () => {
      check = await lease.checkSave({ note: '메모' });
    });
    expect(hub.asked).toEqual([]);
    expect(check).toEqual({ write: false, kept: false, message: null });
    expect(drafts.stored).toEqual([]);
    expect(messages).toContain(EDIT_MESSAGES.pairedChanged);
  });
});

describe('the lease operations while the hub is asked', () => {
  // A refresh asks the hub every 10 seconds while the record is open: the record stays editable
  // meanwhile, or a press or a key in that moment is refused and the user's choice is lost.
  it.each([
    [
      'a refresh while editing',
      false,
      'editing',
      (): void => void window.dispatchEvent(new Event('online')),
      'heartbeat',
    ],
    ['taking the lease', true, 'view', (): void => void lease.acquire(), 'acquire'],
  ] as const)('%s: the page is busy while the hub answers: %s', async (_name, busy, mode, start, action) => {
    await mount({ sessionActive: true, draftKey: 'draft-key' });
    await enter(mode);
    let answer!: () => void;
    hub.pending = new Promise((resolve) => (answer = resolve));
    await act(async () => start());
    expect(hub.asked).toEqual([action]);
    expect(lease.busy).toBe(busy);
    if (busy) return;
    await act(async () => {
      answer();
      await hub.pending;
    });
    expect(lease.busy).toBe(false);
    expect(lease.mode).toBe('editing');
  });
});
