/**
 * The intake mode: the first-visit questionnaire a staff member takes with the
 * customer (four steps, Korean, English or Japanese), or the return check-in for a
 * customer who already has visits. Saving returns to staff work on the new visit.
 */
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { AppointmentRecord } from '../../data/appointments/link';
import { CLINIC_SETTINGS_ID } from '../../data/clinicSettings';
import { INTAKE_MESSAGES, saveIntake } from '../../data/customers/intake';
import { submitEdit } from '../../state/storageJournal';
import { customerRows, rankCustomerMatches, type CustomerRow } from '../../data/customers/list';
import {
  answerLabels,
  answerOf,
  consultationSnapshot,
  emptyIntakeForm,
  isAnswered,
  mergeQuestions,
  optionLabel,
  questionLabel,
  type ConsultationQuestion,
  type IntakeForm,
  type Language,
} from '../../data/customers/questions';
import { clock } from '../../data/appointments/settings';
import { formatPhone } from '../../data/phone';
import type { ScreenProps } from '../screens';
import {
  announceLocalChange,
  codeOf,
  messageOf,
  useClinic,
  useRecords,
  writeDeviceId,
  type AnyRecord,
} from '../work/clinic';
import '../work/work.css';
import './intake.css';
import { ReturnCheckIn } from './ReturnCheckIn';
import { GENDER_VALUES, INTAKE_TEXTS } from './texts';
import { isCurrentAppointment } from '../../data/appointments/legacy';
import { seoulDate } from '../../data/seoul';
import { recordedDraftId } from './draftRecording';

const LEAVE_QUESTION = '저장하지 않은 첫 방문 문진이 있습니다. 저장하지 않고 직원 화면으로 돌아갈까요?';
const OPEN_VISIT_QUESTION = '저장하지 않은 문진 내용이 있습니다. 저장하지 않고 기존 방문 기록을 열까요?';
const STEP_GROUPS = ['고객 확인', '고민·목표', '관리 선호'] as const;

interface Chosen {
  row: CustomerRow;
  appointment: AppointmentRecord | null;
}

export default function IntakeScreen(props: ScreenProps) {
  const { db, actor } = useClinic();
  const { stores, loading } = useRecords(db, ['customers', 'visits', 'settings', 'localAppointments']);
  const [language, setLanguage] = useState<Language>('ko');
  const [step, setStep] = useState(0);
  const [form, setForm] = useState<IntakeForm>(emptyIntakeForm);
  const [chosen, setChosen] = useState<Chosen | null>(null);
  const [pendingChoice, setPendingChoice] = useState<CustomerRow | null>(null);
  const [previousProfile, setPreviousProfile] = useState<{ job: string; referral: string } | null>(null);
  const [requestId, setRequestId] = useState(() => crypto.randomUUID());
  const [draftId] = useState(() => `intake-draft-${crypto.randomUUID()}`);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [search, setSearch] = useState('');
  const [sheet, setSheet] = useState(false);
  const t = INTAKE_TEXTS[language];
  const today = seoulDate();

  const rows = useMemo(
    () =>
      customerRows(
        (stores.customers ?? []).filter((c) => !actor || c.storeId === actor.storeId),
        stores.visits ?? [],
      ),
    [stores, actor],
  );
  const questions = useMemo(() => {
    const settings = (stores.settings ?? []).find((s) => s.id === CLINIC_SETTINGS_ID);
    return mergeQuestions(settings?.consultationQuestions);
  }, [stores]);
  const dirty = JSON.stringify(form) !== JSON.stringify(emptyIntakeForm()) || chosen !== null;

  useEffect(() => {
    if (!dirty) return;
    const onLeave = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', onLeave);
    return () => window.removeEventListener('beforeunload', onLeave);
  }, [dirty]);

  // The customer (and appointment) the intake was opened for.
  useEffect(() => {
    if (loading || chosen || pendingChoice || !props.customer) return;
    const row = rows.find((r) => r.id === props.customer);
    if (!row) return;
    const appointment = (stores.localAppointments ?? []).find((a) => a.id === props.appointment) as
      AppointmentRecord | undefined;
    if (props.appointment && appointment) takeCustomer(row, appointment);
    else setPendingChoice(row);
  }, [loading, rows]);

  const takeCustomer = (row: CustomerRow, appointment: AppointmentRecord | null) => {
    setPendingChoice(null);
    setChosen({ row, appointment });
    setError(null);
    if (row.visitCount > 0) return;
    const c = row.customer;
    setPreviousProfile({ job: String(c.job ?? ''), referral: String(c.referral ?? '') });
    setForm((current) => ({
      ...current,
      name: String(c.name ?? ''),
      birth: String(c.birth ?? '')
        .replace(/\D/g, '')
        .slice(0, 8),
      phone: String(c.phoneNormalized ?? '').slice(0, 11),
      gender: String(c.gender ?? ''),
      job: '',
      referral: '',
    }));
  };

  const leave = () => {
    if (dirty && !window.confirm(LEAVE_QUESTION)) return;
    props.onLeave();
  };

  const customerProblem = () => {
    const ok =
      form.name.trim() !== '' && /^\d{8}$/.test(form.birth) && /^\d{10,11}$/.test(form.phone) && form.gender !== '';
    return ok ? null : INTAKE_MESSAGES.input;
  };
  const groupQuestions = (group: string) => questions.filter((q) => q.group === group && q.enabled && !q.archived);
  const missingRequired = (group: string) =>
    groupQuestions(group)
      .filter((q) => q.required && !isAnswered(form, q))
      .map((q) => q.label);

  const next = () => {
    if (step === 0) {
      const problem = customerProblem();
      if (problem) return setError(problem);
    }
    const missing = step < 3 ? missingRequired(STEP_GROUPS[step]) : [];
    if (missing.length > 0) return setError(`${missing.join(' · ')} 항목을 확인해주세요.`);
    setError(null);
    setStep(step + 1);
  };

  const save = async () => {
    if (saving) return;
    const problem = customerProblem();
    if (problem) {
      setStep(0);
      return setError(problem);
    }
    const missing = STEP_GROUPS.flatMap((g) => missingRequired(g));
    if (missing.length > 0) return setError(`${missing.join(' · ')} 필수 항목을 확인해주세요.`);
    if (!db || !actor) return setError('저장소가 준비되는 중입니다. 잠시 후 다시 저장해주세요.');
    setSaving(true);
    setError(null);
    try {
      const submission = { form, language, consultationSnapshot: consultationSnapshot(questions, form, language) };
      const options = {
        customerId: chosen?.row.id ?? null,
        customerBasis: chosen ? { id: chosen.row.id, revision: Number(chosen.row.customer.revision ?? 0) } : null,
        appointmentSelection: chosen?.appointment ?? null,
        intakeRequestId: requestId,
        voiceIntakeDraftId: await recordedDraftId(draftId),
      };
      const writer = { actor, deviceId: writeDeviceId() };
      const result = await submitEdit('intake', [submission, options], writer.deviceId, () =>
        saveIntake(db, submission, options, writer),
      );
      announceLocalChange();
      props.onSaved?.(String(result.customer.id), String(result.visit.id));
      if (!props.onSaved) props.onLeave();
    } catch (failure) {
      const message = messageOf(failure, '문진 저장 중 오류가 발생했습니다.');
      setError(
        codeOf(failure) === 'CUSTOMER_DATA_REQUEST_CLEANUP_STALE_WRITE'
          ? message
          : `${message} 작성 내용은 유지되어 다시 저장할 수 있습니다.`,
      );
    } finally {
      setSaving(false);
    }
  };

  /** The memo written on step `index` of the three answered ones. */
  const stepNote = (index: number) =>
    [form.sectionNotes.basic, form.sectionNotes.concern, form.sectionNotes.preference][index] ?? '';

  const set = <K extends keyof IntakeForm>(key: K, value: IntakeForm[K]) => {
    setError(null);
    setForm((f) => ({ ...f, [key]: value }));
  };
  const choose = (q: ConsultationQuestion, value: string | number) => {
    const current = answerOf(form, q);
    let nextValue: unknown;
    if (q.kind === 'multi') {
      const list = Array.isArray(current) ? current : [];
      nextValue = list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
    } else {
      nextValue = current === value ? (q.kind === 'scale' ? null : '') : value;
    }
    if (q.field) set(q.field as keyof IntakeForm, nextValue as never);
    else (setError(null), setForm((f) => ({ ...f, customAnswers: { ...f.customAnswers, [q.id]: nextValue } })));
  };

  const questionBlock = (q: ConsultationQuestion) => {
    const answer = answerOf(form, q);
    const label = `${questionLabel(q, language)}${q.required ? ' *' : ''}`;
    if (q.kind === 'text') {
      return (
        <label class="qv-field" key={q.id}>
          <span>{label}</span>
          <textarea
            rows={3}
            value={String(answer ?? '')}
            onInput={(e) =>
              q.field
                ? set(q.field as keyof IntakeForm, e.currentTarget.value as never)
                : setForm((f) => ({ ...f, customAnswers: { ...f.customAnswers, [q.id]: e.currentTarget.value } }))
            }
          />
        </label>
      );
    }
    const chosenValues = Array.isArray(answer) ? answer : [answer];
    return (
      <fieldset class="qv-card" key={q.id}>
        <legend>
          <strong>{label}</strong>
        </legend>
        <div class="qv-chips" role="group" aria-label={questionLabel(q, language)}>
          {q.options
            .filter((o) => !o.archived)
            .map((option) => (
              <button
                type="button"
                key={option.id}
                class="qv-chip"
                aria-pressed={chosenValues.includes(option.value)}
                onClick={() => choose(q, option.value)}
              >
                {optionLabel(option, language)}
              </button>
            ))}
        </div>
        {q.field === 'allergy' && form.allergy !== '' && form.allergy !== '없음' && (
          <p class="qv-muted">{t.allergyHint}</p>
        )}
      </fieldset>
    );
  };

  if (chosen && chosen.row.visitCount > 0) {
    return (
      <ReturnCheckIn
        customer={chosen.row}
        appointment={chosen.appointment}
        intakeRequestId={requestId}
        voiceIntakeDraftId={draftId}
        onCancel={() => {
          setChosen(null);
          setRequestId(crypto.randomUUID());
        }}
        onSaved={(customer, visit) => (props.onSaved ? props.onSaved(customer, visit) : props.onLeave())}
      />
    );
  }

  const appointmentsOf = (row: CustomerRow) =>
    ((stores.localAppointments ?? []).filter(isCurrentAppointment) as unknown as AppointmentRecord[])
      .filter((a) => a.customerId === row.id && a.status === 'booked' && a.date >= today && !a.syncDisposition)
      .sort((a, b) => a.date.localeCompare(b.date) || a.start - b.start);

  /** The visit already made for an appointment, when there is one. */
  const visitOf = (appointment: AppointmentRecord) =>
    (stores.visits ?? []).find(
      (v) =>
        v.customerId === appointment.customerId &&
        !v.deletedAt &&
        ((v.appointmentLink as AnyRecord | undefined)?.snapshot as AnyRecord | undefined)?.id === appointment.id,
    ) ?? null;
  // Opening an existing visit leaves the questionnaire: unsaved answers are dropped only when confirmed.
  const openVisit = (customerId: string, visitId: string) => {
    if (dirty && !window.confirm(OPEN_VISIT_QUESTION)) return;
    props.onSaved?.(customerId, visitId);
  };

  const matches = rankCustomerMatches(rows, search);
  const quick = rows.slice(0, 2);

  return (
    <div class="qv-intake">
      <header class="qv-intake-head">
        <h1>첫 방문 설문</h1>
        <span class="qv-badge">관리사 상담 모드</span>
        <div class="qv-toolbar" role="group" aria-label="언어">
          {(
            [
              ['ko', '한국어'],
              ['en', 'English'],
              ['ja', '日本語'],
            ] as const
          ).map(([id, label]) => (
            <button
              type="button"
              key={id}
              class="qv-ghost"
              aria-pressed={language === id}
              onClick={() => setLanguage(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <button type="button" class="qv-ghost" onClick={leave}>
          직원 화면으로
        </button>
      </header>
      <main class="qv-intake-body">
        <div class="qv-toolbar">
          <strong>STEP {step + 1} / 4</strong>
          <ol class="qv-steps">
            {t.steps.map((name, index) => (
              <li key={name} aria-current={index === step ? 'step' : undefined}>
                {name}
              </li>
            ))}
          </ol>
        </div>
        <section class="qv-card">
          <h2>{t.titles[step]}</h2>
          <p class="qv-muted">{t.helpers[step]}</p>
        </section>
        {chosen?.appointment && (
          <p class="qv-badge">
            연결 예약: {chosen.appointment.date} {clock(chosen.appointment.start)} ·{' '}
            {chosen.appointment.segments.map((s) => s.programName).join(' → ')}
          </p>
        )}
        {pendingChoice && (
          <section class="qv-card" aria-label="예약 연결">
            <h3>{pendingChoice.name} 고객의 예약 연결</h3>
            <ul class="qv-list">
              {appointmentsOf(pendingChoice).map((a) => {
                const visit = visitOf(a);
                return (
                  <li key={a.id}>
                    <button type="button" class="qv-list-item" onClick={() => takeCustomer(pendingChoice, a)}>
                      {a.date} {clock(a.start)}–{clock(a.end)} · {a.segments.map((s) => s.programName).join(' → ')}
                      {visit && ' · 방문 연결됨'}
                    </button>
                    {visit && (
                      <button
                        type="button"
                        class="qv-ghost"
                        onClick={() => openVisit(pendingChoice.id, String(visit.id))}
                      >
                        기존 방문 기록 열기
                      </button>
                    )}
                  </li>
                );
              })}
            </ul>
            <div class="qv-actions">
              <button type="button" class="qv-ghost" onClick={() => setPendingChoice(null)}>
                취소
              </button>
              <button type="button" class="qv-button" onClick={() => takeCustomer(pendingChoice, null)}>
                예약 연결 없이 진행
              </button>
            </div>
          </section>
        )}
        {step === 0 && (
          <>
            <section class="qv-card">
              <div class="qv-toolbar">
                <strong>{customerProblem() ? '확인 필요' : '확인 완료'}</strong>
              </div>
              <div class="qv-form-grid">
                <label class="qv-field">
                  <span>{t.name} *</span>
                  <input name="name" value={form.name} onInput={(e) => set('name', e.currentTarget.value)} />
                </label>
                <label class="qv-field">
                  <span>{t.birth} *</span>
                  <input
                    name="birth"
                    inputMode="numeric"
                    maxLength={8}
                    value={form.birth}
                    onInput={(e) => set('birth', e.currentTarget.value.replace(/\D/g, '').slice(0, 8))}
                  />
                </label>
                <label class="qv-field">
                  <span>{t.phone} *</span>
                  <input
                    name="phone"
                    inputMode="tel"
                    maxLength={11}
                    value={form.phone}
                    onInput={(e) => set('phone', e.currentTarget.value.replace(/\D/g, '').slice(0, 11))}
                  />
                </label>
              </div>
              <div class="qv-chips" role="group" aria-label={t.gender}>
                {GENDER_VALUES.map((value, index) => (
                  <button
                    type="button"
                    key={value}
                    class="qv-chip"
                    aria-pressed={form.gender === value}
                    onClick={() => set('gender', form.gender === value ? '' : value)}
                  >
                    {t.genders[index]}
                  </button>
                ))}
              </div>
            </section>
            {!chosen && (
              <section class="qv-card" aria-label="재방문 빠른 선택">
                <h3>재방문 빠른 선택</h3>
                <div class="qv-chips">
                  {quick.map((row) => (
                    <button type="button" key={row.id} class="qv-chip" onClick={() => setPendingChoice(row)}>
                      {row.name}
                    </button>
                  ))}
                </div>
                <label class="qv-field">
                  <span>전체 고객에서 찾기</span>
                  <input type="search" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
                </label>
                {search.trim() !== '' && (
                  <>
                    <p class="qv-muted" role="status">
                      {matches.length > 0
                        ? `${matches.length}명의 저장 고객을 찾았습니다.`
                        : '일치하는 저장 고객이 없습니다.'}
                    </p>
                    <ul class="qv-list">
                      {matches.slice(0, 8).map((row) => (
                        <li key={row.id}>
                          <button type="button" class="qv-list-item" onClick={() => setPendingChoice(row)}>
                            {row.name} · {String(row.customer.phone ?? '')} · {row.lastVisit ?? '방문 기록 없음'}
                          </button>
                        </li>
                      ))}
                    </ul>
                  </>
                )}
              </section>
            )}
            <details class="qv-card">
              <summary>{t.optional}</summary>
              {previousProfile && (previousProfile.job || previousProfile.referral) && (
                <p class="qv-muted">
                  이전 기록(참고): {[previousProfile.job, previousProfile.referral].filter(Boolean).join(' · ')}
                </p>
              )}
              {groupQuestions('고객 확인').map(questionBlock)}
              <label class="qv-field">
                <span>{t.basicNote}</span>
                <textarea
                  rows={2}
                  value={form.sectionNotes.basic}
                  onInput={(e) => set('sectionNotes', { ...form.sectionNotes, basic: e.currentTarget.value })}
                />
              </label>
            </details>
          </>
        )}
        {(step === 1 || step === 2) && (
          <>
            {groupQuestions(STEP_GROUPS[step]).map(questionBlock)}
            <label class="qv-field">
              <span>{t.note}</span>
              <textarea
                rows={2}
                value={step === 1 ? form.sectionNotes.concern : form.sectionNotes.preference}
                onInput={(e) =>
                  set('sectionNotes', {
                    ...form.sectionNotes,
                    [step === 1 ? 'concern' : 'preference']: e.currentTarget.value,
                  })
                }
              />
            </label>
          </>
        )}
        {step === 3 && (
          <>
            {STEP_GROUPS.map((group, index) => (
              <section class="qv-card" key={group}>
                <div class="qv-toolbar">
                  <h3 style="margin-right:auto">{t.steps[index]}</h3>
                  <button type="button" class="qv-ghost" onClick={() => setStep(index)}>
                    수정
                  </button>
                </div>
                <dl class="qv-pairs">
                  {index === 0 && (
                    <>
                      <dt>{t.name}</dt>
                      <dd>{form.name || t.unanswered}</dd>
                      <dt>{t.birth}</dt>
                      <dd>{form.birth || t.unanswered}</dd>
                      <dt>{t.phone}</dt>
                      <dd>{form.phone ? formatPhone(form.phone) : t.unanswered}</dd>
                      <dt>{t.gender}</dt>
                      <dd>{form.gender ? t.genders[GENDER_VALUES.indexOf(form.gender as never)] : t.unanswered}</dd>
                    </>
                  )}
                  {groupQuestions(group).map((q) => (
                    <>
                      <dt>{questionLabel(q, language)}</dt>
                      <dd>{answerLabels(q, answerOf(form, q), language).join(' · ') || t.unanswered}</dd>
                    </>
                  ))}
                  {stepNote(index).trim() && (
                    <>
                      <dt>{index === 0 ? t.basicNote : t.note}</dt>
                      <dd class="qv-intake-note">{stepNote(index)}</dd>
                    </>
                  )}
                </dl>
              </section>
            ))}
            {groupQuestions('공통').map(questionBlock)}
            <div class="qv-actions">
              <button type="button" class="qv-ghost" onClick={() => setSheet(!sheet)}>
                고객 설명 보기
              </button>
            </div>
            {sheet && (
              <section class="qv-card" aria-label="고객 설명">
                {questions
                  .filter((q) => ['concerns', 'goals', 'pressure', 'preferredCare'].includes(q.field ?? ''))
                  .map((q) => (
                    <p key={q.id}>
                      <strong>{questionLabel(q, language)}</strong>:{' '}
                      {answerLabels(q, answerOf(form, q), language).join(' · ') || t.unanswered}
                    </p>
                  ))}
              </section>
            )}
          </>
        )}
        {error && (
          <p role="alert" class="qv-error">
            {error}
          </p>
        )}
        <div class="qv-actions">
          {step > 0 && (
            <button type="button" class="qv-ghost" onClick={() => (setError(null), setStep(step - 1))}>
              {t.previous}
            </button>
          )}
          {step < 3 ? (
            <button type="button" class="qv-button" onClick={next}>
              {t.next}
            </button>
          ) : (
            <button type="button" class="qv-button" disabled={saving} onClick={() => void save()}>
              {t.save}
            </button>
          )}
        </div>
      </main>
    </div>
  );
}

export type { AnyRecord };
