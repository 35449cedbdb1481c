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

/** The label, or null while the row is not read yet and nothing is being written. */
export function chartSyncLabel(row: CustomerRowState | null, context: SyncLabelContext): string | null {
  if (context.dirty) return '작성 중 · 아직 저장 전';
  switch (row) {
    case null:
      return null;
    case 'conflict':
      return '저장됨 · 겹친 내용 확인';
    case 'author_review':
      return '저장됨 · 예전 작성 권한 확인';
    case 'pending':
    case 'failed':
      if (context.running) return '기기 저장됨 · 자동 전달 중';
      if (!context.connected) return '기기 저장됨 · 연결되면 자동 전달';
      return row === 'failed' ? '기기 저장됨 · 전달 재확인' : '기기 저장됨 · 자동 전달 대기';
    case 'confirmed':
      return 'PC 저장 확인';
    case 'local':
      return '기기 보관 · 연동 미등록';
    default:
      return '기기 보관 · PC 확인 대기';
  }
}
