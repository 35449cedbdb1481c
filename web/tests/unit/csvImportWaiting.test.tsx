import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { ClientError } from '../../src/base/errors';
import { OPEN_BLOCKED, openClinicDatabase } from '../../src/data/clinicDb';
import { CsvImport } from '../../src/pages/customers/CsvImport';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { signIn, signOut } from '../../src/state/session';
import { CSV_DIRECTOR, chooseCsvFile } from '../support/csvFile';
import { waitFor } from '../support/waits';

const CSV = '이름,생년월일,전화번호\r\n가져온고객,1985.01.15,010-3000-7000\r\n';

afterEach(() => {
  clinicDatabase.set({ database: null, error: null });
  signOut();
  document.body.replaceChildren();
});

describe('a customer list chosen before the window has its records', () => {
  it('is read once the clinic database is open', async () => {
    signIn(CSV_DIRECTOR);
    const root = document.body.appendChild(document.createElement('div'));
    render(<CsvImport onClose={() => undefined} onImported={() => undefined} />, root);
    chooseCsvFile(root, CSV);
    await waitFor(() => expect(root.textContent).toContain('명단.csv · 기록 저장소가 준비되면 읽습니다.'));
    const database = await openClinicDatabase(`qv-csv-waiting-${Date.now()}`, { announce: () => undefined });
    clinicDatabase.set({ database, error: null });
    await waitFor(() => expect(root.textContent).toContain('명단.csv · UTF-8 · 1줄'));
    expect(root.textContent).not.toContain('기록 저장소가 준비되면');
    render(null, root);
    database.close();
  });

  it('says why when the clinic database could not be opened', async () => {
    signIn(CSV_DIRECTOR);
    const root = document.body.appendChild(document.createElement('div'));
    render(<CsvImport onClose={() => undefined} onImported={() => undefined} />, root);
    chooseCsvFile(root, CSV);
    clinicDatabase.set({ database: null, error: new ClientError(OPEN_BLOCKED.code, OPEN_BLOCKED.message) });
    await waitFor(() => expect(root.textContent).toContain(OPEN_BLOCKED.message));
    render(null, root);
  });
});
