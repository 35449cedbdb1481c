/**
 * Staff PIN sign-in: the staff list as radio buttons, the PIN field with an
 * on-screen number pad, the lock countdown after too many wrong PINs and, in the
 * shop edition, the recovery links for the chosen member's role.
 */
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { BUILD_EDITION } from '../../data/build';
import { ROLE_LABELS } from '../../data/roles';
import { signInWithPin } from '../../session/controller';
import type { StaffMember } from '../../session/staffDirectory';
import {
  errorCode,
  errorMember,
  isPinLockCode,
  isSixDigitPin,
  pinCountdownText,
  pinErrorText,
  pinLockText,
  sanitizePin,
  secondsLeft,
} from './messages';
import { PinRecovery, type RecoveryKind } from './PinRecovery';
import { hand, stepOr } from './steps';

function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

const PAD_KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '지움', '0', '←'];

/**
 * `focusPin`: the panel was opened to type a PIN at once (the demo guide's start): the PIN field
 * is brought into view and takes the keys as soon as the panel is drawn.
 */
export function StaffPinPanel({ members, focusPin = false }: { members: StaffMember[]; focusPin?: boolean }) {
  const pinField = useRef<HTMLInputElement>(null);
  // Before the next key press: digits typed right after the press that opened the panel count.
  useLayoutEffect(() => {
    const field = pinField.current;
    if (!focusPin || !field) return;
    field.scrollIntoView({ block: 'center' });
    field.focus({ preventScroll: true });
  }, []);
  const [selected, setSelected] = useState<string | null>(null);
  // A member chosen with the arrow keys keeps the focus in the list, so the next arrow moves on.
  const arrowing = useRef(false);
  const [pin, setPin] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const lockError = isPinLockCode(errorCode(error));
  const now = useNow(lockError);
  const until = lockError ? secondsLeft(errorMember(error, 'lockedUntil'), now) : null;
  const locked = until !== null && until > 0;
  const chosen = members.find((member) => member.id === selected) ?? members[0] ?? null;

  const submit = async (event?: Event) => {
    event?.preventDefault();
    if (!chosen || !isSixDigitPin(pin) || running || locked) return;
    setRunning(true);
    setError(null);
    try {
      const actor = await signInWithPin(chosen.id, pin);
      setPin('');
      hand(actor);
    } catch (failure) {
      setError(failure);
    } finally {
      setRunning(false);
    }
  };

  const press = (key: string) => {
    if (key === '지움') setPin('');
    else if (key === '←') setPin((value) => value.slice(0, -1));
    else setPin((value) => sanitizePin(value + key));
  };

  let errorText: string | null = null;
  if (error) {
    errorText = lockError ? pinLockText(until) : stepOr(error, (e) => pinErrorText(e, now));
  }

  return (
    <>
      <form class="qv-signin-pin" onSubmit={submit}>
        <fieldset>
          <legend>
            직원 명단 <span class="qv-count">{members.length}</span>
          </legend>
          <ul
            class="qv-staff-list"
            role="radiogroup"
            aria-label="직원 명단"
            onKeyDown={(event) => {
              arrowing.current = event.key.startsWith('Arrow');
            }}
            onKeyUp={() => {
              arrowing.current = false;
            }}
          >
            {members.map((member) => (
              <li key={member.id}>
                <label>
                  <input
                    type="radio"
                    name="qv-staff"
                    value={member.id}
                    checked={chosen?.id === member.id}
                    onChange={() => {
                      setSelected(member.id);
                      // Digits typed for the member chosen before are not this member's PIN.
                      setPin('');
                      // The PIN is what comes next: typed at once, it goes into its field.
                      if (!arrowing.current) pinField.current?.focus();
                    }}
                  />
                  <span class="qv-staff-name">{member.displayName}</span>{' '}
                  <span class="qv-staff-role">{ROLE_LABELS[member.role].long}</span>
                </label>
              </li>
            ))}
          </ul>
        </fieldset>
        <label class="qv-pin-field">
          PIN
          <input
            ref={pinField}
            type="password"
            inputMode="numeric"
            autoComplete="off"
            maxLength={6}
            aria-label="PIN"
            value={pin}
            disabled={locked}
            onInput={(event) => {
              const input = event.currentTarget;
              const clean = sanitizePin(input.value);
              input.value = clean;
              setPin(clean);
            }}
          />
        </label>
        <div class="qv-pin-pad" role="group" aria-label="화면 숫자패드">
          {PAD_KEYS.map((key) => (
            <button type="button" key={key} disabled={locked} onClick={() => press(key)}>
              {key}
            </button>
          ))}
        </div>
        <button type="submit" class="qv-button" disabled={!chosen || !isSixDigitPin(pin) || running || locked}>
          {running ? '확인 중' : '잠금 해제'}
        </button>
        {errorText && (
          <p role="alert" class="qv-signin-error">
            {errorText}
          </p>
        )}
        {locked && <p class="qv-pin-countdown">{pinCountdownText(until)}</p>}
      </form>
      {/* Outside the sign-in form: the recovery's own fields never submit a sign-in. */}
      {chosen && BUILD_EDITION === 'store' && <RecoveryLinks member={chosen} members={members} />}
    </>
  );
}

const MANAGER_ROLES: ReadonlyArray<StaffMember['role']> = ['director', 'hq'];

/** The recovery links of the chosen member's role, each opening its flow in place. */
function RecoveryLinks({ member, members }: { member: StaffMember; members: StaffMember[] }) {
  const [open, setOpen] = useState<RecoveryKind | null>(null);
  useEffect(() => setOpen(null), [member.id]);
  const role = member.role;
  const link = (kind: RecoveryKind, label: string) => (
    <button type="button" class="qv-link" aria-expanded={open === kind} onClick={() => setOpen(kind)}>
      {label}
    </button>
  );
  return (
    <div class="qv-pin-recovery">
      {role === 'therapist' && (
        <p>
          {link('approval', 'PIN을 잊었나요? · 매장관리자 승인')}
          <br />
          매장관리자가 이 PC에서 승인하면 새 PIN을 정할 수 있습니다.
        </p>
      )}
      {role === 'director' && <p>{link('email', 'PIN을 잊었나요? · 이메일 복구')}</p>}
      {(role === 'director' || role === 'hq') && <p>{link('phone', '이 PC의 PIN 복구 · 휴대전화 본인확인')}</p>}
      {open && (
        <PinRecovery
          key={`${member.id}-${open}`}
          kind={open}
          member={member}
          managers={members.filter((m) => MANAGER_ROLES.includes(m.role) && m.id !== member.id)}
          onClose={() => setOpen(null)}
        />
      )}
    </div>
  );
}
