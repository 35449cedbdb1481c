/**
 * "주변 프로그램 가격 비교": publicly observed competitor prices of the plan's region, with
 * their 60-minute price, and the editor "공개 가격 기록". Hiding keeps the record; every
 * edit leaves the earlier content in the audit history.
 */
import { useState } from 'preact/hooks';
import { HOME_REGION, sixtyMinutePrice } from '../../data/business/goals';
import { str, type AnyRecord } from '../../data/customers/common';
import { Dialog } from '../work/Dialog';
import { Problem } from '../work/parts';
import { seoulDate } from '../../data/seoul';

const won = (value: number) => `${value.toLocaleString('ko-KR')}원`;

interface PriceForm {
  id: string | null;
  revision: number | null;
  programId: string;
  region: string;
  businessName: string;
  programName: string;
  category: string;
  price: string;
  duration: string;
  sourceUrl: string;
  observedDate: string;
  promotion: boolean;
  active: boolean;
}

const TEXT_FIELDS: Array<[keyof PriceForm, string]> = [
  ['region', '지역'],
  ['businessName', '업체'],
  ['programName', '프로그램'],
  ['category', '분류'],
  ['price', '가격(원)'],
  ['duration', '시간(분)'],
  ['observedDate', '확인일(YYYY-MM-DD)'],
  ['sourceUrl', '공개 출처 웹 주소'],
];

const digits = (value: string) => (/^\d+$/.test(value.trim()) ? Number(value.trim()) : Number.NaN);

export function PriceSection(props: {
  prices: AnyRecord[];
  programs: AnyRecord[];
  region: string;
  busy: boolean;
  error: string | null;
  onSave(draft: { id: string | null; revision: number | null; value: AnyRecord }, done: string): Promise<boolean>;
  onEditing(editing: boolean): void;
}) {
  const [showHidden, setShowHidden] = useState(false);
  const [form, setForm] = useState<PriceForm | null>(null);
  const region = props.region;
  const shown = props.prices.filter(
    (price) => (region === '' || str(price.region) === region) && (showHidden || price.active !== false),
  );
  const edit = (next: PriceForm | null) => {
    setForm(next);
    props.onEditing(next !== null);
  };
  const valueOf = (price: AnyRecord, active: boolean): AnyRecord => ({
    programId: str(price.programId) || null,
    region: str(price.region),
    businessName: str(price.businessName),
    programName: str(price.programName),
    category: str(price.category),
    price: price.price,
    duration: price.duration,
    sourceUrl: str(price.sourceUrl),
    observedDate: str(price.observedDate),
    promotion: price.promotion === true,
    active,
  });
  const submit = async () => {
    if (!form) return;
    const saved = await props.onSave(
      {
        id: form.id,
        revision: form.revision,
        value: {
          ...form,
          programId: form.programId || null,
          price: digits(form.price),
          duration: digits(form.duration),
        },
      },
      '운영 내용을 이 PC에 보관했습니다.',
    );
    if (saved) edit(null);
  };
  return (
    <section class="qv-card" aria-label="주변 프로그램 가격 비교">
      <div class="qv-work-head">
        <h3>주변 프로그램 가격 비교</h3>
        <label>
          <input type="checkbox" checked={showHidden} onChange={(e) => setShowHidden(e.currentTarget.checked)} /> 숨긴
          가격 포함
        </label>
        <button
          type="button"
          class="qv-button"
          disabled={props.busy}
          onClick={() =>
            edit({
              id: null,
              revision: null,
              programId: '',
              region: region || HOME_REGION,
              businessName: '',
              programName: '',
              category: '',
              price: '',
              duration: '60',
              sourceUrl: '',
              observedDate: seoulDate(),
              promotion: false,
              active: true,
            })
          }
        >
          가격 기록 추가
        </button>
      </div>
      {shown.length === 0 ? (
        <p class="qv-muted">표시할 지역 가격이 없습니다. 직접 확인한 가격을 등록하거나 숨긴 가격을 확인해주세요.</p>
      ) : (
        <table class="qv-table" aria-label="공개 가격 목록">
          <thead>
            <tr>
              <th>업체·프로그램</th>
              <th>시간·가격</th>
              <th>확인일·출처</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.map((price) => (
              <tr key={str(price.id)}>
                <td>
                  {str(price.businessName)} · {str(price.programName)}
                  {price.promotion === true && ' · 행사 가격'}
                  {price.active === false && ' · 비교 제외'}
                </td>
                <td>
                  {Number(price.duration)}분 · {won(Number(price.price))}
                  <br />
                  <span class="qv-muted">
                    60분 환산 {won(sixtyMinutePrice(Number(price.price), Number(price.duration)))}
                  </span>
                </td>
                <td>
                  {str(price.observedDate)} · 공개 출처
                  <br />
                  <span class="qv-muted qv-insight-copy">{str(price.sourceUrl)}</span>
                </td>
                <td>
                  <div class="qv-row-actions">
                    <button
                      type="button"
                      class="qv-ghost"
                      disabled={props.busy}
                      onClick={() =>
                        edit({
                          id: str(price.id),
                          revision: Number(price.revision),
                          programId: str(price.programId),
                          region: str(price.region),
                          businessName: str(price.businessName),
                          programName: str(price.programName),
                          category: str(price.category),
                          price: String(price.price),
                          duration: String(price.duration),
                          sourceUrl: str(price.sourceUrl),
                          observedDate: str(price.observedDate),
                          promotion: price.promotion === true,
                          active: price.active !== false,
                        })
                      }
                    >
                      가격 수정
                    </button>
                    <button
                      type="button"
                      class="qv-ghost"
                      disabled={props.busy}
                      onClick={() =>
                        void props.onSave(
                          {
                            id: str(price.id),
                            revision: Number(price.revision),
                            value: valueOf(price, price.active === false),
                          },
                          price.active === false
                            ? '가격을 비교 목록으로 복원했습니다.'
                            : '가격을 숨겼습니다. 이전 기록은 보관됩니다.',
                        )
                      }
                    >
                      {price.active === false ? '복원' : '숨김'}
                    </button>
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {form && (
        <Dialog title="공개 가격 기록" onClose={props.busy ? undefined : () => edit(null)} wide>
          <form class="qv-stack" aria-label="공개 가격 편집" onSubmit={(e) => (e.preventDefault(), void submit())}>
            <div class="qv-form-grid">
              <label class="qv-field">
                <span>비교할 우리 프로그램</span>
                <select value={form.programId} onChange={(e) => setForm({ ...form, programId: e.currentTarget.value })}>
                  <option value="">연결 안 함</option>
                  {props.programs.map((program) => (
                    <option key={str(program.id)} value={str(program.id)}>
                      {str(program.name)}
                    </option>
                  ))}
                </select>
              </label>
              {TEXT_FIELDS.map(([key, label]) => (
                <label class="qv-field" key={key}>
                  <span>{label}</span>
                  <input
                    value={String(form[key])}
                    onInput={(e) => setForm({ ...form, [key]: e.currentTarget.value })}
                  />
                </label>
              ))}
              <label>
                <input
                  type="checkbox"
                  checked={form.promotion}
                  onChange={(e) => setForm({ ...form, promotion: e.currentTarget.checked })}
                />{' '}
                행사 가격
              </label>
            </div>
            <Problem text={props.error} />
            <div class="qv-actions">
              <button type="button" class="qv-ghost" disabled={props.busy} onClick={() => edit(null)}>
                취소
              </button>
              <button type="submit" class="qv-button" disabled={props.busy}>
                저장
              </button>
            </div>
          </form>
        </Dialog>
      )}
    </section>
  );
}
