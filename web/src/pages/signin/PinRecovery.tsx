/**
 * PIN recovery from the sign-in screen, one flow per link: a therapist's new PIN approved by a
 * shop manager on this PC, a director's recovery by an e-mailed code, and a director's or
 * headquarters member's recovery by a phone identity check on the page the program opens. Each
 * ends with the new PIN typed twice; the old PIN stays until the hub accepts the new one.
 */
import { useState } from 'preact/hooks';
import { hubAdministratorIdentity, hubManageStaff } from '../../native/commands/hub';
import type { StaffMember } from '../../session/staffDirectory';
import { CodeInput } from './CodeInput';
import {
  PIN_RECOVERY_DONE_TEXT,
  PIN_RECOVERY_MISMATCH_TEXT,
  PIN_RECOVERY_PENDING_TEXT,
  isSixDigitPin,
  pinRecoveryErrorText,
} from './messages';

export type RecoveryKind = 'approval' | 'email' | 'phone';

const TITLES: Record<RecoveryKind, string> = {
  approval: '매장관리자 승인으로 PIN 재설정',
  email: '이메일로 PIN 복구',
  phone: '휴대전화 본인확인으로 PIN 복구',
};

type Step = 'start' | 'code' | 'waiting' | 'pin' | 'done';

export function PinRecovery({
  kind,
  member,
  managers,
  onClose,
}: {
  kind: RecoveryKind;
  member: StaffMember;
  /** The shop managers who may approve on this PC (the approval flow only). */
  managers: StaffMember[];
  onClose(): void;
}) {
  const [step, setStep] = useState<Step>('start');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [managerId, setManagerId] = useState(managers[0]?.id ?? '');
  const [managerPin, setManagerPin] = useState('');
  const [code, setCode] = useState('');
  const [pin, setPin] = useState('');
  const [repeat, setRepeat] = useState('');
  // What the hub answered for this flow: the approval, the request and its mail, or the check.
  const [held, setHeld] = useState<Record<string, string>>({});

  const run = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    setNote(null);
    try {
      await work();
    } catch (failure) {
      setError(pinRecoveryErrorText(failure));
    } finally {
      setBusy(false);
    }
  };
  const text = (answer: unknown, name: string): string => {
    const value = (answer as Record<string, unknown> | null)?.[name];
    if (typeof value !== 'string' || value === '') throw new Error(`no ${name}`);
    return value;
  };

  const start = () =>
    run(async () => {
      if (kind === 'approval') {
        const answer = await hubManageStaff({
          action: 'recovery-approve',
          input: { actorStaffId: managerId, targetStaffId: member.id, managerPin },
        });
        setManagerPin('');
        setHeld({ approvalId: text(answer, 'approvalId'), token: text(answer, 'token') });
        setStep('pin');
      } else if (kind === 'email') {
        const requested = await hubManageStaff({ action: 'director-recovery-request', input: { staffId: member.id } });
        const requestId = text(requested, 'requestId');
        setHeld({ requestId });
        const sent = await hubManageStaff({
          action: 'director-recovery-email-send',
          input: { staffId: member.id, requestId },
        });
        setHeld({ requestId, challengeId: text(sent, 'challengeId') });
        setStep('code');
      } else {
        const begun = await hubAdministratorIdentity({ action: 'begin', staffId: member.id, purpose: 'pin-recovery' });
        const requestId = text(begun, 'requestId');
        setHeld({ requestId });
        await hubAdministratorIdentity({ action: 'open-identity', requestId });
        setStep('waiting');
      }
    });

  const verifyCode = () =>
    run(async () => {
      await hubManageStaff({
        action: 'director-recovery-email-verify',
        input: { staffId: member.id, requestId: held.requestId, challengeId: held.challengeId, code },
      });
      setStep('pin');
    });

  const checkIdentity = () =>
    run(async () => {
      const answer = await hubAdministratorIdentity({ action: 'status', requestId: held.requestId });
      if ((answer as Record<string, unknown> | null)?.state === 'verified') setStep('pin');
      else setNote(PIN_RECOVERY_PENDING_TEXT);
    });

  const save = () => {
    if (pin !== repeat) {
      setError(PIN_RECOVERY_MISMATCH_TEXT);
      return;
    }
    void run(async () => {
      if (kind === 'approval') {
        await hubManageStaff({
          action: 'recovery-complete',
          input: { approvalId: held.approvalId, token: held.token, newPin: pin },
        });
      } else if (kind === 'email') {
        await hubManageStaff({
          action: 'director-recovery-complete',
          input: { staffId: member.id, requestId: held.requestId, newPin: pin },
        });
      } else {
        await hubAdministratorIdentity({ action: 'complete', requestId: held.requestId, newPin: pin, confirmed: true });
      }
      setPin('');
      setRepeat('');
      setHeld({});
      setStep('done');
    });
  };

  // Withdraws what the hub holds for this flow (errors ignored: it also ends by itself).
  const cancel = async () => {
    const pending =
      kind === 'approval' && held.approvalId
        ? hubManageStaff({ action: 'recovery-cancel', input: { approvalId: held.approvalId, token: held.token } })
        : kind === 'email' && held.requestId
          ? hubManageStaff({
              action: 'director-recovery-cancel',
              input: { staffId: member.id, requestId: held.requestId },
            })
          : kind === 'phone' && held.requestId
            ? hubAdministratorIdentity({ action: 'cancel', requestId: held.requestId })
            : null;
    onClose();
    await pending?.catch(() => undefined);
  };

  return (
    <div class="qv-stack qv-pin-recovery-flow" role="group" aria-label={TITLES[kind]}>
      <strong>{TITLES[kind]}</strong>
      <p>{member.displayName}</p>
      {step === 'start' && kind === 'approval' && (
        <>
          <label>
            승인할 매장관리자
            <select value={managerId} onChange={(event) => setManagerId(event.currentTarget.value)}>
              {managers.map((manager) => (
                <option key={manager.id} value={manager.id}>
                  {manager.displayName}
                </option>
              ))}
            </select>
          </label>
          <CodeInput label="매장관리자 PIN" value={managerPin} onChange={setManagerPin} secret />
          <button
            type="button"
            class="qv-button"
            disabled={busy || managerId === '' || !isSixDigitPin(managerPin)}
            onClick={() => void start()}
          >
            이 PC에서 승인
          </button>
        </>
      )}
      {step === 'start' && kind === 'email' && (
        <>
          <p>등록된 복구 이메일로 여섯 자리 인증번호를 보냅니다.</p>
          <button type="button" class="qv-button" disabled={busy} onClick={() => void start()}>
            복구 메일 받기
          </button>
        </>
      )}
      {step === 'start' && kind === 'phone' && (
        <>
          <p>브라우저에서 휴대전화 본인확인을 진행합니다.</p>
          <button type="button" class="qv-button" disabled={busy} onClick={() => void start()}>
            휴대전화 본인확인 시작
          </button>
        </>
      )}
      {step === 'code' && (
        <>
          <CodeInput label="인증번호" value={code} onChange={setCode} />
          <button
            type="button"
            class="qv-button"
            disabled={busy || !isSixDigitPin(code)}
            onClick={() => void verifyCode()}
          >
            인증번호 확인
          </button>
        </>
      )}
      {step === 'waiting' && (
        <>
          <p>열린 브라우저에서 휴대전화 본인확인을 마친 뒤 ‘본인확인 완료’를 누르세요.</p>
          <button type="button" class="qv-button" disabled={busy} onClick={() => void checkIdentity()}>
            본인확인 완료
          </button>
        </>
      )}
      {step === 'pin' && (
        <>
          <CodeInput label="새 PIN" value={pin} onChange={setPin} secret />
          <CodeInput label="새 PIN 확인" value={repeat} onChange={setRepeat} secret />
          <button
            type="button"
            class="qv-button"
            disabled={busy || !isSixDigitPin(pin) || !isSixDigitPin(repeat)}
            onClick={save}
          >
            새 PIN 저장
          </button>
        </>
      )}
      {step === 'done' && <p role="status">{PIN_RECOVERY_DONE_TEXT}</p>}
      {note && <p role="status">{note}</p>}
      {error && (
        <p role="alert" class="qv-signin-error">
          {error}
        </p>
      )}
      <button
        type="button"
        class="qv-link"
        disabled={busy}
        onClick={() => void (step === 'done' ? onClose() : cancel())}
      >
        {step === 'done' ? '닫기' : 'PIN 복구 취소'}
      </button>
    </div>
  );
}
