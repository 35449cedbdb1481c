/** Types of `readOnce.mjs` for the tests that call it. */
export function readsOnceAfterAction(text: string): string[];
export function checkReadsOnce(folders: string[]): string[];
