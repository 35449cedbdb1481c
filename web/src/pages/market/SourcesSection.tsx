/**
 * "외부 조사 자료": public research fetched through headquarters, then the market insight
 * center under "기존 조사 파일·자료 분석".
 */
import type { ClinicDatabase } from '../../data/clinicDb';
import type { WriteActor } from '../../data/customers/common';
import { InsightSection } from './InsightSection';

export function SourcesSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor;
  month: string;
  setDirty(dirty: boolean): void;
}) {
  return (
    <div class="qv-stack">
      <section class="qv-card" aria-label="공개 검색 수요·주변 업소">
        <h2>공개 검색 수요·주변 업소</h2>
        <p class="qv-muted">
          본사 서버의 승인된 조사 주제가 연결되면 조회할 수 있습니다. 고객 기록은 검색어로 보내지 않습니다.
        </p>
      </section>
      <h2>기존 조사 파일·자료 분석</h2>
      <InsightSection db={props.db} actor={props.actor} setDirty={props.setDirty} />
    </div>
  );
}
