/**
 * The names a voice job's scope label shows: each recorded visit's local date and each
 * recorded customer's name, read from this device's clinic database where it has them
 * (an id stands in for what it lacks).
 */
import { useEffect, useState } from 'preact/hooks';
import { scopeLabel } from '../../data/voiceActions';
import type { VoiceListPage, VoiceRecording } from '../../data/voiceRecords';
import { clinicDatabase } from '../../state/clinicDatabase';
import { useStore } from '../../state/store';
import { seoulDate } from '../../data/seoul';

type Named = Record<string, string>;

export function useScopeNames(page: VoiceListPage | null) {
  const { database } = useStore(clinicDatabase);
  const [visits, setVisits] = useState<Named>({});
  const [customers, setCustomers] = useState<Named>({});

  useEffect(() => {
    if (!database || !page) return;
    const scopes = page.recordings.flatMap((r) => (r.scope.kind === 'visit' ? [r.scope] : []));
    const visitIds = [...new Set(scopes.map((s) => s.visitId))].filter((id) => !(id in visits));
    const customerIds = [...new Set(scopes.map((s) => s.customerId))].filter((id) => !(id in customers));
    if (visitIds.length > 0) {
      void Promise.all(
        visitIds.map(async (id) => {
          const visit = await database.readOne<Record<string, unknown>>('visits', id).catch(() => null);
          const date = visit?.visitedAt ?? visit?.date;
          const local = typeof date !== 'string' || date === '' ? id : date.length > 10 ? seoulDate(date) : date;
          return [id, local] as const;
        }),
      ).then((entries) => setVisits((current) => ({ ...current, ...Object.fromEntries(entries) })));
    }
    if (customerIds.length > 0) {
      void Promise.all(
        customerIds.map(async (id) => {
          const customer = await database.readOne<Record<string, unknown>>('customers', id).catch(() => null);
          const name = typeof customer?.name === 'string' && customer.name.trim() !== '' ? customer.name : id;
          return [id, name] as const;
        }),
      ).then((entries) => setCustomers((current) => ({ ...current, ...Object.fromEntries(entries) })));
    }
  }, [database, page]);

  /** The label of a recording's scope; `current` names the customer the screen shows when known. */
  return (recording: VoiceRecording | undefined, current?: { customerId: string; customerName: string }) => {
    const scope = recording?.scope;
    const customerId = scope?.kind === 'visit' ? scope.customerId : '';
    const known = current && current.customerId === customerId && current.customerName;
    return scopeLabel(recording, {
      customerId,
      customerName: known ? current.customerName : (customers[customerId] ?? ''),
      visitLabel: (visitId) => visits[visitId] ?? null,
    });
  };
}
