/**
 * Finding in the text chart: the date bookmarks ("날짜 책갈피") and the content search
 * ("차트 내용 찾기") with its hits in reading order, previous and next, and the way
 * back to the record that was being written when the search began.
 */
import { Component, type RefObject } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { dateHeading, searchContent, searchDates, type WorkspaceRecord } from '../../data/chart/document';

interface Props {
  records: WorkspaceRecord[];
  dates: string[];
  dateInput: RefObject<HTMLInputElement>;
  searchInput: RefObject<HTMLInputElement>;
  /** The record being written when the search began. */
  searchOrigin: { current: string | null };
  onReturn: (recordId: string) => void;
}

export function ChartSearch({ records, dates, dateInput, searchInput, searchOrigin, onReturn }: Props) {
  const [dateQuery, setDateQuery] = useState('');
  const [contentQuery, setContentQuery] = useState('');
  const [hitIndex, setHitIndex] = useState(-1);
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

  return (
    <>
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
        <DateBookmarks dates={dateQuery.trim() ? dateHits : dates} />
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
                  onReturn(origin);
                  document.querySelector(`[data-record="${CSS.escape(origin)}"]`)?.scrollIntoView({ block: 'center' });
                }
              }}
            >
              작성하던 곳으로
            </button>
          )}
        </div>
      )}
    </>
  );
}

/**
 * The date bookmarks, one button a day scrolling to it. A long chart has hundreds: they render
 * again only when the days change, not with every render of the page.
 */
class DateBookmarks extends Component<{ dates: readonly string[] }> {
  shouldComponentUpdate(next: { dates: readonly string[] }) {
    const now = this.props.dates;
    return next.dates.length !== now.length || next.dates.some((date, i) => date !== now[i]);
  }

  render({ dates }: { dates: readonly string[] }) {
    return dates.map((date) => (
      <li key={date}>
        <button
          type="button"
          onClick={() =>
            document.querySelector(`[data-day="${date}"]`)?.scrollIntoView({ block: 'start', behavior: 'smooth' })
          }
        >
          {dateHeading(date)}
        </button>
      </li>
    ));
  }
}
