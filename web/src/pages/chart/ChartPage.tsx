/**
 * The chart page ("ChartDocumentWorkspace"): a customer's chart records as one
 * continuous text chart with date bookmarks, the picture chart on the body
 * drawings beside it, drafts kept on the device, phrases, and the detailed chart.
 * The page wires the document (useChartDocument), its status line and footer
 * (ChartStatus), the toolbar and menus, and the text or picture chart.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { newRecord, visitDate, type BlockColor, type WorkspaceRecord } from '../../data/chart/document';
import { expandMacro } from '../../data/chart/macros';
import { LIVE_LABELS } from '../../data/chart/live';
import { useWorkActor } from '../../state/session';
import { clinicDatabase } from '../../state/clinicDatabase';
import { useStore } from '../../state/store';
import type { PageProps } from '../types';
import { CustomerSwitcher } from '../work/CustomerSwitcher';
import type { BlockEditorHandle } from './BlockEditor';
import { renderChartRecord, type ChartRecordContext } from './ChartRecord';
import { ChartMenus, ChartStatusDialog, type MenuActions } from './ChartMenus';
import { ChartFooter, ChartNotices, ChartStatusLine, useChartStatus } from './ChartStatus';
import { ChartToolbar } from './ChartToolbar';
import { ConflictDialog } from './ConflictDialog';
import { DetailedView } from './DetailedView';
import { MacroDialog } from './MacroDialog';
import { PictureChart } from './PictureChart';
import { PictureCompare } from './PictureCompare';
import { recordEdits } from './recordEdits';
import { TextChart, type ChartFinders } from './TextChart';
import { useChartDocument } from './useChartDocument';
import { useChartKeys } from './useChartKeys';
import { useChartView } from './useChartView';
import { useLatestActions } from '../../ui/pure';
import { useFirstScreen } from './useFirstScreen';
import '../work/work.css';
import './chart.css';

export const SIGN_IN_FIRST = '직원 로그인 후 차트를 열 수 있습니다.';
export const CUSTOMER_FIRST = '차트를 열 고객을 먼저 선택해 주세요.';

export default function ChartPage(props: PageProps) {
  // A locked window keeps the chart of the staff member whose work it holds, read-only.
  const holder = useWorkActor();
  const { database } = useStore(clinicDatabase);
  if (!holder) return <PageMessage text={SIGN_IN_FIRST} />;
  if (!props.customer) {
    return (
      <PageMessage text={CUSTOMER_FIRST}>
        <CustomerSwitcher current={null} onPick={(id) => props.selectCustomer(id)} />
      </PageMessage>
    );
  }
  if (!database) return <PageMessage text="기록 저장소를 여는 중입니다." />;
  return <ChartDocumentWorkspace key={`${props.customer}:${holder.id}`} {...props} customer={props.customer} />;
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
  const chart = useChartDocument(props);
  const { host, origin, workspace, records, active, customerName, actorName } = chart;
  const { editable } = workspace;
  const view = useChartView();
  const status = useChartStatus(chart.database, props.customer, workspace, records);
  const rendered = useFirstScreen(records.length);
  const [detailed, setDetailed] = useState<{ recordId: string | null } | null>(null);
  const [detailedDirty, setDetailedDirty] = useState(false);
  const [macroDialog, setMacroDialog] = useState(false);
  const [statusOpen, setStatusOpen] = useState(false);
  const [conflictOpen, setConflictOpen] = useState<string | null>(null);
  // The record whose editor takes the focus once it is drawn: a new record may be made far below.
  const [focusAsked, setFocusAsked] = useState<{ recordId: string } | null>(null);
  const dateInput = useRef<HTMLInputElement>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const searchOrigin = useRef<string | null>(null);
  const finders: ChartFinders = { dateInput, searchInput, searchOrigin };
  const editor = useRef<BlockEditorHandle | null>(null);
  const recordContext = useRef<ChartRecordContext>(null as unknown as ChartRecordContext);

  useEffect(() => {
    props.setDirty(chart.anyDirty || workspace.draftState !== 'saved' || workspace.saving || detailedDirty);
  }, [chart.anyDirty, workspace.draftState, workspace.saving, detailedDirty]);

  const edits = recordEdits(workspace, active, editor);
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
    if (picture) view.setMode('picture');
    else setFocusAsked({ recordId: made.id });
  };
  useEffect(() => {
    if (!focusAsked) return;
    if (view.mode !== 'text' || workspace.activeId !== focusAsked.recordId) {
      setFocusAsked(null);
      return;
    }
    // Until the record is drawn (the rest of a long chart follows its first screen), the next render asks again.
    if (editor.current?.recordId !== focusAsked.recordId) return;
    editor.current.focus();
    setFocusAsked(null);
  });
  const save = async () => {
    const outcome = await workspace.save();
    if (outcome && outcome.conflicts.length > 0) setConflictOpen(outcome.conflicts[0]);
  };
  const openDetailed = async (recordId: string | null) => {
    await workspace.writeDrafts();
    setDetailed({ recordId });
  };
  const expand = (text: string) => expandMacro(text, { recordDate: active?.date ?? null, customerName, actorName });
  const writingRecord = active && !active.legacy && !active.preview && view.mode === 'text' ? active : null;
  const editing = active && !active.legacy && !active.preview ? active : null;

  const onKey = useChartKeys({
    active,
    mode: view.mode,
    editor,
    searchInput,
    searchOrigin,
    workspace,
    startNew,
    save: () => void save(),
    toggleBold: edits.toggleBold,
  });

  /** Focuses an input of the page once the view it lives in is shown. */
  const focusLater = (find: () => HTMLElement | null | undefined) => setTimeout(() => find()?.focus(), 0);
  const menuActions: MenuActions = {
    newRecord: () => editable && startNew(view.mode === 'picture'),
    save: () => void save(),
    openDetailed: () => void openDetailed(active && !active.preview ? active.id : null),
    undo: () => editing && workspace.undo(editing.id),
    redo: () => editing && workspace.redo(editing.id),
    findContent: () => {
      view.setMode('text');
      searchOrigin.current = workspace.activeId;
      focusLater(() => searchInput.current);
    },
    findDate: () => {
      view.setMode('text');
      focusLater(() => dateInput.current);
    },
    showText: () => view.setMode('text'),
    showPicture: () => view.setMode('picture'),
    toggleReference: () => {
      view.setMode('text');
      view.setReference(!view.reference);
    },
    toggleCompare: () => view.setCompare(!view.compare),
    showStatus: () => setStatusOpen(true),
    bold: edits.toggleBold,
    macros: () => writingRecord && setMacroDialog(true),
    formatting: () => focusLater(() => document.querySelector<HTMLElement>('.qv-format input')),
    pictureTools: () => {
      view.setPictureCompare(false);
      focusLater(() => document.querySelector<HTMLElement>('.qv-picture [role="group"] button'));
    },
    togglePictureCompare: () => view.setPictureCompare(!view.pictureCompare),
    fit: view.fit,
  };
  // The same objects from one drawing to the next: the menus, the toolbar and the formatting stay
  // as they are while a record is typed.
  const actions = useLatestActions(menuActions);
  const writingActions = useLatestActions({
    bold: edits.toggleBold,
    format: (change: { color?: BlockColor; size?: number }) => edits.formatSelected(() => change),
    template: (text: string) => editor.current?.insert(expand(text)),
    macros: () => setMacroDialog(true),
  });

  if (detailed) {
    return (
      <DetailedView
        chart={chart}
        visitId={props.visit}
        recordId={detailed.recordId}
        dirty={detailedDirty}
        onDirty={setDetailedDirty}
        onBack={() => {
          setDetailed(null);
          setDetailedDirty(false);
        }}
      />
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
  const conflictRecord = conflictOpen ? records.find((record) => record.id === conflictOpen) : null;

  return (
    <section class="qv-page qv-chart" aria-labelledby="qv-page-title">
      <header class="qv-chart-head">
        <h1 id="qv-page-title">{customerName} · 차트</h1>
        <ChartStatusLine status={status} />
        {host.pc && (
          <ChartMenus
            mode={view.mode}
            saving={workspace.saving}
            reference={view.reference}
            compare={view.compare}
            pictureCompare={view.pictureCompare}
            actions={actions}
          />
        )}
        <ChartToolbar
          mode={view.mode}
          origin={origin}
          editable={editable}
          saving={workspace.saving}
          compare={view.compare}
          actions={actions}
        />
      </header>
      <ChartNotices workspace={workspace} />
      {view.mode === 'text' ? (
        <TextChart
          workspace={workspace}
          records={records}
          restricted={chart.live.restricted}
          rendered={rendered}
          origin={origin}
          other={chart.other}
          compare={view.compare}
          reference={view.reference && host.pc}
          pc={host.pc}
          finders={finders}
          writing={writingRecord}
          editor={editor}
          renderRecord={renderRecord}
          onShowOther={() => view.setCompare(true)}
          onBold={writingActions.bold}
          onFormat={writingActions.format}
          onTemplate={writingActions.template}
          onMacros={writingActions.macros}
        />
      ) : view.pictureCompare ? (
        <PictureCompare records={records} date={active?.date ?? null} />
      ) : (
        <PictureChart
          fitSignal={view.fitSignal}
          records={records.filter((record) => !record.preview)}
          record={active}
          editable={editable}
          onSelect={(id) => workspace.setActiveId(id)}
          onNew={() => startNew(true)}
          onDrawing={edits.draw}
          onNoteText={edits.setNoteText}
        />
      )}
      <ChartFooter status={status} liveState={chart.live.state} />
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
          saveState={status.line}
          notice={workspace.notice}
          pendingNotes={status.pendingNotes}
          liveState={LIVE_LABELS[chart.live.state]}
          syncDetail={status.syncDetail}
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
