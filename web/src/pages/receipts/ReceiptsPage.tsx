/**
 * "수납 장부": the shop's cash ledger for its manager on the PC. Sections: the
 * ledger with its period totals, sales against receipts per visit, the customer
 * settlement of charges and outstanding amounts, the daily
 * comparison with totals counted elsewhere, the Toss POS readings (when the
 * business connection offers them) and the day's totals sent to headquarters.
 * Switching sections is refused while a save is pending.
 */
import { useEffect, useState } from 'preact/hooks';
import { CASH_ROLES } from '../../data/cash/ledger';
import { isRecord } from '../../base/records';
import { koCollator, str, type WriteActor } from '../../data/customers/common';
import type { PageProps } from '../types';
import { pageExchange } from '../work/business';
import { isPcHost, useClinic, useRecords } from '../work/clinic';
import '../work/work.css';
import { CompareSection } from './CompareSection';
import { DailySection } from './DailySection';
import { LedgerSection } from './LedgerSection';
import { SettlementSection } from './SettlementSection';
import { StatementSection } from './StatementSection';
import { SummarySection } from './SummarySection';
import { TossCompareSection } from './TossCompareSection';
import { TossHistorySection } from './TossHistorySection';
import { TossInboxSection } from './TossInboxSection';

const STORES = ['customers', 'visits', 'cashLedgerEntries', 'salesLedgerEntries', 'benefitAccounts'];

const SECTIONS = [
  ['ledger', '수납·환급 기록'],
  ['compare', '판매·수납 대조'],
  ['settlement', '고객별 청구·외상'],
  ['statement', '고객용 내역서'],
  ['daily', '일일 수납 대조'],
  ['toss-compare', '토스 내역 대조'],
  ['toss-history', '토스 실제 내역 대조'],
  ['toss-inbox', '토스 수납 도착함'],
  ['summary', '본사 합계 전달'],
] as const;
type Section = (typeof SECTIONS)[number][0];
const TOSS_SECTIONS: ReadonlySet<Section> = new Set(['toss-compare', 'toss-history', 'toss-inbox']);

/** Whether the business connection offers the Toss POS readings; a failed check offers nothing. */
function useTossOffered(actor: WriteActor | null): boolean {
  const [offered, setOffered] = useState(false);
  useEffect(() => {
    if (!actor || !CASH_ROLES.has(actor.role) || !isPcHost()) return;
    let live = true;
    pageExchange(actor.id)({ action: 'status', storeId: actor.storeId })
      .then((status) => live && setOffered(isRecord(status) && status.tossReceipts === true))
      .catch(() => live && setOffered(false));
    return () => void (live = false);
  }, [actor?.id, actor?.storeId]);
  return offered;
}

export default function ReceiptsPage(props: PageProps) {
  const { db, actor } = useClinic();
  const { stores, loading, error, reload } = useRecords(db, STORES);
  const [section, setSection] = useState<Section>(props.visit ? 'settlement' : 'ledger');
  const [customerId, setCustomerId] = useState<string>(props.customer ?? '');
  const [pending, setPending] = useState(false);
  const [unsaved, setUnsaved] = useState(false);
  useEffect(() => props.setDirty(pending || unsaved), [pending, unsaved]);
  const tossOffered = useTossOffered(actor);

  if (!isPcHost()) {
    return (
      <section class="qv-page qv-work" aria-labelledby="qv-page-title">
        <h1 id="qv-page-title">수납 장부</h1>
        <p class="qv-muted">수납 장부는 매장 PC에서 확인해주세요.</p>
      </section>
    );
  }
  if (!actor || !CASH_ROLES.has(actor.role)) {
    return (
      <section class="qv-page qv-work" aria-labelledby="qv-page-title">
        <h1 id="qv-page-title">수납 장부</h1>
        <p role="alert" class="qv-error">
          매장 PC의 현재 관리자 로그인을 확인해주세요.
        </p>
      </section>
    );
  }
  const customers = (stores.customers ?? [])
    .filter((c) => c.storeId === actor.storeId && !c.archivedAt)
    .sort((a, b) => koCollator.compare(str(a.name), str(b.name)));
  const entries = (stores.cashLedgerEntries ?? []).filter((e) => e.storeId === actor.storeId);
  // The benefits page opens on the chosen customer (and visit) when there is one.
  const openBenefits = (visitId: string | null) => {
    if (customerId) props.selectCustomer(customerId, visitId);
    props.openPage('benefits');
  };
  const shared = { db, actor, entries, customers, reload, onPending: setPending, onUnsaved: setUnsaved };

  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">수납 장부</h1>
        <span class="qv-muted">실제로 받은 돈과 돌려준 돈의 기록입니다. 판매·혜택 내역은 바꾸지 않습니다.</span>
      </div>
      <nav class="qv-toolbar qv-actions" aria-label="수납 장부 구역">
        {SECTIONS.filter(([id]) => tossOffered || !TOSS_SECTIONS.has(id)).map(([id, label]) => (
          <button
            key={id}
            type="button"
            class={section === id ? 'qv-button qv-choice' : 'qv-ghost qv-choice'}
            aria-current={section === id ? 'page' : undefined}
            disabled={pending && section !== id}
            onClick={() => setSection(id)}
          >
            {label}
          </button>
        ))}
        <button type="button" class="qv-ghost" onClick={() => openBenefits(props.visit)}>
          판매·혜택
        </button>
      </nav>
      {loading && <p class="qv-muted">장부 기록을 불러오는 중입니다.</p>}
      {error ? (
        <p role="alert" class="qv-error">
          현재 관리자 권한 또는 수납 기록을 확인하지 못했습니다. 다시 확인해주세요.
        </p>
      ) : null}
      <label class="qv-field" style="max-width: 320px">
        <span>고객</span>
        <select aria-label="고객" value={customerId} onChange={(e) => setCustomerId(e.currentTarget.value)}>
          <option value="">매장 전체</option>
          {customers.map((c) => (
            <option key={str(c.id)} value={str(c.id)}>
              {str(c.name)} {str(c.phone)}
            </option>
          ))}
        </select>
      </label>
      {section === 'ledger' && (
        <LedgerSection {...shared} customerId={customerId} visits={stores.visits ?? []} visitId={props.visit} />
      )}
      {section === 'compare' && (
        <CompareSection
          customerId={customerId}
          entries={entries}
          sales={stores.salesLedgerEntries ?? []}
          visits={stores.visits ?? []}
        />
      )}
      {section === 'settlement' && (
        <SettlementSection
          db={db}
          actor={actor}
          customer={customers.find((c) => c.id === customerId) ?? null}
          entries={entries}
          sales={stores.salesLedgerEntries ?? []}
          visits={stores.visits ?? []}
          benefitAccounts={stores.benefitAccounts ?? []}
          visitId={props.visit ?? null}
          onPending={setPending}
          onUnsaved={setUnsaved}
          openBenefits={openBenefits}
        />
      )}
      {section === 'statement' && <StatementSection db={db} actor={actor} customerId={customerId} />}
      {section === 'daily' && <DailySection entries={entries} />}
      {tossOffered && section === 'toss-compare' && <TossCompareSection db={db} actor={actor} entries={entries} />}
      {tossOffered && section === 'toss-history' && <TossHistorySection {...shared} visits={stores.visits ?? []} />}
      {tossOffered && section === 'toss-inbox' && <TossInboxSection {...shared} visits={stores.visits ?? []} />}
      {section === 'summary' && <SummarySection {...shared} />}
    </section>
  );
}
