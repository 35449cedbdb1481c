/**
 * Marks of the start-up path (the performance timeline), read by the start benchmark's probe.
 * Each name is marked once per page, so a long session does not collect them.
 */
const marked = new Set<string>();

export function markOnce(name: string): void {
  if (marked.has(name) || typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  marked.add(name);
  performance.mark(name);
}
