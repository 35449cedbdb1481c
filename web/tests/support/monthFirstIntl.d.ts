/** Makes every "en-CA" date formatter of this realm month-first; returns the undo. */
export function monthFirstEnCa(): () => void;
