/**
 * "직원·권한": the staff management card of the shop PC. Every write goes through the
 * hub's staff management and is followed by a fresh read of the staff directory; the
 * editor's checks refuse before any hub call and keep what was typed.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  ONLINE_AUTH_MESSAGE,
  EMPLOYMENT_LABELS,
  archiveTexts,
  assignableRoles,
  departedCount,
  draftOf,
  emptyDraft,
  mayEdit,
  pinDigits,
  resetStaffPin,
  roleLabel,
  saveStaff,
  staffFormProblem,
  visibleStaff,
  type EmploymentState,
  type ListedStaff,
  type StaffDraft,
  type StaffOutcome,
} from '../../data/staff';
import type { Role } from '../../data/roles';
import { hubManageStaff, hubStaffDirectory } from '../../native/commands';
import { currentHost } from '../../state/host';
import { useWorkActor } from '../../state/session';
import { readStaffDirectory } from '../../session/staffDirectory';
import { deviceId } from '../../data/localKeys';
import { centralSignIn, offlineSignIn } from '../../data/settings/sections';
import { koreanMessage } from '../../base/errors';
import { focusedControl, useOpenedForm } from '../../ui/showFocus';
import { EmergencyCard, HqAccountCard, LoginPinCard } from './StaffCards';

type Editor = { mode: 'create' } | { mode: 'edit'; member: ListedStaff };

export function StaffSection(props: { role: Role; setDirty(dirty: boolean): void }) {
  const actor = useWorkActor();
  const host = currentHost();
  const desktop = host.deviceKind === 'desktop_client';
  const manager = props.role === 'director' || props.role === 'hq';
  const offline = offlineSignIn(actor?.authorizationSource);
  const paired = host.native && centralSignIn(actor?.authorizationSource);
  return (
    <div class="qv-settings-panel">
      <h2>직원·권한</h2>
      {manager && !offline && desktop && host.platform === 'windows' && host.native && <HqAccountCard />}
      {manager && paired && actor && <EmergencyCard actorId={actor.id} />}
      {manager && !offline && <LoginPinCard desktop={desktop} />}
      {desktop && actor ? (
        <StaffManagement
          actor={{ id: actor.id, role: props.role, storeId: actor.storeId }}
          central={!currentHost().native || centralSignIn(actor.authorizationSource)}
          deviceId={actor.deviceId || deviceId()}
          setDirty={props.setDirty}
        />
      ) : (
        <section class="qv-card">
          <p>직원 명단과 PIN 관리는 매장 PC에서 진행합니다.</p>
          <p class="qv-muted">태블릿에서는 직원 명단을 표시하지 않습니다.</p>
        </section>
      )}
    </div>
  );
}

function StaffManagement(props: {
  actor: { id: string; role: Role; storeId: string };
  central: boolean;
  /** This device, offered as a member's default device. */
  deviceId: string;
  setDirty(dirty: boolean): void;
}) {
  const { actor } = props;
  const [initialDraft, setInitialDraft] = useState<StaffDraft | null>(null);
  const [members, setMembers] = useState<ListedStaff[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [includeDeparted, setIncludeDeparted] = useState(false);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [formMessage, setFormMessage] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [pinTarget, setPinTarget] = useState<ListedStaff | null>(null);
  // Each press of "PIN 초기화" opens the form afresh, with an empty PIN.
  const [pinOpened, setPinOpened] = useState(0);
  const [pinMessage, setPinMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The controls that opened the editor and the PIN form, which get the focus back when they close.
  const editorOpener = useRef<HTMLElement | null>(null);
  const pinOpener = useRef<HTMLElement | null>(null);

  const reload = async () => {
    try {
      setMembers(readStaffDirectory(await hubStaffDirectory()).members);
      setLoadError(null);
    } catch (error) {
      setLoadError(koreanMessage(error, 'PC 직원 명단을 확인하지 못했습니다.'));
    }
  };
  useEffect(() => {
    void reload();
  }, []);
  useEffect(() => props.setDirty(editor !== null), [editor !== null]);

  const call = (input: { action: string } & Record<string, unknown>) => {
    if (!props.central)
      return Promise.reject(Object.assign(new Error(ONLINE_AUTH_MESSAGE), { code: 'ONLINE_AUTH_REQUIRED' }));
    return hubManageStaff(input);
  };

  const run = async (work: () => Promise<StaffOutcome>, shown: (outcome: StaffOutcome) => void) => {
    if (busy) return;
    setBusy(true);
    try {
      const outcome = await work();
      // The success text appears with the directory as read after the write.
      if (outcome.ok) await reload();
      shown(outcome);
    } finally {
      setBusy(false);
    }
  };

  const list = members ?? [];
  const shownMembers = visibleStaff(list, actor.role, includeDeparted);
  const departed = departedCount(list, actor.role);
  const roles = assignableRoles(actor.role);

  const openEditor = (next: Editor) => {
    if (editor) return;
    editorOpener.current = focusedControl();
    const start = next.mode === 'edit' ? draftOf(next.member) : emptyDraft(actor.role);
    setEditor(next);
    setInitialDraft(start);
    setFormMessage(null);
    setNotice(null);
  };

  const submit = (draft: StaffDraft) => {
    if (!editor) return;
    const context = {
      actor,
      members: list,
      selected: editor.mode === 'edit' ? editor.member : null,
      mode: editor.mode,
    } as const;
    void run(
      () => saveStaff(draft, context, call),
      (outcome) => {
        if (outcome.ok) {
          setEditor(null);
          setNotice(outcome.message);
        } else setFormMessage(outcome.message);
      },
    );
  };

  const archive = (member: ListedStaff, restore: boolean) => {
    const texts = archiveTexts(member, restore);
    const next: StaffDraft = { ...draftOf(member), employmentState: restore ? 'active' : 'departed' };
    const context = { actor, members: list, selected: member, mode: 'edit' } as const;
    void run(
      async () => {
        // The edit's checks come before the question.
        const problem = staffFormProblem(next, context);
        if (problem) return { ok: false, message: problem };
        if (!window.confirm(texts.question)) return { ok: false, message: '' };
        const outcome = await saveStaff(next, context, call);
        return outcome.ok ? { ok: true, message: texts.done } : outcome;
      },
      (outcome) => setNotice(outcome.message || null),
    );
  };

  const submitPin = (pin: string) => {
    if (!pinTarget) return;
    void run(
      () => resetStaffPin(pinTarget, pin, actor, call),
      (outcome) => {
        setPinMessage(outcome.message);
        if (outcome.ok) {
          setPinTarget(null);
          setNotice(outcome.message);
        }
      },
    );
  };

  return (
    <section class="qv-card qv-staff-card" aria-labelledby="qv-staff-title">
      <h3 id="qv-staff-title">직원 관리</h3>
      <p class="qv-muted">PC 허브에서 직원과 PIN 기준을 관리합니다. 현재 기기는 직원이 아니라 기기로만 기록됩니다.</p>
      {loadError && (
        <p class="qv-alert" role="alert">
          {loadError}
        </p>
      )}
      {notice && <p role="status">{notice}</p>}
      <div class="qv-staff-tools">
        <label>
          <input
            type="checkbox"
            checked={includeDeparted}
            onChange={(e) => setIncludeDeparted((e.currentTarget as HTMLInputElement).checked)}
          />{' '}
          퇴사 보관 직원 포함 ({departed}명)
        </label>
        <button type="button" disabled={busy || editor !== null} onClick={() => openEditor({ mode: 'create' })}>
          직원 추가
        </button>
      </div>
      {members !== null && shownMembers.length === 0 && <p class="qv-muted">표시할 직원이 없습니다.</p>}
      <ul class="qv-settings-staff-list" aria-label="직원 명단">
        {shownMembers.map((member) => (
          <li key={member.id} class="qv-staff-row">
            <span class="qv-settings-staff-name">{member.displayName}</span>
            <span>{roleLabel(member.role)}</span>
            <span class={`qv-staff-state is-${member.employmentState}`}>
              {EMPLOYMENT_LABELS[member.employmentState]}
            </span>
            <span class="qv-muted" title="직원ID">
              {member.id}
            </span>
            <span class="qv-staff-actions">
              <button
                type="button"
                class="qv-ghost"
                disabled={busy || editor !== null}
                aria-label={`${member.displayName} 수정`}
                onClick={() => openEditor({ mode: 'edit', member })}
              >
                수정
              </button>
              {mayEdit(actor.role, member) && (
                <button
                  type="button"
                  class="qv-ghost"
                  disabled={busy || editor !== null}
                  aria-label={`${member.displayName} PIN 초기화`}
                  onClick={() => {
                    pinOpener.current = focusedControl();
                    setPinTarget(member);
                    setPinOpened((count) => count + 1);
                    setPinMessage(null);
                  }}
                >
                  PIN 초기화
                </button>
              )}
              {member.employmentState === 'departed' ? (
                <button
                  type="button"
                  class="qv-ghost"
                  disabled={busy || editor !== null}
                  aria-label={`${member.displayName} 복원`}
                  onClick={() => archive(member, true)}
                >
                  복원
                </button>
              ) : (
                member.id !== actor.id && (
                  <button
                    type="button"
                    class="qv-ghost"
                    disabled={busy || editor !== null}
                    aria-label={`${member.displayName} 삭제`}
                    onClick={() => archive(member, false)}
                  >
                    삭제
                  </button>
                )
              )}
            </span>
          </li>
        ))}
      </ul>

      {pinTarget && (
        <PinResetForm
          key={pinOpened}
          opener={pinOpener.current}
          member={pinTarget}
          busy={busy}
          message={pinMessage}
          onSubmit={submitPin}
          onCancel={() => setPinTarget(null)}
        />
      )}

      {editor && initialDraft && (
        <StaffEditor
          key={editor.mode === 'edit' ? editor.member.id : ''}
          editor={editor}
          opener={editorOpener.current}
          initial={initialDraft}
          roles={roles}
          deviceId={props.deviceId}
          busy={busy}
          message={formMessage}
          onSubmit={submit}
          onCancel={() => setEditor(null)}
        />
      )}
    </section>
  );
}

/**
 * The form of a new or edited member. What is typed stays in the form (a key draws the form, not
 * the staff list); the card is given the draft when it is sent.
 */
function StaffEditor(props: {
  editor: Editor;
  /** The control that opened the form. */
  opener: HTMLElement | null;
  initial: StaffDraft;
  roles: Role[];
  /** This device, offered as the member's default device. */
  deviceId: string;
  busy: boolean;
  message: string | null;
  onSubmit(draft: StaffDraft): void;
  onCancel(): void;
}) {
  const { editor, roles, deviceId, busy, message, onCancel } = props;
  const [draft, setDraft] = useState<StaffDraft>(props.initial);
  const form = useRef<HTMLFormElement>(null);
  useOpenedForm(form, props.opener);

  /** Leaving the editor with changes asks first; true when the editor may be left. */
  const mayLeave = () =>
    JSON.stringify(draft) === JSON.stringify(props.initial) ||
    window.confirm('저장하지 않은 직원 수정을 취소하고 이동할까요?');

  const submit = (event: Event) => {
    event.preventDefault();
    props.onSubmit(draft);
  };

  const field = (name: keyof StaffDraft) => (event: Event) => {
    const value = (event.currentTarget as HTMLInputElement).value;
    setDraft((current) => ({ ...current, [name]: name === 'pin' ? pinDigits(value) : value }));
  };

  return (
    <form class="qv-staff-form" ref={form} onSubmit={submit} aria-label="직원 정보">
      <h4>{editor.mode === 'create' ? '새 직원' : `${editor.member.displayName} 정보 수정`}</h4>
      <label>
        직원 이름
        <input value={draft.name} maxLength={80} onInput={field('name')} />
      </label>
      <label>
        직원ID
        <input value={draft.staffId} onInput={field('staffId')} />
      </label>
      <label>
        역할
        <select value={draft.role} onChange={field('role')}>
          {(roles.includes(draft.role) ? roles : [draft.role, ...roles]).map((role) => (
            <option key={role} value={role}>
              {roleLabel(role)}
            </option>
          ))}
        </select>
      </label>
      <label>
        재직 상태
        <select value={draft.employmentState} onChange={field('employmentState')}>
          {(Object.keys(EMPLOYMENT_LABELS) as EmploymentState[]).map((state) => (
            <option key={state} value={state}>
              {EMPLOYMENT_LABELS[state]}
            </option>
          ))}
        </select>
      </label>
      <div class="qv-staff-tools qv-wide">
        <span class="qv-muted">기본 기기: {draft.defaultDeviceId === '' ? '지정 안 함' : draft.defaultDeviceId}</span>
        <button
          type="button"
          class="qv-ghost"
          onClick={() => setDraft({ ...draft, defaultDeviceId: draft.defaultDeviceId === deviceId ? '' : deviceId })}
        >
          {draft.defaultDeviceId === deviceId ? '현재 기기 지정 해제' : '현재 기기를 기본으로 지정'}
        </button>
      </div>
      {editor.mode === 'create' && (
        <label>
          초기 PIN 6자리
          <input type="password" inputMode="numeric" autoComplete="off" value={draft.pin} onInput={field('pin')} />
        </label>
      )}
      {message && (
        <p class="qv-alert" role="alert">
          {message}
        </p>
      )}
      <div class="qv-staff-tools">
        <button type="submit" class="qv-button" disabled={busy}>
          {editor.mode === 'create' ? '직원 추가하기' : '저장'}
        </button>
        <button type="button" class="qv-ghost" disabled={busy} onClick={() => mayLeave() && onCancel()}>
          취소
        </button>
      </div>
    </form>
  );
}

/** The new PIN of one member; what is typed stays in the form until it is sent. */
function PinResetForm(props: {
  /** The control that opened the form. */
  opener: HTMLElement | null;
  member: ListedStaff;
  busy: boolean;
  message: string | null;
  onSubmit(pin: string): void;
  onCancel(): void;
}) {
  const [pin, setPin] = useState('');
  const form = useRef<HTMLFormElement>(null);
  useOpenedForm(form, props.opener);
  return (
    <form
      class="qv-staff-form"
      ref={form}
      onSubmit={(event) => {
        event.preventDefault();
        props.onSubmit(pin);
      }}
      aria-label="PIN 초기화"
    >
      <h4>{props.member.displayName} PIN 초기화</h4>
      <label>
        새 PIN 6자리
        <input
          type="password"
          inputMode="numeric"
          autoComplete="off"
          value={pin}
          onInput={(e) => setPin(pinDigits((e.currentTarget as HTMLInputElement).value))}
        />
      </label>
      {props.message && (
        <p class="qv-alert" role="alert">
          {props.message}
        </p>
      )}
      <div class="qv-staff-tools">
        <button type="submit" class="qv-button" disabled={props.busy}>
          PIN 변경
        </button>
        <button type="button" class="qv-ghost" onClick={props.onCancel}>
          취소
        </button>
      </div>
    </form>
  );
}
