/**
 * What the chart page says about its records' state: the status line in its head (unsaved,
 * saving, kept on the device, synchronised), the notices and errors under the head, and the
 * footer with the drafts and synchronisation detail and the live link's state.
 */
import { isDirty, isNotePending, type WorkspaceRecord } from '../../data/chart/document';
import type { ClinicDatabase } from '../../data/clinicDb';
import { LIVE_LABELS, type LiveState } from '../../data/chart/live';
import { CHART_SYNC_LABELS, chartSyncLabel } from '../../data/chart/syncLabel';
import { useCustomerSync } from './useCustomerSync';
import type { ChartWorkspace } from './useChartWorkspace';

const LINES = {
  check: '저장 확인 필요',
  saving: '저장 중',
  notePending: '그림 메모 배치 전',
  unsaved: '저장 전',
  stored: '기기 저장됨',
  unchanged: '변경 없음',
} as const;

/**
 * The longest text the status line shows: the line keeps its width, so the menus and buttons
 * after it in the head never move when the state changes under the pointer.
 */
const WIDEST_LINE = [...Object.values(LINES), ...CHART_SYNC_LABELS].reduce((widest, line) =>
  [...line].length > [...widest].length ? line : widest,
);

export interface ChartStatus {
  /** The status line of the page's head. */
  line: string;
  /** The drafts and synchronisation detail of the footer. */
  syncDetail: string;
  /** Records with a picture memo not placed yet. */
  pendingNotes: number;
}

export function useChartStatus(
  database: ClinicDatabase | null,
  customerId: string,
  workspace: ChartWorkspace,
  records: WorkspaceRecord[],
): ChartStatus {
  const anyDirty = records.some(isDirty);
  const pendingNotes = records.filter(isNotePending).length;
  const sync = useCustomerSync(database, customerId, workspace.saving);
  const syncLabel = chartSyncLabel(sync.row, { dirty: anyDirty, running: sync.running, connected: sync.connected });
  const line =
    workspace.error || workspace.draftState === 'failed'
      ? LINES.check
      : workspace.saving
        ? LINES.saving
        : pendingNotes > 0
          ? LINES.notePending
          : anyDirty
            ? LINES.unsaved
            : (syncLabel ?? (workspace.notice ? LINES.stored : LINES.unchanged));
  const dirtyCount = records.filter(isDirty).length;
  const draftLabel =
    workspace.draftState === 'failed'
      ? '초안 보관 실패'
      : workspace.draftState === 'saving'
        ? '초안 보관 중'
        : '초안 기기 보관';
  const syncDetail =
    dirtyCount > 0 ? `작성 중 ${dirtyCount}건 · ${draftLabel}` : (syncLabel ?? '저장할 변경 없음 · PC 확인 전');
  return { line, syncDetail, pendingNotes };
}

export function ChartStatusLine({ status }: { status: ChartStatus }) {
  return (
    <span class="qv-chart-status" role="status" data-room={WIDEST_LINE}>
      <span>{status.line}</span>
    </span>
  );
}

/** The workspace's notice, its save and load errors (a load can be tried again) and a failed draft write. */
export function ChartNotices({ workspace }: { workspace: ChartWorkspace }) {
  return (
    <>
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
    </>
  );
}

export function ChartFooter({ status, liveState }: { status: ChartStatus; liveState: LiveState }) {
  return (
    <footer class="qv-chart-footer">
      {status.syncDetail}
      <span class="qv-live-state"> · {LIVE_LABELS[liveState]}</span>
    </footer>
  );
}
