/** "본사 연결·마감": the shop's connection to headquarters and the daily close. */
import type { BusinessBinding } from '../../data/business/binding';
import type { ClinicDatabase } from '../../data/clinicDb';
import type { WriteActor } from '../../data/customers/common';
import { ConnectionCard } from './ConnectionCard';
import { DailyCloseSection } from './DailyCloseSection';
import { ProposalsCard } from './ProposalsCard';

export function HeadquartersSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  binding: BusinessBinding | undefined;
}) {
  return (
    <>
      <ConnectionCard db={props.db} actor={props.actor} binding={props.binding} />
      <ProposalsCard db={props.db} actor={props.actor} binding={props.binding} />
      <DailyCloseSection db={props.db} actor={props.actor} />
    </>
  );
}
