import { afterEach, describe, expect, it, vi } from 'vitest';
import { waitFor } from '../support/waits';
import type { BusinessExchange } from '../../src/data/business/exchange';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import { businessPass } from '../../src/pages/work/businessPass';
import {
  AUTOMATIC_PASS_TICK_MS,
  automaticPassTick,
  startBusinessAutomaticPass,
  type AutomaticPassSources,
} from '../../src/shell/businessPass';
import { lockWindow, signIn, type Actor } from '../../src/state/session';

const NOW = new Date('2026-12-14T05:00:00.000Z');
const minutesAgo = (minutes: number) => new Date(NOW.getTime() - minutes * 60_000).toISOString();
let counter = 0;

const staff = (role: Actor['role']): Actor => ({
  id: `STAFF-${role}`,
  displayName: '직원',
  role,
  storeId: 'STORE-1',
  authenticated: true,
  authorizationSource: null,
});

/** A shop whose automation setting is `enabled` every 5 minutes, last checked `checked` minutes ago. */
async function shop(enabled: boolean, checked: number | null): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-auto-pass-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['businessOperations'], 'readwrite', async (tx) => {
    const store = tx.objectStore('businessOperations');
    await store.put({
      id: 'automation:STORE-1',
      kind: 'automation',
      storeId: 'STORE-1',
      enabled,
      intervalMinutes: 5,
      updatedAt: minutesAgo(60),
    });
    if (checked !== null) {
      await store.put({
        id: 'connection:STORE-1:local',
        kind: 'connection',
        storeId: 'STORE-1',
        checkedAt: minutesAgo(checked),
      });
    }
  });
  return db;
}

/** Headquarters as the stand-in answers an unconfigured shop; `hold` keeps answers back until released. */
function desk(hold = false) {
  const sent: string[] = [];
  let release = () => undefined as void;
  const held = hold ? new Promise<void>((resolve) => (release = resolve)) : Promise.resolve();
  const exchange: BusinessExchange = async (request) => {
    sent.push(String(request.action));
    await held;
    return { configured: false, code: 'HQ_NOT_CONFIGURED' };
  };
  return { sent, exchange, release: () => release() };
}

function sources(db: ClinicDatabase | null, actor: Actor | null, exchange: BusinessExchange, pcHost = true) {
  if (actor) signIn(actor);
  else lockWindow('manual');
  return {
    database: () => db,
    actor: () => actor,
    pcHost: () => pcHost,
    exchange,
    now: () => NOW,
  } satisfies AutomaticPassSources;
}

afterEach(() => {
  vi.useRealTimers();
  lockWindow('manual');
});

describe("the main window's automatic business pass", () => {
  it('runs for a signed-in manager on the PC when the automation setting is on and due, whatever page is open', async () => {
    const table: [
      string,
      { role: Actor['role'] | null; pc?: boolean; enabled?: boolean; checked?: number | null },
      string[],
      string | null,
    ][] = [
      ['a director, never checked', { role: 'director' }, ['status'], 'ran'],
      ['a headquarters actor, checked 6 minutes ago', { role: 'hq', checked: 6 }, ['status'], 'ran'],
      ['a director, checked 4 minutes ago', { role: 'director', checked: 4 }, [], 'not_due'],
      ['a director with the setting off', { role: 'director', enabled: false }, [], 'disabled'],
      ['a therapist', { role: 'therapist' }, [], null],
      ['a director on a tablet', { role: 'director', pc: false }, [], null],
      ['a locked window', { role: null }, [], null],
    ];
    for (const [name, row, sent, result] of table) {
      const db = await shop(row.enabled ?? true, row.checked ?? null);
      const hq = desk();
      const outcome = await automaticPassTick(
        sources(db, row.role ? staff(row.role) : null, hq.exchange, row.pc ?? true),
      );
      expect.soft([hq.sent, outcome?.result ?? null], name).toEqual([sent, result]);
    }
  });

  it('is looked at every minute in the main window and never in a work window', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    for (const secondary of [false, true]) {
      const name = secondary ? 'work window' : 'main window';
      const hq = desk();
      const stop = startBusinessAutomaticPass(
        { secondary },
        sources(await shop(true, null), staff('director'), hq.exchange),
      );
      // A work window schedules no look at all, so no tick can still be on its way when it is checked.
      expect(vi.getTimerCount(), `${name}: looks scheduled`).toBe(secondary ? 0 : 1);
      expect(hq.sent).toEqual([]);
      vi.advanceTimersByTime(AUTOMATIC_PASS_TICK_MS);
      if (secondary) expect(hq.sent, name).toEqual([]);
      else await waitFor(() => expect(hq.sent, name).toEqual(['status']));
      stop();
      expect(vi.getTimerCount(), `${name}: looks left after the stop`).toBe(0);
    }
  });

  it('never runs beside a pass asked for on the page', async () => {
    const db = await shop(true, null);
    const hq = desk(true);
    const director = staff('director');
    const tick = sources(db, director, hq.exchange);
    const asked = businessPass(db, director, { forced: true, exchange: hq.exchange, now: () => NOW });
    await waitFor(() => expect(hq.sent).toEqual(['status']));
    expect(await automaticPassTick(tick)).toBeNull();
    hq.release();
    expect((await asked)?.result).toBe('ran');
    expect(hq.sent).toEqual(['status']);
  });
});
