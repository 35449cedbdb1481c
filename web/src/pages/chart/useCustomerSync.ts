/**
 * The customer's synchronisation row for the chart page, read again whenever records
 * change in this or another window and whenever the window's synchronisation starts or
 * ends; with whether a synchronisation taking in this customer runs and the hub is reachable.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { subscribe } from '../../data/broadcast';
import { customerSyncRow, type CustomerRowState } from '../../data/sync/customerRow';
import { hubView } from '../../session/view';
import { useStore } from '../../state/store';
import { syncActivity } from '../../state/syncRequests';
import { RELOAD_EVENTS } from '../work/clinic';

export interface CustomerSync {
  row: CustomerRowState | null;
  running: boolean;
  connected: boolean;
}

export function useCustomerSync(database: ClinicDatabase | null, customerId: string, saving: boolean): CustomerSync {
  const activity = useStore(syncActivity);
  const view = useStore(hubView);
  const [row, setRow] = useState<CustomerRowState | null>(null);
  const generation = useRef(0);
  const running = activity?.running === true && (activity.customerId === null || activity.customerId === customerId);

  useEffect(() => {
    if (!database) return;
    const read = () => {
      const mine = ++generation.current;
      customerSyncRow(database, customerId).then(
        (next) => mine === generation.current && setRow(next.state),
        () => undefined,
      );
    };
    read();
    const stop = subscribe((message) => {
      if (message.database === null || message.database === database.name) read();
    });
    for (const name of RELOAD_EVENTS) window.addEventListener(name, read);
    return () => {
      stop();
      for (const name of RELOAD_EVENTS) window.removeEventListener(name, read);
    };
  }, [database, customerId, activity, saving]);

  return { row, running, connected: view?.paired === true && view.networkConnected === true };
}
