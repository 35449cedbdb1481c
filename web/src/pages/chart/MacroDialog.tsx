/** "문구·매크로": the staff member's phrases; add, edit, hide and restore (never delete), insert. */
import { useState } from 'preact/hooks';
import { MACRO_MESSAGES, macroProblem, type Macro } from '../../data/chart/macros';
import { ChartDialog } from './ChartDialog';

interface Props {
  macros: Macro[];
  onSave: (macros: Macro[]) => Promise<boolean>;
  onInsert: (text: string) => void;
  onClose: () => void;
}

export function MacroDialog({ macros, onSave, onInsert, onClose }: Props) {
  const [editing, setEditing] = useState<Macro>({ id: '', alias: '', text: '', enabled: true });
  const [message, setMessage] = useState<string | null>(null);
  const [showHidden, setShowHidden] = useState(false);

  const store = async (next: Macro[]) => {
    const ok = await onSave(next);
    setMessage(ok ? null : MACRO_MESSAGES.writeFailed);
    return ok;
  };

  const submit = async () => {
    const candidate = { ...editing, alias: editing.alias.trim(), id: editing.id || `macro-${crypto.randomUUID()}` };
    const problem = macroProblem(candidate, macros);
    if (problem) {
      setMessage(problem);
      return;
    }
    const next = macros.some((macro) => macro.id === candidate.id)
      ? macros.map((macro) => (macro.id === candidate.id ? candidate : macro))
      : [...macros, candidate];
    if (await store(next)) setEditing({ id: '', alias: '', text: '', enabled: true });
  };

  const shown = macros.filter((macro) => macro.enabled || showHidden);
  return (
    <ChartDialog class="qv-macros" label="문구·매크로" onClose={onClose}>
      <h2>문구·매크로</h2>
      <ul>
        {shown.map((macro) => (
          <li key={macro.id} class={macro.enabled ? '' : 'qv-hidden-macro'}>
            <strong>{macro.alias}</strong>
            <span>{macro.text.split('\n')[0]}</span>
            {macro.enabled && (
              <button
                type="button"
                onClick={() => {
                  onInsert(macro.text);
                  onClose();
                }}
              >
                넣기
              </button>
            )}
            <button type="button" onClick={() => setEditing({ ...macro })}>
              고치기
            </button>
            <button
              type="button"
              onClick={() => void store(macros.map((m) => (m.id === macro.id ? { ...m, enabled: !m.enabled } : m)))}
            >
              {macro.enabled ? '숨기기' : '숨긴 매크로 복원'}
            </button>
          </li>
        ))}
      </ul>
      <label>
        <input type="checkbox" checked={showHidden} onChange={() => setShowHidden(!showHidden)} /> 숨긴 매크로 보기
      </label>
      <div class="qv-macro-form">
        <label>
          약어
          <input
            value={editing.alias}
            onInput={(e) => setEditing({ ...editing, alias: (e.target as HTMLInputElement).value })}
          />
        </label>
        <label>
          넣을 문구
          <textarea
            rows={4}
            value={editing.text}
            onInput={(e) => setEditing({ ...editing, text: (e.target as HTMLTextAreaElement).value })}
          />
        </label>
        <p class="qv-hint">자동 항목: {'{{오늘}} {{시간}} {{방문일}} {{고객명}} {{작성자}}'}</p>
        {message && (
          <p class="qv-chart-error" role="alert">
            {message}
          </p>
        )}
        <button type="button" class="qv-primary" onClick={() => void submit()}>
          문구 저장
        </button>
        <button type="button" onClick={onClose}>
          닫기
        </button>
      </div>
    </ChartDialog>
  );
}
