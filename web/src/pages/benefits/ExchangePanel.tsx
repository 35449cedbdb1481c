/**
 * The benefit exchange on the benefits page: where the customer's benefits stand
 * with the PC, "혜택 다시 확인", the transactions held for review, the accounts
 * that need a baseline and the devices whose histories were compared.
 */
import { useState } from 'preact/hooks';
import { exchangeMessage } from '../../data/benefits/exchange';
import { decisionFailure, issueMessage, type ReviewItem } from '../../data/benefits/exchangeReview';
import { BEFORE_FIRST_READ, stateLabel } from '../../data/benefits/exchangeView';
import { benefitKind } from '../../data/benefits/model';
import { str } from '../../data/customers/common';
import { codeOf, messageOf } from '../work/clinic';
import type { BenefitExchangeLink } from './useBenefitExchange';
import { koreanDateTime } from '../../data/seoul';

/** The badge of the page head: the exchange's state, or the device's own before a read. */
export function ExchangeBadge(props: { link: BenefitExchangeLink }) {
  const { view, readCode } = props.link;
  const text = view ? stateLabel(view.state, view.reviewCount) : readCode ? stateLabel('local', 0) : BEFORE_FIRST_READ;
  const warn = view?.state === 'review' || view?.state === 'waiting';
  return (
    <span class={warn ? 'qv-badge qv-badge-warn' : 'qv-badge'} aria-label="혜택 원본 상태">
      {text}
    </span>
  );
}

const time = (value: string | null) => koreanDateTime(value);

export function ExchangePanel(props: {
  link: BenefitExchangeLink;
  customerId: string;
  reviewer: { id: string; role: string } | null;
  manager: boolean;
  accountName(id: unknown): string;
  onReview(item: ReviewItem): void;
  /** Called when a check starts, so the page's last notice does not outlive it. */
  onSync(): void;
}) {
  const { view, readCode, syncing } = props.link;
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const code = view?.code ?? readCode;

  const prepareBaseline = async () => {
    if (!props.link.exchange || !props.reviewer) return;
    try {
      await props.link.exchange.prepareReview(props.customerId, props.reviewer);
      setMessage({
        text: '기준 확인을 이 기기에 보관했습니다. 다음 혜택 다시 확인에서 PC에 전달합니다.',
        error: false,
      });
      props.link.refresh();
    } catch (failure) {
      const known = codeOf(failure);
      setMessage({
        text: known.startsWith('BENEFIT_') ? decisionFailure(known) : messageOf(failure, decisionFailure('')),
        error: true,
      });
    }
  };

  return (
    <section class="qv-card" aria-label="혜택 원본 확인">
      <div class="qv-toolbar">
        <h2>혜택 원본 확인</h2>
        <button
          type="button"
          class="qv-ghost"
          disabled={syncing || !props.link.exchange}
          onClick={() => {
            setMessage(null);
            props.onSync();
            void props.link.sync();
          }}
        >
          {syncing ? '확인 중…' : '혜택 다시 확인'}
        </button>
      </div>
      {view?.checkedAt && <p class="qv-muted">마지막 확인 {time(view.checkedAt)}</p>}
      {code && (
        <p role="alert" class="qv-error">
          {code === 'BENEFIT_REVIEW_CHANGED' ? decisionFailure(code) : exchangeMessage(code)}
        </p>
      )}
      {message && (
        <p role={message.error ? 'alert' : 'status'} class={message.error ? 'qv-error' : 'qv-ok'}>
          {message.text}
        </p>
      )}
      {view && view.reviews.length > 0 && (
        <div class="qv-stack" aria-label="확인할 이용 기록">
          <h3>겹친 사용·취소 {view.reviews.length}건 확인</h3>
          <ul class="qv-list">
            {view.reviews.map((item) => (
              <li key={item.transactionId} class="qv-program-row">
                <span>
                  {[...new Set(item.accounts.map((a) => props.accountName(a.accountId)))].join(', ') || '혜택'} ·{' '}
                  {item.issues.map(issueMessage).join(' ')}
                </span>
                {item.intent?.state === 'stored' ? (
                  <span class="qv-badge">조정 선택 보관됨</span>
                ) : (
                  <button type="button" class="qv-ghost" onClick={() => props.onReview(item)}>
                    확인·선택
                  </button>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
      {view && view.baselineNeeded.length > 0 && (
        <div class="qv-stack" aria-label="기준 확인이 필요한 혜택">
          <p>
            PC가 아직 모르는 혜택이 있습니다:{' '}
            {view.baselineNeeded.map((a) => `${benefitKind(a.type).short} ${str(a.name)}`).join(', ')}
          </p>
          {props.manager ? (
            <button
              type="button"
              class="qv-ghost"
              disabled={!view.comparedAt}
              title={!view.comparedAt ? '혜택 다시 확인으로 기기별 기록을 먼저 비교하세요.' : undefined}
              onClick={prepareBaseline}
            >
              이 기기 잔여분을 기준으로 보관
            </button>
          ) : (
            <p class="qv-muted">원장·실장이 기준을 확인해야 합니다.</p>
          )}
        </div>
      )}
      {view && view.devices.length > 0 && (
        <p class="qv-muted">
          비교한 기기: {view.devices.map((d) => d.label).join(', ')}
          {view.comparedAt ? ` · ${time(view.comparedAt)}` : ''}
        </p>
      )}
    </section>
  );
}
