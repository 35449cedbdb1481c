/**
 * The benefits page's link to the benefit exchange: the view of the selected
 * customer, read when the customer or the local records change, and the
 * synchronisation run of "혜택 다시 확인". Without a paired, signed-in session
 * the view stays null and the page shows the device's own records.
 */
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { sessionStatusOf, type ExchangeDeps } from '../../data/benefits/exchange';
import { createBenefitExchange, type BenefitExchange } from '../../data/benefits/exchangeRun';
import type { ExchangeView } from '../../data/benefits/exchangeView';
import { hubBenefitExchange, hubStatus } from '../../native/commands/hub';
import { codeOf } from '../work/clinic';

/** The exchange's calls through the program: the native status at every call, the benefit command. */
export const nativeExchangeDeps: ExchangeDeps = {
  status: async () => sessionStatusOf(await hubStatus()),
  call: (input) => hubBenefitExchange(input as unknown as Record<string, unknown>),
};

export interface BenefitExchangeLink {
  exchange: BenefitExchange | null;
  view: ExchangeView | null;
  /** The code that kept the view from being read (no session, another device profile, ...). */
  readCode: string | null;
  syncing: boolean;
  sync(): Promise<void>;
  refresh(): void;
}

export function useBenefitExchange(
  db: ClinicDatabase | null,
  customerId: string | null,
  recordsVersion: unknown,
): BenefitExchangeLink {
  const exchange = useMemo(() => (db ? createBenefitExchange(db, nativeExchangeDeps) : null), [db]);
  const [view, setView] = useState<ExchangeView | null>(null);
  const [readCode, setReadCode] = useState<string | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [tick, setTick] = useState(0);
  const generation = useRef(0);

  useEffect(() => {
    setView(null);
    setReadCode(null);
  }, [customerId]);

  useEffect(() => {
    if (!exchange || !customerId) return;
    const mine = ++generation.current;
    exchange.read(customerId).then(
      (read) => {
        if (mine !== generation.current) return;
        setView(read);
        setReadCode(null);
      },
      (failure) => {
        if (mine !== generation.current) return;
        setView(null);
        setReadCode(codeOf(failure) || 'BENEFIT_EXCHANGE_FAILED');
      },
    );
  }, [exchange, customerId, recordsVersion, tick]);

  const sync = async () => {
    if (!exchange || !customerId) return;
    const target = customerId;
    const mine = ++generation.current;
    setSyncing(true);
    setView((current) => (current ? { ...current, state: 'sending' } : current));
    try {
      const read = await exchange.sync(target);
      if (mine === generation.current) {
        setView(read);
        setReadCode(null);
      }
    } catch (failure) {
      if (mine === generation.current) setReadCode(codeOf(failure) || 'BENEFIT_EXCHANGE_FAILED');
    } finally {
      setSyncing(false);
    }
  };

  return { exchange, view, readCode, syncing, sync, refresh: () => setTick((n) => n + 1) };
}
