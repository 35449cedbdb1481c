/**
 * The chart page ("ChartDocumentWorkspace"): a customer's chart records as one
 * continuous text chart with date bookmarks, the picture chart on the body
 * drawings beside it, drafts kept on the device, phrases, and the detailed chart.
 */
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  dateHeading,
  groupByDay,
  isDirty,
  isNotePending,
  newRecord,
  visitDate,
  type DayGroup,
  type WorkspaceRecord,
} from '../../data/chart/document';
import { expandMacro } from '../../data/chart/macros';
import type { Annotation } from '../../data/chart/views';
import { deviceId as localDeviceId } from '../../data/localKeys';
import { currentHost } from '../../state/host';
import { session } from '../../state/session';
import { clinicDatabase } from '../../state/clinicDatabase';
import { useStore } from '../../state/store';
import { setWindowWork } from '../../state/windowWork';
import { requestCustomerSync } from '../../state/syncRequests';
import type { PageProps } from '../types';
import type { BlockEditorHandle } from './BlockEditor';
import { renderChartRecord, type ChartRecordContext } from './ChartRecord';
import { DetailedChart } from './DetailedChart';
import { ChartMenus, ChartStatusDialog, type MenuActions } from './ChartMenus';
import { ChartSearch } from './ChartSearch';
import { useChartKeys } from './useChartKeys';
import { FormatPanel } from './FormatPanel';
import { PictureCompare } from './PictureCompare';
import { ReferencePane } from './ReferencePane';
import { referenceRecords } from '../../data/chart/compare';
import { ConflictDialog } from './ConflictDialog';
import { MacroDialog } from './MacroDialog';
import { PictureChart } from './PictureChart';
import { useChartWorkspace } from './useChartWorkspace';
import { useFirstScreen } from './useFirstScreen';
import { CHART_STOPPED_MESSAGE, chartStopped } from '../../data/customers/useControls';
import { useRecords } from '../work/clinic';
import { CustomerSwitcher } from '../work/CustomerSwitcher';
import { useLiveChart } from './useLiveChart';
import { LIVE_LABELS } from '../../data/chart/live';
import { chartSyncLabel } from '../../data/chart/syncLabel';
import { useCustomerSync } from './useCustomerSync';
import '../work/work.css';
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
        <CustomerSwitcher current={null} onPick={(id) => props.selectCustomer(id)} />
      </PageMessage>
    );
  }
  if (!database) return <PageMessage text="기록 저장소를 여는 중입니다." />;
  return <ChartDocumentWorkspace key={`${props.customer}:${actor.id}`} {...props} customer={props.customer} />;
}

/** The first days in reading order that hold `count` records of the shown lanes (the day reaching it included). */
function firstDays(days: DayGroup[], count: number, lanes: ('pc' | 'mobile')[]): DayGroup[] {
  let left = count;
  let end = 0;
  while (end < days.length && left > 0) {
    const day = days[end++];
    left -= day.legacy.length + lanes.reduce((sum, lane) => sum + day[lane].length, 0);
  }
  return end === days.length ? days : days.slice(0, end);
}

/** The page before a chart is open, laid out as the other pages' empty states. */
function PageMessage({ text, children }: { text: string; children?: preact.ComponentChildren }) {
  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <h1 id="qv-page-title">차팅</h1>
      <div class="qv-card">
        <h2>{text}</h2>
        {children}
      </div>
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
  const searchInput = useRef<HTMLInputElement>(null);
  const dateInput = useRef<HTMLInputElement>(null);
  const searchOrigin = useRef<string | null>(null);
  const [conflictOpen, setConflictOpen] = useState<string | null>(null);
  const [reference, setReference] = useState(false);
  const [pictureCompare, setPictureCompare] = useState(false);
  const [statusOpen, setStatusOpen] = useState(false);
  const [fitSignal, setFitSignal] = useState(0);
  const editor = useRef<BlockEditorHandle | null>(null);
  const recordContext = useRef<ChartRecordContext>(null as unknown as ChartRecordContext);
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
  const { stopped, loading: stoppedLoading, error: storageError } = useRecords(database, []);
  const stoppedCharts = useMemo(
    () =>
      new Set(
        stopped
          .filter((s) => s.customerId === props.customer && s.storeName === 'chartSessions')
          .map((s) => s.recordId),
      ),
    [stopped, props.customer],
  );
  const workspace = useChartWorkspace({
    db: database,
    customerId: props.customer,
    actor: actor ? { ...actor } : null,
    owner,
    deviceId,
    origin,
    stopped: stoppedCharts,
    stoppedKnown: !stoppedLoading,
    storageError: database ? null : storageError,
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
  const sync = useCustomerSync(database, props.customer, workspace.saving);
  const syncLabel = chartSyncLabel(sync.row, { dirty: anyDirty, running: sync.running, connected: sync.connected });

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

  const onKey = useChartKeys({
    active,
    mode,
    editor,
    searchInput,
    searchOrigin,
    workspace,
    startNew,
    save: () => void save(),
    toggleBold: () => toggleBold(),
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
  const rendered = useFirstScreen(records.length);
  const shownDays = firstDays(days, rendered, compare ? [origin, other] : [origin]);
  // The bookmarks are the days shown: a long chart's first screen lays out a few, not hundreds.
  const dates = shownDays.map((day) => day.date);
  const statusLine =
    workspace.error || workspace.draftState === 'failed'
      ? '저장 확인 필요'
      : workspace.saving
        ? '저장 중'
        : pendingNotes > 0
          ? '그림 메모 배치 전'
          : anyDirty
            ? '저장 전'
            : (syncLabel ?? (workspace.notice ? '기기 저장됨' : '변경 없음'));
  const dirtyCount = records.filter(isDirty).length;
  const draftLabel =
    workspace.draftState === 'failed'
      ? '초안 보관 실패'
      : workspace.draftState === 'saving'
        ? '초안 보관 중'
        : '초안 기기 보관';

  const syncDetail =
    dirtyCount > 0 ? `작성 중 ${dirtyCount}건 · ${draftLabel}` : (syncLabel ?? '저장할 변경 없음 · PC 확인 전');
  const editing = active && !active.legacy && !active.preview ? active : null;
  /** Focuses an input of the page once the view it lives in is shown. */
  const focusLater = (find: () => HTMLElement | null | undefined) => setTimeout(() => find()?.focus(), 0);
  const menuActions: MenuActions = {
    newRecord: () => editable && startNew(mode === 'picture'),
    save: () => void save(),
    openDetailed: () => void openDetailed(active && !active.preview ? active.id : null),
    undo: () => editing && workspace.undo(editing.id),
    redo: () => editing && workspace.redo(editing.id),
    findContent: () => {
      setMode('text');
      searchOrigin.current = workspace.activeId;
      focusLater(() => searchInput.current);
    },
    findDate: () => {
      setMode('text');
      focusLater(() => dateInput.current);
    },
    showText: () => setMode('text'),
    showPicture: () => setMode('picture'),
    toggleReference: () => {
      setMode('text');
      setReference(!reference);
    },
    toggleCompare: () => setCompare(!compare),
    showStatus: () => setStatusOpen(true),
    bold: toggleBold,
    macros: () => writingRecord && setMacroDialog(true),
    formatting: () => focusLater(() => document.querySelector<HTMLElement>('.qv-format input')),
    pictureTools: () => {
      setPictureCompare(false);
      focusLater(() => document.querySelector<HTMLElement>('.qv-picture [role="group"] button'));
    },
    togglePictureCompare: () => setPictureCompare(!pictureCompare),
    fit: () => setFitSignal(fitSignal + 1),
  };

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
        {chartStopped(stopped, props.customer ?? '', detailed.recordId, props.visit) ? (
          <p class="qv-card" role="status">
            {CHART_STOPPED_MESSAGE}
          </p>
        ) : (
          <DetailedChart
            customerId={props.customer}
            customer={customer}
            visitId={props.visit}
            recordId={detailed.recordId}
            windowLabel={windowLabel}
            onDirty={setDetailedDirty}
          />
        )}
      </section>
    );
  }

  recordContext.current = {
    writingId: writingRecord?.id ?? null,
    origin,
    editable,
    conflicts: workspace.conflicts,
    macros: workspace.macros,
    expand,
    onBlocks: (recordId, blocks) => workspace.setContent(recordId, (content) => ({ ...content, blocks })),
    onKey,
    editor,
    onConflict: setConflictOpen,
    onOpenDetailed: (recordId) => void openDetailed(recordId),
    onContinue: (recordId) => workspace.setActiveId(recordId),
  };
  const renderRecord = (record: WorkspaceRecord) => renderChartRecord(record, recordContext);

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
        {host.pc && (
          <ChartMenus
            mode={mode}
            reference={reference}
            compare={compare}
            pictureCompare={pictureCompare}
            actions={menuActions}
          />
        )}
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
        <div class={`qv-text-chart${reference && host.pc ? ' qv-with-reference' : ''}`}>
          <aside class="qv-chart-side">
            <ChartSearch
              records={records}
              dates={dates}
              dateInput={dateInput}
              searchInput={searchInput}
              searchOrigin={searchOrigin}
              onReturn={(id) => workspace.setActiveId(id)}
            />
            {writingRecord && (
              <FormatPanel
                size={writingRecord.draft.content.blocks[editor.current?.selection().start.block ?? 0]?.size ?? 16}
                onBold={toggleBold}
                onFormat={(change) => formatSelected(() => change)}
                onTemplate={(text) => editor.current?.insert(expand(text))}
                onMacros={() => setMacroDialog(true)}
                points={host.pc}
              />
            )}
          </aside>
          <div class={`qv-lanes${compare ? ' qv-lanes-compare' : ''}`}>
            {!workspace.loaded && !workspace.loadError && <p class="qv-empty">차트를 불러오는 중입니다.</p>}
            {workspace.loaded && days.length === 0 && (
              <p class="qv-empty">아직 작성한 차트가 없습니다. 오늘 날짜 · 새 기록을 눌러 시작하세요.</p>
            )}
            {shownDays.map((day) => (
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
          {reference && host.pc && (
            <ReferencePane records={referenceRecords(workspace.records, workspace.activeId, live.restricted)} />
          )}
        </div>
      ) : pictureCompare ? (
        <PictureCompare records={records} date={active?.date ?? null} />
      ) : (
        <PictureChart
          fitSignal={fitSignal}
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
        {syncDetail}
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
      {statusOpen && (
        <ChartStatusDialog
          saveState={statusLine}
          notice={workspace.notice}
          pendingNotes={pendingNotes}
          liveState={LIVE_LABELS[live.state]}
          syncDetail={syncDetail}
          onClose={() => setStatusOpen(false)}
        />
      )}
      {conflictOpen && (
        <ConflictDialog
          record={conflictRecord ?? null}
          records={records}
          origin={origin}
          author={actorName}
          workspace={workspace}
          onClose={() => setConflictOpen(null)}
        />
      )}
    </section>
  );
}
