/**
 * The decision on a transaction the hub holds for review: the accounts' PC value
 * and their value if the held entries were applied, the entries themselves, and
 * the two choices. The decision is stored on this device and sent by the next run.
 */
import { useState } from 'preact/hooks';
import {
  CHOICES,
  decisionFailure,
  issueMessage,
  REASON_LIMIT,
  RESOLUTION_STORED,
  REVIEW_CONFIRMATION,
  type Choice,
  type ReviewItem,
} from '../../data/benefits/exchangeReview';
import { ACTION_LABELS } from '../../data/benefits/model';
import { showDate, showRemaining, showValue } from '../../data/benefits/view';
import { str, type AnyRecord } from '../../data/customers/common';
import { Dialog } from '../work/Dialog';
import { codeOf, messageOf } from '../work/clinic';
import type { BenefitExchangeLink } from './useBenefitExchange';
import { LongText } from '../../ui/LongText';
import { SaveLine } from './saleDialog';

export function ReviewDialog(props: {
  item: ReviewItem;
  link: BenefitExchangeLink;
  customerId: string;
  reviewer: { id: string; role: string } | null;
  accounts: AnyRecord[];
  onDirty(dirty: boolean): void;
  onClose(done: string | null): void;
}) {
  const { item } = props;
  const [choice, setChoice] = useState<Choice | ''>('');
  const [reason, setReason] = useState('');
  const [checked, setChecked] = useState(false);
  const [negative, setNegative] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const unit = (id: string) => props.accounts.find((a) => a.id === id)?.unit ?? item.entries[0]?.unit;
  const name = (id: string) => str(props.accounts.find((a) => a.id === id)?.name) || '혜택';
  const below = item.accounts.some((a) => a.appliedValue !== null && a.appliedValue < 0);
  const change = (apply: () => void) => {
    apply();
    setError(null);
    props.onDirty(true);
  };

  const save = async () => {
    if (!props.link.exchange || !props.reviewer) return setError('직원 로그인 후 선택할 수 있습니다.');
    if (!choice) return setError('조정 방법을 선택해주세요.');
    try {
      await props.link.exchange.prepareResolution(props.customerId, props.reviewer, {
        transactionId: item.transactionId,
        choice,
        reason,
        negativeConfirmed: negative,
        checked,
      });
      props.onClose(RESOLUTION_STORED);
    } catch (failure) {
      const code = codeOf(failure);
      setError(
        code === 'INVALID_INPUT' || code === 'FORBIDDEN'
          ? messageOf(failure, decisionFailure(''))
          : decisionFailure(code),
      );
    }
  };

  return (
    <Dialog title="이용 기록 확인" onClose={() => props.onClose(null)} wide>
      <div class="qv-stack">
        <p>{item.issues.map(issueMessage).join(' ')}</p>
        <div class="qv-table-wrap">
          <table class="qv-table" aria-label="반영 전후 잔여분">
            <thead>
              <tr>
                <th>혜택</th>
                <th>PC 잔여</th>
                <th>반영 후 잔여</th>
              </tr>
            </thead>
            <tbody>
              {item.accounts.map((a) => (
                <tr key={a.accountId}>
                  <td>
                    <LongText text={name(a.accountId)} />
                  </td>
                  <td>{showRemaining(a.pcValue, unit(a.accountId))}</td>
                  <td>{showRemaining(a.appliedValue, unit(a.accountId))}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div class="qv-table-wrap">
          <table class="qv-table" aria-label="보관된 원본">
            <thead>
              <tr>
                <th>일시</th>
                <th>혜택</th>
                <th>구분</th>
                <th>변동</th>
              </tr>
            </thead>
            <tbody>
              {item.entries.map((entry) => (
                <tr key={str(entry.id)}>
                  <td>{showDate(entry.occurredAt)}</td>
                  <td>
                    <LongText text={name(str(entry.accountId))} />
                  </td>
                  <td>{ACTION_LABELS[str(entry.action)] ?? '기록'}</td>
                  <td>{showValue(entry.delta, entry.unit, true)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <fieldset class="qv-stack" aria-label="조정 방법">
          <legend>조정 방법</legend>
          {(Object.keys(CHOICES) as Choice[])
            .filter((key) => key === 'keep-pc' || item.applyOffered)
            .map((key) => (
              <label key={key}>
                <input
                  type="radio"
                  name="benefit-review-choice"
                  checked={choice === key}
                  onChange={() => change(() => setChoice(key))}
                />{' '}
                {CHOICES[key]}
              </label>
            ))}
        </fieldset>
        <label class="qv-field">
          <span>{item.usageWarning ? '메모 (선택)' : '조정 사유'}</span>
          <input
            value={reason}
            maxLength={REASON_LIMIT}
            onInput={(e) => {
              const text = e.currentTarget.value;
              change(() => setReason(text));
            }}
          />
        </label>
        {choice === 'apply' && below && !item.usageWarning && (
          <label>
            <input
              type="checkbox"
              checked={negative}
              onChange={(e) => {
                const on = e.currentTarget.checked;
                change(() => setNegative(on));
              }}
            />{' '}
            반영 후 잔여분이 0보다 작아지는 것을 확인했습니다.
          </label>
        )}
        <label>
          <input
            type="checkbox"
            checked={checked}
            onChange={(e) => {
              const on = e.currentTarget.checked;
              change(() => setChecked(on));
            }}
          />{' '}
          {REVIEW_CONFIRMATION}
        </label>
        <SaveLine error={error} label="선택 보관" onSave={save} />
      </div>
    </Dialog>
  );
}
