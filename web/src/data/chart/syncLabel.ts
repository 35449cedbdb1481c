/** The chart page's synchronisation label of the customer's row. */
import type { CustomerRowState } from '../sync/customerRow';

export interface SyncLabelContext {
  /** The page holds unsaved input. */
  dirty: boolean;
  /** A synchronisation that takes in this customer runs now. */
  running: boolean;
  /** The hub can be reached (paired and connected). */
  connected: boolean;
}

const LABELS = {
  writing: '작성 중 · 아직 저장 전',
  conflict: '저장됨 · 겹친 내용 확인',
  authorReview: '저장됨 · 예전 작성 권한 확인',
  sending: '기기 저장됨 · 자동 전달 중',
  offline: '기기 저장됨 · 연결되면 자동 전달',
  failed: '기기 저장됨 · 전달 재확인',
  waiting: '기기 저장됨 · 자동 전달 대기',
  confirmed: 'PC 저장 확인',
  local: '기기 보관 · 연동 미등록',
  unconfirmed: '기기 보관 · PC 확인 대기',
} as const;

/** Every label chartSyncLabel gives. */
export const CHART_SYNC_LABELS: readonly string[] = Object.values(LABELS);

/** The label, or null while the row is not read yet and nothing is being written. */
export function chartSyncLabel(row: CustomerRowState | null, context: SyncLabelContext): string | null {
  if (context.dirty) return LABELS.writing;
  switch (row) {
    case null:
      return null;
    case 'conflict':
      return LABELS.conflict;
    case 'author_review':
      return LABELS.authorReview;
    case 'pending':
    case 'failed':
      if (context.running) return LABELS.sending;
      if (!context.connected) return LABELS.offline;
      return row === 'failed' ? LABELS.failed : LABELS.waiting;
    case 'confirmed':
      return LABELS.confirmed;
    case 'local':
      return LABELS.local;
    default:
      return LABELS.unconfirmed;
  }
}
