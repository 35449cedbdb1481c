/**
 * The cards of "직원·권한" beside the staff management: the login and PIN standards,
 * the first headquarters account and the emergency approval device.
 */
import { useEffect, useState } from 'preact/hooks';
import {
  EMERGENCY_DESIGNATED,
  EMERGENCY_FAILED,
  EMERGENCY_REVOKED,
  HQ_CONFIRMATION,
  HQ_NAME_LIMIT,
  HQ_STATUS_FAILED,
  REASON_LIMIT,
  createFirstHq,
  emergencyProblem,
  emergencyStatusOf,
  emptyHqDraft,
  hqFailure,
  hqStatusOf,
  type EmergencyDraft,
  type EmergencyStatus,
  type HqDraft,
  type HqStatus,
} from '../../data/settings/accounts';
import { settingsSaveFailure } from '../../data/settings/save';
import { pinDigits } from '../../data/staff';
import { centralSessionHoursOf, idleLockMinutesOf } from '../../session/settings';
import { hubEmergency, hubManageStaff } from '../../native/commands';
import { pinErrorText } from '../signin/messages';
import { Alert } from './panels';
import { useSettingsRecord } from './useSettingsRecord';
import { TypedInput } from '../../ui/typing';

const HOURS = Array.from({ length: 17 }, (_, index) => index + 8);
const IDLE_MINUTES = [5, 10, 15, 30];
export const PIN_LIMIT_TEXT = '5회 오류 시 30초 잠금 · 잠금 중에는 재시도 버튼을 비활성화합니다.';

const pinText = (error: unknown) => pinErrorText(error, Date.now());

function Status(props: { text: string | null }) {
  return props.text ? (
    <p class="qv-muted" role="status">
      {props.text}
    </p>
  ) : null;
}

/** The login and PIN card: on the desktop PC the central sign-in hours, elsewhere the idle lock. */
export function LoginPinCard(props: { desktop: boolean }) {
  const { settings, save } = useSettingsRecord();
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // The choice shows at once; a refused save puts the stored one back.
  const [chosen, setChosen] = useState<number | null>(null);
  if (!settings) return null;
  const change = async (member: 'centralSessionHours' | 'idleLockMinutes', value: number) => {
    setMessage(null);
    setFailure(null);
    setChosen(value);
    try {
      await save({ security: { [member]: value } });
      setMessage('로그인 기준을 저장했습니다.');
    } catch (error) {
      setFailure(settingsSaveFailure(error));
      setChosen(null);
    }
  };
  return (
    <section class="qv-card qv-staff-card" aria-labelledby="qv-login-title">
      <h3 id="qv-login-title">로그인·PIN 기준</h3>
      {props.desktop ? (
        <label class="qv-inline">
          PC 로그인 유지시간
          <select
            value={chosen ?? centralSessionHoursOf(settings.security.centralSessionHours)}
            onChange={(e) => void change('centralSessionHours', Number(e.currentTarget.value))}
          >
            {HOURS.map((hours) => (
              <option key={hours} value={hours}>
                {hours}시간{hours === 8 ? ' (기본)' : ''}
              </option>
            ))}
          </select>
        </label>
      ) : (
        <label class="qv-inline">
          유휴 자동잠금
          <select
            value={chosen ?? idleLockMinutesOf(settings.security.idleLockMinutes)}
            onChange={(e) => void change('idleLockMinutes', Number(e.currentTarget.value))}
          >
            {IDLE_MINUTES.map((minutes) => (
              <option key={minutes} value={minutes}>
                {minutes}분
              </option>
            ))}
          </select>
        </label>
      )}
      <p class="qv-muted">{PIN_LIMIT_TEXT}</p>
      <Status text={message} />
      <Alert text={failure} />
    </section>
  );
}

/** The first headquarters account of this PC's hub, next to the existing director. */
export function HqAccountCard() {
  const [status, setStatus] = useState<HqStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [draft, setDraft] = useState<HqDraft>(emptyHqDraft());
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const check = async () => {
    setStatusError(null);
    try {
      setStatus(hqStatusOf(await hubManageStaff({ action: 'bootstrap-hq-status' })));
    } catch (error) {
      setStatus(null);
      setStatusError(hqFailure(error, pinText));
    }
  };
  useEffect(() => {
    void check();
  }, []);

  const pinField = (key: 'managerPin' | 'pin' | 'pinAgain') => (event: Event) =>
    setDraft({ ...draft, [key]: pinDigits((event.currentTarget as HTMLInputElement).value) });

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setMessage(null);
    setFailure(null);
    try {
      const outcome = await createFirstHq(draft, hubManageStaff, pinText);
      setDraft(outcome.ok ? emptyHqDraft() : { ...draft, managerPin: '', pin: '', pinAgain: '' });
      if (outcome.ok) {
        setMessage(outcome.message);
        await check();
      } else setFailure(outcome.message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="qv-card qv-staff-card" aria-labelledby="qv-hq-title">
      <h3 id="qv-hq-title">최초 본사 계정</h3>
      <p class="qv-muted">매장 원장 계정은 그대로 두고, 본사 관리자가 쓸 별도 계정을 이 PC에 만듭니다.</p>
      <Alert text={statusError} />
      {status?.configured && <p>본사 계정이 설정되어 있습니다.</p>}
      <Status text={message} />
      {status && !status.configured && (
        <form class="qv-staff-form" aria-label="본사 계정 만들기" onSubmit={submit}>
          <label>
            본사 계정 이름
            <input
              value={draft.displayName}
              maxLength={HQ_NAME_LIMIT}
              onInput={(e) => setDraft({ ...draft, displayName: e.currentTarget.value })}
            />
          </label>
          <label>
            현재 관리자 PIN
            <input
              type="password"
              inputMode="numeric"
              autoComplete="off"
              value={draft.managerPin}
              onInput={pinField('managerPin')}
            />
          </label>
          <label>
            본사 PIN 6자리
            <input type="password" inputMode="numeric" autoComplete="off" value={draft.pin} onInput={pinField('pin')} />
          </label>
          <label>
            본사 PIN 확인
            <input
              type="password"
              inputMode="numeric"
              autoComplete="off"
              value={draft.pinAgain}
              onInput={pinField('pinAgain')}
            />
          </label>
          <label class="qv-check qv-wide">
            <input
              type="checkbox"
              checked={draft.confirmed}
              onChange={(e) => setDraft({ ...draft, confirmed: e.currentTarget.checked })}
            />
            {HQ_CONFIRMATION}
          </label>
          <Alert text={failure} />
          <div class="qv-staff-tools">
            <button type="submit" class="qv-button" disabled={busy}>
              본사 계정 만들기
            </button>
            <button type="button" class="qv-ghost" disabled={busy} onClick={() => void check()}>
              상태 다시 확인
            </button>
          </div>
        </form>
      )}
      {!status && statusError && (
        <div class="qv-staff-tools">
          <button type="button" class="qv-ghost" onClick={() => void check()}>
            상태 다시 확인
          </button>
        </div>
      )}
    </section>
  );
}

const emptyEmergency = (approver: string): EmergencyDraft => ({
  approverStaffId: approver,
  approverDeviceId: '',
  pin: '',
  reason: '',
});

/** "PC 부재 대비 · 원장 승인 기기": which director's device may approve while the PC is away. */
export function EmergencyCard(props: { actorId: string }) {
  const [status, setStatus] = useState<EmergencyStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [draft, setDraft] = useState<EmergencyDraft>(emptyEmergency(props.actorId));
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const read = async () => {
    setStatusError(null);
    try {
      const next = emergencyStatusOf(await hubEmergency({ action: 'status' }));
      setStatus(next);
      if (!next.directors.some((d) => d.id === draft.approverStaffId)) {
        setDraft((d) => ({ ...d, approverStaffId: next.directors[0]?.id ?? '' }));
      }
    } catch (error) {
      setStatus(null);
      setStatusError(settingsSaveFailure(error, EMERGENCY_FAILED));
    }
  };
  useEffect(() => {
    void read();
  }, []);

  const send = async (revoke: boolean) => {
    if (busy) return;
    setMessage(null);
    setFailure(null);
    const problem = emergencyProblem(draft, revoke);
    if (problem) {
      setFailure(problem);
      return;
    }
    setBusy(true);
    const reason = draft.reason.trim();
    try {
      await hubEmergency(
        revoke
          ? { action: 'revoke', pin: draft.pin, reason }
          : {
              action: 'designate',
              approverStaffId: draft.approverStaffId,
              approverDeviceId: draft.approverDeviceId,
              pin: draft.pin,
              reason,
            },
      );
      setMessage(revoke ? EMERGENCY_REVOKED : EMERGENCY_DESIGNATED);
      await read();
    } catch (error) {
      const code = (error as { code?: unknown } | null)?.code;
      const pinCode = typeof code === 'string' && /PIN/.test(code);
      setFailure(pinCode ? pinText(error) : settingsSaveFailure(error, '승인 기기 설정을 저장하지 못했습니다.'));
    } finally {
      // The PIN and the reason never outlive the call.
      setDraft((d) => ({ ...d, pin: '', reason: '' }));
      setBusy(false);
    }
  };

  return (
    <section class="qv-card qv-staff-card" aria-labelledby="qv-emergency-title">
      <h3 id="qv-emergency-title">PC 부재 대비 · 원장 승인 기기</h3>
      <Alert text={statusError} />
      {statusError && (
        <div class="qv-staff-tools">
          <button type="button" class="qv-ghost" onClick={() => void read()}>
            다시 확인
          </button>
        </div>
      )}
      {status && (
        <>
          <p>
            {status.designated
              ? `지정된 승인 기기: ${status.approverName ?? '원장'} · ${status.approverDeviceId}`
              : '지정된 승인 기기가 없습니다.'}
          </p>
          <form
            class="qv-staff-form"
            aria-label="승인 기기 지정"
            onSubmit={(e) => (e.preventDefault(), void send(false))}
          >
            <label>
              승인할 원장
              <select
                value={draft.approverStaffId}
                onChange={(e) => setDraft({ ...draft, approverStaffId: e.currentTarget.value })}
              >
                {status.directors.map((d) => (
                  <option key={d.id} value={d.id}>
                    {d.displayName}
                  </option>
                ))}
              </select>
            </label>
            <label>
              승인 기기
              <select
                value={draft.approverDeviceId}
                onChange={(e) => setDraft({ ...draft, approverDeviceId: e.currentTarget.value })}
              >
                <option value="">기기 선택</option>
                {status.devices.map((d) => (
                  <option key={d.id} value={d.id}>
                    {d.label}
                  </option>
                ))}
              </select>
            </label>
            <label>
              내 PIN 6자리
              <input
                type="password"
                inputMode="numeric"
                autoComplete="off"
                value={draft.pin}
                onInput={(e) => setDraft({ ...draft, pin: pinDigits(e.currentTarget.value) })}
              />
            </label>
            <label class="qv-wide">
              사유 · 고객정보나 PIN을 적지 마세요
              <TypedInput
                value={draft.reason}
                maxLength={REASON_LIMIT}
                onValue={(reason) => setDraft((current) => ({ ...current, reason }))}
              />
            </label>
            <Alert text={failure} />
            <div class="qv-staff-tools">
              <button type="submit" class="qv-button" disabled={busy}>
                승인 기기 지정
              </button>
              {status.designated && (
                <button type="button" class="qv-ghost" disabled={busy} onClick={() => void send(true)}>
                  지정 해제
                </button>
              )}
            </div>
          </form>
        </>
      )}
      <Status text={message} />
    </section>
  );
}
