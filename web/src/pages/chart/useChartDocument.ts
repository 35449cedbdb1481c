/**
 * The chart document of one customer as the page edits it: the workspace of records (drafts kept
 * on the device, saves, conflicts) with the records other devices are writing now merged in, the
 * customer's row, and the window's leave warning and exit check kept in step with them.
 */
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { isDirty, isNotePending } from '../../data/chart/document';
import { deviceId as localDeviceId } from '../../data/localKeys';
import { currentHost } from '../../state/host';
import { session, workActor } from '../../state/session';
import { clinicDatabase } from '../../state/clinicDatabase';
import { useStore } from '../../state/store';
import { setWindowWork } from '../../state/windowWork';
import { requestCustomerSync } from '../../state/syncRequests';
import type { PageProps } from '../types';
import { useRecords } from '../work/clinic';
import { useChartWorkspace } from './useChartWorkspace';
import { useLiveChart } from './useLiveChart';
import { flushTyping } from '../../ui/typing';

export type ChartDocument = ReturnType<typeof useChartDocument>;

export function useChartDocument(props: PageProps & { customer: string }) {
  const state = useStore(session);
  const { actor } = state;
  // The workspace is the staff member's whose work the window holds: a lock keeps it (read-only,
  // since `actor` is null then) as it is, and the same staff member unlocking continues it.
  const holder = workActor(state);
  const { database } = useStore(clinicDatabase);
  const host = currentHost();
  const origin: 'pc' | 'mobile' = host.platform === 'android' ? 'mobile' : 'pc';
  const other: 'pc' | 'mobile' = origin === 'pc' ? 'mobile' : 'pc';
  const deviceId = holder?.deviceId ?? localDeviceId();
  const windowLabel = props.secondary ? `work-${props.page}` : 'main';
  const [customer, setCustomer] = useState<Record<string, unknown> | null>(null);
  const owner = useMemo(
    () => ({
      realmId: holder?.realmId ?? null,
      storeId: holder?.storeId ?? null,
      staffId: holder?.id ?? null,
      authenticated: holder?.authenticated === true,
      deviceId,
      windowLabel,
    }),
    [holder?.id, holder?.realmId, holder?.storeId, deviceId, windowLabel],
  );
  const { stopped, loading: stoppedLoading, error: storageError } = useRecords(database, []);
  const stoppedCharts = useMemo(
    () =>
      new Set(
        stopped
          .filter((s) => s.customerId === props.customer && s.storeName === 'chartSessions')
          .map((s) => s.recordId),
      ),
    [stopped, props.customer],
  );
  const workspace = useChartWorkspace({
    db: database,
    customerId: props.customer,
    actor: actor ? { ...actor } : null,
    owner,
    deviceId,
    origin,
    stopped: stoppedCharts,
    stoppedKnown: !stoppedLoading,
    storageError: database ? null : storageError,
    onSaved: (customerId) => requestCustomerSync(customerId),
    onEdited: (next) => {
      if (next.some(isDirty)) props.setDirty(true);
    },
  });
  const live = useLiveChart({
    enabled: workspace.editable && customer !== null && customer.source !== 'customer-import',
    customerId: props.customer,
    actorId: actor?.id ?? null,
    records: workspace.records,
    draftsSaved: workspace.draftState === 'saved',
  });
  const records = useMemo(
    () => [...workspace.records.filter((record) => !live.restricted.has(record.id)), ...live.previews],
    [workspace.records, live.previews, live.restricted],
  );

  useEffect(() => {
    if (!database) return;
    database.readOne<Record<string, unknown>>('customers', props.customer).then(setCustomer, () => setCustomer(null));
  }, [database, props.customer]);

  useEffect(() => {
    const warn = (event: BeforeUnloadEvent) => {
      if (records.some((record) => isDirty(record) || isNotePending(record))) event.preventDefault();
    };
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, [records]);

  const workspaceRef = useRef(workspace);
  workspaceRef.current = workspace;
  // The exit check: the last draft write finished, no save runs and the kept drafts are the current ones.
  useEffect(() => {
    setWindowWork({
      exitSaver: async () => {
        // Keys typed just before are in the draft written.
        flushTyping();
        await workspaceRef.current.writeDrafts();
        return workspaceRef.current.settled();
      },
    });
    return () => setWindowWork({ exitSaver: null });
  }, []);

  return {
    customerId: props.customer,
    database,
    host,
    /** The lane this device writes in, and the other device's. */
    origin,
    other,
    windowLabel,
    customer,
    customerName: typeof customer?.name === 'string' ? customer.name : props.customer,
    actorName: actor?.displayName || actor?.id || '',
    stopped,
    workspace,
    live,
    /** The workspace's records the staff may read, and the live ones of other devices. */
    records,
    active: records.find((record) => record.id === workspace.activeId) ?? null,
    anyDirty: records.some(isDirty),
  };
}
