/**
 * The director's cash ledger for today's work: read once per staff session and
 * again on "목록 새로고침". Only the newest read counts: an answer that a newer
 * read or another sign-in has overtaken is dropped, so a late failure never
 * hides a fresh ledger and a late ledger never shows under another session.
 */
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { loadCashLedger } from '../../data/cash/settlement';
import type { ClinicDatabase } from '../../data/clinicDb';
import type { WriteActor } from '../../data/customers/common';
import type { CashState } from '../../data/today';

export function useCashLedger(
  db: ClinicDatabase | null,
  actor: WriteActor | null,
  director: boolean,
): { cash: CashState; reload(): void } {
  const [cash, setCash] = useState<CashState>({ state: 'loading' });
  const generation = useRef(0);
  const sessionKey = actor && director ? `${actor.id}\n${actor.storeId}\n${actor.authGrantId ?? ''}` : '';
  const reload = useCallback(() => {
    const mine = ++generation.current;
    if (!db || !sessionKey) return;
    setCash({ state: 'loading' });
    const settle = (next: CashState) => {
      if (mine === generation.current) setCash(next);
    };
    loadCashLedger(db, actor).then(
      (ledger) => settle({ state: 'ready', entries: ledger.entries, settlementCharges: ledger.settlementCharges }),
      () => settle({ state: 'failed' }),
    );
  }, [db, sessionKey]);
  useEffect(() => {
    reload();
    return () => {
      generation.current += 1;
    };
  }, [reload]);
  return { cash, reload };
}
