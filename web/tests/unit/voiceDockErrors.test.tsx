// The voice dock reads its list again after every action and every ten seconds. A message about
// the user's own input or action must outlive those reads; only a failed read is cleared by a
// later successful one.
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ClientError } from '../../src/base/errors';
import { DELETE_REASON_REQUIRED } from '../../src/data/voiceActions';
import { voiceErrorText } from '../../src/data/voiceRecords';
import { voiceSegment } from '../e2e/support/hubAnswers.mjs';
import { waitFor } from '../support/waits';

let revision = 3;
let listFailure: ClientError | null = null;
let updateFailure: ClientError | null = null;
const segment = () =>
  voiceSegment({
    segmentId: 'SEG-1',
    recordingId: 'REC-1',
    sequence: 0,
    endSample: 32_000,
    endedAt: '2026-09-24T01:00:02Z',
    byteLength: 8,
    contentHash: `sha256:${'A'.repeat(43)}`,
    state: 'received',
    receiptId: 'RCPT-1',
    pcAcknowledgedAt: '2026-09-24T01:00:03Z',
    protected: false,
    revision,
  });

vi.mock('../../src/native/commands/devices', () => ({
  voiceStatus: () => Promise.resolve({ recording: null, storedCount: 1, pendingCount: 0 }),
  voiceList: () =>
    listFailure
      ? Promise.reject(listFailure)
      : Promise.resolve({
          recordings: [
            {
              recordingId: 'REC-1',
              actorId: 'STAFF-1',
              scope: { kind: 'visit', customerId: 'C1', visitId: 'V1' },
              startedAt: '2026-09-24T01:00:00Z',
            },
          ],
          segments: [segment()],
          nextCursor: null,
          engine: { state: 'engine_required' },
        }),
  voiceUpdate: () => (updateFailure ? Promise.reject(updateFailure) : Promise.resolve(segment())),
  voiceDeleteApply: () => Promise.reject(new Error('not used')),
  voiceDeletePreview: () => Promise.reject(new Error('not used')),
  voicePolicy: () => Promise.reject(new Error('not used')),
  voiceSync: () => Promise.resolve({ requested: true }),
  voiceBind: () => Promise.reject(new Error('not used')),
}));
vi.mock('../../src/state/host', async (original) => ({
  ...(await original<typeof import('../../src/state/host')>()),
  currentHost: () => ({ native: true, platform: 'windows' }),
}));

const { useVoiceDock } = await import('../../src/pages/chart/useVoiceDock');
const { session } = await import('../../src/state/session');

type Dock = ReturnType<typeof useVoiceDock>;
let dock: Dock;
let root: HTMLElement;

function Dock() {
  dock = useVoiceDock({ customerId: 'C1', customerName: '고객', visitId: 'V1', mainWindow: false });
  const shown = dock.page?.segments[0];
  return (
    <p>
      <span data-revision>{shown ? String(shown.revision) : ''}</span>
      <span role="alert">{dock.error ?? ''}</span>
    </p>
  );
}

const revisionShown = () => root.querySelector('[data-revision]')?.textContent;
const errorShown = () => root.querySelector('[role=alert]')?.textContent;

/** Lets the hub hold a new revision, reads the list again and waits until the page shows it. */
async function readAgain() {
  revision += 1;
  dock.actions.reload();
  await waitFor(() => expect(revisionShown()).toBe(String(revision)));
}

beforeEach(async () => {
  revision = 3;
  listFailure = null;
  updateFailure = null;
  session.set({
    actor: {
      id: 'STAFF-1',
      displayName: '직원',
      role: 'director',
      storeId: 'STORE-1',
      authenticated: true,
      authorizationSource: null,
    },
    lastActor: null,
    lockReason: null,
    pendingSwitch: null,
  });
  root = document.createElement('div');
  render(<Dock />, root);
  await waitFor(() => expect(revisionShown()).toBe('3'));
});

afterEach(() => {
  render(null, root);
  session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
});

describe('the voice dock keeps what it told the user across its reads of the list', () => {
  it.each([
    [
      'a deletion without a reason',
      async () => dock.actions.remove(dock.page!.segments[0], '  ', () => undefined),
      DELETE_REASON_REQUIRED,
    ],
    [
      'a protection the hub refused',
      async () => {
        updateFailure = new ClientError('VOICE_SEGMENT_PROTECTED', 'refused');
        dock.actions.protect(dock.page!.segments[0]);
      },
      voiceErrorText('VOICE_SEGMENT_PROTECTED'),
    ],
  ])('%s stays shown after the list is read again', async (_name, act, message) => {
    await act();
    await waitFor(() => expect(errorShown()).toBe(message));
    await waitFor(() => expect(dock.busy).toBe(false));
    await readAgain();
    expect(errorShown()).toBe(message);
  });

  it('a failed read of the list is cleared by the next read that succeeds', async () => {
    listFailure = new ClientError('VOICE_REQUEST_FAILED', 'down');
    dock.actions.reload();
    await waitFor(() => expect(errorShown()).toBe(voiceErrorText('VOICE_REQUEST_FAILED')));
    listFailure = null;
    await readAgain();
    expect(errorShown()).toBe('');
  });
});
