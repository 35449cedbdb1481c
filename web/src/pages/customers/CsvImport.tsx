/** "고객 명단 가져오기": directors on the store PC register new customers from a CSV list. */
import { useEffect, useMemo, useState } from 'preact/hooks';
import {
  CSV_TEMPLATE_NAME,
  CSV_TEMPLATE_TEXT,
  CsvError,
  IMPORT_OUTCOME_TEXT,
  decodeCsv,
  importProgressText,
  parseCsv,
  previewRows,
  readTable,
  type CsvColumns,
  type PreviewRow,
} from '../../data/customers/csv';
import { importSummary, runCustomerImport, storePhones, type ImportRun } from '../../data/customers/import';
import { formatPhone } from '../../data/phone';
import { session } from '../../state/session';
import { Dialog } from '../work/Dialog';
import { isPcHost, messageOf, useClinic, writeDeviceId } from '../work/clinic';
import type { WorkReport } from '../work/pageWork';
import { seoulDate } from '../../data/seoul';
import { LongText } from '../../ui/LongText';

const WAITING = '기록 저장소가 준비되면 읽습니다.';
const WAITING_FAILED = '기록 저장소를 열지 못해 파일을 읽지 못했습니다.';

/**
 * The progress line of a run: told on every written row, drawn once per frame and
 * by itself, so a long run does not draw the preview table again per row.
 */
class ProgressFeed {
  private text: string | null = null;
  private frame: number | null = null;
  private listener: ((text: string | null) => void) | null = null;

  set(text: string | null) {
    this.text = text;
    if (text === null) {
      if (this.frame !== null) cancelAnimationFrame(this.frame);
      this.frame = null;
      this.listener?.(null);
    } else {
      this.frame ??= requestAnimationFrame(() => {
        this.frame = null;
        this.listener?.(this.text);
      });
    }
  }

  listen(listener: (text: string | null) => void) {
    this.listener = listener;
    listener(this.text);
    return () => {
      this.listener = null;
    };
  }
}

function ProgressLine(props: { feed: ProgressFeed }) {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => props.feed.listen(setText), [props.feed]);
  return text ? <p role="status">{text}</p> : null;
}

interface Loaded {
  fileName: string;
  encoding: string;
  header: string[];
  columns: CsvColumns;
  rows: ReturnType<typeof readTable>['rows'];
  phones: Set<string>;
}

export function CsvImport(props: { onClose(): void; onImported(): void; onWork?: WorkReport }) {
  const { db, actor, error: clinicError } = useClinic();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const progress = useMemo(() => new ProgressFeed(), []);
  const [run, setRun] = useState<ImportRun | null>(null);
  const [running, setRunning] = useState(false);
  const close = () => {
    if (!running) props.onClose();
  };
  const today = seoulDate();
  const [waiting, setWaiting] = useState<File | null>(null);
  useEffect(() => {
    if (waiting && db && actor) void choose(waiting);
  }, [waiting, db, actor?.id]);

  const preview: PreviewRow[] | null = useMemo(() => {
    if (!loaded) return null;
    try {
      return previewRows(loaded.rows, loaded.columns, loaded.phones, today);
    } catch (failure) {
      return null;
    }
  }, [loaded]);
  const columnProblem = loaded && !preview ? '이름·생년월일·전화번호에 서로 다른 열을 선택해주세요.' : null;

  const choose = async (file: File | undefined) => {
    setError(null);
    setRun(null);
    setLoaded(null);
    if (!file) return;
    // A file chosen while the window's records are still being opened (or the staff member
    // still being signed in) is read once they are there, not dropped.
    if (!db || !actor) {
      setWaiting(file);
      return;
    }
    setWaiting(null);
    try {
      const decoded = decodeCsv(new Uint8Array(await file.arrayBuffer()));
      const table = readTable(parseCsv(decoded.text));
      const phones = await storePhones(db, actor.storeId, table.rows);
      const next = {
        fileName: file.name,
        encoding: decoded.encoding,
        header: table.header,
        columns: table.columns,
        rows: table.rows,
        phones,
      };
      setLoaded(next);
      try {
        const rows = previewRows(next.rows, next.columns, phones, today);
        setSelected(new Set(rows.filter((r) => r.valid).map((r) => r.row)));
      } catch {
        setSelected(new Set());
      }
    } catch (failure) {
      setError(failure instanceof CsvError ? failure.message : messageOf(failure, '파일을 읽지 못했습니다.'));
    }
  };

  const template = () => {
    const url = URL.createObjectURL(new Blob([CSV_TEMPLATE_TEXT], { type: 'text/csv;charset=utf-8' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = CSV_TEMPLATE_NAME;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  };

  const register = async () => {
    if (!db || !actor || !preview || running) return;
    const rows = preview.filter((r) => r.valid && selected.has(r.row));
    setRunning(true);
    // A running import is the window's work, told at once: its transaction holds up to 1,000
    // rows until it ends, and the window closing or the program ending meanwhile loses them.
    props.onWork?.(true);
    const startedBy = `${actor.id}|${actor.storeId}`;
    try {
      const result = await runCustomerImport(
        db,
        rows,
        { actor, deviceId: writeDeviceId(), pcHost: isPcHost() },
        {
          onProgress: (position, total) => progress.set(importProgressText(position, total)),
          sameActor: () => {
            const now = session.get().actor;
            return !!now && `${now.id}|${now.storeId}` === startedBy;
          },
        },
      );
      setRun(result);
      props.onImported();
    } finally {
      setRunning(false);
      progress.set(null);
      props.onWork?.(false);
    }
  };

  const setColumn = (key: keyof CsvColumns, value: number) =>
    loaded && setLoaded({ ...loaded, columns: { ...loaded.columns, [key]: value } });
  const outcomes = useMemo(() => new Map(run?.results.map((r) => [r.row, r.outcome])), [run]);
  const outcome = (row: number) => outcomes.get(row);
  const summary = run ? importSummary(run) : null;

  return (
    <Dialog title="고객 명단 가져오기" eyebrow="매장관리자" wide onClose={close} closeDisabled={running}>
      <p class="qv-muted">
        이름·생년월일·전화번호로 새 고객만 등록합니다. 기존 고객 정보는 덮어쓰지 않으며 선택한 파일은 바꾸지 않습니다.
      </p>
      <div class="qv-toolbar">
        <label class="qv-ghost">
          CSV 파일 선택
          <input
            type="file"
            accept=".csv,text/csv"
            class="qv-sr-only"
            aria-label="CSV 파일 선택"
            onChange={(e) => void choose(e.currentTarget.files?.[0])}
          />
        </label>
        <button type="button" class="qv-ghost" onClick={template}>
          빈 CSV 양식 내려받기
        </button>
        {waiting && (
          <span class="qv-muted" role="status">
            {clinicError ? messageOf(clinicError, WAITING_FAILED) : `${waiting.name} · ${WAITING}`}
          </span>
        )}
        {loaded && (
          <span class="qv-muted">
            {loaded.fileName} · {loaded.encoding} · {loaded.rows.length}줄
          </span>
        )}
      </div>
      {error && (
        <p role="alert" class="qv-error">
          {error}
        </p>
      )}
      {loaded && (
        <div class="qv-form-grid">
          {(['name', 'birth', 'phone'] as const).map((key) => (
            <label class="qv-field" key={key}>
              <span>{{ name: '이름 열', birth: '생년월일 열', phone: '전화번호 열' }[key]}</span>
              <select value={loaded.columns[key]} onChange={(e) => setColumn(key, Number(e.currentTarget.value))}>
                <option value={-1}>선택 안 함</option>
                {loaded.header.map((title, index) => (
                  <option value={index} key={index}>
                    {title || `${index + 1}번째 열`}
                  </option>
                ))}
              </select>
            </label>
          ))}
        </div>
      )}
      {columnProblem && (
        <p role="alert" class="qv-error">
          {columnProblem}
        </p>
      )}
      {preview && (
        <div class="qv-table-wrap" style="max-height: 50vh">
          <table class="qv-table">
            <thead>
              <tr>
                <th>선택</th>
                <th>줄</th>
                <th>이름</th>
                <th>생년월일</th>
                <th>전화번호</th>
                <th>확인</th>
              </tr>
            </thead>
            <tbody>
              {preview.map((row) => (
                <tr key={row.row}>
                  <td>
                    <input
                      type="checkbox"
                      aria-label={`${row.row}번째 줄 선택`}
                      disabled={!row.valid || running}
                      checked={row.valid && selected.has(row.row)}
                      onChange={() => {
                        const next = new Set(selected);
                        if (next.has(row.row)) next.delete(row.row);
                        else next.add(row.row);
                        setSelected(next);
                      }}
                    />
                  </td>
                  <td>{row.row}</td>
                  <td>
                    <LongText text={row.name} />
                  </td>
                  <td>{row.birth || <LongText text={row.birthText} />}</td>
                  <td>{row.phone ? formatPhone(row.phone) : <LongText text={row.phoneText} />}</td>
                  <td class="qv-wrap">
                    {outcome(row.row)
                      ? IMPORT_OUTCOME_TEXT[outcome(row.row)!]
                      : row.valid
                        ? '등록 가능'
                        : row.errors.join(' ')}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <ProgressLine feed={progress} />
      {summary && (
        <div role={summary.failed ? 'alert' : 'status'} class={summary.failed ? 'qv-error' : 'qv-ok'}>
          {summary.lines.map((line) => (
            <p key={line}>{line}</p>
          ))}
        </div>
      )}
      <div class="qv-actions">
        <button type="button" class="qv-ghost" disabled={running} onClick={close}>
          닫기
        </button>
        <button
          type="button"
          class="qv-button"
          disabled={!preview || running || ![...selected].some((r) => preview.some((p) => p.row === r && p.valid))}
          onClick={() => void register()}
        >
          선택한 고객 등록
        </button>
      </div>
    </Dialog>
  );
}
