/**
 * "매장 분석": the shop's business workspace on the PC. Of its sections the market
 * insight center and "본사 연결·마감" with the daily close are built here.
 */
import { isPcHost, useClinic } from '../work/clinic';
import type { PageProps } from '../types';
import '../work/work.css';
import { DailyCloseSection } from './DailyCloseSection';
import { InsightSection } from './InsightSection';

const MANAGERS: ReadonlySet<string> = new Set(['director', 'hq']);

export default function MarketPage(_props: PageProps) {
  const { db, actor } = useClinic();
  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">매장 분석</h1>
        <span class="qv-muted">시장 인사이트 · 본사 연결·마감</span>
      </div>
      {!isPcHost() ? (
        <p class="qv-muted">매장 전체 운영 관리는 PC에서 진행해주세요.</p>
      ) : !actor || !MANAGERS.has(actor.role) ? (
        <p role="alert" class="qv-error">
          매장관리자가 마감을 확정해주세요.
        </p>
      ) : (
        <>
          <InsightSection db={db} actor={actor} />
          <DailyCloseSection db={db} actor={actor} />
        </>
      )}
    </section>
  );
}
