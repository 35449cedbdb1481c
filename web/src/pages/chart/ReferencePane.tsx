/**
 * "저장본 참고": the customer's other saved chart records beside the one being written,
 * one of them shown read-only. Nothing of it is copied into the record being written.
 */
import { useState } from 'preact/hooks';
import { ORIGIN_NAMES, referenceLabel } from '../../data/chart/compare';
import { dateHeading, storedContent, type WorkspaceRecord } from '../../data/chart/document';

interface Props {
  /** The reference records, in the order they are listed. */
  records: WorkspaceRecord[];
}

export function ReferencePane({ records }: Props) {
  const [chosenId, setChosenId] = useState<string | null>(null);
  const chosen = records.find((record) => record.id === chosenId) ?? records[0] ?? null;
  const content = chosen?.saved ? storedContent(chosen.saved) : null;
  return (
    <aside class="qv-reference" aria-label="저장본 참고">
      <h2>저장본 참고</h2>
      {records.length === 0 || !chosen ? (
        <p class="qv-empty">참고할 다른 저장 기록이 없습니다.</p>
      ) : (
        <>
          <select
            aria-label="참고할 저장 기록"
            value={chosen.id}
            onChange={(event) => setChosenId((event.target as HTMLSelectElement).value)}
          >
            {records.map((record) => (
              <option key={record.id} value={record.id}>
                {referenceLabel(record)}
              </option>
            ))}
          </select>
          <h3>지난 저장 기록 · 읽기 전용</h3>
          <p class="qv-hint">
            {dateHeading(chosen.date)} · {chosen.author} · 저장 {String(chosen.saved?.revision ?? '')}회차
          </p>
          <p class="qv-hint">
            {chosen.legacy ? '기존 상세 기록' : `${ORIGIN_NAMES[chosen.origin]} 기록`} · 작성 중 내용은 포함하지 않음
          </p>
          <div class="qv-reference-text">
            {content?.blocks.map((block) => (
              <p key={block.id} style={{ fontWeight: block.bold ? 700 : 400 }}>
                {block.text || '\u00a0'}
              </p>
            ))}
          </div>
        </>
      )}
    </aside>
  );
}
