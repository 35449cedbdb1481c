import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { openClinicDatabase } from '../../src/data/clinicDb';
import { CSV_MESSAGES } from '../../src/data/customers/csv';
import { CsvImport } from '../../src/pages/customers/CsvImport';
import { clinicDatabase } from '../../src/state/clinicDatabase';
import { signIn, signOut } from '../../src/state/session';
import { CSV_DIRECTOR, chooseCsvFile } from '../support/csvFile';
import { waitFor } from '../support/waits';

/** The preview's cells of each row after the checkbox: line, name, birth, phone, check. */
const previewCells = (root: HTMLElement) =>
  [...root.querySelectorAll('tbody tr')].map((row) =>
    [...row.querySelectorAll('td')].slice(1).map((cell) => cell.textContent!.trim()),
  );

afterEach(() => {
  clinicDatabase.set({ database: null, error: null });
  signOut();
  document.body.replaceChildren();
});

describe('the customer list preview', () => {
  it('shows a refused phone or birth as the file holds it, marked with its text, and cannot select it', async () => {
    signIn(CSV_DIRECTOR);
    const database = await openClinicDatabase(`qv-csv-preview-${Date.now()}`, { announce: () => undefined });
    clinicDatabase.set({ database, error: null });
    const root = document.body.appendChild(document.createElement('div'));
    render(<CsvImport onClose={() => undefined} onImported={() => undefined} />, root);
    chooseCsvFile(
      root,
      [
        '이름,생년월일,전화번호',
        '글자,1985.01.15,010-77ab-2222',
        '끝글자,1985.01.16,010-1234-5678x',
        '바른번호,1985.01.17,010-3000-7000',
        '미래생일, 2099-01-01 ,010-3000-7001',
        '없는날,1990.02.30,010-3000-7002',
        '글자생일,85년 1월 5일,010-3000-7003',
      ].join('\r\n') + '\r\n',
    );
    await waitFor(() => expect(previewCells(root)).toHaveLength(6));
    expect(previewCells(root)).toEqual([
      ['2', '글자', '1985-01-15', '010-77ab-2222', CSV_MESSAGES.phone],
      ['3', '끝글자', '1985-01-16', '010-1234-5678x', CSV_MESSAGES.phone],
      ['4', '바른번호', '1985-01-17', '010-3000-7000', '등록 가능'],
      ['5', '미래생일', '2099-01-01', '010-3000-7001', CSV_MESSAGES.birthFuture],
      ['6', '없는날', '1990.02.30', '010-3000-7002', CSV_MESSAGES.birthReal],
      ['7', '글자생일', '85년 1월 5일', '010-3000-7003', CSV_MESSAGES.birthFormat],
    ]);
    const boxes = [...root.querySelectorAll<HTMLInputElement>('tbody input[type=checkbox]')];
    expect(boxes.map((box) => [box.disabled, box.checked])).toEqual([
      [true, false],
      [true, false],
      [false, true],
      [true, false],
      [true, false],
      [true, false],
    ]);
    render(null, root);
    database.close();
  });
});
