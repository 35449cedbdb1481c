/** Remembered layout of the staff navigation on a PC host. */
export const COMPACT_NAVIGATION_KEY = 'qv.staff.navigation.compact.v1';
/** Below this window width the PC sidebar becomes a drawer (the style sheet's breakpoint). */
export const DRAWER_WIDTH_THRESHOLD = 840;

export function readCompactNavigation(): boolean {
  try {
    return localStorage.getItem(COMPACT_NAVIGATION_KEY) === '1';
  } catch {
    return false;
  }
}

export function writeCompactNavigation(compact: boolean): void {
  try {
    if (compact) localStorage.setItem(COMPACT_NAVIGATION_KEY, '1');
    else localStorage.removeItem(COMPACT_NAVIGATION_KEY);
  } catch {
    // The layout is only a preference.
  }
}
