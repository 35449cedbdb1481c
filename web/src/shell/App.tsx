/**
 * The window's staff application: the page from the address, the navigation a
 * role may use, and the move of the current page into a work window of its own.
 */
import { startAppointmentExchange } from './appointmentExchange';
import { startBusinessAutomaticPass } from './businessPass';
import { startVoiceTransfer } from './voiceTransfer';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { BUILD_EDITION } from '../data/build';
import {
  NAVIGATION_GROUPS,
  PAGE_LABELS,
  addressFor,
  defaultFeatures,
  documentTitle,
  fallbackPage,
  isPageAvailable,
  isWorkWindowPage,
  keepsPage,
  parseAddress,
  unsavedChangesQuestion,
  type AddressState,
  type AvailabilityContext,
  type PageId,
} from '../data/pages';
import { ROLE_LABELS, menuRole } from '../data/roles';
import { EXIT_BUTTON_LABEL, exitRequestRunning, requestHostExit } from '../exit/hostExit';
import { startExitCoordination } from '../exit/lifecycle';
import { desktopRoradeveWindowShow, desktopWorkWindowOpen } from '../native/commands/shell';
import { PAGE_MODULES, SCREEN_MODULES } from '../pages/registry';
import type { PageProps } from '../pages/types';
import { LOGOUT_QUESTION, signOut } from '../session/controller';
import { startWindowSession } from '../session/lifecycle';
import { currentHost } from '../state/host';
import { session } from '../state/session';
import { useStore } from '../state/store';
import { setWindowWork } from '../state/windowWork';
import { LazyScreen } from '../ui/LazyScreen';
import { ManualButton } from '../ui/ManualButton';
import { VersionBadge } from '../ui/AppInfo';
import { customerLookup } from './customers';
import {
  COLLAPSE_MARK,
  EXIT_MARK,
  EXPAND_MARK,
  INTAKE_MARK,
  NAVIGATION_MARKS,
  NOTICES_MARK,
  WORK_WINDOW_MARK,
  readCompactNavigation,
  writeCompactNavigation,
} from './navigation';
import { RecoveryCheck } from './RecoveryCheck';
import { recoveryAtStart } from './recovery';
import { startStorageReplay } from './storageReplay';
import { startWindowSync } from './sync';
import { windowContext } from './windowContext';
import { useDismiss } from './useDismiss';

export const SETTINGS_IN_MAIN_MESSAGE = '운영 설정은 본체 창에서 열어주세요. 이 창의 작성 내용은 그대로 있습니다.';
export const MAIN_WINDOW_FAILED_MESSAGE = '본체 창을 열지 못했습니다. 작업 표시줄에서 쿼베인를 선택해주세요.';
export const WORK_WINDOW_PC_ONLY_MESSAGE = 'PC 업무 창에서 사용할 수 있습니다.';
export const WORK_WINDOW_OPEN_FAILED_MESSAGE =
  '별도 창을 열지 못했습니다. 로그인 상태를 확인하고 다시 눌러주세요. 문제번호 924';

type DirtyFlags = Partial<Record<PageId, boolean>>;

const customersOrFallback = (availability: AvailabilityContext): PageId =>
  keepsPage('customers', availability) ? 'customers' : fallbackPage(availability);

/**
 * The window: its session, exit, sync and exchange steps run from start to close, and its work
 * surface belongs to one staff member. Another staff member's sign-in gives the window a new
 * surface, so nothing the last one opened or typed (a page's dialogs and their input, a selected
 * customer, the page's unsaved state) stays on screen for the next.
 */
export function App() {
  const context = useStore(windowContext);
  const { actor, lastActor } = useStore(session);
  useEffect(() => startWindowSession({ secondary: context.secondary }), [context.secondary]);
  useEffect(() => startExitCoordination({ secondary: context.secondary }), [context.secondary]);
  useEffect(() => startWindowSync({ secondary: context.secondary }), [context.secondary]);
  useEffect(() => startAppointmentExchange({ secondary: context.secondary }), [context.secondary]);
  useEffect(() => startBusinessAutomaticPass({ secondary: context.secondary }), [context.secondary]);
  useEffect(() => startVoiceTransfer({ secondary: context.secondary }), [context.secondary]);
  useEffect(() => startStorageReplay({ secondary: context.secondary }), [context.secondary]);

  // The staff member whose work the surface holds, and how many times it changed hands. Counted
  // as the window draws: the new staff member's first drawing is already their own surface.
  const holder = useRef<{ id: string | null; round: number }>({ id: null, round: 0 });
  const holderId = (actor ?? lastActor)?.id ?? null;
  if (holderId !== null && holderId !== holder.current.id) {
    holder.current = { id: holderId, round: holder.current.round + (holder.current.id === null ? 0 : 1) };
  }
  const round = holder.current.round;
  return <WorkSurface key={round} fromAddress={round === 0} />;
}

/**
 * One staff member's work surface. The window's first one starts where its address says; one
 * made for another staff member starts on the customers page in staff mode with no customer.
 */
function WorkSurface({ fromAddress }: { fromAddress: boolean }) {
  const host = currentHost();
  const context = useStore(windowContext);
  const { actor, lastActor } = useStore(session);
  const role = menuRole(actor, lastActor);
  const availability: AvailabilityContext = useMemo(
    () => ({ role, edition: BUILD_EDITION, pcHost: host.pc, features: defaultFeatures(role) }),
    [role, host.pc],
  );
  const [state, setState] = useState<AddressState>(() =>
    fromAddress
      ? parseAddress(location.search, window.innerWidth, availability)
      : { mode: 'staff', page: customersOrFallback(availability), customer: null, visit: null },
  );
  const [dirty, setDirty] = useState<DirtyFlags>({});
  const [notice, setNotice] = useState<string | null>(null);
  const [overlay, setOverlay] = useState<'notices' | null>(null);
  const [opening, setOpening] = useState(false);
  const [compact, setCompact] = useState(() => host.pc && readCompactNavigation());
  const [drawerOpen, setDrawerOpen] = useState(false);
  const lookupCustomer = useStore(customerLookup);
  const recovery = useStore(recoveryAtStart);
  const recoveryCheck = recovery !== null && (recovery.phase === 'trial' || recovery.restartRequired);
  const signedIn = useRef(false);
  // The address's page waits for the first sign-in: only then is the role known.
  const requestedPage = useRef(fromAddress ? (new URLSearchParams(location.search).get('page')?.trim() ?? null) : null);

  const exitRunning = useStore(exitRequestRunning);
  const [staffMenu, setStaffMenu] = useState(false);
  const staffMenuRoot = useRef<HTMLDivElement>(null);
  useDismiss(
    staffMenuRoot,
    () => staffMenu,
    () => setStaffMenu(false),
  );
  const [fileMenu, setFileMenu] = useState(false);
  const fileMenuRoot = useRef<HTMLDetailsElement>(null);
  // The browser opens the menu before its toggle reaches the state: closing closes the element.
  const closeFileMenu = () => {
    if (fileMenuRoot.current) fileMenuRoot.current.open = false;
    setFileMenu(false);
  };
  useDismiss(fileMenuRoot, () => fileMenuRoot.current?.open === true, closeFileMenu);
  const [intakeAppointment, setIntakeAppointment] = useState<string | null>(null);

  useEffect(() => {
    setWindowWork({ dirty: Object.values(dirty).some(Boolean) });
  }, [dirty]);

  useEffect(() => {
    history.replaceState(history.state, '', addressFor(new URL(location.href), state));
    document.title = documentTitle(state.mode, state.page, context.secondary);
  }, [state, context.secondary]);

  useEffect(() => {
    if (!keepsPage(state.page, availability)) {
      setState((current) => ({ ...current, page: fallbackPage(availability) }));
      setDirty({});
    }
  }, [availability]);

  useEffect(() => {
    if (!actor || signedIn.current) return;
    signedIn.current = true;
    const requested = requestedPage.current;
    requestedPage.current = null;
    if (keepsPage(requested, availability)) setState((current) => ({ ...current, page: requested }));
  }, [actor]);

  useEffect(() => {
    const customer = state.customer;
    if (!customer || !lookupCustomer || !actor) return;
    let current = true;
    lookupCustomer(customer).then(
      (exists) => {
        if (!current || exists) return;
        const page = customersOrFallback(availability);
        setState((now) => (now.customer === customer ? { ...now, customer: null, visit: null, page } : now));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [state.customer, lookupCustomer, actor]);

  const goHome = () => openPage(fallbackPage(availability));

  const openPage = (page: PageId) => {
    setOverlay(null);
    setDrawerOpen(false);
    if (page === 'settings' && context.secondary) {
      desktopRoradeveWindowShow().then(
        () => setNotice(SETTINGS_IN_MAIN_MESSAGE),
        () => setNotice(MAIN_WINDOW_FAILED_MESSAGE),
      );
      return;
    }
    if (!isPageAvailable(page, availability) || page === state.page) return;
    if (dirty[state.page] && !window.confirm(unsavedChangesQuestion(state.page))) return;
    setNotice(null);
    setDirty((flags) => ({ ...flags, [state.page]: false }));
    setState((current) => ({ ...current, page }));
  };

  const openWorkWindow = async () => {
    const page = state.page;
    if (!context.available || !isWorkWindowPage(page)) {
      setNotice(WORK_WINDOW_PC_ONLY_MESSAGE);
      return;
    }
    setOpening(true);
    try {
      await desktopWorkWindowOpen(page, state.customer, state.visit);
      setNotice(null);
    } catch {
      setNotice(WORK_WINDOW_OPEN_FAILED_MESSAGE);
    } finally {
      setOpening(false);
    }
  };

  const staffMode = () => {
    setIntakeAppointment(null);
    setState((current) => ({ ...current, mode: 'staff' }));
  };
  const openIntake = (customer: string | null, appointment: string | null = null) => {
    setIntakeAppointment(appointment);
    setState((current) => ({ ...current, mode: 'intake', customer: customer ?? current.customer }));
  };
  const intakeSaved = (customer: string, visit: string) => {
    setIntakeAppointment(null);
    setDirty({});
    setState((current) => ({
      ...current,
      mode: 'staff',
      customer,
      visit,
      page: keepsPage('records', availability) ? 'records' : current.page,
    }));
  };

  if (state.mode === 'intake') {
    return (
      <LazyScreen
        load={SCREEN_MODULES.intake}
        props={{
          secondary: context.secondary,
          customer: state.customer,
          appointment: intakeAppointment,
          onLeave: staffMode,
          onSaved: intakeSaved,
        }}
      />
    );
  }

  const signInScreen = (
    <div class="qv-signed-out">
      <LazyScreen
        load={SCREEN_MODULES.signIn}
        props={{ secondary: context.secondary, customer: null, onLeave: staffMode }}
      />
      <footer class="qv-footer">
        <VersionBadge />
      </footer>
    </div>
  );
  // A locked window keeps the last staff member's work mounted, inert, behind the sign-in screen.
  const surfaceActor = actor ?? lastActor;
  if (!surfaceActor) return signInScreen;
  const locked = actor === null;

  const exitOffered = host.native && !context.secondary;
  const exitItem = () =>
    exitOffered ? (
      <button
        type="button"
        class="qv-nav-item qv-exit-item"
        aria-label={EXIT_BUTTON_LABEL}
        data-mark={EXIT_MARK}
        disabled={exitRunning}
        onClick={() => void requestHostExit()}
      >
        <span class="qv-nav-label">{EXIT_BUTTON_LABEL}</span>
      </button>
    ) : null;
  const logout = () => {
    setStaffMenu(false);
    if (Object.values(dirty).some(Boolean) && !window.confirm(LOGOUT_QUESTION)) return;
    void signOut('explicit_logout').catch(() => undefined);
  };

  const workWindowOffered = host.pc && context.available && BUILD_EDITION === 'store' && isWorkWindowPage(state.page);
  const workWindowItem = () =>
    workWindowOffered ? (
      <button
        type="button"
        class="qv-nav-item qv-work-window"
        aria-label={`${PAGE_LABELS[state.page]} 새 창`}
        data-mark={WORK_WINDOW_MARK}
        disabled={opening}
        onClick={openWorkWindow}
      >
        <span class="qv-nav-label">{opening ? '여는 중' : '현재 업무 새 창'}</span>
      </button>
    ) : null;
  const noticesOffered =
    BUILD_EDITION === 'headquarters' || (BUILD_EDITION === 'store' && host.pc && role === 'director');

  const pageProps: PageProps = {
    page: state.page,
    role,
    customer: state.customer,
    visit: state.visit,
    secondary: context.secondary,
    setDirty: (flag) => {
      // The exit probe may ask before the next render: tell the window's work at once.
      if (flag) setWindowWork({ dirty: true });
      // A page tells its flag again and again (a chart on every key): the shell draws again only when it changes.
      setDirty((flags) => ((flags[state.page] ?? false) === flag ? flags : { ...flags, [state.page]: flag }));
    },
    openPage,
    selectCustomer: (customer, visit = null) => setState((current) => ({ ...current, customer, visit })),
    openIntake,
  };

  const shellClass = [
    'qv-shell',
    host.pc ? 'qv-pc' : '',
    compact ? 'qv-compact' : '',
    drawerOpen ? 'qv-drawer-open' : '',
  ]
    .join(' ')
    .trim();
  const surface = (
    <div class={shellClass} inert={locked} aria-hidden={locked ? 'true' : undefined}>
      {host.pc && (
        <header class="qv-menubar">
          <button type="button" class="qv-drawer-toggle" aria-label="메뉴" onClick={() => setDrawerOpen(!drawerOpen)}>
            ☰
          </button>
          <details
            class="qv-menu"
            ref={fileMenuRoot}
            open={fileMenu}
            onToggle={(event) => setFileMenu(event.currentTarget.open)}
          >
            <summary>파일</summary>
            {/* A chosen item closes the menu, so it never stays open over the dialog the item opens. */}
            <div class="qv-menu-items" onClick={closeFileMenu}>
              {workWindowItem()}
              {exitItem()}
            </div>
          </details>
          <ManualButton class="qv-manual-trigger" />
          <div class="qv-actor" ref={staffMenuRoot}>
            <button
              type="button"
              class="qv-actor-button"
              aria-expanded={staffMenu}
              onClick={() => setStaffMenu(!staffMenu)}
            >
              {surfaceActor.displayName} · {ROLE_LABELS[role].short}
            </button>
            {staffMenu && (
              <div class="qv-actor-menu">
                <button type="button" onClick={logout}>
                  로그아웃
                </button>
              </div>
            )}
          </div>
        </header>
      )}
      <nav class="qv-sidebar" aria-label="업무 메뉴">
        <button type="button" class="qv-brand" aria-label="쿼베인 홈" onClick={goHome}>
          QV
        </button>
        <div class="qv-nav-pages">
          {NAVIGATION_GROUPS.map((group) => {
            const pages = group.pages.filter((page) => isPageAvailable(page, availability));
            if (pages.length === 0) return null;
            return (
              <section class="qv-nav-group" key={group.title}>
                <h2>{group.title}</h2>
                {pages.map((page) => (
                  <button
                    type="button"
                    key={page}
                    class="qv-nav-item"
                    data-page={page}
                    data-mark={NAVIGATION_MARKS[page]}
                    aria-label={PAGE_LABELS[page]}
                    aria-current={page === state.page && overlay === null ? 'page' : undefined}
                    title={PAGE_LABELS[page]}
                    onClick={() => openPage(page)}
                  >
                    <span class="qv-nav-label">{PAGE_LABELS[page]}</span>
                  </button>
                ))}
                {group.title === '운영' && noticesOffered && (
                  <button
                    type="button"
                    class="qv-nav-item"
                    data-mark={NOTICES_MARK}
                    aria-label="공지사항"
                    aria-current={overlay === 'notices' ? 'page' : undefined}
                    title="공지사항"
                    onClick={() => setOverlay('notices')}
                  >
                    <span class="qv-nav-label">공지사항</span>
                  </button>
                )}
              </section>
            );
          })}
          <button
            type="button"
            class="qv-nav-item"
            data-mark={INTAKE_MARK}
            aria-label="문진"
            title="문진"
            onClick={() => openIntake(null)}
          >
            <span class="qv-nav-label">문진</span>
          </button>
          {workWindowItem()}
        </div>
        <div class="qv-nav-footer">
          {host.pc && (
            <button
              type="button"
              class="qv-nav-item qv-compact-toggle"
              data-mark={compact ? EXPAND_MARK : COLLAPSE_MARK}
              aria-label={compact ? '메뉴 펼치기' : '메뉴 접기'}
              title={compact ? '메뉴 펼치기' : '메뉴 접기'}
              onClick={() => {
                writeCompactNavigation(!compact);
                setCompact(!compact);
              }}
            >
              <span class="qv-nav-label">{compact ? '메뉴 펼치기' : '메뉴 접기'}</span>
            </button>
          )}
          {!host.pc && <ManualButton class="qv-nav-item" />}
          {!host.pc && (
            <button type="button" class="qv-nav-item" onClick={logout}>
              로그아웃
            </button>
          )}
          {exitItem()}
          <VersionBadge />
        </div>
      </nav>
      <main class="qv-content">
        {notice && (
          <p role="status" class="qv-notice">
            {notice}
          </p>
        )}
        {recoveryCheck ? (
          <RecoveryCheck />
        ) : overlay === 'notices' ? (
          <LazyScreen
            load={SCREEN_MODULES.notices}
            props={{ secondary: context.secondary, customer: null, onLeave: () => setOverlay(null) }}
          />
        ) : (
          <LazyScreen load={PAGE_MODULES[state.page]} props={pageProps} />
        )}
      </main>
    </div>
  );
  if (!locked) return surface;
  return (
    <>
      {surface}
      <div class="qv-lock-layer">
        {signInScreen}
        {recoveryCheck && host.native && host.pc && (
          <LazyScreen
            load={SCREEN_MODULES.phoneAppRecovery}
            props={{ secondary: context.secondary, customer: null, onLeave: staffMode }}
          />
        )}
      </div>
    </>
  );
}
