/** "고객 기본정보 등록": name, birth date and phone only; a shared phone leads to an explicit choice. */
import { useState } from 'preact/hooks';
import { saveCustomerBasic, type PhoneCandidate } from '../../data/customers/basic';
import { birthFromDigits } from '../../data/customers/common';
import { normalizePhone } from '../../data/phone';
import { submitEdit } from '../../state/storageJournal';
import { Dialog } from '../work/Dialog';
import { codeOf, isPcHost, messageOf, useClinic, writeDeviceId } from '../work/clinic';
import { useReportWork, type WorkReport } from '../work/pageWork';

const ERROR_TEXTS: Record<string, string> = {
  AUTH: '현재 직원 로그인과 매장을 다시 확인해주세요. 입력 내용은 그대로 유지됩니다.',
  LOCAL_AUTH_REQUIRED: '현재 직원 로그인과 매장을 다시 확인해주세요. 입력 내용은 그대로 유지됩니다.',
  CUSTOMER_BASIC_REVIEW_INVALID: '같은 번호의 기존 고객을 다시 확인한 뒤 신규 등록을 눌러주세요.',
  CUSTOMER_BASIC_REQUEST_CHANGED: '저장 요청 내용이 바뀌었습니다. 입력을 확인하고 다시 눌러주세요.',
  CUSTOMER_BASIC_INPUT: '이름·생년월일·연락처를 확인해주세요.',
};

/** The client's checks in order; the first failure's message, or null. */
export function basicInputProblem(name: string, birth: string, phone: string): string | null {
  if (name.trim() === '') return '이름을 입력해주세요.';
  const digits = birth.replace(/\D/g, '');
  if (digits.length !== 8) return '생년월일은 8자리 숫자로 입력해주세요.';
  if (!birthFromDigits(digits)) return '생년월일 날짜를 확인해주세요.';
  const phoneDigits = normalizePhone(phone);
  if (phoneDigits.length < 10 || phoneDigits.length > 11) return '연락처는 숫자 10~11자리로 입력해주세요.';
  return null;
}

export function BasicRegistration(props: {
  onClose(): void;
  onCreated(customerId: string, notice: string): void;
  onChoose(customerId: string): void;
  /** Told whether anything has been entered. */
  onWork?: WorkReport;
}) {
  const { db, actor } = useClinic();
  const [name, setName] = useState('');
  const [birth, setBirth] = useState('');
  const [phone, setPhone] = useState('');
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [saving, setSaving] = useState(false);
  const [candidates, setCandidates] = useState<{ reviewId: string; list: PhoneCandidate[] } | null>(null);
  const dirty = name !== '' || birth !== '' || phone !== '';
  useReportWork(props.onWork, dirty);

  const submit = async (reviewId?: string) => {
    if (saving) return;
    const problem = basicInputProblem(name, birth, phone);
    if (problem) {
      setMessage({ text: problem, error: true });
      return;
    }
    if (!db || !actor) {
      setMessage({ text: ERROR_TEXTS.AUTH, error: true });
      return;
    }
    setSaving(true);
    setMessage({ text: '저장 중입니다.', error: false });
    const requestId = crypto.randomUUID();
    const digits = birth.replace(/\D/g, '');
    try {
      const request = {
        requestId,
        storeId: actor.storeId,
        name: name.trim(),
        birth: birthFromDigits(digits)!,
        phone: normalizePhone(phone),
        ...(reviewId ? { sharedPhoneReviewId: reviewId } : {}),
      };
      const writeContext = { actor, deviceId: writeDeviceId(), pcHost: isPcHost() };
      const answer = await submitEdit('customer-basic', [request], writeContext.deviceId, () =>
        saveCustomerBasic(db, request, writeContext),
      );
      if (answer.status === 'created') {
        props.onCreated(
          String(answer.customer.id),
          reviewId ? '다른 고객으로 기본정보를 등록했습니다.' : '기본정보를 등록했습니다.',
        );
        return;
      }
      setCandidates({ reviewId: requestId, list: answer.candidates });
      setMessage({
        text: reviewId
          ? '후보 목록이 바뀌었습니다. 다시 확인해주세요.'
          : '같은 연락처를 쓰는 고객이 있습니다. 이름과 생년월일을 확인해주세요.',
        error: !!reviewId,
      });
    } catch (error) {
      setMessage({
        text: ERROR_TEXTS[codeOf(error)] ?? messageOf(error, '저장하지 못했습니다. 입력은 그대로 유지됩니다.'),
        error: true,
      });
    } finally {
      setSaving(false);
    }
  };

  const close = () => {
    if (
      dirty &&
      !window.confirm(
        '입력 중인 기본정보가 저장되지 않았습니다. 계속 작성하려면 취소를 눌러주세요. 입력을 버리고 닫을까요?',
      )
    )
      return;
    props.onClose();
  };
  const choose = (id: string) => {
    if (dirty && !window.confirm('기존 고객을 선택하면 입력 중인 신규 등록 내용은 닫습니다. 기존 고객을 선택할까요?'))
      return;
    props.onChoose(id);
  };

  return (
    <Dialog title="고객 기본정보 등록" onClose={close} closeAsks>
      <p class="qv-muted">이름·생년월일·연락처만 저장합니다. 방문·문진·차팅은 만들지 않습니다.</p>
      <form
        class="qv-stack"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <label class="qv-field">
          <span>이름</span>
          <input name="name" maxLength={50} value={name} onInput={(e) => setName(e.currentTarget.value)} autoFocus />
        </label>
        <label class="qv-field">
          <span>생년월일</span>
          <input
            name="birth"
            inputMode="numeric"
            maxLength={10}
            placeholder="예: 19900131"
            value={birth}
            onInput={(e) => setBirth(e.currentTarget.value)}
          />
        </label>
        <label class="qv-field">
          <span>연락처</span>
          <input
            name="phone"
            inputMode="tel"
            maxLength={13}
            placeholder="예: 010-1234-5678"
            value={phone}
            onInput={(e) => setPhone(e.currentTarget.value)}
          />
        </label>
        {message && (
          <p role={message.error ? 'alert' : 'status'} class={message.error ? 'qv-error' : 'qv-muted'}>
            {message.text}
          </p>
        )}
        {candidates && (
          <section class="qv-card" aria-label="같은 연락처의 기존 고객">
            <h3>같은 연락처의 기존 고객</h3>
            <p class="qv-muted">전화번호만으로 자동 선택하거나 합치지 않습니다.</p>
            <ul class="qv-list">
              {candidates.list.map((c) => (
                <li key={c.id} class="qv-toolbar">
                  <span>
                    {c.name} · {c.birth || '생년월일 미입력'} · {c.phone}
                    {c.archived ? ' · 보관됨' : ''}
                  </span>
                  <button type="button" class="qv-ghost" onClick={() => choose(c.id)}>
                    기존 고객 선택
                  </button>
                </li>
              ))}
            </ul>
            <div class="qv-actions">
              <button
                type="button"
                class="qv-button"
                disabled={saving}
                onClick={() => void submit(candidates.reviewId)}
              >
                다른 사람으로 신규 등록
              </button>
            </div>
          </section>
        )}
        <div class="qv-actions">
          <button type="button" class="qv-ghost" onClick={close}>
            닫기
          </button>
          <button type="submit" class="qv-button" disabled={saving}>
            등록
          </button>
        </div>
      </form>
    </Dialog>
  );
}
