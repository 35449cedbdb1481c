/**
 * The customer's accounts as cards (with their source when the exchange reads
 * them: the PC's value and this device's record of an account that may not be
 * written here) and the mileage quick panel.
 */
import type { ViewAccount } from '../../data/benefits/exchangeView';
import { BLOCKED_MESSAGE } from '../../data/benefits/exchangeView';
import { MISSING_NOTE, type UsageComparison } from '../../data/benefits/exchangeUsage';
import { extraCareLabel } from '../../data/benefits/extraCare';
import { benefitKind } from '../../data/benefits/model';
import { availability, showRange, showRemaining, showValue } from '../../data/benefits/view';
import { str, type AnyRecord } from '../../data/customers/common';

export function AccountsPanel(props: {
  accounts: ViewAccount[];
  entries: AnyRecord[];
  today: string;
  programName(id: unknown): string;
  accountName(id: string): string;
}) {
  const blocked = props.accounts.some((a) => !a.writable);
  return (
    <section class="qv-card" aria-label="혜택 계정">
      <h2>혜택 계정</h2>
      {props.accounts.length === 0 ? (
        <p class="qv-muted">등록된 혜택이 없습니다.</p>
      ) : (
        <ul class="qv-list">
          {props.accounts.map((item) => {
            const account = item.account;
            const state = availability(
              account,
              props.entries.filter((e) => e.accountId === account.id),
              props.today,
              null,
              !item.writable,
            );
            const programs = Array.isArray(account.programIds) ? (account.programIds as string[]) : [];
            return (
              <li
                key={str(account.id)}
                class="qv-card"
                aria-label={`${benefitKind(account.type).label} ${str(account.name)}`}
              >
                <strong>{benefitKind(account.type).label}</strong> · {str(account.name)}
                <br />
                {item.writable ? (
                  <span>잔여 {showRemaining(account.currentValue, account.unit)}</span>
                ) : (
                  <span>
                    PC 잔여 {showRemaining(item.hubValue, account.unit)}
                    {item.local
                      ? ` · 이 기기 기록 ${showRemaining(item.localValue, account.unit)}`
                      : ' · 다른 기기 등록'}
                  </span>
                )}{' '}
                <span class={state.code === 'AVAILABLE' ? 'qv-badge' : 'qv-badge qv-badge-warn'}>{state.label}</span>
                <br />
                <span class="qv-muted">
                  {showRange(account.validFrom, account.validUntil)}
                  {programs.length > 0 ? ` · ${programs.map(props.programName).join(', ')}` : ''}
                </span>
                {item.usage && (item.usage.devices.length > 0 || item.usage.limits.length > 0) && (
                  <DeviceUsage usage={item.usage} unit={account.unit} />
                )}
                {account.type === 'membership' && (
                  <>
                    <br />
                    <span class="qv-muted">{extraCareLabel(account.extraCareRule, props.accountName)}</span>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {blocked && <p class="qv-muted">{BLOCKED_MESSAGE}</p>}
    </section>
  );
}

export function MileagePanel(props: {
  mileage: ViewAccount | null;
  writable: boolean;
  onAdjust(accountId: string): void;
  onRegister(): void;
}) {
  const account = props.mileage?.account ?? null;
  return (
    <section class="qv-card" aria-label="마일리지">
      <h3>마일리지</h3>
      {account ? (
        <p>
          {str(account.name)}{' '}
          {showValue(props.mileage!.writable ? account.currentValue : props.mileage!.hubValue, 'point')}
        </p>
      ) : (
        <p class="qv-muted">마일리지 계정 등록 전</p>
      )}
      {account ? (
        <button
          type="button"
          class="qv-ghost"
          disabled={!props.writable || !props.mileage!.writable}
          onClick={() => props.onAdjust(str(account.id))}
        >
          마일리지 지급·조정
        </button>
      ) : (
        <button type="button" class="qv-ghost" disabled={!props.writable} onClick={props.onRegister}>
          마일리지 계정 등록
        </button>
      )}
      <p class="qv-muted">마일리지는 포인트(P)로 보관되며 내부 판매의 마일리지 사용액(원)과 연결되지 않습니다.</p>
    </section>
  );
}

/** "기기별 사용 확인": the basis, each device's further use, and what remains of it. */
function DeviceUsage(props: { usage: UsageComparison; unit: unknown }) {
  const { usage, unit } = props;
  return (
    <div class="qv-stack" aria-label="기기별 사용 확인">
      <strong>기기별 사용 확인</strong>
      <ul class="qv-pairs-inline">
        {usage.basis && (
          <li>
            {usage.basis.label} {showRemaining(usage.basis.value, unit)}
          </li>
        )}
        {usage.devices.map((device) => (
          <li key={device.label}>
            {device.label} 추가 사용{' '}
            {device.used > 0 ? showValue(device.used, unit) : `복원 ${showValue(-device.used, unit)}`}
          </li>
        ))}
        {usage.remaining !== null && <li>현재 잔여 {showRemaining(usage.remaining, unit)}</li>}
      </ul>
      {usage.missing && <span class="qv-muted">{MISSING_NOTE}</span>}
      {usage.limits.map(([period, limit, count]) => (
        <span key={period} class="qv-badge qv-badge-warn">
          {period} {limit}회 · 실제 사용 {count}회
        </span>
      ))}
    </div>
  );
}
