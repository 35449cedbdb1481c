// The long-absence days are edited in two places, the benefits page's policy card and the
// settings page's operation standards: both read what was typed the same way, whole days in
// digits, and store the same value or refuse it alike.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import { CLINIC_SETTINGS_ID } from '../../src/data/clinicSettings';
import { PolicyCard } from '../../src/pages/benefits/PolicyCard';
import { OperationsSection } from '../../src/pages/settings/OperationsSection';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { session } from '../../src/state/session';
import { waitFor } from '../support/waits';

const ACTOR = { id: 'st-1', storeId: 'store-1', role: 'director', authenticated: true } as never;
const FIELD_LABEL = '장기 미방문 기준(일)';
const REFUSED = '장기 미방문 기준은 양의 정수여야 합니다.';

let database: ClinicDatabase | null = null;

afterEach(() => {
  render(null, document.body);
  session.set({ actor: null, lastActor: null, lockReason: 'startup', pendingSwitch: null });
  clinicDatabase.set({ database: null, error: null });
  database?.close();
  database = null;
  document.body.replaceChildren();
});

/** The stored long-absence days (undefined while no policy was saved). */
async function storedDays(db: ClinicDatabase): Promise<unknown> {
  const settings = await db.run('settings', 'readonly', (tx) => tx.objectStore('settings').get(CLINIC_SETTINGS_ID));
  return (settings as { returnCycles?: { longAbsenceDays?: unknown } } | undefined)?.returnCycles?.longAbsenceDays;
}

const FORMS = {
  'the benefits policy card': {
    draw: (db: ClinicDatabase, root: HTMLElement) =>
      render(
        <PolicyCard
          db={db}
          longAbsenceDays={90}
          mixedDeductionEnabled
          context={() => ({ actor: ACTOR, deviceId: 'DEV-1' })}
          onDirty={() => undefined}
          onSaved={() => undefined}
        />,
        root,
      ),
  },
  "the settings page's operation standards": {
    draw: (_db: ClinicDatabase, root: HTMLElement) => render(<OperationsSection setDirty={() => undefined} />, root),
  },
};

const field = (root: HTMLElement) =>
  [...root.querySelectorAll('label')]
    .find((label) => label.textContent?.includes(FIELD_LABEL))
    ?.querySelector<HTMLInputElement>('input') ?? null;

describe.each(Object.keys(FORMS) as (keyof typeof FORMS)[])('the long-absence days in %s', (form) => {
  it.each([
    ['120', 120],
    [' 45 ', 45],
    ['007', 7],
    ['1', 1],
    ['1e2', null],
    ['0x1F', null],
    ['12.0', null],
    ['+30', null],
    ['１２', null],
    ['3 0', null],
    ['0', null],
    ['', null],
  ])('"%s" is stored as %s (null: refused)', async (typed, stored) => {
    database = await openClinicDatabase(`qv-long-absence-${Date.now()}-${Math.random()}`, {
      announce: () => undefined,
    });
    const db = database;
    clinicDatabase.set({ database: db, error: null });
    session.set({ actor: ACTOR, lastActor: null, lockReason: null, pendingSwitch: null });
    const root = document.body.appendChild(document.createElement('div'));
    act(() => FORMS[form].draw(db, root));
    await waitFor(() => expect(field(root)).not.toBeNull());
    act(() => {
      field(root)!.value = typed;
      field(root)!.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const save = [...root.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === '정책 저장')!;
    act(() => save.click());
    if (stored === null) {
      await waitFor(() => expect(root.querySelector('[role=alert]')?.textContent).toBe(REFUSED));
      expect(await storedDays(db)).toBeUndefined();
    } else {
      await waitFor(async () => expect(await storedDays(db)).toBe(stored));
    }
  });
});
