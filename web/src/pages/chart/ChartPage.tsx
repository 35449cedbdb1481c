/**
 * The chart page ("ChartDocumentWorkspace"): a customer's chart records as one
 * continuous text chart with date bookmarks, the picture chart on the body
 * drawings beside it, drafts kept on the device, phrases, and the detailed chart.
 */
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  BLOCK_COLORS,
  MAX_SIZE,
  MIN_SIZE,
  dateHeading,
  groupByDay,
  isDirty,
  isNotePending,
  newRecord,
  searchContent,
  searchDates,
  seoulTime,
  storedContent,
  visitDate,
  type BlockColor,
  type WorkspaceRecord,
} from '../../data/chart/document';
import { expandMacro, TEMPLATES } from '../../data/chart/macros';
import { markCount, chartView, type Annotation } from '../../data/chart/views';
import { deviceId as localDeviceId } from '../../data/localKeys';
import { currentHost } from '../../state/host';
import { session } from '../../state/session';
import { clinicDatabase } from '../../state/clinicDatabase';
import { useStore } from '../../state/store';
import { setWindowWork } from '../../state/windowWork';
import { requestCustomerSync } from '../../state/syncRequests';
import { ChartDrawingCanvas } from '../../ui/ChartDrawingCanvas';
import type { PageProps } from '../types';
import { BlockEditor, type BlockEditorHandle } from './BlockEditor';
import { DetailedChart } from './DetailedChart';
import { MacroDialog } from './MacroDialog';
import { PictureChart } from './PictureChart';
import { useChartWorkspace } from './useChartWorkspace';
import { useLiveChart } from './useLiveChart';
import { LIVE_LABELS } from '../../data/chart/live';
import './chart.css';

export const SIGN_IN_FIRST = '직원 로그인 후 차트를 열 수 있습니다.';
export const CUSTOMER_FIRST = '차트를 열 고객을 먼저 선택해 주세요.';

const DEVICE_NAME = { pc: 'PC', mobile: '휴대폰' } as const;

export default function ChartPage(props: PageProps) {
  const { actor } = useStore(session);
  const { database } = useStore(clinicDatabase);
  if (!actor) return <PageMessage text={SIGN_IN_FIRST} />;
  if (!props.customer) {
    return (
      <PageMessage text={CUSTOMER_FIRST}>
        <button type="button" onClick={() => props.openPage('customers')}>
          고객 목록
        </button>
      </PageMessage>
    );
  }
  if (!database) return <PageMessage text="기록 저장소를 여는 중입니다." />;
  return <ChartDocumentWorkspace key={`${props.customer}:${actor.id}`} {...props} customer={props.customer} />;
}

function PageMessage({ text, children }: { text: string; children?: preact.ComponentChildren }) {
  return (
    <section class="qv-page qv-chart" aria-labelledby="qv-page-title">
      <h1 id="qv-page-title">차팅</h1>
      <p class="qv-chart-message">{text}</p>
      {children}
    </section>
  );
}

function ChartDocumentWorkspace(props: PageProps & { customer: string }) {
  const { actor } = useStore(session);
  const { database } = useStore(clinicDatabase);
  const host = currentHost();
  const origin: 'pc' | 'mobile' = host.platform === 'android' ? 'mobile' : 'pc';
  const other = origin === 'pc' ? 'mobile' : 'pc';
  const deviceId = actor?.deviceId ?? localDeviceId();
  const windowLabel = props.secondary ? `work-${props.page}` : 'main';
  const [customer, setCustomer] = useState<Record<string, unknown> | null>(null);
  const [mode, setMode] = useState<'text' | 'picture'>('text');
  const [compare, setCompare] = useState(false);
  const [detailed, setDetailed] = useState<{ recordId: string | null } | null>(null);
  const [detailedDirty, setDetailedDirty] = useState(false);
  const [macroDialog, setMacroDialog] = useState(false);
  const [dateQuery, setDateQuery] = useState('');
  const [contentQuery, setContentQuery] = useState('');
  const [hitIndex, setHitIndex] = useState(-1);
  const searchInput = useRef<HTMLInputElement>(null);
  const searchOrigin = useRef<string | null>(null);
  const [conflictOpen, setConflictOpen] = useState<string | null>(null);
  const editor = useRef<BlockEditorHandle | null>(null);
  const owner = useMemo(
    () => ({
      realmId: actor?.realmId ?? null,
      storeId: actor?.storeId ?? null,
      staffId: actor?.id ?? null,
      authenticated: actor?.authenticated === true,
      deviceId,
      windowLabel,
    }),
    [actor?.id, actor?.realmId, actor?.storeId, deviceId, windowLabel],
  );
  const workspace = useChartWorkspace({
    db: database,
    customerId: props.customer,
    actor: actor ? { ...actor } : null,
    owner,
    deviceId,
    origin,
    stopped: useMemo(() => new Set<string>(), []),
    onSaved: (customerId) => requestCustomerSync(customerId),
  });
  const { editable } = workspace;
  const live = useLiveChart({
    enabled: editable && customer !== null && customer.source !== 'customer-import',
    customerId: props.customer,
    actorId: actor?.id ?? null,
    records: workspace.records,
    draftsSaved: workspace.draftState === 'saved',
  });
  const records = useMemo(
    () => [...workspace.records.filter((record) => !live.restricted.has(record.id)), ...live.previews],
    [workspace.records, live.previews, live.restricted],
  );
  const active = records.find((record) => record.id === workspace.activeId) ?? null;
  const anyDirty = records.some(isDirty);
  const pendingNotes = records.filter(isNotePending).length;

  useEffect(() => {
    if (!database) return;
    database.readOne<Record<string, unknown>>('customers', props.customer).then(setCustomer, () => setCustomer(null));
  }, [database, props.customer]);

  useEffect(() => {
    props.setDirty(anyDirty || workspace.draftState !== 'saved' || workspace.saving || detailedDirty);
  }, [anyDirty, workspace.draftState, workspace.saving, detailedDirty]);

  useEffect(() => {
    const warn = (event: BeforeUnloadEvent) => {
      if (records.some((record) => isDirty(record) || isNotePending(record))) event.preventDefault();
    };
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, [records]);

  const workspaceRef = useRef(workspace);
  workspaceRef.current = workspace;
  // The exit check: the last draft write finished, no save runs and the kept drafts are the current ones.
  useEffect(() => {
    setWindowWork({
      exitSaver: async () => {
        await workspaceRef.current.writeDrafts();
        return workspaceRef.current.settled();
      },
    });
    return () => setWindowWork({ exitSaver: null });
  }, []);

  const customerName = typeof customer?.name === 'string' ? customer.name : props.customer;
  const actorName = actor?.displayName || actor?.id || '';

  const startNew = (picture = false) => {
    if (!editable) return;
    const visit = props.visit ? workspace.visits.get(props.visit) : null;
    const made = newRecord(records, {
      origin,
      author: actorName,
      visitId: props.visit,
      visitDay: visitDate(visit ?? null),
    });
    if (made.records !== records) workspace.addRecords(made.records);
    workspace.setActiveId(made.id);
    if (picture) setMode('picture');
  };

  const save = async () => {
    const outcome = await workspace.save();
    if (outcome && outcome.conflicts.length > 0) setConflictOpen(outcome.conflicts[0]);
  };

  const onKey = (event: KeyboardEvent): boolean => {
    const ctrl = event.ctrlKey || event.metaKey;
    if (!ctrl || !active) return false;
    const key = event.key.toLowerCase();
    if (key === 'd' && event.shiftKey) {
      editor.current?.insert(seoulTime());
      return true;
    }
    if (key === 'd') {
      startNew();
      return true;
    }
    if (key === 's') {
      void save();
      return true;
    }
    if (key === 'b') {
      toggleBold();
      return true;
    }
    if (key === 'z' && event.shiftKey) {
      workspace.redo(active.id);
      return true;
    }
    if (key === 'z') {
      workspace.undo(active.id);
      return true;
    }
    if (key === 'y') {
      workspace.redo(active.id);
      return true;
    }
    if (key === 'f') {
      searchOrigin.current = active.id;
      searchInput.current?.focus();
      return true;
    }
    return false;
  };

  // Page keys outside the editor: save (also in inputs) and a new record.
  useEffect(() => {
    const onPageKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.isComposing) return;
      if (document.querySelector('dialog[open]')) return;
      const target = event.target as HTMLElement | null;
      if (target?.closest('.qv-editor')) return;
      const key = event.key.toLowerCase();
      if (key === 's') {
        event.preventDefault();
        void save();
      } else if (key === 'f' && mode === 'text') {
        event.preventDefault();
        searchOrigin.current = workspace.activeId;
        searchInput.current?.focus();
      } else if (key === 'd' && mode === 'text' && !target?.closest('input, textarea, select')) {
        event.preventDefault();
        startNew();
      }
    };
    window.addEventListener('keydown', onPageKey);
    return () => window.removeEventListener('keydown', onPageKey);
  });

  const formatSelected = (change: (block: WorkspaceRecord['draft']['content']['blocks'][number]) => object) => {
    if (!active) return;
    const selection = editor.current?.selection() ?? { start: { block: 0, offset: 0 }, end: { block: 0, offset: 0 } };
    const from = selection.start.block;
    const to = Math.max(
      from,
      selection.end.offset === 0 && selection.end.block > from ? selection.end.block - 1 : selection.end.block,
    );
    workspace.setContent(active.id, (content) => ({
      ...content,
      blocks: content.blocks.map((block, index) =>
        index >= from && index <= to ? { ...block, ...change(block) } : block,
      ),
    }));
  };
  const toggleBold = () => {
    if (!active) return;
    const caret = editor.current?.selection().start.block ?? 0;
    const bold = !(active.draft.content.blocks[caret]?.bold ?? false);
    formatSelected(() => ({ bold }));
  };

  const expand = (text: string) => expandMacro(text, { recordDate: active?.date ?? null, customerName, actorName });

  const writingRecord = active && !active.legacy && !active.preview && mode === 'text' ? active : null;
  const days = groupByDay(records);
  const dates = days.map((day) => day.date);
  const dateHits = searchDates(dates, dateQuery);
  const contentHits = useMemo(() => searchContent(records, contentQuery), [records, contentQuery]);
  const showHit = (index: number) => {
    if (contentHits.length === 0) return;
    const next = (index + contentHits.length) % contentHits.length;
    setHitIndex(next);
    const hit = contentHits[next];
    const record = document.querySelector(`[data-record="${CSS.escape(hit.recordId)}"]`);
    const block = record?.querySelector(
      `[data-block="${CSS.escape(hit.blockId)}"], [data-id="${CSS.escape(hit.blockId)}"]`,
    );
    (block ?? record)?.scrollIntoView({ block: 'center' });
  };

  const statusLine =
    workspace.error || workspace.draftState === 'failed'
      ? '저장 확인 필요'
      : workspace.saving
        ? '저장 중'
        : pendingNotes > 0
          ? '그림 메모 배치 전'
          : anyDirty
            ? '저장 전'
            : workspace.notice
              ? '기기 저장됨'
              : '변경 없음';
  const dirtyCount = records.filter(isDirty).length;
  const draftLabel =
    workspace.draftState === 'failed'
      ? '초안 보관 실패'
      : workspace.draftState === 'saving'
        ? '초안 보관 중'
        : '초안 기기 보관';

  if (detailed) {
    return (
      <section class="qv-page qv-chart" aria-labelledby="qv-page-title">
        <header class="qv-chart-head">
          <h1 id="qv-page-title">{customerName} · 상세 입력·녹음</h1>
          <button
            type="button"
            disabled={detailedDirty}
            onClick={() => {
              setDetailed(null);
              setDetailedDirty(false);
            }}
          >
            ← 연속 글 차트{detailedDirty ? ' · 상세 입력 저장 후 돌아가기' : ''}
          </button>
        </header>
        <DetailedChart
          customerId={props.customer}
          customer={customer}
          visitId={props.visit}
          recordId={detailed.recordId}
          windowLabel={windowLabel}
          onDirty={setDetailedDirty}
        />
      </section>
    );
  }

  const renderRecord = (record: WorkspaceRecord) => {
    const writing = writingRecord?.id === record.id && editable;
    const marks = markCount(record.draft.content.drawings);
    return (
      <article
        key={record.id}
        class={`qv-record${writing ? ' qv-record-active' : ''}${record.preview ? ' qv-record-preview' : ''}`}
        data-record={record.id}
      >
        <header class="qv-record-head">
          <span>
            {record.author} · {record.at ? seoulTime(record.at) : ''}
            {record.legacy ? ' · 기존 상세 기록' : ''}
            {record.preview ? ' · 작성 중 · 아직 저장 안 됨' : ''}
            {!record.saved && !record.legacy && !record.preview ? ' · 저장 전' : ''}
            {isDirty(record) && record.saved ? ' · 수정 중' : ''}
          </span>
          {workspace.conflicts.includes(record.id) && (
            <button type="button" onClick={() => setConflictOpen(record.id)}>
              겹친 수정 확인
            </button>
          )}
          {record.legacy ? (
            <button type="button" onClick={() => openDetailed(record.id)}>
              상세 입력 열기
            </button>
          ) : (
            !writing &&
            !record.preview &&
            record.origin === origin &&
            editable && (
              <button type="button" onClick={() => workspace.setActiveId(record.id)}>
                이어 쓰기
              </button>
            )
          )}
        </header>
        {writing ? (
          <BlockEditor
            recordId={record.id}
            blocks={record.draft.content.blocks}
            editable={editable}
            macros={workspace.macros}
            expand={expand}
            onBlocks={(blocks) => workspace.setContent(record.id, (content) => ({ ...content, blocks }))}
            onKey={onKey}
            handle={editor}
          />
        ) : (
          <div class="qv-record-text">
            {record.draft.content.blocks.map((block) => (
              <p
                key={block.id}
                data-block={block.id}
                style={{
                  fontWeight: block.bold ? 700 : 400,
                  color: BLOCK_COLORS[block.color],
                  fontSize: `${block.size}px`,
                }}
              >
                {block.text === '' ? ' ' : block.text}
              </p>
            ))}
          </div>
        )}
        {marks > 0 && (
          <details class="qv-record-drawings">
            <summary>그림 표시 {marks}개 보기</summary>
            <div class="qv-record-drawing-list">
              {Object.entries(record.draft.content.drawings).map(([viewId, list]) => {
                const view = chartView(viewId);
                if (!view || !Array.isArray(list) || list.length === 0) return null;
                return (
                  <figure key={viewId}>
                    <figcaption>{view.label}</figcaption>
                    <ChartDrawingCanvas view={view} annotations={list as Annotation[]} width={180} readOnly />
                  </figure>
                );
              })}
            </div>
          </details>
        )}
      </article>
    );
  };

  const openDetailed = async (recordId: string | null) => {
    await workspace.writeDrafts();
    setDetailed({ recordId });
  };

  const conflictRecord = conflictOpen ? records.find((record) => record.id === conflictOpen) : null;

  return (
    <section class="qv-page qv-chart" aria-labelledby="qv-page-title">
      <header class="qv-chart-head">
        <h1 id="qv-page-title">{customerName} · 차트</h1>
        <span class="qv-chart-status" role="status">
          {statusLine}
        </span>
        <div class="qv-chart-actions">
          <div class="qv-segmented" role="group" aria-label="차트 보기">
            <button type="button" aria-pressed={mode === 'text'} onClick={() => setMode('text')}>
              글 차트
            </button>
            <button type="button" aria-pressed={mode === 'picture'} onClick={() => setMode('picture')}>
              그림 차트
            </button>
          </div>
          <button type="button" onClick={() => startNew(mode === 'picture')} disabled={!editable} title="Ctrl+D">
            오늘 날짜 · 새 기록
          </button>
          <button
            type="button"
            class="qv-primary"
            onClick={() => void save()}
            disabled={!editable || workspace.saving}
            title="Ctrl+S"
          >
            차트 저장
          </button>
          <button type="button" onClick={() => void openDetailed(active && !active.preview ? active.id : null)}>
            상세 입력·녹음
          </button>
          <button type="button" aria-pressed={compare} onClick={() => setCompare(!compare)}>
            {origin === 'pc' ? '휴대폰 차트 함께 보기' : 'PC 차트 함께 보기'}
          </button>
        </div>
      </header>
      {workspace.notice && (
        <p class="qv-chart-notice" role="status">
          {workspace.notice}
        </p>
      )}
      {workspace.error && (
        <p class="qv-chart-error" role="alert">
          {workspace.error}
        </p>
      )}
      {workspace.loadError && (
        <p class="qv-chart-error" role="alert">
          {workspace.loadError}{' '}
          <button type="button" onClick={workspace.retryLoad}>
            다시 확인
          </button>
        </p>
      )}
      {workspace.draftState === 'failed' && (
        <p class="qv-chart-error" role="alert">
          초안을 기기에 보관하지 못했습니다. 다시 저장하거나, 전체 종료에서 보관 상태를 확인해 주세요.
        </p>
      )}
      {mode === 'text' ? (
        <div class="qv-text-chart">
          <aside class="qv-chart-side">
            <label class="qv-date-search">
              날짜 책갈피
              <input
                type="search"
                placeholder="2026-09 또는 20260924"
                value={dateQuery}
                onInput={(event) => setDateQuery((event.target as HTMLInputElement).value)}
              />
            </label>
            <ul class="qv-date-list">
              {(dateQuery.trim() ? dateHits : dates).map((date) => (
                <li key={date}>
                  <button
                    type="button"
                    onClick={() =>
                      document
                        .querySelector(`[data-day="${date}"]`)
                        ?.scrollIntoView({ block: 'start', behavior: 'smooth' })
                    }
                  >
                    {dateHeading(date)}
                  </button>
                </li>
              ))}
              {dateQuery.trim() !== '' && dateHits.length === 0 && <li class="qv-empty">일치하는 기록이 없습니다.</li>}
            </ul>
            <label class="qv-date-search">
              차트 내용 찾기
              <input
                ref={searchInput}
                type="search"
                value={contentQuery}
                onInput={(event) => {
                  setContentQuery((event.target as HTMLInputElement).value);
                  setHitIndex(-1);
                }}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') showHit(hitIndex + (event.shiftKey ? -1 : 1));
                }}
              />
            </label>
            {contentQuery.trim() !== '' && (
              <div class="qv-content-search">
                {contentHits.length === 0 ? (
                  <p class="qv-empty">일치하는 기록이 없습니다.</p>
                ) : (
                  <>
                    <div class="qv-search-nav">
                      <span>
                        {contentQuery.trim()} · {Math.max(hitIndex, 0) + 1}/{contentHits.length}
                      </span>
                      <button type="button" aria-label="이전 찾기" onClick={() => showHit(hitIndex - 1)}>
                        ▲
                      </button>
                      <button type="button" aria-label="다음 찾기" onClick={() => showHit(hitIndex + 1)}>
                        ▼
                      </button>
                    </div>
                    <ul class="qv-hits">
                      {contentHits.slice(0, 50).map((hit, index) => (
                        <li key={`${hit.recordId}:${hit.blockId}:${hit.start}`}>
                          <button type="button" aria-current={index === hitIndex} onClick={() => showHit(index)}>
                            {hit.before}
                            <mark>{hit.match}</mark>
                            {hit.after}
                          </button>
                        </li>
                      ))}
                    </ul>
                  </>
                )}
                {searchOrigin.current && (
                  <button
                    type="button"
                    onClick={() => {
                      const origin = searchOrigin.current;
                      if (origin) {
                        workspace.setActiveId(origin);
                        document
                          .querySelector(`[data-record="${CSS.escape(origin)}"]`)
                          ?.scrollIntoView({ block: 'center' });
                      }
                    }}
                  >
                    작성하던 곳으로
                  </button>
                )}
              </div>
            )}
            {writingRecord && (
              <div class="qv-format" aria-label="서식">
                <button type="button" onMouseDown={(event) => event.preventDefault()} onClick={toggleBold}>
                  문단 굵게
                </button>
                {(Object.keys(BLOCK_COLORS) as BlockColor[]).map((color) => (
                  <button
                    key={color}
                    type="button"
                    class="qv-color"
                    style={{ color: BLOCK_COLORS[color] }}
                    aria-label={{ ink: '검정', blue: '파랑', red: '빨강' }[color]}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => formatSelected(() => ({ color }))}
                  >
                    ●
                  </button>
                ))}
                <label>
                  글자 크기
                  <input
                    type="number"
                    min={MIN_SIZE}
                    max={MAX_SIZE}
                    step={1}
                    value={writingRecord.draft.content.blocks[editor.current?.selection().start.block ?? 0]?.size ?? 16}
                    onChange={(event) => {
                      const size = Number((event.target as HTMLInputElement).value);
                      if (size >= MIN_SIZE && size <= MAX_SIZE) formatSelected(() => ({ size }));
                    }}
                  />
                </label>
              </div>
            )}
            {writingRecord && (
              <div class="qv-templates">
                <h2>관리 기록 틀</h2>
                {TEMPLATES.map((template) => (
                  <button
                    key={template.id}
                    type="button"
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => editor.current?.insert(expand(template.text))}
                  >
                    {template.label}
                  </button>
                ))}
                <button type="button" onClick={() => setMacroDialog(true)}>
                  문구·매크로
                </button>
              </div>
            )}
          </aside>
          <div class={`qv-lanes${compare ? ' qv-lanes-compare' : ''}`}>
            {!workspace.loaded && !workspace.loadError && <p class="qv-empty">차트를 불러오는 중입니다.</p>}
            {workspace.loaded && days.length === 0 && (
              <p class="qv-empty">아직 작성한 차트가 없습니다. 오늘 날짜 · 새 기록을 눌러 시작하세요.</p>
            )}
            {days.map((day) => (
              <section key={day.date} class="qv-day" data-day={day.date}>
                <h2 class="qv-day-head">{dateHeading(day.date)}</h2>
                {day.legacy.map(renderRecord)}
                <div class="qv-day-lanes">
                  <div class="qv-lane">{day[origin].map(renderRecord)}</div>
                  {compare && (
                    <div class="qv-lane qv-lane-other">
                      <h3>{DEVICE_NAME[other]}</h3>
                      {day[other].map(renderRecord)}
                    </div>
                  )}
                </div>
                {!compare && day[other].length > 0 && (
                  <button type="button" class="qv-other-lane" onClick={() => setCompare(true)}>
                    {DEVICE_NAME[other]} 기록 {day[other].length}건 보기
                  </button>
                )}
              </section>
            ))}
          </div>
        </div>
      ) : (
        <PictureChart
          records={records.filter((record) => !record.preview)}
          record={active}
          editable={editable}
          onSelect={(id) => workspace.setActiveId(id)}
          onNew={() => startNew(true)}
          onDrawing={(viewId, update, group) => {
            if (!active) return;
            workspace.setContent(
              active.id,
              (content) => {
                const before = (content.drawings[viewId] as Annotation[] | undefined) ?? [];
                const after = typeof update === 'function' ? update(before) : update;
                return { ...content, drawings: { ...content.drawings, [viewId]: after } };
              },
              group ?? null,
            );
          }}
          onNoteText={(text) =>
            active &&
            workspace.update(active.id, (record) => ({
              ...record,
              draft: { ...record.draft, pendingDrawingText: text },
            }))
          }
        />
      )}
      <footer class="qv-chart-footer">
        {dirtyCount > 0 ? `작성 중 ${dirtyCount}건 · ${draftLabel}` : '저장할 변경 없음 · PC 확인 전'}
        <span class="qv-live-state"> · {LIVE_LABELS[live.state]}</span>
      </footer>
      {macroDialog && (
        <MacroDialog
          macros={workspace.macros}
          onSave={workspace.saveMacros}
          onInsert={(text) => editor.current?.insert(expand(text))}
          onClose={() => setMacroDialog(false)}
        />
      )}
      {conflictOpen && (
        <dialog open class="qv-dialog" aria-label="겹친 수정 · 원문 확인">
          <h2>겹친 수정 · 원문 확인</h2>
          {conflictRecord ? (
            <>
              <p>같은 작성본의 수정이 겹쳤습니다. 내 내용을 별도 작성본으로 보관할 수 있습니다.</p>
              <div class="qv-conflict">
                <div>
                  <h3>작성 중인 내 내용</h3>
                  {conflictRecord.draft.content.blocks.map((block) => (
                    <p key={block.id}>{block.text}</p>
                  ))}
                </div>
                <div>
                  <h3>현재 저장된 내용</h3>
                  {conflictRecord.draft.baseline.blocks.map((block) => (
                    <p key={block.id}>{block.text}</p>
                  ))}
                </div>
              </div>
              <button type="button" onClick={() => setConflictOpen(null)}>
                나중에 확인
              </button>
              <button
                type="button"
                onClick={() => {
                  keepBoth(conflictRecord);
                  setConflictOpen(null);
                }}
              >
                내 내용도 별도 작성본으로 보관
              </button>
            </>
          ) : (
            <>
              <p>기록을 새로 받은 뒤 다시 확인해 주세요. 작성한 내용은 기기에 보관됩니다.</p>
              <button type="button" onClick={() => setConflictOpen(null)}>
                닫기
              </button>
            </>
          )}
        </dialog>
      )}
    </section>
  );

  function keepBoth(record: WorkspaceRecord) {
    const made = newRecord(
      records.filter((candidate) => candidate.id !== record.id),
      { origin, author: actorName, visitId: null, visitDay: null },
    );
    const copy = made.records.find((candidate) => candidate.id === made.id) as WorkspaceRecord;
    const separate: WorkspaceRecord = {
      ...copy,
      visitId: record.visitId,
      date: record.date,
      draft: {
        ...copy.draft,
        content: structuredClone(record.draft.content),
        pendingDrawingText: record.draft.pendingDrawingText,
      },
    };
    const restored: WorkspaceRecord[] =
      record.saved && !record.remoteDeleted
        ? [
            {
              ...record,
              remoteDeleted: false,
              draft: {
                ...record.draft,
                content: storedContent(record.saved),
                baseline: storedContent(record.saved),
                baseRevision: typeof record.saved.revision === 'number' ? record.saved.revision : 0,
                undo: [],
                redo: [],
                pendingDrawingText: '',
              },
            },
          ]
        : [];
    const next = [...made.records.filter((candidate) => candidate.id !== made.id), ...restored, separate];
    workspace.addRecords(next);
    workspace.setActiveId(separate.id);
    workspace.setConflicts(workspace.conflicts.filter((id) => id !== record.id));
    workspace.setNotice('두 원문을 남겼습니다. 차트 저장을 눌러 별도 작성본을 저장해 주세요.');
  }
}
