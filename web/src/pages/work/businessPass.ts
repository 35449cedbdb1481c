/**
 * The window's business exchange pass, one at a time: the automatic pass of the main window's
 * scheduler and the pass a manager asks for ("지금 확인") never run side by side, so a pending
 * close is never pushed twice at once. An automatic pass that finds one running is skipped; a
 * forced pass waits for it and then runs its own. A pass that reached headquarters announces
 * "qv-business-updated" so the open sections reload.
 */
import type { BusinessBinding } from '../../data/business/binding';
import { runAutomaticPass, type AutomaticResult } from '../../data/business/exchangePass';
import type { BusinessExchange } from '../../data/business/exchange';
import type { ClinicDatabase } from '../../data/clinicDb';
import type { WriteActor } from '../../data/customers/common';
import { session } from '../../state/session';
import { pageExchange } from './business';

let running: Promise<unknown> | null = null;

export interface BusinessPassOptions {
  forced: boolean;
  /** The binding whose automation setting decides; absent: the binding of the last connection check. */
  binding?: BusinessBinding;
  /** The transport; the pages' exchange for the actor by default (foreground when forced). */
  exchange?: BusinessExchange;
  now?: () => Date;
}

/** One pass for `actor`; null when an automatic pass found another running. */
export async function businessPass(
  db: ClinicDatabase,
  actor: WriteActor,
  options: BusinessPassOptions,
): Promise<AutomaticResult | null> {
  while (running) {
    if (!options.forced) return null;
    await running.catch(() => undefined);
  }
  const actorId = actor.id;
  const pass = runAutomaticPass(
    {
      db,
      actor,
      exchange: options.exchange ?? pageExchange(actorId, options.forced ? 'foreground' : 'background'),
      binding: options.binding,
      now: options.now,
      assertCurrent: () => {
        if (session.get().actor?.id !== actorId)
          throw Object.assign(new Error('actor'), { code: 'BENEFIT_SESSION_CHANGED' });
      },
    },
    options.forced,
  );
  running = pass;
  try {
    const outcome = await pass;
    if (outcome.result === 'ran') window.dispatchEvent(new CustomEvent('qv-business-updated'));
    return outcome;
  } finally {
    if (running === pass) running = null;
  }
}
