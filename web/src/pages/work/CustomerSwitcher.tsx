/**
 * "고객 검색·변경": the customer switcher of the pages that work on one customer.
 * It searches the store's customers as the customers page does; Enter picks the
 * only hit and ArrowDown moves into the results. Picking hands the customer to
 * the page, which makes it the window's current customer (and may ask first).
 */
import { useMemo, useRef, useState } from 'preact/hooks';
import { customerRows, lastVisitText, phoneText, switcherHits } from '../../data/customers/list';
import { useClinic, useRecords } from './clinic';
import './customerSwitcher.css';

const SHOWN = 20;

export function CustomerSwitcher(props: {
  current: string | null;
  onPick(customerId: string): void;
  /** Shown while nothing is typed (the list stays empty until then). */
  hint?: string;
}) {
  const { db, actor } = useClinic();
  const { stores } = useRecords(db, ['customers', 'visits']);
  const [query, setQuery] = useState('');
  const list = useRef<HTMLUListElement>(null);
  const rows = useMemo(
    () =>
      customerRows(stores.customers ?? [], stores.visits ?? []).filter(
        (row) => !actor || row.customer.storeId === actor.storeId,
      ),
    [stores, actor?.storeId],
  );
  const hits = useMemo(() => switcherHits(rows, query), [rows, query]);
  const current = rows.find((row) => row.id === props.current) ?? null;

  const pick = (id: string) => {
    setQuery('');
    props.onPick(id);
  };
  const items = () => Array.from(list.current?.querySelectorAll<HTMLButtonElement>('button') ?? []);
  const onInputKey = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && hits.length === 1) {
      event.preventDefault();
      pick(hits[0].id);
    } else if (event.key === 'ArrowDown' && hits.length > 0) {
      event.preventDefault();
      items()[0]?.focus();
    }
  };
  const onListKey = (event: KeyboardEvent) => {
    const buttons = items();
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'ArrowDown' && at >= 0 && at < buttons.length - 1) {
      event.preventDefault();
      buttons[at + 1].focus();
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      if (at > 0) buttons[at - 1].focus();
      else (event.currentTarget as HTMLElement).closest('section')?.querySelector<HTMLInputElement>('input')?.focus();
    } else if (event.key === 'Escape') {
      setQuery('');
    }
  };

  return (
    <section class="qv-customer-switcher" aria-label="고객 검색·변경">
      <label class="qv-customer-switcher-field">
        <span>고객 검색·변경</span>
        <input
          type="search"
          placeholder="이름·연락처로 찾기"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={onInputKey}
        />
      </label>
      {current && (
        <p class="qv-customer-switcher-current">
          현재 고객: <strong>{current.name || '이름 정보 없음'}</strong>
        </p>
      )}
      {query.trim() === '' && props.hint && <p class="qv-customer-switcher-hint">{props.hint}</p>}
      {query.trim() !== '' &&
        (hits.length === 0 ? (
          <p class="qv-customer-switcher-none" role="status">
            검색 결과가 없습니다.
          </p>
        ) : (
          <ul class="qv-customer-switcher-hits" aria-label="고객 검색 결과" ref={list} onKeyDown={onListKey}>
            {hits.slice(0, SHOWN).map((row) => (
              <li key={row.id}>
                <button
                  type="button"
                  aria-current={row.id === props.current ? 'true' : undefined}
                  onClick={() => pick(row.id)}
                >
                  <strong>{row.name || '이름 정보 없음'}</strong>
                  <span>
                    {phoneText(row.customer)} · {lastVisitText(row)}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        ))}
    </section>
  );
}
