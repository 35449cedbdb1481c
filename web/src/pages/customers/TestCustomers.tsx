/** "테스트 고객 정리·복구": test customers put aside from the list and brought back; nothing is deleted. */
import { useState } from 'preact/hooks';
import { str, type AnyRecord } from '../../data/customers/common';
import {
  TEST_CUSTOMER_MESSAGES,
  archiveQuestion,
  restoreQuestion,
  setTestCustomersArchived,
  testCustomers,
} from '../../data/customers/testCustomers';
import { Dialog } from '../work/Dialog';
import { messageOf, useClinic, writeDeviceId } from '../work/clinic';

export function TestCustomersDialog(props: { customers: AnyRecord[]; onClose(): void; onChanged(): void }) {
  const { db, actor } = useClinic();
  const { listed, archived } = testCustomers(props.customers, actor?.storeId ?? '');
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);

  const toggle = (id: string) =>
    setChosen((all) => {
      const next = new Set(all);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const apply = async (archive: boolean) => {
    const ids = (archive ? listed : archived).map((c) => str(c.id)).filter((id) => chosen.has(id));
    if (!db) return;
    if (ids.length === 0) return setMessage({ text: TEST_CUSTOMER_MESSAGES.none, error: true });
    if (!window.confirm(archive ? archiveQuestion(ids.length) : restoreQuestion(ids.length))) return;
    setBusy(true);
    try {
      const count = await setTestCustomersArchived(db, ids, archive, { actor, deviceId: writeDeviceId() });
      setChosen(new Set());
      setMessage({ text: `${count}명을 ${archive ? '보관' : '복구'}했습니다.`, error: false });
      props.onChanged();
    } catch (failure) {
      setMessage({ text: messageOf(failure, '저장하지 못했습니다. 다시 시도해주세요.'), error: true });
    } finally {
      setBusy(false);
    }
  };

  const list = (title: string, rows: AnyRecord[], empty: string) => (
    <section class="qv-stack" aria-label={title}>
      <h3>{title}</h3>
      {rows.length === 0 && <p class="qv-muted">{empty}</p>}
      {rows.map((c) => (
        <label key={str(c.id)}>
          <input type="checkbox" checked={chosen.has(str(c.id))} onChange={() => toggle(str(c.id))} /> {str(c.name)} ·{' '}
          {str(c.phone) || '번호 미입력'}
        </label>
      ))}
    </section>
  );

  return (
    <Dialog title={TEST_CUSTOMER_MESSAGES.title} onClose={props.onClose}>
      <p class="qv-muted">테스트용 가상정보 고객만 보관할 수 있습니다. 보관한 고객의 기록은 그대로 남습니다.</p>
      {list('목록의 테스트 고객', listed, '목록에 테스트 고객이 없습니다.')}
      {list('보관한 테스트 고객', archived, '보관한 테스트 고객이 없습니다.')}
      {message && (
        <p role={message.error ? 'alert' : 'status'} class={message.error ? 'qv-error' : 'qv-ok'}>
          {message.text}
        </p>
      )}
      <div class="qv-actions">
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => void apply(false)}>
          선택 고객 복구
        </button>
        <button type="button" class="qv-button" disabled={busy} onClick={() => void apply(true)}>
          선택 고객 보관
        </button>
      </div>
    </Dialog>
  );
}
