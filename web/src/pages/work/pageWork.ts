/**
 * Work a page holds that leaving the page, closing its window or ending the program would lose
 * (a running import, an unsaved draft): parts of the page report theirs, the page adds them up,
 * marks itself unsaved as soon as one holds some (so leaving the page and the exit ask first)
 * and asks before its window unloads.
 */
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

/** A part's report of its work: true while it holds some. */
export type WorkReport = (busy: boolean) => void;

/** Tells `report` whether the part holds work, and that it holds none once it goes away. */
export function useReportWork(report: WorkReport | undefined, busy: boolean): void {
  useEffect(() => {
    report?.(busy);
    return () => report?.(false);
  }, [busy]);
}

/**
 * The page's side: `reportFor(kind)` is the report of one part (the same function every render).
 * `setDirty` follows at once whether any part holds work, and the window asks before it unloads
 * while one does.
 */
export function usePageWork(setDirty: (dirty: boolean) => void): { reportFor(kind: string): WorkReport } {
  const state = useRef<{ parts: Map<string, boolean>; reports: Map<string, WorkReport>; busy: boolean } | null>(null);
  state.current ??= { parts: new Map(), reports: new Map(), busy: false };
  const work = state.current;
  // Installed as the page renders: an unload right after must already ask.
  useLayoutEffect(() => {
    const ask = (event: BeforeUnloadEvent) => {
      if (!work.busy) return;
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => {
      window.removeEventListener('beforeunload', ask);
      if (work.busy) setDirty(false);
      work.busy = false;
    };
  }, []);
  const reportFor = (kind: string): WorkReport => {
    let report = work.reports.get(kind);
    if (!report) {
      report = (flag) => {
        work.parts.set(kind, flag);
        const busy = [...work.parts.values()].some(Boolean);
        if (busy === work.busy) return;
        work.busy = busy;
        setDirty(busy);
      };
      work.reports.set(kind, report);
    }
    return report;
  };
  return { reportFor };
}
