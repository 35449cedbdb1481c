/**
 * "이용 혜택": a customer's internal balances, passes, memberships and mileage,
 * their immutable ledger, the uses charged to a visit, the read-only customer
 * view and the customer's internal sales, with where each account stands with
 * the PC through the benefit exchange. Every save keeps its intent id until it
 * succeeds, so a retried save is recognised as the same write.
 */
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { ReviewItem } from '../../data/benefits/exchangeReview';
import { BLOCKED_MESSAGE, type ViewAccount } from '../../data/benefits/exchangeView';
import { extraCareFormError, extraCareRule } from '../../data/benefits/extraCare';
import {
  ACTION_LABELS,
  consumeBenefit,
  correctEntry,
  intentId,
  isUse,
  MANAGER_ROLES,
  postAdjustment,
  registerAccount,
  reverseEntry,
  USAGE_POLICY,
} from '../../data/benefits/ledger';
import { sortAccounts, sortEntries } from '../../data/benefits/statement';
import { consumptionPreview } from '../../data/benefits/view';
import { withSettingsDefaults, CLINIC_SETTINGS_ID } from '../../data/clinicSettings';
import { seoulDate, str } from '../../data/customers/common';
import { deviceId as localDeviceId } from '../../data/localKeys';
import { currentView } from '../../session/view';
import type { PageProps } from '../types';
import { Dialog } from '../work/Dialog';
import { announceLocalChange, codeOf, messageOf, useClinic, useRecords, type AnyRecord } from '../work/clinic';
import '../work/work.css';
import { AccountsPanel, MileagePanel } from './AccountsPanel';
import { ConsumeForm } from './ConsumeForm';
import { CustomerView } from './CustomerView';
import {
  storeMessage,
  type AdjustDialog,
  type ConsumeDialog,
  type DialogState,
  type LedgerDialog,
  type RegisterDialog,
} from './dialogs';
import { AdjustForm, LedgerActionForm } from './EntryForms';
import { ExchangeBadge, ExchangePanel } from './ExchangePanel';
import { LedgerTable } from './LedgerTable';
import { PolicyCard } from './PolicyCard';
import { RegisterForm } from './RegisterForm';
import { ReviewDialog } from './ReviewDialog';
import { SalesPanel } from './SalesPanel';
import { useBenefitExchange } from './useBenefitExchange';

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
  const [customerId, setCustomerId] = useState<string | null>(props.customer);
  const [visitId, setVisitId] = useState<string>('');
  const [query, setQuery] = useState('');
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
    setCustomerId(id);
    setVisitId('');
    setNotice(null);
    setCustomerView(false);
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

  const results = useMemo(() => {
    const q = query.trim().toLowerCase();
    if (!q) return [];
    const digits = q.replace(/\D/g, '');
    return customers
      .filter(
        (c) =>
          str(c.name).toLowerCase().includes(q) ||
          str(c.phone).includes(q) ||
          (digits !== '' && str(c.phone).replace(/\D/g, '').includes(digits)),
      )
      .sort(
        (a, b) =>
          (str(b.updatedAt) > str(a.updatedAt) ? 1 : str(b.updatedAt) < str(a.updatedAt) ? -1 : 0) ||
          str(a.name).localeCompare(str(b.name), 'ko') ||
          (str(a.id) < str(b.id) ? -1 : 1),
      )
      .slice(0, 20);
  }, [query, customers]);

  // ---- Saves ----------------------------------------------------------------

  const saveRegister = async (d: RegisterDialog) => {
    const fail_ = (text: string) => setDialog({ ...d, error: text });
    const value = Number(d.value);
    const periodic = d.type === 'pass' || d.type === 'membership';
    if (!d.name.trim()) return fail_('혜택 이름을 입력하세요.');
    if (d.value.trim() === '' || !(value >= 0)) return fail_('등록 금액·횟수·마일리지는 0 이상으로 입력하세요.');
    if (periodic && d.programs.length === 0) return fail_('사용 가능한 프로그램을 한 개 이상 선택하세요.');
    if (d.from && d.until && d.from > d.until) return fail_('유효기간 시작일은 종료일보다 늦을 수 없습니다.');
    if (d.type === 'membership' && (!d.from || !d.until))
      return fail_('기간정액제의 시작일과 종료일을 모두 입력하세요.');
    const limit = (text: string) => (text.trim() === '' ? null : Number(text));
    const membership = d.type === 'membership';
    const ruleError = membership ? extraCareFormError(d.ruleType, d.ruleValue, d.ruleSource) : null;
    if (ruleError) return fail_(ruleError);
    if (d.type === 'membership') {
      const monthly = limit(d.monthly);
      const period = limit(d.period);
      if (monthly !== null && !(Number.isSafeInteger(monthly) && monthly >= 0))
        return fail_('월 이용 한도는 0 이상의 정수로 입력하세요.');
      if (period !== null && !(Number.isSafeInteger(period) && period >= 0))
        return fail_('기간 이용 한도는 0 이상의 정수로 입력하세요.');
    }
    try {
      await registerAccount(
        db!,
        {
          customerId: customerId!,
          intentId: d.intent,
          type: d.type,
          name: d.name.trim(),
          initialValue: value,
          programIds: periodic ? d.programs : [],
          validFrom: d.from || null,
          validUntil: d.until || null,
          monthlyLimit: d.type === 'membership' ? limit(d.monthly) : null,
          periodLimit: d.type === 'membership' ? limit(d.period) : null,
          extraCareRule: membership ? extraCareRule(d.ruleType, d.ruleValue, d.ruleSource) : null,
          reasonCode: 'registration',
          reasonNote: '',
        },
        context(),
      );
      settle('고객 혜택을 등록했습니다.');
    } catch (failure) {
      fail(failure);
    }
  };

  const saveAdjust = async (d: AdjustDialog) => {
    const account = writableAccounts.find((a) => a.id === d.accountId);
    const amount = Number(d.amount);
    if (!account) return setDialog({ ...d, error: BLOCKED_MESSAGE });
    if (!(amount > 0)) return setDialog({ ...d, error: '0보다 큰 지급·조정량을 입력하세요.' });
    const delta = d.action === 'decrease' ? -amount : amount;
    const negative = Number(account.currentValue) + delta < 0;
    if (negative && !manager) return setDialog({ ...d, error: '잔여량이 부족하여 원장·실장 승인이 필요합니다.' });
    if (negative && (!d.approve || !d.approveReason.trim()))
      return setDialog({ ...d, error: '음수 예외 승인과 승인 사유를 확인하세요.' });
    try {
      await postAdjustment(
        db!,
        {
          customerId: customerId!,
          accountId: d.accountId,
          intentId: d.intent,
          expectedRevision: Number(account.revision),
          action: d.action === 'grant' ? 'grant' : 'adjust',
          delta,
          reasonCode: d.action === 'grant' ? 'service-discretion' : d.reason,
          reasonNote: d.note,
          ...(negative ? { allowNegative: true, negativeApproval: { reason: d.approveReason.trim() } } : {}),
        },
        context(),
      );
      settle('혜택 변경 내역을 저장했습니다.');
    } catch (failure) {
      fail(failure);
    }
  };

  const saveConsume = async (d: ConsumeDialog) => {
    if (!visitId) return setDialog({ ...d, error: '차감은 실제 방문에 연결해야 합니다. 현재 방문을 먼저 선택하세요.' });
    const preview = consumptionPreview({
      accounts: writableAccounts,
      entries,
      sources: d.sources,
      programId: d.programId || null,
      total: d.total,
      today,
      mixedEnabled: settings.benefits.mixedDeductionEnabled !== false,
    });
    if (!preview.canPost)
      return setDialog({
        ...d,
        error: preview.errors[0]?.text ?? '한 출처라도 실패하면 모두 미반영되며 입력은 유지됩니다.',
      });
    const program = programs.find((p) => p.id === d.programId);
    const several = d.sources.length > 1;
    try {
      await consumeBenefit(
        db!,
        {
          customerId: customerId!,
          visitId,
          programId: d.programId,
          programNameSnapshot: str(program?.name),
          categorySnapshot: str(program?.category) || '미분류',
          intentId: d.intent,
          sources: d.sources.map((source) => ({
            accountId: source.accountId,
            quantity: Number(source.quantity),
            expectedRevision: Number(writableAccounts.find((a) => a.id === source.accountId)?.revision),
            ...(several ? { appliedValue: Number(source.appliedValue) } : {}),
          })),
          ...(several ? { expectedTotalValue: Number(d.total) } : {}),
          reasonCode: 'visit-use',
          reasonNote: '',
          usagePolicy: USAGE_POLICY,
        },
        context(),
      );
      settle('방문 혜택 차감을 저장했습니다.');
    } catch (failure) {
      fail(failure);
    }
  };

  const saveLedger = async (d: LedgerDialog) => {
    const entry = entries.find((e) => e.id === d.entryId);
    const account = writableAccounts.find((a) => a.id === entry?.accountId);
    if (!entry) return setDialog({ ...d, error: '혜택 계정을 찾을 수 없습니다.' });
    if (!account) return setDialog({ ...d, error: BLOCKED_MESSAGE });
    try {
      if (d.action === 'correct') {
        const replacement = Number(d.replacement);
        if (d.replacement.trim() === '' || !Number.isFinite(replacement) || replacement === 0) {
          return setDialog({ ...d, error: '정정할 변동량은 0이 아닌 값으로 입력하세요.' });
        }
        await correctEntry(
          db!,
          {
            customerId: customerId!,
            originalEntryId: d.entryId,
            intentId: d.intent,
            expectedRevision: Number(account.revision),
            replacementDelta: replacement,
            usagePolicy: USAGE_POLICY,
            reasonCode: d.reason,
            reasonNote: d.note,
          },
          context(),
        );
      } else {
        await reverseEntry(
          db!,
          {
            customerId: customerId!,
            originalEntryId: d.entryId,
            intentId: d.intent,
            expectedRevision: Number(account.revision),
            action: d.action,
            usagePolicy: USAGE_POLICY,
            reasonCode: d.reason,
            reasonNote: d.note,
          },
          context(),
        );
      }
      settle(`변경 내역 ${ACTION_LABELS[d.action]} 기록을 저장했습니다.`);
    } catch (failure) {
      fail(failure);
    }
  };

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
      <div class="qv-split" style="grid-template-columns: 260px minmax(0, 1fr)">
        <aside class="qv-stack">
          <label class="qv-field">
            <span>고객 찾기</span>
            <input aria-label="고객 찾기" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
          </label>
          {query.trim() === '' ? (
            <p class="qv-muted">이름·연락처로 찾으세요. 전체 목록은 ‘고객’ 메뉴에 있습니다.</p>
          ) : (
            <ul class="qv-list" aria-label="고객 검색 결과">
              {results.map((c) => (
                <li key={str(c.id)}>
                  <button
                    type="button"
                    class="qv-list-item"
                    aria-current={c.id === customerId ? 'true' : undefined}
                    onClick={() => switchCustomer(str(c.id))}
                  >
                    <strong>{str(c.name)}</strong> <span class="qv-muted">{str(c.phone)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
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
              <p class="qv-muted">이름·연락처로 찾으세요. 전체 목록은 ‘고객’ 메뉴에 있습니다.</p>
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
