/** "결합상품": bundles of programs sold together as passes, their editor and the registration to a customer. */
import { useEffect, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import { koCollator, str, type AnyRecord, type WriteActor } from '../../data/customers/common';
import { PROGRAM_MANAGERS } from '../../data/programs/catalogue';
import { registerPurchase, saveBundle, type BundleDraft, type BundleSlot } from '../../data/programs/bundles';
import { submitEdit } from '../../state/storageJournal';
import { Dialog } from '../work/Dialog';
import { useProgramRevisions } from './programRevisions';
import { announceLocalChange, messageOf, writeDeviceId } from '../work/clinic';
import { Notice, Problem, Tick, wholeNumber, won, type Note } from '../work/parts';
import { LongText } from '../../ui/LongText';

const KIND_LABELS = { fixed: '고정 구성', selectable: '선택 구성' };

type Editing = { draft: BundleDraft; revision: number; price: string; error: string | null };
type Registering = {
  bundle: AnyRecord;
  intent: string;
  customerId: string;
  selections: Record<string, string>;
  ticked: boolean;
  error: string | null;
};

const newSlot = (index: number): BundleSlot => ({
  id: `slot-${Date.now().toString(36)}-${index}`,
  name: '',
  quantity: 1,
  programIds: [],
});

export function BundlesSection(props: {
  db: ClinicDatabase | null;
  actor: WriteActor | null;
  bundles: AnyRecord[];
  programs: AnyRecord[];
  customers: AnyRecord[];
  onDirty(dirty: boolean): void;
  reload(): void;
}) {
  const [editing, setEditing] = useState<Editing | null>(null);
  const [registering, setRegistering] = useState<Registering | null>(null);
  const [notice, setNotice] = useState<Note>(null);
  const manager = !!props.actor && PROGRAM_MANAGERS.has(props.actor.role);
  useEffect(() => props.onDirty(editing !== null || registering !== null), [editing, registering]);
  const programName = (id: string) => str(props.programs.find((p) => p.id === id)?.name) || '프로그램';
  const choosable = props.programs.filter((p) => p.active !== false);

  const open = (bundle: AnyRecord | null) =>
    setEditing({
      draft: bundle
        ? {
            id: str(bundle.id),
            name: str(bundle.name),
            price: Number(bundle.price),
            kind: bundle.kind as BundleDraft['kind'],
            slots: structuredClone(bundle.slots as BundleSlot[]),
            active: bundle.active !== false,
          }
        : { name: '', price: 0, kind: 'fixed', slots: [newSlot(0)], active: true },
      revision: Number(bundle?.revision ?? 0),
      price: bundle ? String(bundle.price) : '',
      error: null,
    });

  const save = async (e: Editing) => {
    if (!props.db) return;
    const price = wholeNumber(e.price);
    try {
      const db = props.db;
      const draft = { ...e.draft, price };
      const writer = { actor: props.actor, deviceId: writeDeviceId() };
      await submitEdit('bundle', [draft, e.revision], writer.deviceId, () => saveBundle(db, draft, e.revision, writer));
      setEditing(null);
      setNotice({ ok: true, text: '결합상품을 저장했습니다.' });
      announceLocalChange();
      props.reload();
    } catch (failure) {
      setEditing({ ...e, error: messageOf(failure, '결합상품을 저장하지 못했습니다. 편집 내용은 유지됩니다.') });
    }
  };

  const revisions = useProgramRevisions(props.db, props.programs);
  const register = async (r: Registering) => {
    if (!props.db) return;
    const slots = r.bundle.slots as BundleSlot[];
    const programRevisions = Object.fromEntries(
      slots.flatMap((s) => s.programIds).map((id) => [id, revisions.revisionOf(id)]),
    );
    try {
      const db = props.db;
      const request = {
        intentId: r.intent,
        bundleId: str(r.bundle.id),
        bundleRevision: Number(r.bundle.revision),
        customerId: r.customerId,
        confirmed: r.ticked,
        confirmedPrice: Number(r.bundle.price),
        selections: r.selections,
        programRevisions,
      };
      const writer = { actor: props.actor, deviceId: writeDeviceId() };
      await submitEdit('bundle-purchase', [request], writer.deviceId, () => registerPurchase(db, request, writer));
      setRegistering(null);
      setNotice({
        ok: true,
        text: '결합상품 구성을 고객 이용권으로 등록했습니다. 판매·결제 기록은 만들지 않았습니다.',
      });
      announceLocalChange();
      props.reload();
    } catch (failure) {
      await revisions.afterFailure(failure);
      setRegistering({ ...r, error: messageOf(failure, '결합상품을 등록하지 못했습니다. 입력은 유지됩니다.') });
    }
  };

  const setDraft = (change: Partial<BundleDraft>) =>
    editing && setEditing({ ...editing, draft: { ...editing.draft, ...change } });
  const setSlot = (index: number, change: Partial<BundleSlot>) =>
    editing && setDraft({ slots: editing.draft.slots.map((s, i) => (i === index ? { ...s, ...change } : s)) });
  const customers = [...props.customers]
    .filter((c) => !c.archivedAt)
    .sort((a, b) => koCollator.compare(str(a.name), str(b.name)));

  return (
    <section class="qv-card" aria-label="결합상품">
      <h2>결합상품</h2>
      <Notice note={notice} />
      {manager && (
        <button type="button" class="qv-ghost" onClick={() => open(null)}>
          새 결합상품
        </button>
      )}
      {props.bundles.length === 0 ? (
        <p class="qv-muted">등록된 결합상품이 없습니다.</p>
      ) : (
        <table class="qv-table" aria-label="결합상품 목록">
          <thead>
            <tr>
              <th>이름</th>
              <th>가격</th>
              <th>방식</th>
              <th>구성</th>
              <th>관리</th>
            </tr>
          </thead>
          <tbody>
            {props.bundles.map((b) => (
              <tr key={str(b.id)}>
                <td>
                  <LongText text={str(b.name)} />
                </td>
                <td>{won(Number(b.price))}</td>
                <td>{KIND_LABELS[b.kind as 'fixed'] ?? ''}</td>
                <td>
                  {(b.slots as BundleSlot[])
                    .map((s) => `${s.name} ${s.quantity}회(${s.programIds.map(programName).join('/')})`)
                    .join(', ')}
                </td>
                <td class="qv-row-actions">
                  {b.active !== false && (
                    <button
                      type="button"
                      class="qv-ghost"
                      disabled={!props.actor}
                      onClick={() =>
                        setRegistering({
                          bundle: b,
                          intent: `bundle-${crypto.randomUUID()}`,
                          customerId: '',
                          selections: {},
                          ticked: false,
                          error: null,
                        })
                      }
                    >
                      고객 등록
                    </button>
                  )}
                  {manager && (
                    <button type="button" class="qv-ghost" onClick={() => open(b)}>
                      수정
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {editing && (
        <Dialog title={editing.draft.id ? '결합상품 수정' : '새 결합상품'} onClose={() => setEditing(null)} wide>
          <form class="qv-stack" aria-label="결합상품 편집" onSubmit={(e) => (e.preventDefault(), void save(editing))}>
            <div class="qv-form-grid">
              <label class="qv-field">
                <span>상품 이름</span>
                <input
                  aria-label="상품 이름"
                  maxLength={80}
                  value={editing.draft.name}
                  onInput={(e) => setDraft({ name: e.currentTarget.value })}
                />
              </label>
              <label class="qv-field">
                <span>가격(원)</span>
                <input
                  aria-label="상품 가격"
                  inputMode="numeric"
                  value={editing.price}
                  onInput={(e) => setEditing({ ...editing, price: e.currentTarget.value })}
                />
              </label>
              <label class="qv-field">
                <span>구성 방식</span>
                <select
                  aria-label="구성 방식"
                  value={editing.draft.kind}
                  onChange={(e) => setDraft({ kind: e.currentTarget.value as BundleDraft['kind'] })}
                >
                  <option value="fixed">{KIND_LABELS.fixed}</option>
                  <option value="selectable">{KIND_LABELS.selectable}</option>
                </select>
              </label>
            </div>
            {editing.draft.slots.map((slot, index) => (
              <fieldset key={slot.id} class="qv-form-grid" aria-label={`구성 ${index + 1}`}>
                <label class="qv-field">
                  <span>구성 이름</span>
                  <input
                    aria-label={`구성 ${index + 1} 이름`}
                    maxLength={60}
                    value={slot.name}
                    onInput={(e) => setSlot(index, { name: e.currentTarget.value })}
                  />
                </label>
                <label class="qv-field">
                  <span>횟수</span>
                  <input
                    aria-label={`구성 ${index + 1} 횟수`}
                    inputMode="numeric"
                    value={String(slot.quantity)}
                    onInput={(e) =>
                      setSlot(index, {
                        quantity: wholeNumber(e.currentTarget.value),
                      })
                    }
                  />
                </label>
                <label class="qv-field">
                  <span>프로그램{editing.draft.kind === 'selectable' ? ' (여러 개 선택)' : ''}</span>
                  <select
                    aria-label={`구성 ${index + 1} 프로그램`}
                    multiple={editing.draft.kind === 'selectable'}
                    value={editing.draft.kind === 'selectable' ? undefined : (slot.programIds[0] ?? '')}
                    onChange={(e) =>
                      setSlot(index, {
                        programIds: [...e.currentTarget.selectedOptions].map((o) => o.value).filter(Boolean),
                      })
                    }
                  >
                    {editing.draft.kind === 'fixed' && <option value="">프로그램 선택</option>}
                    {choosable.map((p) => (
                      <option
                        key={str(p.id)}
                        value={str(p.id)}
                        selected={editing.draft.kind === 'selectable' ? slot.programIds.includes(str(p.id)) : undefined}
                      >
                        {str(p.name)}
                      </option>
                    ))}
                  </select>
                </label>
              </fieldset>
            ))}
            <div class="qv-actions">
              <button
                type="button"
                class="qv-ghost"
                onClick={() => setDraft({ slots: [...editing.draft.slots, newSlot(editing.draft.slots.length)] })}
              >
                구성 추가
              </button>
            </div>
            <Problem text={editing.error} />
            <div class="qv-actions">
              <button type="submit" class="qv-button">
                결합상품 저장
              </button>
            </div>
          </form>
        </Dialog>
      )}
      {registering && (
        <Dialog title="결합상품 고객 등록" onClose={() => setRegistering(null)}>
          <div class="qv-stack">
            <p>
              {str(registering.bundle.name)} · {won(Number(registering.bundle.price))}
            </p>
            <label class="qv-field">
              <span>고객</span>
              <select
                aria-label="등록 고객"
                value={registering.customerId}
                onChange={(e) => setRegistering({ ...registering, customerId: e.currentTarget.value })}
              >
                <option value="">고객 선택</option>
                {customers.map((c) => (
                  <option key={str(c.id)} value={str(c.id)}>
                    {str(c.name)} {str(c.phone)}
                  </option>
                ))}
              </select>
            </label>
            {(registering.bundle.slots as BundleSlot[])
              .filter((s) => registering.bundle.kind === 'selectable' && s.programIds.length > 1)
              .map((slot) => (
                <label key={slot.id} class="qv-field">
                  <span>{slot.name}의 프로그램</span>
                  <select
                    aria-label={`${slot.name}의 프로그램`}
                    value={registering.selections[slot.id] ?? ''}
                    onChange={(e) =>
                      setRegistering({
                        ...registering,
                        selections: { ...registering.selections, [slot.id]: e.currentTarget.value },
                      })
                    }
                  >
                    <option value="">선택</option>
                    {slot.programIds.map((id) => (
                      <option key={id} value={id}>
                        {programName(id)}
                      </option>
                    ))}
                  </select>
                </label>
              ))}
            <Tick checked={registering.ticked} onChange={(ticked) => setRegistering({ ...registering, ticked })}>
              고객·구성·가격({won(Number(registering.bundle.price))})을 확인했습니다.
            </Tick>
            <Problem text={registering.error} />
            <div class="qv-actions">
              <button type="button" class="qv-button" onClick={() => void register(registering)}>
                구성 등록
              </button>
            </div>
          </div>
        </Dialog>
      )}
    </section>
  );
}
