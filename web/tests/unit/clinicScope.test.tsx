import { render } from 'preact';
import { describe, expect, it, vi } from 'vitest';
import { waitFor } from '../support/waits';
import { REFRESH_DEBOUNCE_MS, WORKSPACE_CHANNEL, subscribe } from '../../src/data/broadcast';
import { scaledLimit } from '../../../tests/support/loadScale.mjs';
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
    // The window listens once its database is open: a notice of another window refreshes it.
    other.postMessage({ kind: 'data', database: PREVIEW_DB_NAME });
    await waitFor(() => expect(refreshed).toHaveBeenCalledTimes(1));

    // Each notice below is known to have reached the window (a listener after the window's own
    // hears it in the same delivery); the refresh's delay runs on the test's clock.
    const heard: unknown[] = [];
    const stopHearing = subscribe((message) => heard.push(message));
    const [realTimeout, realClear] = [setTimeout, clearTimeout];
    const hear = (count: number, what: string) =>
      new Promise<void>((resolve, reject) => {
        const limit = realTimeout(() => reject(new Error(`${what} never reached the window`)), scaledLimit(2_000));
        const look = () => {
          if (heard.length < count) return void realTimeout(look, 10);
          realClear(limit);
          resolve();
        };
        look();
      });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      other.postMessage({ kind: 'data', database: 'another-database' });
      await hear(1, "the notice of another window's database");
      vi.advanceTimersByTime(10 * REFRESH_DEBOUNCE_MS);
      expect(refreshed).toHaveBeenCalledTimes(1);

      // A burst of notices is one refresh, after the last of them.
      other.postMessage({ kind: 'data', database: PREVIEW_DB_NAME });
      await hear(2, 'the data notice');
      vi.advanceTimersByTime(REFRESH_DEBOUNCE_MS - 1);
      other.postMessage({ kind: 'sync', database: null });
      await hear(3, 'the sync notice');
      vi.advanceTimersByTime(REFRESH_DEBOUNCE_MS - 1);
      expect(refreshed).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(1);
      expect(refreshed).toHaveBeenCalledTimes(2);
      vi.advanceTimersByTime(10 * REFRESH_DEBOUNCE_MS);
      expect(refreshed).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
      stopHearing();
      other.close();
    }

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
