/**
 * "메뉴판·포스터 디자인": a price menu or poster built from the shop's programs
 * and bundles, previewed page by page, kept as drafts of the signed-in manager,
 * saved as a PNG of the current page or printed whole. Outputs are never
 * published anywhere.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { BUILD_EDITION } from '../../data/build';
import type { AnyRecord, WriteActor } from '../../data/customers/common';
import { openDraftStore, type DraftRecord, type DraftStore } from '../../data/programs/designDrafts';
import {
  FORMATS,
  layout,
  newDocument,
  normalizeDocument,
  type LaidPage,
  type PosterDocument,
} from '../../data/programs/poster';
import { workActor } from '../../state/session';
import { messageOf } from '../work/clinic';
import { drawPage, pagePng } from './designCanvas';
import { DesignerForm } from './DesignerForm';
import { Notice, type Note } from '../work/parts';
import { koreanDateTime } from '../../data/seoul';
import './programs.css';

export function DesignerSection(props: {
  programs: AnyRecord[];
  bundles: AnyRecord[];
  actor: WriteActor | null;
  onDirty(dirty: boolean): void;
  /** Hands over how an open design is kept as a draft on a full exit (true once kept). */
  keepOnExit(saver: (() => Promise<boolean>) | null): void;
}) {
  const [doc, setDoc] = useState<PosterDocument>(() => newDocument(''));
  /** The stored draft's revision this editor builds on (0: never saved). */
  const [revision, setRevision] = useState(0);
  const [edited, setEdited] = useState(false);
  const [pageIndex, setPageIndex] = useState(0);
  const [note, setNote] = useState<Note>(null);
  const [printing, setPrinting] = useState<string[]>([]);
  const [drafts, setDrafts] = useState<DraftRecord[]>([]);
  const [store, setStore] = useState<DraftStore | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => props.onDirty(edited), [edited]);
  const latest = useRef({ doc, revision, edited, store });
  latest.current = { doc, revision, edited, store };
  useEffect(() => {
    props.keepOnExit(async () => {
      const { doc: open, revision: base, edited: changed, store: drafts } = latest.current;
      if (!changed) return true;
      if (!drafts) return false;
      try {
        await drafts.save(open, base);
        return true;
      } catch {
        return false;
      }
    });
    return () => props.keepOnExit(null);
  }, []);

  useEffect(() => {
    let open: DraftStore | null = null;
    let gone = false;
    openDraftStore(BUILD_EDITION, () => workActor() as WriteActor | null)
      .then(async (opened) => {
        if (gone) return opened.close();
        open = opened;
        setStore(opened);
        setDrafts(await opened.list());
      })
      .catch((failure) => setNote({ ok: false, text: messageOf(failure, '초안 보관함을 열지 못했습니다.') }));
    return () => {
      gone = true;
      open?.close();
    };
  }, [props.actor?.id, props.actor?.storeId]);

  let pages: LaidPage[] = [];
  let problem = '';
  try {
    pages = layout(doc);
  } catch (failure) {
    problem = messageOf(failure, '출력 내용을 확인하지 못했습니다.');
  }
  const index = Math.min(pageIndex, Math.max(0, pages.length - 1));
  const page = pages[index];
  const format = FORMATS[doc.format];
  useEffect(() => {
    if (canvas.current && page)
      void drawPage(canvas.current, page, 500, Math.round((500 * format.height) / format.width));
  });

  const set = (change: Partial<PosterDocument>) => {
    setDoc({ ...doc, ...change });
    setEdited(true);
  };

  const saveDraft = async () => {
    if (!store) return;
    try {
      const saved = await store.save(doc, revision);
      setRevision(saved.revision);
      setEdited(false);
      setDrafts(await store.list());
      setNote({ ok: true, text: `‘${doc.name}’ 초안을 저장했습니다.` });
    } catch (failure) {
      setNote({ ok: false, text: messageOf(failure, '초안을 저장하지 못했습니다. 현재 편집 내용은 유지됩니다.') });
    }
  };

  const openDraft = async (documentId: string) => {
    if (!store) return;
    if (edited && !window.confirm('저장하지 않은 디자인 변경이 있습니다. 다른 초안을 열까요?')) return;
    try {
      const record = await store.load(documentId);
      setDoc(normalizeDocument(record.document as unknown as Record<string, unknown>));
      setRevision(record.revision);
      setEdited(false);
      setPageIndex(0);
      setNote({ ok: true, text: `‘${record.name}’ 초안을 열었습니다.` });
    } catch (failure) {
      setNote({ ok: false, text: messageOf(failure, '초안을 열지 못했습니다.') });
    }
  };

  const startNew = () => {
    if (edited && !window.confirm('저장하지 않은 디자인 변경이 있습니다. 새 디자인을 시작할까요?')) return;
    setDoc(newDocument(''));
    setRevision(0);
    setEdited(false);
    setPageIndex(0);
  };

  const savePng = async () => {
    if (!page) return;
    try {
      const blob = await pagePng(page, format.width, format.height);
      const link = document.createElement('a');
      link.download = `${doc.name}-${index + 1}.png`;
      link.href = URL.createObjectURL(blob);
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
      setNote({ ok: true, text: '현재 쪽을 PNG로 저장했습니다. 어디에도 게시하지 않습니다.' });
    } catch {
      setNote({ ok: false, text: 'PNG를 만들지 못했습니다. 그림이나 글자 크기를 줄여 다시 시도해주세요.' });
    }
  };

  const print = async () => {
    const images = await Promise.all(
      pages.map(async (p) => {
        const output = document.createElement('canvas');
        await drawPage(output, p, Math.round(format.width / 4), Math.round(format.height / 4));
        return output.toDataURL('image/png');
      }),
    );
    setPrinting(images);
    setTimeout(() => {
      window.print();
      setPrinting([]);
    }, 50);
  };

  return (
    <section class="qv-card" aria-label="메뉴판·포스터 디자인">
      <h2>메뉴판·포스터 디자인</h2>
      <div class="qv-actions" role="group" aria-label="디자인 초안">
        <button type="button" class="qv-ghost" onClick={startNew}>
          새 디자인
        </button>
        <button type="button" class="qv-button" disabled={!store} onClick={() => void saveDraft()}>
          초안 저장
        </button>
        <select
          aria-label="저장된 초안"
          value=""
          disabled={!store || drafts.length === 0}
          onChange={(e) => e.currentTarget.value && void openDraft(e.currentTarget.value)}
        >
          <option value="">{drafts.length ? `저장된 초안 ${drafts.length}개` : '저장된 초안 없음'}</option>
          {drafts.map((d) => (
            <option key={d.id} value={d.documentId}>
              {d.name} · {koreanDateTime(d.updatedAt)}
            </option>
          ))}
        </select>
      </div>
      <Notice note={note} />
      <div class="qv-design-split">
        <div class="qv-stack">
          <DesignerForm doc={doc} programs={props.programs} bundles={props.bundles} set={set} tell={setNote} />
          {problem && (
            <p role="alert" class="qv-error">
              {problem}
            </p>
          )}
          <div class="qv-actions">
            <button
              type="button"
              class="qv-ghost"
              disabled={!!problem || index === 0}
              onClick={() => setPageIndex(index - 1)}
            >
              이전 쪽
            </button>
            <span class="qv-muted">{pages.length ? `${index + 1} / ${pages.length}쪽` : '출력 불가'}</span>
            <button
              type="button"
              class="qv-ghost"
              disabled={!!problem || index + 1 >= pages.length}
              onClick={() => setPageIndex(index + 1)}
            >
              다음 쪽
            </button>
            <button type="button" class="qv-button" disabled={!!problem} onClick={() => void savePng()}>
              현재 쪽 PNG 저장
            </button>
            <button type="button" class="qv-ghost" disabled={!!problem} onClick={() => void print()}>
              전체 인쇄
            </button>
          </div>
        </div>
        <canvas ref={canvas} aria-label="디자인 미리보기" class="qv-design-preview" />
      </div>
      {printing.length > 0 && (
        <div class="qv-print-pages">
          {printing.map((src, i) => (
            <img key={i} src={src} alt={`${i + 1}쪽`} style="width: 100%; page-break-after: always" />
          ))}
        </div>
      )}
    </section>
  );
}
