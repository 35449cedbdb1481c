/**
 * "DAS 임시 작성분·보관 원문 확인": the current staff member's edits that wait to be
 * applied to the clinic data on the external drive, and the originals kept apart. A
 * pending edit can be kept as an original instead of being applied.
 */
import { useState } from 'preact/hooks';
import { storageMessage } from '../../data/storageMessages';
import { editLabel, itemCustomer, readablePayload } from '../../data/editReviewText';
import type { JournalItem } from '../../data/storageEdits';
import { clinicDatabase } from '../../state/clinicDatabase';
import { journalContext, storageJournal } from '../../state/storageJournal';
import { Alert, Fold, record } from './panels';
import { koreanDateTime } from '../../data/seoul';

export const RETAIN_QUESTION =
  '이 작성분을 업무 기록에 반영하지 않고 DAS에 따로 남깁니다. 필요한 내용은 원문을 확인한 뒤 해당 업무 화면에 다시 작성해주세요.';

const STATE_LINES = {
  cleanup: '고객정보 정리 대상 · 이전 원문으로 다시 반영하지 않습니다. 고객 요청의 처리 현황을 확인해주세요.',
  retained: 'DAS에 원문만 보관됨 · 업무 기록에 반영하지 않음',
  pending: '반영 확인 전 · 기존 기록은 덮어쓰지 않음',
};

const timeText = (iso: string) => koreanDateTime(iso, '시간 확인 전');

interface Listed {
  items: JournalItem[];
  retained: JournalItem[];
  names: Record<string, string>;
}

/** Customers' names for the items that name a customer by id. */
async function customerNames(items: JournalItem[]): Promise<Record<string, string>> {
  const database = clinicDatabase.get().database;
  const names: Record<string, string> = {};
  if (!database) return names;
  for (const item of items) {
    const { customerId } = itemCustomer(item.edit);
    if (!customerId || customerId in names) continue;
    const customer = await database.readOne<Record<string, unknown>>('customers', customerId).catch(() => null);
    if (customer && typeof customer.name === 'string') names[customerId] = customer.name;
  }
  return names;
}

function ItemView(props: {
  item: JournalItem;
  retained: boolean;
  names: Record<string, string>;
  /** Another check or keep of the list runs: its buttons wait for it. */
  busy?: boolean;
  onRetain?: () => void;
}) {
  const { item } = props;
  const [asking, setAsking] = useState(false);
  const customer = itemCustomer(item.edit);
  const name = (customer.customerId && props.names[customer.customerId]) || customer.name || '고객 확인 전';
  const cleanup = Boolean(item.customerDataRequestCleanup);
  return (
    <li class="qv-card qv-stack qv-journal-item">
      <p>
        <strong>{editLabel(item.edit)}</strong> · {name} · {timeText(item.edit.createdAt)}
      </p>
      <ul class="qv-journal-lines">
        {readablePayload(item.edit.payload?.args).map((line, index) => (
          <li key={index}>{line}</li>
        ))}
      </ul>
      <p class="qv-muted">
        {cleanup ? STATE_LINES.cleanup : props.retained ? STATE_LINES.retained : STATE_LINES.pending}
      </p>
      {!props.retained && !cleanup && props.onRetain && !asking && (
        <button type="button" class="qv-ghost" disabled={props.busy} onClick={() => setAsking(true)}>
          자동 반영 대신 원문 보관
        </button>
      )}
      {asking && (
        <div class="qv-stack" role="group" aria-label="원문 보관 확인">
          <p>{RETAIN_QUESTION}</p>
          <div class="qv-toolbar">
            <button type="button" class="qv-button" disabled={props.busy} onClick={props.onRetain}>
              확인 · 원문만 보관
            </button>
            <button type="button" class="qv-ghost" onClick={() => setAsking(false)}>
              돌아가기
            </button>
          </div>
        </div>
      )}
    </li>
  );
}

export function StorageReview() {
  const [listed, setListed] = useState<Listed | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(storageMessage(record(failure).code));
    } finally {
      setBusy(false);
    }
  };
  const inspect = async () => {
    const found = await storageJournal.inspect(journalContext());
    setListed({ ...found, names: await customerNames([...found.items, ...found.retained]) });
  };

  return (
    <Fold title="DAS 임시 작성분·보관 원문 확인" onOpen={() => void run(inspect)}>
      <p class="qv-muted">현재 로그인한 직원이 작성한 항목만 표시합니다.</p>
      <div class="qv-toolbar">
        <button
          type="button"
          class="qv-button"
          disabled={busy}
          onClick={() =>
            run(async () => {
              await storageJournal.replay(journalContext());
              await inspect();
            })
          }
        >
          연결 확인하고 미반영분 다시 반영
        </button>
      </div>
      {busy && <p role="status">확인 중입니다.</p>}
      <Alert text={error} />
      {listed && (
        <>
          <h3>반영 대기 {listed.items.length}건</h3>
          <ul class="qv-list">
            {listed.items.map((item) => (
              <ItemView
                key={item.edit.id}
                item={item}
                retained={false}
                names={listed.names}
                busy={busy}
                onRetain={() =>
                  run(async () => {
                    await storageJournal.retain(item, journalContext());
                    await inspect();
                  })
                }
              />
            ))}
          </ul>
          <h3>따로 보관한 원문 {listed.retained.length}건</h3>
          <ul class="qv-list">
            {listed.retained.map((item) => (
              <ItemView key={item.edit.id} item={item} retained names={listed.names} />
            ))}
          </ul>
        </>
      )}
    </Fold>
  );
}
