/** "전 직원 공유메모": notes about the customer kept by all staff, each change a new version. */
import { useState } from 'preact/hooks';
import { NOTE_CATEGORIES, NOTE_NOTICES, QUICK_PHRASES, mutateSharedNote, type NoteAction } from '../../data/care/notes';
import { str } from '../../data/customers/common';
import { submitEdit } from '../../state/storageJournal';
import { announceLocalChange, codeOf, messageOf, useClinic, writeDeviceId, type AnyRecord } from '../work/clinic';

const categoryLabel = (id: string) => NOTE_CATEGORIES.find(([k]) => k === id)?.[1] ?? id;

export function SharedNotes(props: { customerId: string; notes: AnyRecord[]; sourceVisitId: string | null }) {
  const { db, actor } = useClinic();
  const [filter, setFilter] = useState<'active' | 'archived'>('active');
  const [category, setCategory] = useState('precaution');
  const [text, setText] = useState('');
  const [pinned, setPinned] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [stale, setStale] = useState<{ note: AnyRecord; action: NoteAction; current: AnyRecord | null } | null>(null);
  /** The note being edited as it was when the edit began (its revision is the edit's base), and the new text. */
  const [editing, setEditing] = useState<{ note: AnyRecord; text: string } | null>(null);
  const own = props.notes
    .filter((n) => n.customerId === props.customerId)
    .sort(
      (a, b) =>
        Number(b.pinned === true) - Number(a.pinned === true) || str(b.updatedAt).localeCompare(str(a.updatedAt)),
    );
  const shown = own.filter((n) => (filter === 'active' ? n.status !== 'archived' : n.status === 'archived'));

  const run = async (action: NoteAction, note: AnyRecord | null, patch: Record<string, unknown> = {}) => {
    if (!db || !actor) return;
    setMessage(null);
    try {
      const request = {
        customerId: props.customerId,
        noteId: note ? str(note.id) : `NOTE-${crypto.randomUUID()}`,
        intentId: crypto.randomUUID(),
        expectedRevision: note ? Number(note.revision) : 0,
        action,
        sourceVisitId: props.sourceVisitId,
        ...patch,
      };
      const writeContext = { actor, deviceId: writeDeviceId() };
      await submitEdit('shared-note', [request], writeContext.deviceId, () =>
        mutateSharedNote(db, request, writeContext),
      );
      setMessage({ text: NOTE_NOTICES[action], error: false });
      if (action === 'create') {
        setText('');
        setPinned(false);
      }
      if (action === 'edit') setEditing(null);
      setStale(null);
      announceLocalChange();
    } catch (failure) {
      if (codeOf(failure) === 'STALE_REVISION' && note) {
        setStale({ note, action, current: ((failure as { current?: AnyRecord }).current ?? null) as AnyRecord | null });
        // A stale edit shows both texts and its two choices in its own card.
        setMessage(action === 'edit' ? null : { text: '다른 직원이 먼저 수정했습니다.', error: true });
      } else setMessage({ text: messageOf(failure, '공유메모를 저장하지 못했습니다.'), error: true });
    }
  };

  /** After a stale edit: drop my text for the latest version, or keep it to review against the latest. */
  const settleStaleEdit = (keepMine: boolean) => {
    if (!stale || !editing) return;
    if (keepMine && stale.current) setEditing({ note: stale.current, text: editing.text });
    else setEditing(null);
    setStale(null);
    setMessage(null);
  };

  return (
    <section class="qv-card qv-stack" aria-label="전 직원 공유메모">
      <h2>전 직원 공유메모</h2>
      <p class="qv-muted">고객 전체에 귀속되며 고객 확인 화면에는 표시하지 않습니다.</p>
      <div class="qv-toolbar">
        <button type="button" class="qv-ghost" aria-pressed={filter === 'active'} onClick={() => setFilter('active')}>
          활성 {own.filter((n) => n.status !== 'archived').length}
        </button>
        <button
          type="button"
          class="qv-ghost"
          aria-pressed={filter === 'archived'}
          onClick={() => setFilter('archived')}
        >
          보관 {own.filter((n) => n.status === 'archived').length}
        </button>
      </div>
      <ul class="qv-list">
        {shown.map((note) => (
          <li key={str(note.id)} class="qv-card">
            <span class="qv-badge">{categoryLabel(str(note.category))}</span>{' '}
            {note.pinned ? <span class="qv-badge">고정</span> : null}
            <p style="margin:4px 0">{str(note.text)}</p>
            {note.customerUseRestricted ? (
              <p class="qv-muted">고객 요청으로 일반 활용이 중단된 메모입니다.</p>
            ) : editing && editing.note.id === note.id ? (
              <div class="qv-stack">
                <label class="qv-field">
                  <span>새 버전 내용</span>
                  <textarea
                    value={editing.text}
                    disabled={stale !== null}
                    onInput={(e) => setEditing({ ...editing, text: e.currentTarget.value })}
                  />
                </label>
                <p class="qv-muted">원문을 덮지 않고 새 버전으로 저장합니다</p>
                <div class="qv-row-actions">
                  <button
                    type="button"
                    class="qv-button"
                    disabled={editing.text.trim() === '' || stale !== null}
                    onClick={() => void run('edit', editing.note, { text: editing.text })}
                  >
                    새 버전 저장
                  </button>
                  <button type="button" class="qv-ghost" onClick={() => setEditing(null)}>
                    취소
                  </button>
                </div>
              </div>
            ) : (
              <div class="qv-row-actions">
                <button
                  type="button"
                  class="qv-ghost"
                  onClick={() => {
                    setStale(null);
                    setEditing({ note, text: str(note.text) });
                  }}
                >
                  수정
                </button>
                <button type="button" class="qv-ghost" onClick={() => void run(note.pinned ? 'unpin' : 'pin', note)}>
                  {note.pinned ? '고정 해제' : '고정'}
                </button>
                <button
                  type="button"
                  class="qv-ghost"
                  onClick={() => void run(note.status === 'archived' ? 'restore' : 'archive', note)}
                >
                  {note.status === 'archived' ? '복원' : '보관'}
                </button>
              </div>
            )}
          </li>
        ))}
      </ul>
      {stale && stale.action === 'edit' && editing && (
        <div class="qv-card" role="alert" aria-label="공유메모 수정 겹침">
          <p>다른 직원이 먼저 수정했습니다.</p>
          <p>최신 내용: {str(stale.current?.text)}</p>
          <p>내 내용: {editing.text}</p>
          <div class="qv-row-actions">
            <button type="button" class="qv-ghost" onClick={() => settleStaleEdit(false)}>
              최신 내용 사용
            </button>
            <button type="button" class="qv-ghost" disabled={!stale.current} onClick={() => settleStaleEdit(true)}>
              내 내용 유지 후 재검토
            </button>
          </div>
        </div>
      )}
      {stale && stale.action !== 'edit' && (
        <div class="qv-card" role="alert">
          <p>최신: {str(stale.current?.text)}</p>
          <button type="button" class="qv-ghost" onClick={() => stale.current && void run(stale.action, stale.current)}>
            최신 상태로 다시 검토
          </button>
        </div>
      )}
      <div class="qv-form-grid">
        <label class="qv-field">
          <span>분류</span>
          <select value={category} onChange={(e) => setCategory(e.currentTarget.value)}>
            {NOTE_CATEGORIES.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label class="qv-field">
          <span>공유메모 *</span>
          <input value={text} onInput={(e) => setText(e.currentTarget.value)} />
        </label>
      </div>
      <div class="qv-chips">
        {(QUICK_PHRASES[category] ?? []).map((phrase) => (
          <button
            type="button"
            key={phrase}
            class="qv-chip"
            onClick={() => setText(text ? `${text} ${phrase}` : phrase)}
          >
            {phrase}
          </button>
        ))}
      </div>
      <label>
        <input type="checkbox" checked={pinned} onChange={(e) => setPinned(e.currentTarget.checked)} /> 고정
      </label>
      {message && (
        <p role={message.error ? 'alert' : 'status'} class={message.error ? 'qv-error' : 'qv-ok'}>
          {message.text}
        </p>
      )}
      <div class="qv-actions">
        <button
          type="button"
          class="qv-button"
          disabled={text.trim() === ''}
          onClick={() => void run('create', null, { category, text, pinned })}
        >
          공유메모 추가
        </button>
      </div>
    </section>
  );
}
