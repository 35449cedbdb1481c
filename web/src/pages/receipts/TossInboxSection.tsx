/** "토스 수납 도착함": approvals and cancellations fetched by day or Korean hour, and their link to a customer's ledger. */
import { useEffect, useState } from 'preact/hooks';
import { linkInboxRow, loadInbox, matchesPayment, REVIEW_LABELS, syncInbox, TOSS_TEXTS } from '../../data/cash/toss';
import { str } from '../../data/customers/common';
import { pageExchange } from '../work/business';
import { submitEdit } from '../../state/storageJournal';
import { announceLocalChange, writeDeviceId } from '../work/clinic';
import { Notice, SelectField, TextField, useUnsaved } from './fields';
import {
  FormButtons,
  type TossWorkProps,
  PaymentCells,
  PaymentPager,
  PaymentTable,
  ReceiptTargetPickers,
  TOSS_PAGE,
  tossFailure,
  useInboxRows,
} from './tossShared';
import { seoulDate } from '../../data/seoul';

const HOURS = Array.from({ length: 24 }, (_, hour) => hour);

export function TossInboxSection(props: TossWorkProps) {
  const [date, setDate] = useState(seoulDate());
  const [hour, setHour] = useState('');
  const [page, setPage] = useState(0);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [linking, setLinking] = useState<{ key: string; customerId: string; visitId: string; existing: string } | null>(
    null,
  );

  const [rows, setRows] = useInboxRows(props.db, props.actor, setMessage, () => setLinking(null));
  useEffect(() => props.onPending(busy), [busy]);
  useUnsaved(Boolean(linking?.customerId), props.onUnsaved);

  const fetchRange = async (mode: 'refresh' | 'list') => {
    if (!props.db) return;
    setBusy(true);
    setMessage(null);
    try {
      const range = { businessDate: date, hour: hour === '' ? null : Number(hour), mode };
      const result = await syncInbox(props.db, pageExchange(props.actor.id), props.actor, range);
      setRows(result.rows);
      setPage(0);
      setMessage(
        result.received === 0
          ? { ok: true, text: TOSS_TEXTS.empty }
          : { ok: true, text: `토스 내역 ${result.received}건을 받았습니다. 바뀐 내역은 확인 사유로 표시합니다.` },
      );
    } catch (failure) {
      setMessage({ ok: false, text: tossFailure(failure) });
    } finally {
      setBusy(false);
    }
  };

  const link = async () => {
    if (!props.db || !linking) return;
    setBusy(true);
    try {
      const db = props.db;
      const request = {
        key: linking.key,
        customerId: linking.customerId,
        visitId: linking.visitId || null,
        existingReceiptId: linking.existing || null,
      };
      const deviceId = writeDeviceId();
      const result = await submitEdit('toss-link', [request], deviceId, () =>
        linkInboxRow(db, props.actor, request, deviceId),
      );
      setRows(await loadInbox(props.db, props.actor));
      setLinking(null);
      announceLocalChange();
      setMessage({
        ok: true,
        text: result.idempotent
          ? '이미 저장한 수납을 확인했습니다. 중복으로 기록하지 않았습니다.'
          : '장부에 저장했습니다. 기존 판매·혜택 내역은 그대로입니다.',
      });
    } catch (failure) {
      setMessage({ ok: false, text: tossFailure(failure) });
    } finally {
      setBusy(false);
    }
  };

  const nameOf = (id: string | null) => str(props.customers.find((c) => c.id === id)?.name) || '고객 확인 필요';
  const shown = (rows ?? []).slice(page * TOSS_PAGE, page * TOSS_PAGE + TOSS_PAGE);
  const row = rows?.find((r) => r.key === linking?.key);
  const candidates =
    row && linking?.customerId
      ? props.entries.filter((e) =>
          matchesPayment(e, props.entries, row.payment, linking.customerId, linking.visitId || null),
        )
      : [];

  return (
    <div class="qv-card">
      <h2>토스 수납 도착함</h2>
      <p class="qv-muted">
        토스 POS의 승인·취소 내역을 본사 연결로 받아 확인합니다. 받은 내역만으로 장부를 바꾸지 않으며, 고객을 연결할 때
        수납·환급 기록을 남깁니다.
      </p>
      <div class="qv-toolbar qv-actions">
        <TextField label="조회 날짜" type="date" max={seoulDate()} value={date} onInput={setDate} />
        <SelectField label="시간" name="조회 시간" value={hour} onChange={setHour}>
          <option value="">하루 전체</option>
          {HOURS.map((h) => (
            <option key={h} value={String(h)}>
              {h}시
            </option>
          ))}
        </SelectField>
        <button type="button" class="qv-button" disabled={busy} onClick={() => void fetchRange('refresh')}>
          토스에서 받기
        </button>
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => void fetchRange('list')}>
          본사에 받은 내역 보기
        </button>
      </div>
      <Notice message={message} />
      {rows && rows.length === 0 && <p class="qv-muted">{TOSS_TEXTS.empty}</p>}
      {shown.length > 0 && (
        <PaymentTable label="토스 도착 내역" columns={['확인 사유', '장부 연결']}>
          {shown.map((r) => (
            <tr key={r.key}>
              <PaymentCells payment={r.payment} />
              <td>{r.reviewReason ? REVIEW_LABELS[r.reviewReason] : '-'}</td>
              <td>
                {r.customerId ? (
                  `${nameOf(r.customerId)} · 연결됨`
                ) : (
                  <button
                    type="button"
                    class="qv-ghost"
                    disabled={busy || r.reviewReason !== null}
                    onClick={() => setLinking({ key: r.key, customerId: '', visitId: '', existing: '' })}
                  >
                    고객 연결
                  </button>
                )}
              </td>
            </tr>
          ))}
        </PaymentTable>
      )}
      {rows && <PaymentPager page={page} total={rows.length} onPage={setPage} />}
      {linking && row && (
        <form class="qv-form-grid" aria-label="토스 내역 연결" onSubmit={(e) => (e.preventDefault(), void link())}>
          <ReceiptTargetPickers
            customerName="연결할 고객"
            visits={props.visits}
            candidates={candidates}
            target={linking}
            onChange={(target) => setLinking({ ...linking, ...target })}
          >
            <option value="">고객 선택</option>
            {props.customers.map((c) => (
              <option key={str(c.id)} value={str(c.id)}>
                {str(c.name)} {str(c.phone)}
              </option>
            ))}
          </ReceiptTargetPickers>
          <FormButtons label="장부에 연결" disabled={busy || !linking.customerId} onClose={() => setLinking(null)} />
        </form>
      )}
    </div>
  );
}
