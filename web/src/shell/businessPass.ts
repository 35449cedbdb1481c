/**
 * The main window's automatic business exchange pass: looked at every minute while a manager of
 * the shop ("director" or "hq") is signed in on the PC, whichever page is open, so the automatic
 * check set on "매장 분석" and the delivery of confirmed closes do not wait for someone to open
 * "본사 연결·마감". The pass itself sends nothing unless the stored automation setting is on and
 * its interval has passed since the last connection check. Work windows never run it: only the
 * main window exchanges with the hub.
 */
import type { AutomaticResult } from '../data/business/exchangePass';
import type { BusinessExchange } from '../data/business/exchange';
import type { ClinicDatabase } from '../data/clinicDb';
import { effectiveRole } from '../data/roles';
import { businessPass } from '../pages/work/businessPass';
import { isPcHost } from '../pages/work/clinic';
import { clinicDatabase } from '../state/clinicDatabase';
import { session, type Actor } from '../state/session';

export const AUTOMATIC_PASS_TICK_MS = 60_000;

export interface AutomaticPassSources {
  database(): ClinicDatabase | null;
  actor(): Actor | null;
  pcHost(): boolean;
  /** The transport; the pages' background exchange for the actor when absent. */
  exchange?: BusinessExchange;
  now?: () => Date;
}

const windowSources: AutomaticPassSources = {
  database: () => clinicDatabase.get().database,
  actor: () => session.get().actor,
  pcHost: isPcHost,
};

/** One look: the automatic pass for the signed-in manager on the PC, else nothing (null). */
export async function automaticPassTick(
  sources: AutomaticPassSources = windowSources,
): Promise<AutomaticResult | null> {
  const db = sources.database();
  const actor = sources.actor();
  const role = effectiveRole(actor);
  if (!db || !actor || (role !== 'director' && role !== 'hq') || !sources.pcHost()) return null;
  try {
    return await businessPass(db, actor, { forced: false, exchange: sources.exchange, now: sources.now });
  } catch {
    // A failed pass is kept in the connection record ("waiting" with its code) for the section to show.
    return null;
  }
}

export function startBusinessAutomaticPass(
  { secondary }: { secondary: boolean },
  sources: AutomaticPassSources = windowSources,
): () => void {
  if (secondary) return () => undefined;
  const timer = setInterval(() => void automaticPassTick(sources), AUTOMATIC_PASS_TICK_MS);
  return () => clearInterval(timer);
}
