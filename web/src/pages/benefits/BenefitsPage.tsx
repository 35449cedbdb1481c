/**
 * "이용 혜택": a customer's internal balances, passes, memberships and mileage,
 * their immutable ledger, the uses charged to a visit, the read-only customer
 * view and the customer's internal sales, with where each account stands with
 * the PC through the benefit exchange. Every save keeps its intent id until it
 * succeeds, so a retried save is recognised as the same write.
 */
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { ReviewItem } from '../../data/benefits/exchangeReview';
import type { ViewAccount } from '../../data/benefits/exchangeView';
import { ACTION_LABELS, intentId, MANAGER_ROLES } from '../../data/benefits/model';
import { isUse } from '../../data/benefits/usage';
import { sortAccounts, sortEntries } from '../../data/benefits/statement';
import { withSettingsDefaults, CLINIC_SETTINGS_ID } from '../../data/clinicSettings';
import { str } from '../../data/customers/common';
import { deviceId as localDeviceId } from '../../data/localKeys';
import { currentView } from '../../session/view';
import type { PageProps } from '../types';
import { CustomerSwitcher } from '../work/CustomerSwitcher';
import { Dialog } from '../work/Dialog';
import { announceLocalChange, codeOf, messageOf, useClinic, useRecords, type AnyRecord } from '../work/clinic';
import '../work/work.css';
import './benefits.css';
import { AccountsPanel, MileagePanel } from './AccountsPanel';
import { ConsumeForm } from './ConsumeForm';
import { CustomerView } from './CustomerView';
import { storeMessage, type AdjustDialog, type DialogState, type RegisterDialog } from './dialogs';
import { AdjustForm, LedgerActionForm } from './EntryForms';
import { ExchangeBadge, ExchangePanel } from './ExchangePanel';
import { LedgerTable } from './LedgerTable';
import { PolicyCard } from './PolicyCard';
import { RegisterForm } from './RegisterForm';
import { ReviewDialog } from './ReviewDialog';
import { SalesPanel } from './SalesPanel';
import { benefitSaves } from './saves';
import { useBenefitExchange } from './useBenefitExchange';
import { seoulDate } from '../../data/seoul';

const CUSTOMER_SEARCH_HINT = '이름·연락처로 찾으세요. 전체 목록은 ‘고객’ 메뉴에 있습니다.';

const STORES = [
  'customers',
  'visits',
  'programs',
  'settings',
  'staffMembers',
  'benefitAccounts',
  'benefitLedgerEntries',
  'benefitTransactions',
  'salesLedgerEntries',
];

const newRegister = (type = 'pass', name = ''): RegisterDialog => ({
  kind: 'register',
  intent: intentId('register-benefit'),
  type,
  name,
  value: '',
  programs: [],
  from: '',
  until: '',
  monthly: '',
  period: '',
  ruleType: 'none',
  ruleValue: '',
  ruleSource: '',
  error: null,
  dirty: false,
});

const newAdjust = (accountId: string): AdjustDialog => ({
  kind: 'adjust',
  intent: intentId('adjust-benefit'),
  accountId,
  action: 'grant',
  amount: '',
  reason: 'customer-request',
  note: '',
  approve: false,
  approveReason: '',
  error: null,
  dirty: false,
});

export default function BenefitsPage(props: PageProps) {
  const { db, actor } = useClinic();
  const { stores, loading, error, reload } = useRecords(db, STORES);
  // The window's current customer: the customers and records pages show the same one.
  const customerId = props.customer;
  const [visitId, setVisitId] = useState<string>('');
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [reviewing, setReviewing] = useState<ReviewItem | null>(null);
  const [reviewDirty, setReviewDirty] = useState(false);
  const [policyDirty, setPolicyDirty] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [customerView, setCustomerView] = useState(false);
  const [salesDirty, setSalesDirty] = useState(false);
  const link = useBenefitExchange(db, customerId, stores.benefitTransactions);
  const today = seoulDate();
  const manager = !!actor && (MANAGER_ROLES.has(actor.role) || actor.role === 'owner');
  const canWrite = !!actor && ['therapist', 'director', 'hq'].includes(actor.role);

  const customers = stores.customers ?? [];
  const customer = customers.find((c) => c.id === customerId) ?? null;
  const visits = useMemo(() => {
    const own = (stores.visits ?? []).filter((v) => v.customerId === customerId);
    const key = (v: AnyRecord) => [str(v.date), str(v.createdAt), str(v.id)].join('|');
    const oldest = [...own].sort((a, b) => (key(a) < key(b) ? -1 : 1));
    return oldest.map((visit, i) => ({ visit, label: `${str(visit.date)} · ${i + 1}회차` })).reverse();
  }, [stores.visits, customerId]);
  // The exchange's view once read; before it (or without a paired session) the device's own records.
  const viewAccounts = useMemo<ViewAccount[]>(() => {
    const listed: ViewAccount[] =
      link.view?.accounts ??
      (stores.benefitAccounts ?? [])
        .filter((a) => a.customerId === customerId)
        .map((account) => ({
          account,
          local: true,
          writable: true,
          hubValue: null,
          localValue: typeof account.currentValue === 'number' ? account.currentValue : null,
          usage: null,
        }));
    const order = sortAccounts(listed.map((item) => item.account));
    return order.map((account) => listed.find((item) => item.account === account)!);
  }, [link.view, stores.benefitAccounts, customerId]);
  const accounts = viewAccounts.map((item) => item.account);
  const entries = useMemo(
    () =>
      sortEntries(link.view?.entries ?? (stores.benefitLedgerEntries ?? []).filter((e) => e.customerId === customerId)),
    [link.view, stores.benefitLedgerEntries, customerId],
  );
  const writableIds = new Set(viewAccounts.filter((a) => a.writable && a.local).map((a) => str(a.account.id)));
  const writableAccounts = accounts.filter((a) => writableIds.has(str(a.id)) && a.status === 'active');
  const programs = (stores.programs ?? []).filter((p) => p.active !== false);
  const settings = withSettingsDefaults((stores.settings ?? []).find((s) => s.id === CLINIC_SETTINGS_ID));
  const dirty = (dialog?.dirty ?? false) || salesDirty || reviewDirty || policyDirty;

  useEffect(() => props.setDirty(dirty), [dirty]);
  useEffect(() => {
    if (!dirty) return;
    const guard = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', guard);
    return () => window.removeEventListener('beforeunload', guard);
  }, [dirty]);
  useEffect(() => {
    if (props.visit && visits.some((v) => v.visit.id === props.visit)) setVisitId(props.visit);
  }, [props.visit, visits.length]);

  const switchCustomer = (id: string) => {
    if (id === customerId) return;
    if (
      (dialog?.dirty || salesDirty || reviewDirty) &&
      !window.confirm('현재 고객의 혜택 또는 내부판매 입력이 저장되지 않았습니다. 고객을 전환하시겠습니까?')
    )
      return;
    setDialog(null);
    setReviewing(null);
    setReviewDirty(false);
    setSalesDirty(false);
    setVisitId('');
    setNotice(null);
    setCustomerView(false);
    props.selectCustomer(id);
  };

  const closeDialog = () => {
    if (dialog?.dirty && !window.confirm('입력 중인 내용이 저장되지 않았습니다. 닫으시겠습니까?')) return;
    setDialog(null);
  };

  // Benefit writes carry the paired device the exchange speaks for, so this device can push them.
  const context = () => ({ actor, deviceId: link.view?.deviceId ?? localDeviceId(currentView().deviceId) });
  const settle = (message: string) => {
    setDialog(null);
    setNotice(message);
    announceLocalChange();
    reload();
  };
  const fail = (failure: unknown) => {
    if (codeOf(failure) === 'STALE_REVISION') reload();
    setDialog((d) => (d ? { ...d, error: storeMessage(failure) } : d));
  };
  const edit = <T extends DialogState>(d: T) => setDialog({ ...d, error: null, dirty: true });

  const { saveRegister, saveAdjust, saveConsume, saveLedger } = benefitSaves({
    db: db!,
    customerId: customerId ?? '',
    visitId,
    writableAccounts,
    entries,
    programs,
    today,
    mixedEnabled: settings.benefits.mixedDeductionEnabled !== false,
    manager,
    context,
    setDialog,
    settle,
    fail,
  });

  // ---- Rendering ------------------------------------------------------------

  const accountName = (id: unknown) => str(accounts.find((a) => a.id === id)?.name);
  const programName = (id: unknown) =>
    str(programs.find((p) => p.id === id)?.name) || str((stores.programs ?? []).find((p) => p.id === id)?.name);

  if (customerView && customer) {
    return (
      <CustomerView
        customer={customer}
        accounts={accounts.map((a) => (a.currentValue === null ? { ...a, currentValue: hubValueOf(a) } : a))}
        entries={entries}
        programs={stores.programs ?? []}
        onBack={() => setCustomerView(false)}
      />
    );
  }

  function hubValueOf(account: AnyRecord) {
    return viewAccounts.find((item) => item.account === account)?.hubValue ?? null;
  }

  const writable = canWrite && !!db;
  const mileage = viewAccounts.find((a) => a.account.type === 'mileage' && a.account.status !== 'inactive') ?? null;
  const reviewer = actor ? { id: actor.id, role: actor.role } : null;

  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">이용 혜택</h1>
        {customer && <strong>{str(customer.name)}</strong>}
        {customer && <span class="qv-muted">{str(customer.phone)}</span>}
        {customer && <ExchangeBadge link={link} />}
      </div>
      {!actor && (
        <p class="qv-muted">
          직원 actor가 아직 연결되지 않아 조회만 가능합니다. 역할 선택만으로 저장 권한을 가장하지 않습니다.
        </p>
      )}
      {loading && <p class="qv-muted">로컬 혜택 기록을 불러오는 중입니다.</p>}
      {error ? (
        <p role="alert" class="qv-error">
          로컬 저장소를 사용할 수 없습니다. {messageOf(error, '')}
        </p>
      ) : null}
      {notice && (
        <p role="status" class="qv-ok">
          {notice}
        </p>
      )}
      <div class="qv-split qv-benefits-split">
        <aside class="qv-stack">
          <CustomerSwitcher current={customerId} onPick={switchCustomer} hint={CUSTOMER_SEARCH_HINT} />
          {customer && (
            <label class="qv-field">
              <span>차감 연결 방문</span>
              <select aria-label="차감 연결 방문" value={visitId} onChange={(e) => setVisitId(e.currentTarget.value)}>
                <option value="">방문 선택</option>
                {visits.map(({ visit, label }) => (
                  <option key={str(visit.id)} value={str(visit.id)}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
          )}
        </aside>
        {!customer ? (
          <div class="qv-stack">
            <div class="qv-card">
              <h2>고객을 먼저 선택해주세요</h2>
            </div>
            {manager && db && (
              <PolicyCard
                db={db}
                longAbsenceDays={Number(settings.returnCycles.longAbsenceDays)}
                mixedDeductionEnabled={settings.benefits.mixedDeductionEnabled !== false}
                context={context}
                onDirty={setPolicyDirty}
                onSaved={() => {
                  announceLocalChange();
                  reload();
                }}
              />
            )}
          </div>
        ) : (
          <div class="qv-stack">
            <div class="qv-toolbar qv-actions">
              <button type="button" class="qv-button" disabled={!writable} onClick={() => setDialog(newRegister())}>
                고객 혜택 등록
              </button>
              <button
                type="button"
                class="qv-ghost"
                disabled={!writable || writableAccounts.length === 0}
                onClick={() => setDialog(newAdjust(str(writableAccounts[0]?.id)))}
              >
                혜택 지급·조정
              </button>
              <button
                type="button"
                class="qv-ghost"
                disabled={!writable || !visitId || writableAccounts.length === 0}
                title={!visitId ? '차감할 방문을 먼저 선택하세요.' : undefined}
                onClick={() => {
                  const first = writableAccounts[0];
                  setDialog({
                    kind: 'consume',
                    intent: intentId('consume-benefit'),
                    programId: str(programs[0]?.id),
                    sources: first
                      ? [{ accountId: str(first.id), quantity: first.unit === 'session' ? '1' : '', appliedValue: '' }]
                      : [],
                    total: '',
                    error: null,
                    dirty: false,
                  });
                }}
              >
                방문 혜택 차감
              </button>
              <button type="button" class="qv-ghost" onClick={() => setCustomerView(true)}>
                고객 확인 모드
              </button>
            </div>
            {!visitId && <p class="qv-muted">차감할 방문을 먼저 선택하세요.</p>}
            <ExchangePanel
              link={link}
              customerId={customerId!}
              reviewer={reviewer}
              manager={manager}
              accountName={accountName}
              onSync={() => setNotice(null)}
              onReview={(item) => {
                setReviewDirty(false);
                setReviewing(item);
              }}
            />
            <AccountsPanel
              accounts={viewAccounts}
              entries={entries}
              today={today}
              programName={programName}
              accountName={(id) => accountName(id)}
            />
            <MileagePanel
              mileage={mileage}
              writable={writable}
              onAdjust={(accountId) => setDialog(newAdjust(accountId))}
              onRegister={() => setDialog(newRegister('mileage', '마일리지'))}
            />
            <LedgerTable
              entries={entries}
              accountName={accountName}
              writable={(entry) => writable && writableIds.has(str(entry.accountId))}
              onAction={(entry, action) =>
                setDialog({
                  kind: 'ledger',
                  intent: intentId(`${action}-benefit-entry`),
                  entryId: str(entry.id),
                  action,
                  reason: isUse(entry) ? '' : 'customer-request',
                  note: '',
                  replacement: '',
                  error: null,
                  dirty: false,
                })
              }
            />
            <SalesPanel
              db={db}
              actor={actor}
              deviceId={context().deviceId}
              customerId={customerId!}
              entries={(stores.salesLedgerEntries ?? []).filter((e) => e.customerId === customerId)}
              programs={stores.programs ?? []}
              visits={visits}
              staff={stores.staffMembers ?? []}
              onDirty={setSalesDirty}
              onSaved={() => {
                announceLocalChange();
                reload();
              }}
            />
          </div>
        )}
      </div>
      {dialog?.kind === 'register' && (
        <Dialog title="고객 혜택 등록" onClose={closeDialog}>
          <RegisterForm
            dialog={dialog}
            programs={programs}
            balances={writableAccounts.filter((a) => a.type === 'balance')}
            onChange={edit}
            onSave={() => saveRegister(dialog)}
          />
        </Dialog>
      )}
      {dialog?.kind === 'adjust' && (
        <Dialog title="혜택 지급·조정" onClose={closeDialog}>
          <AdjustForm
            dialog={dialog}
            accounts={writableAccounts}
            manager={manager}
            onChange={edit}
            onSave={() => saveAdjust(dialog)}
          />
        </Dialog>
      )}
      {dialog?.kind === 'consume' && (
        <Dialog title="방문 혜택 차감" onClose={closeDialog} wide>
          <ConsumeForm
            dialog={dialog}
            accounts={writableAccounts}
            allAccounts={accounts}
            entries={entries}
            programs={programs}
            visitLabel={visits.find((v) => v.visit.id === visitId)?.label ?? ''}
            today={today}
            mixedEnabled={settings.benefits.mixedDeductionEnabled !== false}
            onChange={edit}
            onSave={() => saveConsume(dialog)}
          />
        </Dialog>
      )}
      {dialog?.kind === 'ledger' && (
        <Dialog title={`변경 내역 ${ACTION_LABELS[dialog.action]}`} onClose={closeDialog}>
          <LedgerActionForm
            dialog={dialog}
            entry={entries.find((e) => e.id === dialog.entryId) ?? null}
            accountName={accountName(entries.find((e) => e.id === dialog.entryId)?.accountId)}
            onChange={edit}
            onSave={() => saveLedger(dialog)}
          />
        </Dialog>
      )}
      {reviewing && customerId && (
        <ReviewDialog
          item={reviewing}
          link={link}
          customerId={customerId}
          reviewer={reviewer}
          accounts={accounts}
          onDirty={setReviewDirty}
          onClose={(done) => {
            if (!done && reviewDirty && !window.confirm('입력 중인 내용이 저장되지 않았습니다. 닫으시겠습니까?'))
              return;
            setReviewing(null);
            setReviewDirty(false);
            if (done) {
              setNotice(done);
              link.refresh();
            }
          }}
        />
      )}
    </section>
  );
}
