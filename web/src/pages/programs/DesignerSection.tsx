/**
 * "메뉴판·포스터 디자인": a price menu or poster built from the shop's programs,
 * previewed page by page, saved as a PNG of the current page or printed whole.
 * Outputs are never published anywhere.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { str, type AnyRecord } from '../../data/customers/common';
import {
  FORMATS,
  layout,
  newDocument,
  PAGE_WIDTH,
  type FormatId,
  type LaidPage,
  type PosterDocument,
} from '../../data/programs/poster';
import { messageOf } from '../work/clinic';

/** Draws one laid-out page on a canvas of `width` × `height` pixels. */
function draw(canvas: HTMLCanvasElement, page: LaidPage, width: number, height: number): void {
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const scale = width / PAGE_WIDTH;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, width, height);
  for (const block of page.blocks) {
    ctx.fillStyle = block.color;
    ctx.textAlign = block.align;
    ctx.font = `${block.weight} ${block.size * scale}px "Noto Sans KR", sans-serif`;
    ctx.fillText(block.text, block.x * scale, block.y * scale);
  }
}

export function DesignerSection(props: { programs: AnyRecord[]; brand: string; onDirty(dirty: boolean): void }) {
  const [doc, setDoc] = useState<PosterDocument>(() => newDocument(props.brand));
  const [pageIndex, setPageIndex] = useState(0);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [printing, setPrinting] = useState<string[]>([]);
  const canvas = useRef<HTMLCanvasElement>(null);
  const addable = props.programs.filter((p) => p.active !== false && !p.deletedAt);
  useEffect(() => props.onDirty(doc.items.length > 0), [doc.items.length]);

  let pages: LaidPage[] = [];
  let problem = '';
  try {
    pages = layout(doc);
  } catch (failure) {
    problem = messageOf(failure, '출력 내용을 확인하지 못했습니다.');
  }
  const page = pages[Math.min(pageIndex, Math.max(0, pages.length - 1))];
  const format = FORMATS[doc.format];
  useEffect(() => {
    if (canvas.current && page) draw(canvas.current, page, 500, Math.round((500 * format.height) / format.width));
  });

  const add = (id: string) => {
    const program = addable.find((p) => p.id === id);
    if (!program) return setMessage({ ok: false, text: '숨기거나 정리한 항목은 새로 적용할 수 없습니다.' });
    setDoc({
      ...doc,
      items: [
        ...doc.items,
        {
          id: `item-${doc.items.length + 1}-${str(program.id)}`,
          name: str(program.name).slice(0, 120),
          category: str(program.category).slice(0, 80),
          description: str(program.description).slice(0, 2000),
          composition: '',
          durationMinutes: Number(program.duration ?? program.durationMinutes ?? 0) || null,
          priceKRW: typeof program.price === 'number' ? program.price : null,
          priceLabel: '1회',
          source: {
            kind: 'program',
            id: str(program.id),
            storeId: str(program.storeId),
            revision: Number(program.revision ?? 0),
          },
        },
      ],
    });
  };

  const savePng = () => {
    if (!page) return;
    const output = document.createElement('canvas');
    draw(output, page, format.width, format.height);
    const link = document.createElement('a');
    link.download = `${doc.name}-${pageIndex + 1}.png`;
    link.href = output.toDataURL('image/png');
    link.click();
    setMessage({ ok: true, text: '현재 쪽을 PNG로 저장했습니다. 어디에도 게시하지 않습니다.' });
  };

  const print = () => {
    const images = pages.map((p) => {
      const output = document.createElement('canvas');
      draw(output, p, Math.round(format.width / 4), Math.round(format.height / 4));
      return output.toDataURL('image/png');
    });
    setPrinting(images);
    setTimeout(() => {
      window.print();
      setPrinting([]);
    }, 50);
  };

  const set = (change: Partial<PosterDocument>) => setDoc({ ...doc, ...change });
  return (
    <section class="qv-card" aria-label="메뉴판·포스터 디자인">
      <h2>메뉴판·포스터 디자인</h2>
      <div class="qv-split" style="grid-template-columns: minmax(0, 1fr) 520px">
        <div class="qv-stack">
          <div class="qv-form-grid">
            <label class="qv-field">
              <span>출력 형식</span>
              <select
                aria-label="출력 형식"
                value={doc.format}
                onChange={(e) => set({ format: e.currentTarget.value as FormatId })}
              >
                {(Object.keys(FORMATS) as FormatId[]).map((id) => (
                  <option key={id} value={id}>
                    {FORMATS[id].label}
                  </option>
                ))}
              </select>
            </label>
            <label class="qv-field">
              <span>제목</span>
              <input
                aria-label="디자인 제목"
                maxLength={160}
                value={doc.title}
                onInput={(e) => set({ title: e.currentTarget.value })}
              />
            </label>
            <label class="qv-field">
              <span>안내 문구</span>
              <input
                aria-label="안내 문구"
                maxLength={500}
                value={doc.subtitle}
                onInput={(e) => set({ subtitle: e.currentTarget.value })}
              />
            </label>
            <label class="qv-field">
              <span>제목 크기(pt)</span>
              <input
                aria-label="제목 크기"
                inputMode="numeric"
                value={String(doc.appearance.titlePt)}
                onInput={(e) => set({ appearance: { ...doc.appearance, titlePt: Number(e.currentTarget.value) || 1 } })}
              />
            </label>
          </div>
          <label class="qv-field">
            <span>프로그램 추가</span>
            <select aria-label="디자인에 프로그램 추가" value="" onChange={(e) => add(e.currentTarget.value)}>
              <option value="">프로그램 선택</option>
              {addable.map((p) => (
                <option key={str(p.id)} value={str(p.id)}>
                  {str(p.name)}
                </option>
              ))}
            </select>
          </label>
          <ul class="qv-list" aria-label="디자인 항목">
            {doc.items.map((item, i) => (
              <li key={item.id}>
                {item.name}{' '}
                <button
                  type="button"
                  class="qv-ghost"
                  onClick={() => set({ items: doc.items.filter((_, j) => j !== i) })}
                >
                  빼기
                </button>
              </li>
            ))}
          </ul>
          {problem && (
            <p role="alert" class="qv-error">
              {problem}
            </p>
          )}
          {message && (
            <p role={message.ok ? 'status' : 'alert'} class={message.ok ? 'qv-ok' : 'qv-error'}>
              {message.text}
            </p>
          )}
          <div class="qv-actions">
            <button
              type="button"
              class="qv-ghost"
              disabled={!!problem || pageIndex === 0}
              onClick={() => setPageIndex(pageIndex - 1)}
            >
              이전 쪽
            </button>
            <span class="qv-muted">
              {pages.length ? `${Math.min(pageIndex, pages.length - 1) + 1} / ${pages.length}쪽` : '출력 불가'}
            </span>
            <button
              type="button"
              class="qv-ghost"
              disabled={!!problem || pageIndex + 1 >= pages.length}
              onClick={() => setPageIndex(pageIndex + 1)}
            >
              다음 쪽
            </button>
            <button type="button" class="qv-button" disabled={!!problem} onClick={savePng}>
              현재 쪽 PNG 저장
            </button>
            <button type="button" class="qv-ghost" disabled={!!problem} onClick={print}>
              전체 인쇄
            </button>
          </div>
        </div>
        <canvas
          ref={canvas}
          aria-label="디자인 미리보기"
          style="width: 500px; border: 1px solid #d0d7de; background: #fff"
        />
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
