/**
 * "외부 조사 자료": public research fetched through headquarters, then the market insight
 * center under "기존 조사 파일·자료 분석".
 */
import { useEffect, useState } from 'preact/hooks';
import type { BusinessBinding } from '../../data/business/binding';
import type { ClinicDatabase } from '../../data/clinicDb';
import type { WriteActor } from '../../data/customers/common';
import { InsightSection } from './InsightSection';
import { ResearchCard } from './ResearchCard';

export function SourcesSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  binding: BusinessBinding | undefined;
  month: string;
  setDirty(dirty: boolean): void;
}) {
  const [fetching, setFetching] = useState(false);
  const [insightDirty, setInsightDirty] = useState(false);
  useEffect(() => props.setDirty(fetching || insightDirty), [fetching, insightDirty]);
  return (
    <div class="qv-stack">
      <ResearchCard db={props.db} actor={props.actor} binding={props.binding} setBusy={setFetching} />
      <h2>기존 조사 파일·자료 분석</h2>
      <InsightSection db={props.db} actor={props.actor} setDirty={setInsightDirty} />
    </div>
  );
}
