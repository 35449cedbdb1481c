import { render } from 'preact';
import { describe, expect, it, vi } from 'vitest';
import { waitFor } from '../support/waits';
import { WORKSPACE_CHANNEL } from '../../src/data/broadcast';
import { PREVIEW_DB_NAME } from '../../src/data/clinicDb';
import { ClinicDatabaseScope, openWindowDatabase } from '../../src/shell/clinic';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { customerLookup } from '../../src/shell/customers';

describe('the window clinic database', () => {
  it('opens once, answers the customer lookup, relays notices and drops everything when invalidated', async () => {
    const root = document.createElement('div');
    render(
      <ClinicDatabaseScope>
        <p>앱</p>
      </ClinicDatabaseScope>,
      root,
    );
    expect(root.textContent).toBe('앱');
    const database = await openWindowDatabase();
    expect(await openWindowDatabase()).toBe(database);
    expect(database?.name).toBe(PREVIEW_DB_NAME);
    const lookup = customerLookup.get()!;
    expect(await lookup('QV-240301-01')).toBe(true); // seeded in the main window
    expect(await lookup('QV-000000-00')).toBe(false);

    const refreshed = vi.fn();
    window.addEventListener('qv-appointments-updated', refreshed);
    const other = new BroadcastChannel(WORKSPACE_CHANNEL);
    other.postMessage({ kind: 'data', database: 'another-database' });
    other.postMessage({ kind: 'data', database: PREVIEW_DB_NAME });
    other.postMessage({ kind: 'sync', database: null });
    await waitFor(() => expect(refreshed).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(refreshed).toHaveBeenCalledTimes(1);
    other.close();

    await new Promise<void>((resolve) => {
      const request = indexedDB.open(PREVIEW_DB_NAME, 17);
      request.onsuccess = () => {
        request.result.close();
        resolve();
      };
    });
    expect(customerLookup.get()).toBeNull();
    expect(clinicDatabase.get()).toMatchObject({ database: null, error: { code: 'CLINIC_DB_VERSION_CHANGED' } });
    render(null, root);
  });
});
