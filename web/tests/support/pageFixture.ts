// A page test's clinic: one database of the file's own, opened before its first case, set as the
// window's clinic before each case with the window's work clean and a fresh element to draw in,
// and let go after each case (the drawing unmounted, the clinic unset, the document emptied).
import { render } from 'preact';
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { openClinicDatabase, type ClinicDatabase } from '../../src/data/clinicDb';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import type { PageId } from '../../src/data/pages';
import type { PageProps } from '../../src/pages/types';
import { setWindowWork } from '../../src/state/windowWork';

export interface PageFixture {
  /** The file's database, open from its first case on. */
  readonly database: ClinicDatabase;
  /** The element the current case draws in. */
  readonly root: HTMLElement;
}

/**
 * Registers the hooks of a page test's clinic. `name` prefixes the database's name; `before`
 * runs first in each case's set-up (the staff member signed in, say) and `after` last in its
 * clean-up.
 */
export function pageFixture(name: string, hooks: { before?: () => void; after?: () => void } = {}): PageFixture {
  let database: ClinicDatabase | null = null;
  let root: HTMLElement | null = null;

  beforeAll(async () => {
    database = await openClinicDatabase(`${name}-${Date.now()}`, { announce: () => undefined });
  });

  afterAll(() => database?.close());

  beforeEach(() => {
    hooks.before?.();
    clinicDatabase.set({ database, error: null });
    setWindowWork({ dirty: false, recording: false, exitSaver: null });
    root = document.body.appendChild(document.createElement('div'));
  });

  afterEach(() => {
    if (root) render(null, root);
    clinicDatabase.set({ database: null, error: null });
    hooks.after?.();
    document.body.replaceChildren();
  });

  return {
    get database() {
      if (!database) throw new Error('the page fixture is read before its database was opened');
      return database;
    },
    get root() {
      if (!root) throw new Error('the page fixture is read outside a case');
      return root;
    },
  };
}

/**
 * What the shell gives `page` in the main window of a director, `customer` selected: its unsaved
 * flag is the window's, and it opens no other page, customer or questionnaire.
 */
export function shellProps(page: PageId, customer: string | null = null): PageProps {
  return {
    page,
    role: 'director',
    customer,
    visit: null,
    secondary: false,
    setDirty: (dirty) => setWindowWork({ dirty }),
    openPage: () => undefined,
    selectCustomer: () => undefined,
    openIntake: () => undefined,
  };
}
