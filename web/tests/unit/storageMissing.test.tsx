import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { ClientError } from '../../src/base/errors';
import { OPEN_BLOCKED, openClinicDatabase } from '../../src/data/clinicDb';
import { useChartWorkspace } from '../../src/pages/chart/useChartWorkspace';
import { messageOf, useClinic, useRecords } from '../../src/pages/work/clinic';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { waitFor } from '../support/waits';

const blocked = new ClientError(OPEN_BLOCKED.code, OPEN_BLOCKED.message);

function Records() {
  const { loading, error } = useRecords(null, ['customers']);
  return <p>{loading ? '불러오는 중' : messageOf(error, '실패')}</p>;
}

function Chart({ storageError }: { storageError: unknown }) {
  const workspace = useChartWorkspace({
    db: null,
    customerId: 'QV-240301-01',
    actor: null,
    owner: { realmId: null, storeId: null, staffId: null, authenticated: false, deviceId: 'D', windowLabel: 'main' },
    deviceId: 'D',
    origin: 'pc',
    stopped: new Set(),
    stoppedKnown: true,
    storageError,
  });
  return <p>{workspace.loaded ? '열림' : (workspace.loadError ?? '불러오는 중')}</p>;
}

afterEach(() => clinicDatabase.set({ database: null, error: null }));

describe('pages of a window whose clinic database could not be opened', () => {
  it.each([
    ['records', () => <Records />],
    ['chart', () => <Chart storageError={blocked} />],
  ])('the %s page shows why instead of loading for good', async (_name, page) => {
    clinicDatabase.set({ database: null, error: blocked });
    const root = document.createElement('div');
    render(page(), root);
    await waitFor(() => expect(root.textContent).toBe(OPEN_BLOCKED.message));
    render(null, root);
  });

  it('while the database is still being opened, the records wait, and show once it is open', async () => {
    // Every text the page showed, in order.
    const shown: string[] = [];
    function OpeningRecords() {
      const { db } = useClinic();
      const { loading, error, stores } = useRecords(db, ['customers']);
      const text = loading
        ? '불러오는 중'
        : error
          ? messageOf(error, '실패')
          : `고객 ${(stores.customers ?? []).length}명`;
      if (shown.at(-1) !== text) shown.push(text);
      return <p>{text}</p>;
    }
    const root = document.createElement('div');
    // Drawn with its effects run and its updates settled while the database is being opened.
    await act(async () => render(<OpeningRecords />, root));
    expect(shown).toEqual(['불러오는 중']);

    const database = await openClinicDatabase(`qv-storage-opening-${Date.now()}`, { announce: () => undefined });
    try {
      clinicDatabase.set({ database, error: null });
      await waitFor(() => expect(root.textContent).toBe('고객 0명'));
      expect(shown).toEqual(['불러오는 중', '고객 0명']);
    } finally {
      render(null, root);
      database.close();
    }
  });
});
