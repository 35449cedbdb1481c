/** "기록 보관기간 연결": the director links related records and confirmed facts; the keeping period is computed from them. */
import { useEffect, useState } from 'preact/hooks';
import type { AnyRecord } from '../../data/customers/common';
import {
  calculationText,
  holdText,
  loadRetention,
  saveRetentionLink,
  SAVE_FALLBACK,
  SAVE_MESSAGES,
  type Link,
  type PassFact,
  type RetentionView,
} from '../../data/customers/retention';
import { businessDay } from '../../data/seoul';
import { Dialog } from '../work/Dialog';
import { codeOf, useClinic } from '../work/clinic';

interface Form {
  linkId: string | null;
  expectedRevision: number | null;
  episodeIds: string[];
  visitIds: string[];
  originalRecordKeys: string[];
  accountIds: string[];
  passRelation: 'selected' | 'not_applicable' | 'unverified';
  serviceDates: Record<string, string>;
  passFacts: Record<string, { state: PassFact['state']; date: string; validUntilBasis: boolean }>;
  notice: { recorded: boolean; label: string; appliedDate: string; reference: string };
}

const EMPTY: Form = {
  linkId: null,
  expectedRevision: null,
  episodeIds: [],
  visitIds: [],
  originalRecordKeys: [],
  accountIds: [],
  passRelation: 'unverified',
  serviceDates: {},
  passFacts: {},
  notice: { recorded: false, label: '', appliedDate: '', reference: '' },
};

const ORIGINAL_LABELS: Record<string, string> = {
  intakes: '문진',
  returnCheckIns: '재방문 확인',
  careRecords: '관리 기록',
  chartSessions: '차트',
  sharedNotes: '공유 메모',
};

function formOf(link: Link): Form {
  return {
    linkId: link.id,
    expectedRevision: link.revision,
    episodeIds: link.episodeIds,
    visitIds: link.visitIds,
    originalRecordKeys: link.originalRecordKeys,
    accountIds: link.accountIds,
    passRelation: link.passRelation,
    serviceDates: Object.fromEntries(link.careFacts.map((f) => [f.visitId, f.serviceDate])),
    passFacts: Object.fromEntries(
      link.passFacts.map((f) => [
        f.accountId,
        { state: f.state, date: f.date ?? '', validUntilBasis: f.dateBasis === 'valid_until' },
      ]),
    ),
    notice: {
      recorded: link.noticeEvidence.state === 'recorded',
      label: link.noticeEvidence.label,
      appliedDate: link.noticeEvidence.appliedDate ?? '',
      reference: link.noticeEvidence.reference,
    },
  };
}

const toggled = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]);

export function RetentionDialog(props: { customerId: string; onClose(): void }) {
  const { db, actor } = useClinic();
  const [view, setView] = useState<RetentionView | null>(null);
  const [form, setForm] = useState<Form>(EMPTY);
  const [dirty, setDirty] = useState(false);
  const [intentId, setIntentId] = useState(() => crypto.randomUUID());
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);

  const load = async () => {
    if (!db) return;
    try {
      setView(await loadRetention(db, props.customerId, actor));
    } catch (error) {
      setMessage({ text: SAVE_MESSAGES[codeOf(error)] ?? SAVE_FALLBACK, error: true });
    }
  };
  useEffect(() => void load(), [db, props.customerId]);

  const change = (next: Partial<Form>) => {
    setForm((current) => {
      const merged = { ...current, ...next };
      // Care facts outside the scope and facts of unlinked passes are dropped.
      const scope = scopeVisits(merged);
      merged.serviceDates = Object.fromEntries(Object.entries(merged.serviceDates).filter(([id]) => scope.has(id)));
      merged.passFacts = Object.fromEntries(
        Object.entries(merged.passFacts).filter(([id]) => merged.accountIds.includes(id)),
      );
      return merged;
    });
    setDirty(true);
    setIntentId(crypto.randomUUID());
  };

  const scopeVisits = (f: Form) =>
    new Set([
      ...f.visitIds,
      ...(view?.visits ?? []).filter((v) => f.episodeIds.includes(String(v.episodeId ?? ''))).map((v) => String(v.id)),
    ]);
  const completed = (visitId: string) =>
    (view?.careRecords ?? []).some((c) => c.visitId === visitId && c.status === 'complete');

  const confirmDiscard = (text: string) => !dirty || window.confirm(text);

  const save = async () => {
    if (!db || !view || busy) return;
    setBusy(true);
    try {
      const scope = scopeVisits(form);
      await saveRetentionLink(
        db,
        {
          customerId: props.customerId,
          intentId,
          modelFingerprint: view.modelFingerprint,
          ...(form.linkId ? { linkId: form.linkId, expectedRevision: form.expectedRevision ?? 0 } : {}),
          episodeIds: form.episodeIds,
          visitIds: form.visitIds,
          originalRecordKeys: form.originalRecordKeys,
          accountIds: form.accountIds,
          passRelation: form.passRelation,
          careFacts: Object.entries(form.serviceDates)
            .filter(([id, date]) => scope.has(id) && date !== '')
            .map(([visitId, serviceDate]) => {
              const visit = view.visits.find((v) => v.id === visitId) ?? {};
              return {
                visitId,
                serviceDate,
                visitDate: String(visit.date ?? ''),
                visitRevision: Number(visit.revision ?? 0),
              };
            }),
          passFacts: form.accountIds.map((accountId) => {
            const fact = form.passFacts[accountId] ?? { state: 'unverified', date: '', validUntilBasis: false };
            const account = view.accounts.find((a) => a.id === accountId) ?? {};
            return {
              accountId,
              state: fact.state,
              date: fact.state === 'closed' ? fact.date : null,
              dateBasis: fact.validUntilBasis ? 'valid_until' : 'confirmed_date',
              validUntil: (account.validUntil as string | null) ?? null,
              accountStatus: (account.status as string | null) ?? null,
              accountRevision: Number(account.revision ?? 0),
            };
          }),
          noticeEvidence: {
            state: form.notice.recorded ? 'recorded' : 'unverified',
            label: form.notice.label,
            appliedDate: form.notice.recorded ? form.notice.appliedDate : null,
            reference: form.notice.reference,
            policyCandidateId: null,
          },
        },
        actor,
      );
      setMessage({ text: '관련 범위와 확인한 사실을 매장에 저장했습니다.', error: false });
      setForm(EMPTY);
      setDirty(false);
      await load();
    } catch (error) {
      setMessage({ text: SAVE_MESSAGES[codeOf(error)] ?? SAVE_FALLBACK, error: true });
    } finally {
      setBusy(false);
    }
  };

  const close = () => {
    if (confirmDiscard('저장하지 않은 기간 연결 입력을 버리고 닫을까요?')) props.onClose();
  };

  return (
    <Dialog title="기록 보관기간 연결" eyebrow="매장관리자 · 확인한 관련 사실 자동 반영" onClose={close} wide>
      <p class="qv-muted">
        기간 연결을 저장해도 본사로 자료가 전송되지는 않습니다. 처음 연결한 관련 관리·이용권 안의 확인된 변경을 따라 3년
        기간을 다시 계산합니다. 본사 열람·연락으로 연장하지 않습니다.
      </p>
      {message && (
        <p role={message.error ? 'alert' : 'status'} class={message.error ? 'qv-error' : 'qv-ok'}>
          {message.text}
        </p>
      )}
      {view && (
        <>
          <section class="qv-card" aria-label="저장한 연결">
            <h3>저장한 연결</h3>
            {view.links.length === 0 && <p class="qv-muted">저장한 연결이 없습니다.</p>}
            <ul class="qv-list">
              {view.links.map((link) => (
                <li key={link.id}>
                  <p>
                    관리주기 {link.episodeIds.length}개 · 개별 방문 {link.visitIds.length}개 · 이용권{' '}
                    {link.accountIds.length}개 · <strong>{calculationText(link.calculation)}</strong>
                  </p>
                  {link.calculation.reasons.length > 0 && (
                    <p class="qv-muted">{link.calculation.reasons.map(holdText).join(' · ')}</p>
                  )}
                  <p class="qv-muted">
                    당시 안내 사실: {link.noticeEvidence.state === 'recorded' ? link.noticeEvidence.label : '확인 필요'}
                  </p>
                  <button
                    type="button"
                    class="qv-ghost"
                    onClick={() => {
                      if (!confirmDiscard('저장하지 않은 입력을 버리고 이 연결을 확인할까요?')) return;
                      setForm(formOf(link));
                      setDirty(false);
                      setIntentId(crypto.randomUUID());
                    }}
                  >
                    연결 사실 확인·정정
                  </button>
                </li>
              ))}
            </ul>
          </section>
          <fieldset class="qv-card">
            <legend>처음 연결할 관련 범위</legend>
            <h4>관련 관리주기</h4>
            <p class="qv-muted">
              선택한 주기에 명시적으로 연결된 이후 기록만 따라갑니다. 새 무관 주기는 포함하지 않습니다.
            </p>
            {view.episodes.length === 0 && <p class="qv-muted">관리주기가 없습니다.</p>}
            {view.episodes.map((e) => (
              <label key={String(e.id)} class="qv-check">
                <input
                  type="checkbox"
                  checked={form.episodeIds.includes(String(e.id))}
                  onChange={() => change({ episodeIds: toggled(form.episodeIds, String(e.id)) })}
                />
                {businessDay(e.startedAt) || '시작일 미상'} ·{' '}
                {e.status === 'active' ? '진행 중' : e.status === 'complete' ? '완료' : '상태 확인 필요'}
                {e.reopenedAt ? ` · 재개 ${businessDay(e.reopenedAt)} · 과거 완료일로 종료 처리하지 않습니다.` : ''}
              </label>
            ))}
            <h4>개별 방문</h4>
            {view.visits.map((v) => (
              <label key={String(v.id)} class="qv-check">
                <input
                  type="checkbox"
                  checked={form.visitIds.includes(String(v.id))}
                  onChange={() => change({ visitIds: toggled(form.visitIds, String(v.id)) })}
                />
                {String(v.date ?? '')} · {completed(String(v.id)) ? '관리기록 완료' : '관리 완료 사실 확인 필요'}
              </label>
            ))}
            <h4>방문과 별도로 저장된 원문</h4>
            <p class="qv-muted">필요한 기존 원문만 선택합니다. 전송 항목을 정하는 화면은 아닙니다.</p>
            {view.originals
              .filter((o) => !o.visitId)
              .map((o) => (
                <label key={o.key} class="qv-check">
                  <input
                    type="checkbox"
                    checked={form.originalRecordKeys.includes(o.key)}
                    onChange={() => change({ originalRecordKeys: toggled(form.originalRecordKeys, o.key) })}
                  />
                  {ORIGINAL_LABELS[o.storeName] ?? '원문'}
                </label>
              ))}
            <h4>실제 관리일</h4>
            <p class="qv-muted">
              접수일을 참고로 표시합니다. 실제 시행한 날짜를 확인한 완료 기록만 기간 계산에 사용합니다.
            </p>
            {[...scopeVisits(form)].filter(completed).map((id) => {
              const visit: AnyRecord = view.visits.find((v) => v.id === id) ?? {};
              return (
                <label key={id} class="qv-field">
                  <span>접수일 {String(visit.date ?? '')}</span>
                  <input
                    type="date"
                    aria-label={`실제 관리일 ${String(visit.date ?? '')}`}
                    value={form.serviceDates[id] ?? ''}
                    onInput={(e) => change({ serviceDates: { ...form.serviceDates, [id]: e.currentTarget.value } })}
                  />
                </label>
              );
            })}
            <h4>관련 이용권</h4>
            <p class="qv-muted">
              같은 고객의 모든 이용권을 묶지 않습니다. 잔여 0이나 종료일 없음은 종료·해당 없음의 근거가 아닙니다.
            </p>
            <div class="qv-chips">
              {(
                [
                  ['unverified', '관련 이용권 확인 필요'],
                  ['not_applicable', '이 범위에 관련 이용권 없음을 확인'],
                  ['selected', '아래 이용권을 연결'],
                ] as const
              ).map(([id, label]) => (
                <button
                  key={id}
                  type="button"
                  class="qv-chip"
                  aria-pressed={form.passRelation === id}
                  onClick={() => change({ passRelation: id, accountIds: id === 'selected' ? form.accountIds : [] })}
                >
                  {label}
                </button>
              ))}
            </div>
            {form.passRelation === 'selected' &&
              view.accounts.map((a) => {
                const id = String(a.id);
                const fact = form.passFacts[id] ?? { state: 'unverified' as const, date: '', validUntilBasis: false };
                const linked = form.accountIds.includes(id);
                return (
                  <div key={id} class="qv-card">
                    <label class="qv-check">
                      <input
                        type="checkbox"
                        checked={linked}
                        onChange={() => change({ accountIds: toggled(form.accountIds, id) })}
                      />
                      {String(a.name ?? '이용권')}
                      {a.validUntil ? ` · 유효기간 ${String(a.validUntil)}` : ''}
                    </label>
                    {linked && (
                      <>
                        <select
                          aria-label="이용권 상태"
                          value={fact.state}
                          onChange={(e) =>
                            change({
                              passFacts: {
                                ...form.passFacts,
                                [id]: { ...fact, state: e.currentTarget.value as PassFact['state'] },
                              },
                            })
                          }
                        >
                          <option value="unverified">확인 필요</option>
                          <option value="ongoing">현재 관련 이용 진행 중</option>
                          <option value="closed">실제 종료일 확인</option>
                        </select>
                        {fact.state === 'closed' && (
                          <label class="qv-field">
                            <span>실제 종료일</span>
                            <input
                              type="date"
                              value={fact.date}
                              onInput={(e) =>
                                change({
                                  passFacts: { ...form.passFacts, [id]: { ...fact, date: e.currentTarget.value } },
                                })
                              }
                            />
                          </label>
                        )}
                        {a.validUntil && fact.state !== 'unverified' ? (
                          <label class="qv-check">
                            <input
                              type="checkbox"
                              checked={fact.validUntilBasis}
                              onChange={(e) =>
                                change({
                                  passFacts: {
                                    ...form.passFacts,
                                    [id]: { ...fact, validUntilBasis: e.currentTarget.checked },
                                  },
                                })
                              }
                            />
                            저장된 유효기간 종료일이 실제 관련 이용 종료 기준임을 확인 · 이후 같은 이용권의 기간 변경
                            자동 반영
                          </label>
                        ) : null}
                      </>
                    )}
                  </div>
                );
              })}
            <h4>당시 실제 적용한 안내·업무 근거</h4>
            <div class="qv-chips">
              <button
                type="button"
                class="qv-chip"
                aria-pressed={!form.notice.recorded}
                onClick={() => change({ notice: { ...form.notice, recorded: false } })}
              >
                아직 확인하지 못함
              </button>
              <button
                type="button"
                class="qv-chip"
                aria-pressed={form.notice.recorded}
                onClick={() => change({ notice: { ...form.notice, recorded: true } })}
              >
                실제 적용한 별도 안내 사실 기록
              </button>
            </div>
            {form.notice.recorded && (
              <>
                <label class="qv-field">
                  <span>실제 안내 이름·판본</span>
                  <input
                    maxLength={400}
                    value={form.notice.label}
                    onInput={(e) => change({ notice: { ...form.notice, label: e.currentTarget.value } })}
                  />
                </label>
                <label class="qv-field">
                  <span>실제 적용일</span>
                  <input
                    type="date"
                    value={form.notice.appliedDate}
                    onInput={(e) => change({ notice: { ...form.notice, appliedDate: e.currentTarget.value } })}
                  />
                </label>
                <label class="qv-field">
                  <span>확인한 업무 근거·보관 위치</span>
                  <input
                    maxLength={400}
                    value={form.notice.reference}
                    onInput={(e) => change({ notice: { ...form.notice, reference: e.currentTarget.value } })}
                  />
                </label>
              </>
            )}
            <p class="qv-muted">이 확인만으로 본사 이용에 동의한 것으로 처리하지 않습니다.</p>
          </fieldset>
        </>
      )}
      <div class="qv-actions">
        <button
          type="button"
          class="qv-ghost"
          disabled={busy}
          onClick={() => {
            if (!confirmDiscard('저장하지 않은 입력을 버리고 최신 목록을 다시 확인할까요?')) return;
            setForm(EMPTY);
            setDirty(false);
            void load();
          }}
        >
          최신 사실 다시 확인
        </button>
        <button type="button" class="qv-button" disabled={busy || !view} onClick={() => void save()}>
          관련 범위·확인 사실 저장
        </button>
      </div>
    </Dialog>
  );
}
