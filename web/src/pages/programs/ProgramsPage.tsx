/**
 * "프로그램": the shop's care programs. Managers edit name, category, duration,
 * price, sessions, tags and visibility; therapists read and choose. A past care
 * record keeps the duration and price of its time.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { koCollator, str, type AnyRecord } from '../../data/customers/common';
import {
  deleteProgram,
  koreanUnits,
  newProgram,
  PROGRAM_CATEGORIES,
  PROGRAM_MANAGERS,
  PROGRAM_MESSAGES,
  programLinks,
  programBasis,
  saveProgram,
  type ProgramDraft,
} from '../../data/programs/catalogue';
import { submitEdit } from '../../state/storageJournal';
import { setWindowWork } from '../../state/windowWork';
import type { PageProps } from '../types';
import { Dialog } from '../work/Dialog';
import { announceLocalChange, messageOf, useClinic, useRecords, writeDeviceId } from '../work/clinic';
import '../work/work.css';
import { BundlesSection } from './BundlesSection';
import { DesignerSection } from './DesignerSection';
import { Choices, Notice, Problem, Tick, wholeNumber, won, type Note } from '../work/parts';
import { PurchasesSection } from './PurchasesSection';
import { LongText } from '../../ui/LongText';

const CATEGORY_CHOICES = (['전체', ...PROGRAM_CATEGORIES] as string[]).map((c) => [c, c] as const);

type Editing = { draft: ProgramDraft; tags: string; base: number; error: string | null };

export default function ProgramsPage(props: PageProps) {
  const { db, actor } = useClinic();
  const { stores, loading, error, reload } = useRecords(db, [
    'programs',
    'programBundles',
    'customers',
    'bundlePurchases',
    'benefitAccounts',
  ]);
  const [filter, setFilter] = useState('전체');
  const [editing, setEditing] = useState<Editing | null>(null);
  const [notice, setNotice] = useState<Note>(null);
  const [bundleDirty, setBundleDirty] = useState(false);
  const [designDirty, setDesignDirty] = useState(false);
  const [exchangeDirty, setExchangeDirty] = useState(false);
  const manager = !!actor && PROGRAM_MANAGERS.has(actor.role);
  // On a full exit only an open design can be kept (as a draft); program, bundle and exchange input cannot.
  const designSaver = useRef<(() => Promise<boolean>) | null>(null);
  const otherDirty = useRef(false);
  otherDirty.current = editing !== null || bundleDirty || exchangeDirty;
  useEffect(() => {
    setWindowWork({
      exitSaver: async () => (otherDirty.current ? false : designSaver.current ? designSaver.current() : true),
    });
    return () => setWindowWork({ exitSaver: null });
  }, []);
  useEffect(
    () => props.setDirty(editing !== null || bundleDirty || designDirty || exchangeDirty),
    [editing, bundleDirty, designDirty, exchangeDirty],
  );

  const programs = (stores.programs ?? [])
    .filter((p) => filter === '전체' || p.category === filter)
    .sort((a, b) => koCollator.compare(str(a.name), str(b.name)));
  const context = () => ({ actor, deviceId: writeDeviceId() });

  const open = (program: AnyRecord | null) => {
    const draft: ProgramDraft = program ? toDraft(program) : newProgram();
    setEditing({ draft, tags: draft.tags.join(', '), base: Number(program?.revision ?? 0), error: null });
  };

  const close = () => {
    if (editing && !window.confirm('저장하지 않은 프로그램 변경이 있습니다. 편집을 닫을까요?')) return;
    setEditing(null);
  };

  const save = async (e: Editing) => {
    if (!db) return;
    if (!e.draft.name.trim()) return setEditing({ ...e, error: '프로그램 이름을 입력해주세요.' });
    if (!Number.isSafeInteger(e.draft.price) || e.draft.price < 0)
      return setEditing({ ...e, error: '가격을 0 이상의 원 단위로 입력해주세요.' });
    const tags = e.tags
      .split(',')
      .map((t) => t.trim())
      .filter(Boolean);
    try {
      const draft = { ...e.draft, tags };
      const writer = context();
      await submitEdit('program', [draft, e.base], writer.deviceId, () => saveProgram(db, draft, e.base, writer), {
        programBasis: programBasis(str(draft.id), e.base),
      });
      setEditing(null);
      setNotice({ ok: true, text: '프로그램을 저장했습니다.' });
      announceLocalChange();
      reload();
    } catch (failure) {
      setEditing({ ...e, error: messageOf(failure, '프로그램을 저장하지 못했습니다. 입력은 유지됩니다.') });
    }
  };

  const remove = async (program: AnyRecord) => {
    if (!db) return;
    const links = await programLinks(db, str(program.id));
    const linked = links.care + links.proposals + links.sales + links.accounts + links.entries > 0;
    const question = linked
      ? `이 프로그램은 관리 ${links.care}건·제안 ${links.proposals}건·내부판매 ${links.sales}건·혜택계정 ${links.accounts}건·혜택내역 ${links.entries}건에 연결되어 있습니다. 과거 기록은 유지하고 새 선택에서만 숨길까요?`
      : `‘${str(program.name)}’ 프로그램을 목록에서 삭제할까요?`;
    if (!window.confirm(question)) return;
    try {
      if (linked) {
        const draft = { ...toDraft(program), active: false };
        const base = Number(program.revision ?? 0);
        const writer = context();
        await submitEdit('program', [draft, base], writer.deviceId, () => saveProgram(db, draft, base, writer), {
          programBasis: programBasis(str(draft.id), base),
        });
        setNotice({ ok: true, text: '과거 기록은 유지하고 프로그램을 숨김 처리했습니다.' });
      } else {
        const id = str(program.id);
        const writer = context();
        const { hidden } = await submitEdit('program-delete', [id], writer.deviceId, () =>
          deleteProgram(db, id, writer),
        );
        setNotice({ ok: true, text: hidden ? PROGRAM_MESSAGES.hidden : '프로그램을 삭제했습니다.' });
      }
      announceLocalChange();
      reload();
    } catch (failure) {
      setNotice({ ok: false, text: messageOf(failure, '프로그램을 변경하지 못했습니다.') });
    }
  };

  const set = (change: Partial<ProgramDraft>) =>
    editing && setEditing({ ...editing, draft: { ...editing.draft, ...change } });

  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">프로그램</h1>
        <span class="qv-muted">
          {manager
            ? '본사 · 실장/원장: 이름·분류·시간·가격·횟수·노출을 수정할 수 있습니다.'
            : '관리사: 프로그램 열람·선택만 가능합니다. 시간·가격 변경은 본사 또는 실장/원장에게 요청해주세요.'}
        </span>
      </div>
      {loading && <p class="qv-muted">프로그램을 불러오는 중입니다.</p>}
      {error ? (
        <p role="alert" class="qv-error">
          로컬 저장소를 사용할 수 없습니다.
        </p>
      ) : null}
      <Notice note={notice} />
      <Choices label="분류" options={CATEGORY_CHOICES} value={filter} onChange={setFilter}>
        {manager && (
          <button type="button" class="qv-button" onClick={() => open(null)}>
            새 프로그램
          </button>
        )}
      </Choices>
      <div class="qv-card">
        {programs.length === 0 ? (
          <p class="qv-muted">이 분류의 프로그램이 없습니다.</p>
        ) : (
          <table class="qv-table" aria-label="프로그램 목록">
            <thead>
              <tr>
                <th>이름</th>
                <th>분류</th>
                <th>시간</th>
                <th>가격</th>
                <th>권장 횟수</th>
                <th>태그</th>
                <th>상태</th>
                {manager && <th>관리</th>}
              </tr>
            </thead>
            <tbody>
              {programs.map((p) => {
                const price = Number(p.price ?? 0);
                return (
                  <tr key={str(p.id)}>
                    <td>
                      <LongText text={str(p.name)} />
                    </td>
                    <td>{str(p.category) || '미분류'}</td>
                    <td>{Number(p.duration ?? p.durationMinutes ?? 0)}분</td>
                    <td>
                      {won(price)} <span class="qv-muted">({koreanUnits(price)})</span>
                    </td>
                    <td>{p.sessions ? `${Number(p.sessions)}회` : '-'}</td>
                    <td>{(Array.isArray(p.tags) ? (p.tags as string[]) : []).slice(0, 3).join(', ')}</td>
                    <td>{p.active === false ? '숨김' : '사용 중'}</td>
                    {manager && (
                      <td class="qv-row-actions">
                        <button type="button" class="qv-ghost" onClick={() => open(p)}>
                          수정
                        </button>
                        <button type="button" class="qv-ghost" onClick={() => void remove(p)}>
                          삭제
                        </button>
                      </td>
                    )}
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>
      <BundlesSection
        db={db}
        actor={actor}
        bundles={(stores.programBundles ?? []).filter((b) => !actor || b.storeId === actor.storeId)}
        programs={stores.programs ?? []}
        customers={(stores.customers ?? []).filter((c) => !actor || c.storeId === actor.storeId)}
        onDirty={setBundleDirty}
        reload={reload}
      />
      <PurchasesSection
        db={db}
        actor={actor}
        purchases={(stores.bundlePurchases ?? []).filter((p) => !actor || p.storeId === actor.storeId)}
        accounts={stores.benefitAccounts ?? []}
        programs={stores.programs ?? []}
        onDirty={setExchangeDirty}
        reload={reload}
      />
      {manager && (
        <DesignerSection
          programs={stores.programs ?? []}
          bundles={(stores.programBundles ?? []).filter((b) => !actor || b.storeId === actor.storeId)}
          actor={actor}
          onDirty={setDesignDirty}
          keepOnExit={(saver) => (designSaver.current = saver)}
        />
      )}
      {editing && (
        <Dialog title={editing.draft.id ? '프로그램 수정' : '새 프로그램'} onClose={close}>
          <form
            class="qv-form-grid"
            aria-label="프로그램 편집"
            onSubmit={(event) => {
              event.preventDefault();
              void save(editing);
            }}
          >
            <label class="qv-field">
              <span>이름</span>
              <input
                aria-label="이름"
                maxLength={160}
                value={editing.draft.name}
                onInput={(e) => set({ name: e.currentTarget.value })}
              />
            </label>
            <label class="qv-field">
              <span>분류</span>
              <select
                aria-label="분류 선택"
                value={editing.draft.category}
                onChange={(e) => set({ category: e.currentTarget.value })}
              >
                {[...new Set([...PROGRAM_CATEGORIES, editing.draft.category])].map((c) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))}
              </select>
            </label>
            <label class="qv-field">
              <span>시간(분)</span>
              <input
                aria-label="시간"
                inputMode="numeric"
                value={String(editing.draft.duration)}
                onInput={(e) => set({ duration: wholeNumber(e.currentTarget.value) })}
              />
            </label>
            <label class="qv-field">
              <span>가격(원)</span>
              <input
                aria-label="가격"
                inputMode="numeric"
                value={Number.isNaN(editing.draft.price) ? '' : String(editing.draft.price)}
                onInput={(e) => set({ price: wholeNumber(e.currentTarget.value) })}
              />
            </label>
            <label class="qv-field">
              <span>권장 횟수</span>
              <input
                aria-label="권장 횟수"
                inputMode="numeric"
                value={String(editing.draft.sessions)}
                onInput={(e) => set({ sessions: wholeNumber(e.currentTarget.value) })}
              />
            </label>
            <label class="qv-field">
              <span>태그(쉼표로 구분)</span>
              <input
                aria-label="태그"
                value={editing.tags}
                onInput={(e) => setEditing({ ...editing, tags: e.currentTarget.value })}
              />
            </label>
            <Tick checked={editing.draft.active} onChange={(active) => set({ active })}>
              사용 중
            </Tick>
            <Problem text={editing.error} />
            <div class="qv-actions">
              <button type="submit" class="qv-button">
                프로그램 저장
              </button>
            </div>
          </form>
        </Dialog>
      )}
    </section>
  );
}

function toDraft(program: AnyRecord): ProgramDraft {
  return {
    id: str(program.id),
    name: str(program.name),
    category: str(program.category) || '체형',
    duration: Number(program.duration ?? program.durationMinutes ?? 60),
    price: Number(program.price ?? 0),
    sessions: Number(program.sessions ?? 8),
    description: str(program.description),
    tags: Array.isArray(program.tags) ? (program.tags as string[]) : [],
    active: program.active !== false,
  };
}
