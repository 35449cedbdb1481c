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

function withoutKey(record: Record<string, unknown>, key: string): Record<string, unknown> {
  const rest = { ...record };
  delete rest[key];
  return rest;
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
  // A member chosen by a press: the focus the engine then gives the radio button goes on to the PIN.
  const handOn = useRef(false);
  const [pin, setPin] = useState('');
  const [running, setRunning] = useState(false);
  // Each failure belongs to the staff member it was answered for: the hub locks one member's PIN.
  const [errors, setErrors] = useState<Record<string, unknown>>({});
  const [focusAsked, setFocusAsked] = useState(0);
  const chosen = members.find((member) => member.id === selected) ?? members[0] ?? null;
  const error = chosen ? (errors[chosen.id] ?? null) : null;
  const lockError = isPinLockCode(errorCode(error));
  const now = useNow(lockError);
  const until = lockError ? secondsLeft(errorMember(error, 'lockedUntil'), now) : null;
  const locked = until !== null && until > 0;

  const submit = async (event?: Event) => {
    event?.preventDefault();
    if (!chosen || !isSixDigitPin(pin) || running || locked) return;
    const staffId = chosen.id;
    setRunning(true);
    setErrors((before) => withoutKey(before, staffId));
    try {
      const actor = await signInWithPin(staffId, pin);
      setPin('');
      hand(actor);
    } catch (failure) {
      setErrors((before) => ({ ...before, [staffId]: failure }));
    } finally {
      setRunning(false);
    }
  };

  /**
   * A member chosen, the same one again or another: the PIN starts empty (digits typed before
   * were not meant for this choice), only a lock still running is kept of the failures, and the
   * PIN field takes the next keys (not while arrowing through the list).
   */
  const choose = (staffId: string) => {
    setSelected(staffId);
    setPin('');
    const at = Date.now();
    setErrors((before) => {
      const kept: Record<string, unknown> = {};
      for (const [id, failure] of Object.entries(before)) {
        const left = isPinLockCode(errorCode(failure)) ? secondsLeft(errorMember(failure, 'lockedUntil'), at) : null;
        if (left !== null && left > 0) kept[id] = failure;
      }
      return kept;
    });
    if (arrowing.current) return;
    pinField.current?.focus();
    // Again once drawn: a field that a lock of the member chosen before had disabled opens then.
    setFocusAsked((count) => count + 1);
    // And when the press is done: a press on the member's name ends with the engine focusing the
    // radio button, after the click's handlers ran. Its focus event hands the focus on at once,
    // before any key typed next is handled; a press on the button itself focused it before.
    handOn.current = true;
    setTimeout(() => {
      handOn.current = false;
    }, 0);
  };
  const handFocusOn = () => {
    if (!handOn.current) return;
    handOn.current = false;
    pinField.current?.focus();
  };
  useLayoutEffect(() => {
    if (focusAsked > 0) pinField.current?.focus();
  }, [focusAsked]);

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
                    // A click, not a change: choosing the member already chosen is a choice too.
                    onClick={() => choose(member.id)}
                    onFocus={handFocusOn}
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
