/**
 * "내 정보 안내": the notices headquarters published for the signed-in staff
 * member, one notice's text with its earlier versions, and the read
 * confirmation of the current version. Only the answer to the latest request
 * is applied, so a slow answer never overwrites what a later click showed.
 */
import { useRef, useState } from 'preact/hooks';
import { noticeMessage, staffNotices, type NoticeDocument, type NoticeItem } from '../../data/business/staffNotices';
import { useWorkActor } from '../../state/session';
import { pageExchange } from '../work/business';
import { codeOf } from '../work/clinic';
import { Alert } from './panels';
import { koreanDateTime } from '../../data/seoul';

const time = (iso: string | null | undefined) => koreanDateTime(iso);

function readLabel(item: NoticeItem): string {
  if (item.readAt) return '읽음 확인됨';
  if (item.retiredAt) return '읽음 기록 정리됨';
  return '미확인';
}

function NoticeRows(props: { label: string; items: NoticeItem[]; busy: boolean; open(item: NoticeItem): void }) {
  return (
    <table class="qv-table" aria-label={props.label}>
      <thead>
        <tr>
          <th>제목</th>
          <th>게시 시각</th>
          <th>버전</th>
          <th>확인</th>
          <th />
        </tr>
      </thead>
      <tbody>
        {props.items.map((item) => (
          <tr key={`${item.id}|${item.revision}`}>
            <td>{item.title}</td>
            <td>{time(item.publishedAt)}</td>
            <td>{item.revision}판</td>
            <td>{readLabel(item)}</td>
            <td>
              <button type="button" class="qv-ghost" disabled={props.busy} onClick={() => props.open(item)}>
                원문 보기
              </button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function NoticesSection() {
  const actor = useWorkActor();
  const [items, setItems] = useState<NoticeItem[] | null>(null);
  const [nextAfterId, setNextAfterId] = useState<string | null>(null);
  const [opened, setOpened] = useState<NoticeDocument | null>(null);
  const [history, setHistory] = useState<NoticeItem[] | null>(null);
  const [nextBefore, setNextBefore] = useState<number | null>(null);
  const [ticked, setTicked] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const latest = useRef(0);
  if (!actor) return null;
  const notices = staffNotices(pageExchange(actor.id), actor.id, actor.storeId);

  /** Runs one request; its outcome is applied only while no later request was started. */
  const run = async <T,>(call: () => Promise<T>, apply: (value: T) => void) => {
    const mine = ++latest.current;
    setBusy(true);
    setFailure(null);
    setDone(null);
    try {
      const value = await call();
      if (mine === latest.current) apply(value);
    } catch (error) {
      if (mine === latest.current) setFailure(noticeMessage(codeOf(error)));
    } finally {
      if (mine === latest.current) setBusy(false);
    }
  };

  const load = (more: boolean) =>
    run(
      () => notices.list(more ? nextAfterId : null),
      (page) => {
        setItems(more ? [...(items ?? []), ...page.items] : page.items);
        setNextAfterId(page.nextAfterId);
      },
    );
  const open = (item: NoticeItem) =>
    run(
      () => notices.get(item.id, item.revision, item.hash),
      (document) => {
        setOpened(document);
        setTicked(false);
        if (document.publication.id !== opened?.publication.id) {
          setHistory(null);
          setNextBefore(null);
        }
      },
    );
  const loadHistory = (more: boolean) => {
    if (!opened) return;
    const before = more ? nextBefore : opened.publication.revision;
    void run(
      () => notices.history(opened.publication.id, before),
      (page) => {
        setHistory(more ? [...(history ?? []), ...page.items] : page.items);
        setNextBefore(page.nextBeforeRevision);
      },
    );
  };
  const acknowledge = () => {
    if (!opened) return;
    const { id, revision, hash } = opened.publication;
    void run(
      async () => {
        const receipt = await notices.acknowledge(id, revision, hash);
        const page = await notices.list(null);
        return { receipt, page };
      },
      ({ receipt, page }) => {
        setOpened({ ...opened, receipt });
        setItems(page.items);
        setNextAfterId(page.nextAfterId);
        setDone('읽음 확인을 기록했습니다.');
      },
    );
  };

  const current = opened !== null && opened.publication.hash === opened.currentHash;
  const body = opened ? String(opened.publication.body ?? '') : '';
  return (
    <div class="qv-settings-panel">
      <h2>내 정보 안내</h2>
      <section class="qv-card" aria-labelledby="qv-notices-title">
        <h3 id="qv-notices-title">직원 안내문</h3>
        <p class="qv-muted">현재 로그인한 직원의 안내문과 읽음 확인입니다.</p>
        <p class="qv-muted">
          읽음 확인은 개인정보 처리에 대한 동의가 아닙니다. 확인하지 않아도 차팅 업무는 계속할 수 있습니다.
        </p>
        <div class="qv-actions">
          <button type="button" class="qv-button" disabled={busy} onClick={() => void load(false)}>
            {items === null ? '안내문 불러오기' : '새로고침'}
          </button>
        </div>
        <Alert text={failure} />
        {done && (
          <p role="status" class="qv-ok">
            {done}
          </p>
        )}
        {items !== null &&
          (items.length === 0 ? (
            <p class="qv-muted">게시된 안내문이 없습니다.</p>
          ) : (
            <NoticeRows label="안내문 목록" items={items} busy={busy} open={(item) => void open(item)} />
          ))}
        {items !== null && nextAfterId !== null && (
          <button type="button" class="qv-ghost" disabled={busy} onClick={() => void load(true)}>
            안내문 더 보기
          </button>
        )}
      </section>
      {opened && (
        <section class="qv-card" aria-labelledby="qv-notice-text-title">
          <h3 id="qv-notice-text-title">직원 안내문 원문</h3>
          <p>
            <strong>{opened.publication.title}</strong>{' '}
            <span class="qv-muted">
              {opened.publication.revision}판 · {time(String(opened.publication.publishedAt ?? ''))}
            </span>
          </p>
          {!current && <p class="qv-muted">이전 버전의 원문입니다. 최신 안내는 위 문서 목록에서 확인해주세요.</p>}
          <p class="qv-notice-body" style={{ whiteSpace: 'pre-wrap' }}>
            {body}
          </p>
          {opened.receipt && <p class="qv-muted">읽음 확인됨 · {time(opened.receipt.receivedAt)}</p>}
          {opened.retirement && <p class="qv-muted">읽음 기록 정리됨 · {time(opened.retirement.at)}</p>}
          {current && !opened.receipt && !opened.retirement && (
            <div class="qv-stack">
              <label class="qv-field">
                <span>
                  <input type="checkbox" checked={ticked} onChange={(e) => setTicked(e.currentTarget.checked)} /> 이
                  원문을 읽었습니다.
                </span>
              </label>
              <div class="qv-actions">
                <button type="button" class="qv-button" disabled={busy || !ticked} onClick={acknowledge}>
                  읽음 확인 기록
                </button>
              </div>
            </div>
          )}
          <div class="qv-actions">
            <button type="button" class="qv-ghost" disabled={busy} onClick={() => loadHistory(false)}>
              이전 버전·내 확인 보기
            </button>
          </div>
          {history !== null &&
            (history.length === 0 ? (
              <p class="qv-muted">이전 버전이 없습니다.</p>
            ) : (
              <NoticeRows label="이전 버전" items={history} busy={busy} open={(item) => void open(item)} />
            ))}
          {history !== null && nextBefore !== null && (
            <button type="button" class="qv-ghost" disabled={busy} onClick={() => loadHistory(true)}>
              이전 버전 더 보기
            </button>
          )}
        </section>
      )}
    </div>
  );
}
