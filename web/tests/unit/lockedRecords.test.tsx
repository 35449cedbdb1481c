// The records written under the hub's edit lease keep their input through a lock, in the program's
// window: text typed into the care record or the detailed chart while this device holds the lease,
// and a summary typed into the voice store, stay behind the sign-in screen. The lease is neither
// asked about nor renewed while the window is locked, and the same staff member's unlock resumes it,
// so the save that follows writes the record under the lease. Another staff member's unlock asks
// first and then starts a fresh surface.
import { render } from 'preact';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { completeSignIn, SWITCH_STAFF_QUESTION } from '../../src/session/controller';
import { App } from '../../src/shell/App';
import { lockWindow, session, signIn, type Actor } from '../../src/state/session';
import { windowWork } from '../../src/state/windowWork';
import { scaledLimit } from '../../../tests/support/loadScale.mjs';
import { pageFixture } from '../support/pageFixture';
import { waitFor } from '../support/waits';

/** The hub as the page asks it: every edit-session action, and one lease this device may take. */
const hub = vi.hoisted(() => ({
  asked: [] as string[],
  voice: [] as { command: string; input: Record<string, unknown> }[],
}));
const LEASE = vi.hoisted(() => ({
  leaseId: 'lease-1',
  generation: 2,
  resourceKey: 'lease-key',
  holder: { deviceId: 'device-1', staffId: 'st-1', displayName: '원장' },
}));
const HEAD = vi.hoisted(() => ({ recordRevision: 1, serverSeq: 5, operationId: 'op-1' }));

vi.mock('../../src/state/host', async (original) => ({
  ...(await original<typeof import('../../src/state/host')>()),
  currentHost: () => ({ packaged: true, native: true, platform: 'windows', deviceKind: 'desktop_client', pc: true }),
}));
// The window's session steps and exit listeners belong to the host; the case signs in and locks itself.
vi.mock('../../src/session/lifecycle', () => ({ startWindowSession: () => () => undefined }));
vi.mock('../../src/exit/lifecycle', () => ({ startExitCoordination: () => () => undefined }));
vi.mock('../../src/native/commands/hub', async (original) => ({
  ...(await original<typeof import('../../src/native/commands/hub')>()),
  hubEditSession: async (request: { action: string }) => {
    hub.asked.push(request.action);
    return request.action === 'presence'
      ? { state: 'available', lease: null, head: HEAD }
      : { state: 'owned', lease: LEASE, head: HEAD };
  },
}));
// The clinic's records stay in the window's database (no protected volume).
vi.mock('../../src/native/commands/storage', async (original) => ({
  ...(await original<typeof import('../../src/native/commands/storage')>()),
  desktopStorageStatus: async () => ({ available: false }),
}));
// The customer's changes have reached the hub: the device's acknowledgement is the hub's head.
vi.mock('../../src/data/sync/customerAck', async (original) => ({
  ...(await original<typeof import('../../src/data/sync/customerAck')>()),
  customerAck: async () => ({
    ready: true,
    acknowledgedOperationId: HEAD.operationId,
    recordRevision: HEAD.recordRevision,
    serverSeq: HEAD.serverSeq,
    payloadHash: null,
    waiting: [],
  }),
}));
vi.mock('../../src/state/syncRequests', async (original) => ({
  ...(await original<typeof import('../../src/state/syncRequests')>()),
  requestCustomerSync: () => true,
}));
vi.mock('../../src/native/commands/devices', async (original) => {
  const recorded = (command: string, answer: (input: Record<string, unknown>) => unknown) => async (input: unknown) => {
    hub.voice.push({ command, input: input as Record<string, unknown> });
    return answer(input as Record<string, unknown>);
  };
  const { voiceSegment } = await import('../e2e/support/hubAnswers.mjs');
  const segment = (revision: number) =>
    voiceSegment({
      segmentId: 'SEG-1',
      recordingId: 'REC-1',
      sequence: 0,
      endSample: 32_000,
      endedAt: '2026-12-14T01:00:02Z',
      byteLength: 8,
      contentHash: `sha256:${'A'.repeat(43)}`,
      state: 'received',
      receiptId: 'RCPT-1',
      pcAcknowledgedAt: '2026-12-14T01:00:03Z',
      protected: false,
      revision,
    });
  return {
    ...(await original<typeof import('../../src/native/commands/devices')>()),
    voiceStatus: recorded('status', () => ({ recording: null, storedCount: 1, pendingCount: 0 })),
    voiceList: recorded('list', () => ({
      recordings: [
        {
          recordingId: 'REC-1',
          actorId: 'st-1',
          scope: { kind: 'visit', customerId: CUSTOMER_ID, visitId: VISIT_ID },
          startedAt: '2026-12-14T01:00:00Z',
        },
      ],
      segments: [segment(3)],
      nextCursor: null,
      engine: { state: 'engine_required' },
    })),
    voiceSync: recorded('sync', () => ({ requested: true })),
    voiceUpdate: recorded('update', () => segment(4)),
  };
});

const CUSTOMER_ID = vi.hoisted(() => 'QV-SYNTH-3f2b8c1e-9d4a-4b6e-8f1a-2c3d4e5f6a7b');
const VISIT_ID = vi.hoisted(() => 'VISIT-LOCK-1');
const STORE = 'STORE-DEFAULT';
const DRAFT_PREFIX = 'local-edit-draft:v1:';
const WAIT_MS = 10_000;
const TEST_MS = scaledLimit(60_000);
const DIRECTOR: Actor = {
  id: 'st-1',
  displayName: '원장',
  role: 'director',
  storeId: STORE,
  authenticated: true,
  authorizationSource: 'paired-native-pin',
  authGrantId: 'grant-1',
  realmId: 'demo-00000000000000aa',
  deviceId: 'device-1',
};
const THERAPIST: Actor = { ...DIRECTOR, id: 'st-2', displayName: '관리사', role: 'therapist', authGrantId: 'grant-9' };

const fixture = pageFixture('qv-locked-records', {
  before: () => session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null }),
  after: () => vi.unstubAllGlobals(),
});

beforeAll(async () => {
  const at = '2026-12-14T03:00:00.000Z';
  await fixture.database.run(['customers', 'visits'], 'readwrite', async (tx) => {
    await tx
      .objectStore('customers')
      .put({ id: CUSTOMER_ID, storeId: STORE, name: '한서윤', synthetic: true, revision: 1, createdAt: at });
    await tx
      .objectStore('visits')
      .put({ id: VISIT_ID, storeId: STORE, customerId: CUSTOMER_ID, date: '2026-12-14', revision: 1, createdAt: at });
  });
});

beforeEach(async () => {
  hub.asked = [];
  hub.voice = [];
  // Each case starts from no stored record of the visit and no separate draft.
  await fixture.database.run(['careRecords', 'chartSessions', 'syncMeta'], 'readwrite', async (tx) => {
    await tx.objectStore('careRecords').clear();
    await tx.objectStore('chartSessions').clear();
    for (const key of await tx.objectStore('syncMeta').getAllKeys()) {
      if (String(key).startsWith(DRAFT_PREFIX)) await tx.objectStore('syncMeta').delete(key);
    }
  });
});

const surface = () => fixture.root.querySelector<HTMLElement>('.qv-shell');
const button = (text: string, within: ParentNode | null | undefined = surface()) =>
  [...(within?.querySelectorAll<HTMLButtonElement>('button') ?? [])].find(
    (candidate) => candidate.textContent?.trim() === text && !candidate.disabled,
  );
const editBar = () => surface()?.querySelector('.qv-edit-bar[role=status] span')?.textContent ?? null;

async function press(text: string, within: () => ParentNode | null | undefined = surface) {
  await waitFor(() => expect(button(text, within())).toBeTruthy(), WAIT_MS);
  button(text, within())!.click();
}

function type(field: HTMLTextAreaElement, text: string) {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

/** Takes the lease of the record shown and waits until this device writes it. */
async function startEditing() {
  await press('편집 시작·PC 최신 확인');
  await waitFor(() => expect(editBar()).toBe('이 기기에서 작성 중'), WAIT_MS);
}

interface RecordCase {
  name: string;
  /** The address the window opens with. */
  address: string;
  /** Opens the input and gives the field typed into. */
  open(): Promise<HTMLTextAreaElement>;
  /** The field, as the surface shows it now. */
  field(): HTMLTextAreaElement | null;
  /** Saves what was typed. */
  save(): Promise<void>;
  /** What the save stored, once stored. */
  stored(): Promise<string | null>;
  /** The typed text as the director's separate draft kept on this device, or null for no such draft. */
  kept(): Promise<string | null>;
}

const careNote = () => surface()?.querySelector<HTMLTextAreaElement>('textarea[data-field="specialNote"]') ?? null;
const chartMemo = () => surface()?.querySelector<HTMLTextAreaElement>('.qv-memo textarea') ?? null;
const voiceStore = () => surface()?.querySelector<HTMLElement>('dialog[aria-label="상담 음성 보관함"]') ?? null;
const voiceSummary = () =>
  voiceStore()?.querySelector<HTMLTextAreaElement>('textarea[aria-label="확인할 요약"]') ?? null;

async function openDetailed() {
  await press('상세 입력·녹음');
  await waitFor(() => expect(chartMemo()).toBeTruthy(), WAIT_MS);
}

/** The separate drafts this device keeps for `staffId`, by record kind. */
async function separateDrafts(staffId: string, kind: string): Promise<Record<string, unknown>[]> {
  const entries = await fixture.database.readAll<Record<string, unknown>>('syncMeta');
  return entries.flatMap((entry) => {
    const key = String(entry.id ?? '');
    if (!key.startsWith(DRAFT_PREFIX)) return [];
    const [, , staff, , recordKind] = JSON.parse(key.slice(DRAFT_PREFIX.length)) as string[];
    return staff === staffId && recordKind === kind ? [entry.draft as Record<string, unknown>] : [];
  });
}

/** The stored record's text, after checking that it was written under this device's lease. */
function underLease(
  record: Record<string, unknown> | undefined | null,
  text: (record: Record<string, unknown>) => unknown,
) {
  if (!record) return null;
  expect((record.editFence as { leaseId?: string } | undefined)?.leaseId).toBe(LEASE.leaseId);
  return String(text(record) ?? '');
}

const LEASED: RecordCase[] = [
  {
    name: 'care record',
    address: `?mode=staff&page=records&customer=${CUSTOMER_ID}&visit=${VISIT_ID}`,
    async open() {
      await startEditing();
      return careNote()!;
    },
    field: careNote,
    save: () => press('초안 저장'),
    async stored() {
      const records = await fixture.database.readAll<Record<string, unknown>>('careRecords');
      return underLease(
        records.find((candidate) => candidate.visitId === VISIT_ID),
        (record) => record.specialNote,
      );
    },
    async kept() {
      const drafts = await separateDrafts(DIRECTOR.id, 'careRecord');
      return drafts.length > 0 ? String(drafts[0].specialNote ?? '') : null;
    },
  },
  {
    name: 'detailed chart',
    address: `?mode=staff&page=chart&customer=${CUSTOMER_ID}&visit=${VISIT_ID}`,
    async open() {
      await openDetailed();
      await startEditing();
      return chartMemo()!;
    },
    field: chartMemo,
    save: () => press('차팅 저장'),
    async stored() {
      const record = await fixture.database.readOne<Record<string, unknown>>('chartSessions', `CHART-${VISIT_ID}`);
      return underLease(record, (stored) => (stored.payload as { memo?: unknown }).memo);
    },
    async kept() {
      const drafts = await separateDrafts(DIRECTOR.id, 'chartSession');
      return drafts.length > 0 ? String(drafts[0].memo ?? '') : null;
    },
  },
  {
    name: 'voice store summary',
    address: `?mode=staff&page=chart&customer=${CUSTOMER_ID}&visit=${VISIT_ID}`,
    async open() {
      await openDetailed();
      await press('보관함 1');
      await waitFor(() => expect(voiceSummary()).toBeTruthy(), WAIT_MS);
      return voiceSummary()!;
    },
    field: voiceSummary,
    save: () => press('초안 저장', voiceStore),
    async stored() {
      const drafts = hub.voice.filter((call) => call.command === 'update' && call.input.action === 'draft');
      return drafts.length > 0 ? String(drafts.at(-1)!.input.text) : null;
    },
    kept: async () => null,
  },
];

/** Signs the director in, opens the case's input and types `text` into it. */
async function typeOn(entry: Pick<RecordCase, 'address' | 'open' | 'field'>, text: string) {
  history.replaceState(null, '', `/${entry.address}`);
  signIn({ ...DIRECTOR });
  render(<App />, fixture.root);
  type(await entry.open(), text);
  await waitFor(() => expect(entry.field()?.value).toBe(text), WAIT_MS);
}

async function lock() {
  lockWindow('manual');
  await waitFor(() => expect(fixture.root.querySelector('.qv-lock-layer')).not.toBeNull(), WAIT_MS);
}

/** Unlocks the window for another staff member, who says yes to any question. */
async function unlockAsTherapist() {
  const confirm = vi.fn(() => true);
  expect(completeSignIn({ ...THERAPIST }, confirm)).toBe(true);
  await waitFor(() => {
    expect(fixture.root.querySelector('.qv-lock-layer')).toBeNull();
    expect(location.search).toBe('?mode=staff&page=customers');
    expect(windowWork.get().dirty).toBe(false);
  }, WAIT_MS);
  return confirm;
}

describe('a record under the edit lease in a locked window', { timeout: TEST_MS }, () => {
  for (const entry of LEASED) {
    it(`${entry.name}: keeps its input and lease for the same staff member, and the save stores it`, async () => {
      await typeOn(entry, '왼쪽 어깨 뭉침 완화');
      await lock();
      const askedBeforeLock = hub.asked.length;
      const listsBeforeLock = hub.voice.filter((call) => call.command === 'list').length;
      // A refresh of the lease falls due while the window is locked (the network comes back).
      window.dispatchEvent(new Event('online'));
      await waitFor(() => expect(entry.field()?.value).toBe('왼쪽 어깨 뭉침 완화'), WAIT_MS);

      const confirm = vi.fn(() => true);
      vi.stubGlobal('confirm', confirm);
      expect(completeSignIn({ ...DIRECTOR, authGrantId: 'grant-2' }, confirm)).toBe(true);
      expect(confirm).not.toHaveBeenCalled();
      await waitFor(() => {
        expect(fixture.root.querySelector('.qv-lock-layer')).toBeNull();
        expect(entry.field()?.value).toBe('왼쪽 어깨 뭉침 완화');
      }, WAIT_MS);
      if (entry === LEASED[2]) {
        // The unlock reads the store's list again, and the typed summary stays over it.
        await waitFor(
          () => expect(hub.voice.filter((call) => call.command === 'list').length).toBeGreaterThan(listsBeforeLock),
          WAIT_MS,
        );
        expect(entry.field()?.value).toBe('왼쪽 어깨 뭉침 완화');
      } else {
        // The locked window asked the hub nothing; the unlock renews the lease, still this device's.
        await waitFor(() => expect(hub.asked.slice(askedBeforeLock)).toEqual(['heartbeat']), WAIT_MS);
        expect(editBar()).toBe('이 기기에서 작성 중');
      }

      await entry.save();
      await waitFor(async () => expect(await entry.stored()).toBe('왼쪽 어깨 뭉침 완화'), WAIT_MS);
    });

    it(`${entry.name}: another staff member's unlock starts a fresh surface; the input stays the director's`, async () => {
      await typeOn(entry, '다음 방문 때 강도 낮춤');
      await lock();
      // What is kept on the device as the director's separate draft is not closed unsaved: no question.
      const kept = entry === LEASED[2] ? null : '다음 방문 때 강도 낮춤';
      await waitFor(async () => expect(await entry.kept()).toBe(kept), WAIT_MS);
      await waitFor(() => expect(windowWork.get().dirty).toBe(false), WAIT_MS);
      const confirm = await unlockAsTherapist();
      expect(confirm).not.toHaveBeenCalled();
      expect(entry.field()).toBeNull();
      expect(await entry.stored()).toBeNull();
    });
  }
});

describe('a record with unsaved input in a locked window', { timeout: TEST_MS }, () => {
  const OTHER_CUSTOMER = 'QV-240301-02';
  const OTHER_VISIT = 'VISIT-LOCK-2';
  // A customer not shared with the hub: the care record is written without a lease, and what is
  // typed lives only in the page until it is saved.
  const entry = {
    address: `?mode=staff&page=records&customer=${OTHER_CUSTOMER}&visit=${OTHER_VISIT}`,
    open: async () => {
      await waitFor(() => expect(careNote()?.closest('fieldset')?.disabled).toBe(false), WAIT_MS);
      return careNote()!;
    },
    field: careNote,
  };

  beforeAll(async () => {
    const at = '2026-12-14T03:00:00.000Z';
    await fixture.database.run(['customers', 'visits'], 'readwrite', async (tx) => {
      await tx
        .objectStore('customers')
        .put({ id: OTHER_CUSTOMER, storeId: STORE, name: '오지안', revision: 1, createdAt: at });
      await tx.objectStore('visits').put({
        id: OTHER_VISIT,
        storeId: STORE,
        customerId: OTHER_CUSTOMER,
        date: '2026-12-14',
        revision: 1,
        createdAt: at,
      });
    });
  });

  it('the same staff member continues it and saves it', async () => {
    await typeOn(entry, '발목 부종 관찰');
    await lock();
    const confirm = vi.fn(() => true);
    expect(completeSignIn({ ...DIRECTOR, authGrantId: 'grant-2' }, confirm)).toBe(true);
    expect(confirm).not.toHaveBeenCalled();
    await waitFor(() => expect(fixture.root.querySelector('.qv-lock-layer')).toBeNull(), WAIT_MS);
    expect(careNote()?.value).toBe('발목 부종 관찰');
    await press('초안 저장');
    await waitFor(async () => {
      const records = await fixture.database.readAll<Record<string, unknown>>('careRecords');
      expect(records.find((record) => record.visitId === OTHER_VISIT)?.specialNote).toBe('발목 부종 관찰');
    }, WAIT_MS);
  });

  it("another staff member's unlock asks first, then starts a fresh surface", async () => {
    await typeOn(entry, '발목 부종 관찰');
    await waitFor(() => expect(windowWork.get().dirty).toBe(true), WAIT_MS);
    await lock();
    const confirm = await unlockAsTherapist();
    expect(confirm).toHaveBeenCalledWith(SWITCH_STAFF_QUESTION);
    expect(careNote()).toBeNull();
  });
});
