import type { Actor } from '../../src/state/session';

/** A signed-in director of the store the CSV import tests register customers in. */
export const CSV_DIRECTOR: Actor = {
  id: 'st-1',
  displayName: '원장',
  role: 'director',
  storeId: 'store-1',
  authenticated: true,
  authorizationSource: 'paired-native-pin',
};

/** Chooses a file "명단.csv" holding `text` in the file field under `root`, as a user would. */
export function chooseCsvFile(root: HTMLElement, text: string) {
  const input = root.querySelector<HTMLInputElement>('input[type=file]')!;
  const file = new File([text], '명단.csv', { type: 'text/csv' });
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  input.dispatchEvent(new Event('change', { bubbles: true }));
}
