/** The designer's inputs: format, texts, appearance, pictures and the items with their price labels and ranges. */
import { useState } from 'preact/hooks';
import { str, type AnyRecord } from '../../data/customers/common';
import {
  FORMATS,
  itemFromBundle,
  itemFromProgram,
  type FormatId,
  type PosterDocument,
  type PosterItem,
  type PriceLabel,
} from '../../data/programs/poster';
import { readPicture } from '../../data/programs/posterPictures';
import { messageOf } from '../work/clinic';
import { wholeNumber, type Note } from '../work/parts';

const LAYOUTS: [PosterDocument['layout'], string][] = [
  ['menu', '메뉴판'],
  ['poster', '포스터'],
  ['bundle', '결합상품 안내'],
];
const SPACINGS: [PosterDocument['appearance']['spacing'], string][] = [
  ['compact', '좁게'],
  ['normal', '보통'],
  ['roomy', '넓게'],
];
const SIZES: [keyof PosterDocument['appearance'], string][] = [
  ['titlePt', '제목 크기'],
  ['namePt', '항목 이름 크기'],
  ['bodyPt', '설명 크기'],
  ['pricePt', '가격 크기'],
];
const PRICE_LABELS: PriceLabel[] = ['1회', '결합상품 총액', '직접 입력'];

/** A typed bound of a price range; anything but a whole number leaves the bound missing. */
const optionalWon = (text: string) => {
  const value = wholeNumber(text);
  return Number.isNaN(value) ? null : value;
};

export function DesignerForm(props: {
  doc: PosterDocument;
  programs: AnyRecord[];
  bundles: AnyRecord[];
  set(change: Partial<PosterDocument>): void;
  tell(note: Note): void;
}) {
  const { doc, set } = props;
  const [reading, setReading] = useState(false);
  const appearance = (change: Partial<PosterDocument['appearance']>) =>
    set({ appearance: { ...doc.appearance, ...change } });
  const setItem = (index: number, change: Partial<PosterItem>) =>
    set({ items: doc.items.map((item, i) => (i === index ? { ...item, ...change } : item)) });
  const key = (id: unknown) => `item-${Date.now().toString(36)}-${doc.items.length + 1}-${str(id)}`;

  const add = (value: string) => {
    const [kind, id] = [value.slice(0, 2), value.slice(2)];
    try {
      const item =
        kind === 'p:'
          ? itemFromProgram(props.programs.find((p) => p.id === id) ?? { active: false }, key(id))
          : itemFromBundle(props.bundles.find((b) => b.id === id) ?? { active: false }, props.programs, key(id));
      set({ items: [...doc.items, item] });
    } catch (failure) {
      props.tell({ ok: false, text: messageOf(failure, '항목을 추가하지 못했습니다.') });
    }
  };

  const choose = async (kind: 'logo' | 'photo', file: File | undefined) => {
    if (!file) return;
    setReading(true);
    try {
      set({ [kind]: await readPicture(file, kind) });
      props.tell({ ok: true, text: kind === 'logo' ? '로고를 적용했습니다.' : '사진을 적용했습니다.' });
    } catch (failure) {
      props.tell({ ok: false, text: messageOf(failure, '그림을 읽지 못했습니다.') });
    } finally {
      setReading(false);
    }
  };

  const field = (label: string, child: preact.ComponentChildren) => (
    <label class="qv-field">
      <span>{label}</span>
      {child}
    </label>
  );
  const usable = (r: AnyRecord) => r.active !== false && !r.deletedAt;

  return (
    <div class="qv-stack">
      <div class="qv-form-grid">
        {field(
          '출력 형식',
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
          </select>,
        )}
        {field(
          '구성',
          <select
            aria-label="디자인 구성"
            value={doc.layout}
            onChange={(e) => set({ layout: e.currentTarget.value as PosterDocument['layout'] })}
          >
            {LAYOUTS.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>,
        )}
        {field(
          '초안 이름',
          <input
            aria-label="초안 이름"
            maxLength={160}
            value={doc.name}
            onInput={(e) => set({ name: e.currentTarget.value })}
          />,
        )}
        {field(
          '매장명',
          <input
            aria-label="매장명"
            maxLength={160}
            value={doc.brand}
            onInput={(e) => set({ brand: e.currentTarget.value })}
          />,
        )}
        {field(
          '제목',
          <input
            aria-label="디자인 제목"
            maxLength={160}
            value={doc.title}
            onInput={(e) => set({ title: e.currentTarget.value })}
          />,
        )}
        {field(
          '안내 문구',
          <input
            aria-label="안내 문구"
            maxLength={500}
            value={doc.subtitle}
            onInput={(e) => set({ subtitle: e.currentTarget.value })}
          />,
        )}
        {field(
          '아래 문구',
          <input
            aria-label="아래 문구"
            maxLength={500}
            value={doc.footer}
            onInput={(e) => set({ footer: e.currentTarget.value })}
          />,
        )}
        {field(
          '강조 색',
          <input
            type="color"
            aria-label="강조 색"
            value={doc.accent}
            onInput={(e) => set({ accent: e.currentTarget.value })}
          />,
        )}
        {SIZES.map(([member, label]) =>
          field(
            `${label}(pt)`,
            <input
              key={member}
              aria-label={label}
              inputMode="numeric"
              value={String(doc.appearance[member])}
              onInput={(e) => appearance({ [member]: Number(e.currentTarget.value) || 1 })}
            />,
          ),
        )}
        {field(
          '간격',
          <select
            aria-label="간격"
            value={doc.appearance.spacing}
            onChange={(e) => appearance({ spacing: e.currentTarget.value as PosterDocument['appearance']['spacing'] })}
          >
            {SPACINGS.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>,
        )}
        {field(
          '정렬',
          <select
            aria-label="정렬"
            value={doc.appearance.align}
            onChange={(e) => appearance({ align: e.currentTarget.value === 'center' ? 'center' : 'left' })}
          >
            <option value="left">왼쪽</option>
            <option value="center">가운데</option>
          </select>,
        )}
      </div>
      <div class="qv-form-grid">
        {(['logo', 'photo'] as const).map((kind) => (
          <div key={kind} class="qv-field">
            <span>{kind === 'logo' ? '로고' : '사진'}</span>
            <div class="qv-actions">
              <label class="qv-ghost qv-file-button">
                {kind === 'logo' ? '로고 파일 선택' : '사진 파일 선택'}
                <input
                  type="file"
                  aria-label={kind === 'logo' ? '로고 파일' : '사진 파일'}
                  accept="image/png,image/jpeg,image/webp"
                  style="display:none"
                  disabled={reading}
                  onChange={(e) => {
                    void choose(kind, e.currentTarget.files?.[0]);
                    e.currentTarget.value = '';
                  }}
                />
              </label>
              {doc[kind] && (
                <button type="button" class="qv-ghost" onClick={() => set({ [kind]: null })}>
                  {kind === 'logo' ? '로고 빼기' : '사진 빼기'}
                </button>
              )}
              <span class="qv-muted">{doc[kind] ? '적용됨' : '없음'}</span>
            </div>
          </div>
        ))}
      </div>
      {field(
        '항목 추가',
        <select aria-label="디자인에 항목 추가" value="" onChange={(e) => add(e.currentTarget.value)}>
          <option value="">프로그램·결합상품 선택</option>
          <optgroup label="프로그램">
            {props.programs.filter(usable).map((p) => (
              <option key={str(p.id)} value={`p:${str(p.id)}`}>
                {str(p.name)}
              </option>
            ))}
          </optgroup>
          <optgroup label="결합상품">
            {props.bundles.filter(usable).map((b) => (
              <option key={str(b.id)} value={`b:${str(b.id)}`}>
                {str(b.name)}
              </option>
            ))}
          </optgroup>
        </select>,
      )}
      <table class="qv-table" aria-label="디자인 항목">
        <tbody>
          {doc.items.map((item, i) => (
            <tr key={item.id}>
              <td>{item.name}</td>
              <td>
                <select
                  aria-label={`${item.name} 가격 표시`}
                  value={item.priceLabel}
                  onChange={(e) => setItem(i, { priceLabel: e.currentTarget.value as PriceLabel })}
                >
                  {PRICE_LABELS.map((label) => (
                    <option key={label} value={label}>
                      {label}
                    </option>
                  ))}
                </select>
              </td>
              <td>
                <label class="qv-muted">
                  <input
                    type="checkbox"
                    checked={!!item.priceDisplay}
                    onChange={(e) =>
                      setItem(i, {
                        priceDisplay: e.currentTarget.checked ? { min: item.priceKRW, max: item.priceKRW } : undefined,
                      })
                    }
                  />{' '}
                  가격대
                </label>
                {item.priceDisplay && (
                  <span class="qv-actions">
                    <input
                      aria-label={`${item.name} 최소 가격`}
                      inputMode="numeric"
                      size={9}
                      value={item.priceDisplay.min === null ? '' : String(item.priceDisplay.min)}
                      onInput={(e) =>
                        setItem(i, { priceDisplay: { ...item.priceDisplay!, min: optionalWon(e.currentTarget.value) } })
                      }
                    />
                    ~
                    <input
                      aria-label={`${item.name} 최대 가격`}
                      inputMode="numeric"
                      size={9}
                      value={item.priceDisplay.max === null ? '' : String(item.priceDisplay.max)}
                      onInput={(e) =>
                        setItem(i, { priceDisplay: { ...item.priceDisplay!, max: optionalWon(e.currentTarget.value) } })
                      }
                    />
                  </span>
                )}
              </td>
              <td class="qv-row-actions">
                <button
                  type="button"
                  class="qv-ghost"
                  aria-label={`${item.name} 빼기`}
                  onClick={() => set({ items: doc.items.filter((_, j) => j !== i) })}
                >
                  빼기
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
