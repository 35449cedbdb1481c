/**
 * The consultation items editor: the questionnaire's items in order with their step,
 * kind and use; items and their options are edited here and saved together into the
 * settings record, after the checks of the item model.
 */
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  CONSULTATION_FAILED,
  CONSULTATION_SAVED,
  KIND_LABELS,
  LABEL_LIMIT,
  archiveItem,
  archiveQuestion,
  consultationProblem,
  mayRequire,
  moved,
  newItem,
  newOption,
  storedItems,
} from '../../data/settings/consultation';
import {
  GROUPS,
  mergeQuestions,
  type ConsultationQuestion,
  type QuestionGroup,
  type QuestionKind,
} from '../../data/customers/questions';
import { settingsSaveFailure } from '../../data/settings/save';
import { Alert } from './panels';

const DISCARD_QUESTION = '이 항목에서 저장하지 않은 수정을 취소할까요?';

const shortId = () => crypto.randomUUID().slice(0, 8);

export function ConsultationEditor(props: {
  stored: unknown;
  save(update: Record<string, unknown>): Promise<void>;
  setDirty(dirty: boolean): void;
}) {
  const initial = useMemo(() => mergeQuestions(props.stored), [JSON.stringify(props.stored ?? null)]);
  const [items, setItems] = useState<ConsultationQuestion[]>(initial);
  const [open, setOpen] = useState<string | null>(null);
  const [dirty, setDirty] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Counts the edits, so that a save leaves an edit made while it ran marked as unsaved.
  const edits = useRef(0);
  const savedIds = useMemo(() => new Set(initial.map((item) => item.id)), [initial]);

  useEffect(() => {
    if (!dirty) setItems(initial);
  }, [initial]);
  useEffect(() => props.setDirty(dirty), [dirty]);
  useEffect(() => () => props.setDirty(false), []);

  const change = (next: ConsultationQuestion[]) => {
    edits.current += 1;
    setItems(next);
    setDirty(true);
    setMessage(null);
    setFailure(null);
  };
  const patch = (id: string, part: Partial<ConsultationQuestion>) =>
    change(items.map((item) => (item.id === id ? { ...item, ...part } : item)));
  const patchOption = (item: ConsultationQuestion, index: number, part: Record<string, unknown>) =>
    patch(item.id, { options: item.options.map((o, i) => (i === index ? { ...o, ...part } : o)) });

  const add = () => {
    const item = newItem(`custom-${shortId()}`);
    change([...items, item]);
    setOpen(item.id);
  };
  const archive = (item: ConsultationQuestion) => {
    if (!window.confirm(archiveQuestion(item))) return;
    change(archiveItem(items, item.id, savedIds));
    if (open === item.id) setOpen(null);
  };
  const cancel = () => {
    if (dirty && !window.confirm(DISCARD_QUESTION)) return;
    setItems(initial);
    setDirty(false);
    setOpen(null);
    setFailure(null);
  };
  const submit = async () => {
    if (busy) return;
    const problem = consultationProblem(items);
    if (problem) {
      setFailure(problem);
      return;
    }
    setBusy(true);
    const saving = edits.current;
    try {
      await props.save({ consultationQuestions: storedItems(items) });
      setDirty(edits.current !== saving);
      setMessage(CONSULTATION_SAVED);
      setFailure(null);
    } catch (error) {
      setFailure(settingsSaveFailure(error, CONSULTATION_FAILED));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="qv-card qv-staff-card" aria-labelledby="qv-consultation-title">
      <h3 id="qv-consultation-title">상담 항목</h3>
      <p class="qv-muted">첫 방문 문진에서 묻는 항목입니다. 보관한 항목의 이전 답변은 그대로 남습니다.</p>
      <ol class="qv-settings-staff-list qv-question-list" aria-label="상담 항목 목록">
        {items.map((item, index) => (
          <li key={item.id} class={`qv-question-row${item.archived ? ' is-archived' : ''}`}>
            <div class="qv-question-head">
              <span class="qv-settings-staff-name">{item.label || '이름 없음'}</span>
              <span class="qv-muted">
                {item.group} · {KIND_LABELS[item.kind]} · {item.required ? '필수' : '선택'} ·{' '}
                {item.archived ? '보관됨' : item.enabled ? '사용' : '숨김'}
              </span>
              <span class="qv-staff-actions">
                <button
                  type="button"
                  class="qv-ghost"
                  aria-label={`${item.label} 위로`}
                  disabled={index === 0}
                  onClick={() => change(moved(items, index, -1))}
                >
                  ↑
                </button>
                <button
                  type="button"
                  class="qv-ghost"
                  aria-label={`${item.label} 아래로`}
                  disabled={index === items.length - 1}
                  onClick={() => change(moved(items, index, 1))}
                >
                  ↓
                </button>
                {item.archived ? (
                  <button type="button" class="qv-ghost" onClick={() => patch(item.id, { archived: false })}>
                    복원
                  </button>
                ) : (
                  <>
                    <button
                      type="button"
                      class="qv-ghost"
                      aria-expanded={open === item.id}
                      aria-label={`${item.label} 수정`}
                      onClick={() => setOpen(open === item.id ? null : item.id)}
                    >
                      수정
                    </button>
                    <button
                      type="button"
                      class="qv-ghost"
                      aria-label={`${item.label} 삭제`}
                      onClick={() => archive(item)}
                    >
                      삭제
                    </button>
                  </>
                )}
              </span>
            </div>
            {open === item.id && !item.archived && (
              <ItemForm item={item} patch={(part) => patch(item.id, part)} patchOption={patchOption} />
            )}
          </li>
        ))}
      </ol>
      <Alert text={failure} />
      {message && (
        <p class="qv-muted" role="status">
          {message}
        </p>
      )}
      <div class="qv-staff-tools">
        <button type="button" class="qv-ghost" onClick={add}>
          상담 항목 추가
        </button>
        <button type="button" class="qv-button" disabled={busy || !dirty} onClick={() => void submit()}>
          상담 항목 저장
        </button>
        <button type="button" class="qv-ghost" disabled={busy || !dirty} onClick={cancel}>
          수정 취소
        </button>
      </div>
    </section>
  );
}

function ItemForm(props: {
  item: ConsultationQuestion;
  patch(part: Partial<ConsultationQuestion>): void;
  patchOption(item: ConsultationQuestion, index: number, part: Record<string, unknown>): void;
}) {
  const { item, patch } = props;
  const value = (event: Event) => (event.currentTarget as HTMLInputElement).value;
  return (
    <div class="qv-staff-form" role="group" aria-label={`${item.label} 항목 수정`}>
      <label>
        항목 이름
        <input value={item.label} maxLength={LABEL_LIMIT} onInput={(e) => patch({ label: value(e) })} />
      </label>
      <label>
        문진 단계
        <select value={item.group} onChange={(e) => patch({ group: value(e) as QuestionGroup })}>
          {GROUPS.map((group) => (
            <option key={group} value={group}>
              {group}
            </option>
          ))}
        </select>
      </label>
      <label>
        답변 방식
        <select
          value={item.kind}
          disabled={item.field !== null}
          onChange={(e) => patch({ kind: value(e) as QuestionKind })}
        >
          {(Object.keys(KIND_LABELS) as QuestionKind[]).map((kind) => (
            <option key={kind} value={kind}>
              {KIND_LABELS[kind]}
            </option>
          ))}
        </select>
      </label>
      <label class="qv-check">
        <input type="checkbox" checked={item.enabled} onChange={(e) => patch({ enabled: e.currentTarget.checked })} />
        문진에서 사용
      </label>
      <label class="qv-check">
        <input
          type="checkbox"
          checked={item.required && mayRequire(item)}
          disabled={!mayRequire(item)}
          onChange={(e) => patch({ required: e.currentTarget.checked })}
        />
        필수 답변
      </label>
      {item.kind !== 'text' && (
        <div class="qv-options">
          <h4>선택지</h4>
          <ul aria-label={`${item.label} 선택지`}>
            {item.options.map((option, index) => (
              <li key={option.id} class={option.archived ? 'is-archived' : ''}>
                <input
                  aria-label={`선택지 ${index + 1} 이름`}
                  value={option.label}
                  maxLength={LABEL_LIMIT}
                  disabled={option.archived}
                  onInput={(e) => props.patchOption(item, index, { label: value(e) })}
                />
                {item.kind !== 'scale' && (
                  <>
                    <button
                      type="button"
                      class="qv-ghost"
                      aria-label={`선택지 ${index + 1} 위로`}
                      disabled={index === 0}
                      onClick={() => patch({ options: moved(item.options, index, -1) })}
                    >
                      ↑
                    </button>
                    <button
                      type="button"
                      class="qv-ghost"
                      aria-label={`선택지 ${index + 1} 아래로`}
                      disabled={index === item.options.length - 1}
                      onClick={() => patch({ options: moved(item.options, index, 1) })}
                    >
                      ↓
                    </button>
                  </>
                )}
                <button
                  type="button"
                  class="qv-ghost"
                  onClick={() => props.patchOption(item, index, { archived: !option.archived })}
                >
                  {option.archived ? '복원' : '보관'}
                </button>
              </li>
            ))}
          </ul>
          {item.kind !== 'scale' && (
            <button
              type="button"
              class="qv-ghost"
              onClick={() => patch({ options: [...item.options, newOption(item, shortId())] })}
            >
              선택지 추가
            </button>
          )}
        </div>
      )}
    </div>
  );
}
