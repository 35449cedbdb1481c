/**
 * The dialog "겹친 수정 · 원문 확인" of a record whose save met another save of the same
 * record: both texts side by side, and keeping the local content as a separate record
 * while the stored version comes back as a clean record.
 */
import { newRecord, storedContent, type WorkspaceRecord } from '../../data/chart/document';
import type { ChartWorkspace } from './useChartWorkspace';
import { ChartDialog } from './ChartDialog';

interface Props {
  /** The conflicted record; null when it is gone. */
  record: WorkspaceRecord | null;
  records: WorkspaceRecord[];
  origin: 'pc' | 'mobile';
  author: string;
  workspace: ChartWorkspace;
  onClose: () => void;
}

export function ConflictDialog({ record, records, origin, author, workspace, onClose }: Props) {
  function keepBoth(record: WorkspaceRecord) {
    const made = newRecord(
      records.filter((candidate) => candidate.id !== record.id),
      { origin, author, visitId: null, visitDay: null },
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

  return (
    <ChartDialog label="겹친 수정 · 원문 확인" onClose={onClose}>
      <h2>겹친 수정 · 원문 확인</h2>
      {record ? (
        <>
          <p>같은 작성본의 수정이 겹쳤습니다. 내 내용을 별도 작성본으로 보관할 수 있습니다.</p>
          <div class="qv-conflict">
            <div>
              <h3>작성 중인 내 내용</h3>
              {record.draft.content.blocks.map((block) => (
                <p key={block.id}>{block.text}</p>
              ))}
            </div>
            <div>
              <h3>현재 저장된 내용</h3>
              {record.draft.baseline.blocks.map((block) => (
                <p key={block.id}>{block.text}</p>
              ))}
            </div>
          </div>
          <button type="button" onClick={() => onClose()}>
            나중에 확인
          </button>
          <button
            type="button"
            onClick={() => {
              keepBoth(record);
              onClose();
            }}
          >
            내 내용도 별도 작성본으로 보관
          </button>
        </>
      ) : (
        <>
          <p>기록을 새로 받은 뒤 다시 확인해 주세요. 작성한 내용은 기기에 보관됩니다.</p>
          <button type="button" onClick={() => onClose()}>
            닫기
          </button>
        </>
      )}
    </ChartDialog>
  );
}
