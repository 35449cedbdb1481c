/**
 * "PC·휴대폰 비교": for one date and one drawing, the newest (or a chosen) record of each
 * device drawn read-only side by side at one zoom; "다른 표시만" leaves only the marks
 * the other side does not have.
 */
import { useRef, useState } from 'preact/hooks';
import {
  ORIGIN_NAMES,
  comparisonDates,
  countLine,
  marksOnlyOn,
  sideLabel,
  sideRecords,
} from '../../data/chart/compare';
import { dateHeading, type WorkspaceRecord } from '../../data/chart/document';
import { CHART_VIEWS, type Annotation } from '../../data/chart/views';
import { ChartDrawingCanvas } from '../../ui/ChartDrawingCanvas';
import { Choices, type Choice } from './ChoiceButtons';

const ZOOMS: readonly Choice<number>[] = [1, 1.5, 2].map((value) => ({
  id: value,
  label: value === 1 ? '맞춤' : `${value * 100}%`,
}));
const SIDES = ['pc', 'mobile'] as const;

interface Props {
  records: WorkspaceRecord[];
  /** The date to start with (the record being written's). */
  date: string | null;
}

export function PictureCompare({ records, date: initialDate }: Props) {
  const dates = comparisonDates(records);
  const [date, setDate] = useState(initialDate && dates.includes(initialDate) ? initialDate : (dates[0] ?? null));
  const [viewId, setViewId] = useState('front');
  const [zoom, setZoom] = useState<number>(1);
  const [onlyDifferent, setOnlyDifferent] = useState(false);
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const planes = useRef<Record<string, HTMLDivElement | null>>({});
  /** Both sides keep one scroll position. */
  const follow = (from: 'pc' | 'mobile') => {
    const source = planes.current[from];
    const target = planes.current[from === 'pc' ? 'mobile' : 'pc'];
    if (!source || !target) return;
    target.scrollTop = source.scrollTop;
    target.scrollLeft = source.scrollLeft;
  };
  const view = CHART_VIEWS.find((candidate) => candidate.id === viewId) ?? CHART_VIEWS[0];
  const side = (origin: 'pc' | 'mobile') => {
    const list = date ? sideRecords(records, date, origin) : [];
    const record = list.find((candidate) => candidate.id === chosen[origin]) ?? list[0] ?? null;
    const marks = record ? ((record.draft.content.drawings[view.id] as Annotation[] | undefined) ?? []) : null;
    return { list, record, marks };
  };
  const sides = { pc: side('pc'), mobile: side('mobile') };

  return (
    <section class="qv-picture-compare" aria-label="PC·휴대폰 비교">
      <div class="qv-detailed-controls">
        <label>
          날짜{' '}
          <select value={date ?? ''} onChange={(event) => setDate((event.target as HTMLSelectElement).value)}>
            {dates.map((candidate) => (
              <option key={candidate} value={candidate}>
                {dateHeading(candidate)}
              </option>
            ))}
          </select>
        </label>
        <label>
          도안{' '}
          <select value={view.id} onChange={(event) => setViewId((event.target as HTMLSelectElement).value)}>
            {CHART_VIEWS.map((candidate) => (
              <option key={candidate.id} value={candidate.id}>
                {candidate.label}
              </option>
            ))}
          </select>
        </label>
        <Choices label="비교 배율" choices={ZOOMS} chosen={zoom} onChoose={setZoom} />
        <label>
          <input type="checkbox" checked={onlyDifferent} onChange={() => setOnlyDifferent(!onlyDifferent)} /> 다른
          표시만
        </label>
      </div>
      {dates.length === 0 && <p class="qv-empty">비교할 PC·휴대폰 기록이 없습니다.</p>}
      <div class="qv-compare-sides">
        {SIDES.map((origin) => {
          const mine = sides[origin];
          const theirs = sides[origin === 'pc' ? 'mobile' : 'pc'];
          const shown =
            mine.marks && onlyDifferent && theirs.marks ? marksOnlyOn(mine.marks, theirs.marks) : mine.marks;
          return (
            <figure key={origin} class="qv-compare-side" data-origin={origin}>
              <figcaption>
                <strong>{ORIGIN_NAMES[origin]}</strong>
                {mine.list.length > 1 && (
                  <select
                    aria-label={`${ORIGIN_NAMES[origin]} 작성본`}
                    value={mine.record?.id}
                    onChange={(event) => setChosen({ ...chosen, [origin]: (event.target as HTMLSelectElement).value })}
                  >
                    {mine.list.map((record) => (
                      <option key={record.id} value={record.id}>
                        {sideLabel(record)}
                      </option>
                    ))}
                  </select>
                )}
                {mine.list.length === 1 && mine.record && <span> {sideLabel(mine.record)}</span>}
              </figcaption>
              {mine.record && shown ? (
                <>
                  <p class="qv-hint" data-count={origin}>
                    {countLine(mine.marks ?? [], theirs.marks)}
                  </p>
                  <div
                    class="qv-compare-plane"
                    ref={(element) => {
                      planes.current[origin] = element;
                    }}
                    onScroll={() => follow(origin)}
                  >
                    <ChartDrawingCanvas view={view} annotations={shown} width={320 * zoom} readOnly />
                  </div>
                </>
              ) : (
                <p class="qv-empty">이 날짜의 {ORIGIN_NAMES[origin]} 작성본을 아직 받지 못했습니다.</p>
              )}
            </figure>
          );
        })}
      </div>
    </section>
  );
}
