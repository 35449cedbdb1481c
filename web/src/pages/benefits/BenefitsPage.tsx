/**
 * "이용 혜택": a customer's internal balances, passes, memberships and mileage,
 * their immutable ledger, the uses charged to a visit, the read-only customer
 * view and the customer's internal sales. Every save keeps its intent id until it
 * succeeds, so a retried save is recognised as the same write.
 */
import { useEffect, useMemo, useState } from 'preact/hooks';
import {
  ACTION_LABELS,
  ADJUST_REASONS,
  BENEFIT_TYPES,
  benefitKind,
  consumeBenefit,
  correctEntry,
  intentId,
  isUse,
  MANAGER_ROLES,
  postAdjustment,
  registerAccount,
  reverseEntry,
  SYSTEM_REASONS,
  USAGE_POLICY,
} from '../../data/benefits/ledger';
import { buildStatement, rowActions, sortAccounts, sortEntries } from '../../data/benefits/statement';
import {
  availability,
  consumptionPreview,
  showDate,
  showRange,
  showRemaining,
  showValue,
  type PreviewSource,
} from '../../data/benefits/view';
import { withSettingsDefaults, CLINIC_SETTINGS_ID } from '../../data/clinicSettings';
import { seoulDate, str } from '../../data/customers/common';
import type { PageProps } from '../types';
import { Dialog } from '../work/Dialog';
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
import { SalesPanel } from './SalesPanel';

const STORES = [
  'customers',
  'visits',
  'programs',
  'settings',
  'staffMembers',
  'benefitAccounts',
  'benefitLedgerEntries',
  'salesLedgerEntries',
];

const STORE_ERRORS: Record<string, string> = {
  INSUFFICIENT_BENEFIT: '잔여 혜택이 부족합니다. 출처 또는 차감량을 다시 확인하세요.',
  NEGATIVE_APPROVAL_REQUIRED: '음수 예외에는 원장·실장 승인과 사유가 필요합니다.',
  MIXED_DEDUCTION_DISABLED: '현재 운영 설정에서는 복합차감을 사용할 수 없습니다.',
  BENEFIT_EXPIRED: '사용 가능 기간이 아닌 혜택이 포함되어 있습니다.',
  LIMIT_EXCEEDED: '기간정액제의 월 또는 전체 이용 한도를 초과합니다.',
  STALE_REVISION: '다른 기기에서 잔여량이 변경되었습니다. 최신 값을 불러온 뒤 다시 검토하세요.',
  FORBIDDEN: '이 작업을 수행할 권한이 없습니다.',
  CUSTOMER_OWNERSHIP_MISMATCH: '고객과 혜택·방문 정보가 일치하지 않아 저장하지 않았습니다.',
  PROGRAM_NOT_INCLUDED: '선택한 프로그램에 사용할 수 없는 혜택입니다.',
  BENEFIT_INACTIVE: '현재 사용 중인 혜택이 아닙니다.',
  ALREADY_REVERSED: '이미 취소·복원·정정된 내역입니다.',
  IDEMPOTENCY_CONFLICT: '같은 저장 요청의 내용이 달라 다시 검토해야 합니다.',
};

function storeMessage(error: unknown): string {
  return (
    STORE_ERRORS[codeOf(error)] ?? messageOf(error, '저장하지 못했습니다. 입력값은 유지되며 다시 시도할 수 있습니다.')
  );
}

type DialogState =
  | {
      kind: 'register';
      intent: string;
      type: string;
      name: string;
      value: string;
      programs: string[];
      from: string;
      until: string;
      monthly: string;
      period: string;
      error: string | null;
      dirty: boolean;
    }
  | {
      kind: 'adjust';
      intent: string;
      accountId: string;
      action: 'grant' | 'increase' | 'decrease';
      amount: string;
      reason: string;
      note: string;
      approve: boolean;
      approveReason: string;
      error: string | null;
      dirty: boolean;
    }
  | {
      kind: 'consume';
      intent: string;
      programId: string;
      sources: PreviewSource[];
      total: string;
      error: string | null;
      dirty: boolean;
    }
  | {
      kind: 'ledger';
      intent: string;
      entryId: string;
      action: string;
      reason: string;
      note: string;
      replacement: string;
      error: string | null;
      dirty: boolean;
    };

const reasonLabel = (code: unknown) =>
  ADJUST_REASONS.find(([id]) => id === code)?.[1] ?? SYSTEM_REASONS[str(code)] ?? '';

export default function BenefitsPage(props: PageProps) {
  const { db, actor } = useClinic();
  const { stores, loading, error, reload } = useRecords(db, STORES);
  const [customerId, setCustomerId] = useState<string | null>(props.customer);
  const [visitId, setVisitId] = useState<string>('');
  const [query, setQuery] = useState('');
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [customerView, setCustomerView] = useState(false);
  const [salesDirty, setSalesDirty] = useState(false);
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
  const accounts = useMemo(
    () => sortAccounts((stores.benefitAccounts ?? []).filter((a) => a.customerId === customerId)),
    [stores.benefitAccounts, customerId],
  );
  const entries = useMemo(
    () => sortEntries((stores.benefitLedgerEntries ?? []).filter((e) => e.customerId === customerId)),
    [stores.benefitLedgerEntries, customerId],
  );
  const programs = (stores.programs ?? []).filter((p) => p.active !== false);
  const settings = withSettingsDefaults((stores.settings ?? []).find((s) => s.id === CLINIC_SETTINGS_ID));
  const dirty = (dialog?.dirty ?? false) || salesDirty;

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
    if (dirty && !window.confirm('현재 고객의 혜택 또는 내부판매 입력이 저장되지 않았습니다. 고객을 전환하시겠습니까?'))
      return;
    setDialog(null);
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

  const context = () => ({ actor, deviceId: writeDeviceId() });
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

  const saveRegister = async (d: Extract<DialogState, { kind: 'register' }>) => {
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
          extraCareRule: null,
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

  const saveAdjust = async (d: Extract<DialogState, { kind: 'adjust' }>) => {
    const account = accounts.find((a) => a.id === d.accountId);
    const amount = Number(d.amount);
    if (!account) return setDialog({ ...d, error: '혜택 계정을 찾을 수 없습니다.' });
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

  const saveConsume = async (d: Extract<DialogState, { kind: 'consume' }>) => {
    if (!visitId) return setDialog({ ...d, error: '차감은 실제 방문에 연결해야 합니다. 현재 방문을 먼저 선택하세요.' });
    const preview = consumptionPreview({
      accounts,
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
            expectedRevision: Number(accounts.find((a) => a.id === source.accountId)?.revision),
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

  const saveLedger = async (d: Extract<DialogState, { kind: 'ledger' }>) => {
    const entry = entries.find((e) => e.id === d.entryId);
    const account = accounts.find((a) => a.id === entry?.accountId);
    if (!entry || !account) return setDialog({ ...d, error: '혜택 계정을 찾을 수 없습니다.' });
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
    const statement = buildStatement(accounts, entries, stores.programs ?? []);
    return (
      <section class="qv-page qv-work" aria-labelledby="qv-page-title">
        <div class="qv-work-head">
          <h1 id="qv-page-title">고객 확인 모드</h1>
          <strong>{str(customer.name)}</strong>
          <button type="button" class="qv-ghost" onClick={() => setCustomerView(false)}>
            직원 화면으로 돌아가기
          </button>
        </div>
        <p class="qv-muted">{statement.notice}</p>
        <div class="qv-card">
          <h2>남은 혜택</h2>
          <table class="qv-table" aria-label="남은 혜택">
            <thead>
              <tr>
                <th>종류</th>
                <th>이름</th>
                <th>잔여</th>
                <th>사용 기간</th>
              </tr>
            </thead>
            <tbody>
              {statement.accounts.map((a) => (
                <tr key={str(a.id)}>
                  <td>{benefitKind(a.type).label}</td>
                  <td>{str(a.name)}</td>
                  <td>{showRemaining(a.currentValue, a.unit)}</td>
                  <td>{showRange(a.validFrom, a.validUntil)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div class="qv-card">
          <h2>이용 내역</h2>
          {statement.uses.length === 0 ? (
            <p class="qv-muted">아직 이용 내역이 없습니다.</p>
          ) : (
            <table class="qv-table" aria-label="이용 내역">
              <thead>
                <tr>
                  <th>날짜</th>
                  <th>혜택</th>
                  <th>프로그램</th>
                  <th>사용량</th>
                </tr>
              </thead>
              <tbody>
                {statement.uses.map((use) => (
                  <tr key={use.id}>
                    <td>{showDate(use.date)}</td>
                    <td>{benefitKind(use.type).short}</td>
                    <td>{use.programName}</td>
                    <td>{showValue(use.quantity, use.unit)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      </section>
    );
  }

  const writable = canWrite && !!db;
  const writableAccounts = accounts.filter((a) => a.status === 'active');
  const mileage = accounts.find((a) => a.type === 'mileage' && a.status !== 'inactive') ?? null;

  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">이용 혜택</h1>
        {customer && <strong>{str(customer.name)}</strong>}
        {customer && <span class="qv-muted">{str(customer.phone)}</span>}
        {customer && (
          <span class="qv-badge" aria-label="혜택 원본 상태">
            이 기기에 보관
          </span>
        )}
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
          <div class="qv-card">
            <h2>고객을 먼저 선택해주세요</h2>
            <p class="qv-muted">이름·연락처로 찾으세요. 전체 목록은 ‘고객’ 메뉴에 있습니다.</p>
          </div>
        ) : (
          <div class="qv-stack">
            <div class="qv-toolbar qv-actions">
              <button
                type="button"
                class="qv-button"
                disabled={!writable}
                onClick={() =>
                  setDialog({
                    kind: 'register',
                    intent: intentId('register-benefit'),
                    type: 'pass',
                    name: '',
                    value: '',
                    programs: [],
                    from: '',
                    until: '',
                    monthly: '',
                    period: '',
                    error: null,
                    dirty: false,
                  })
                }
              >
                고객 혜택 등록
              </button>
              <button
                type="button"
                class="qv-ghost"
                disabled={!writable || writableAccounts.length === 0}
                onClick={() =>
                  setDialog({
                    kind: 'adjust',
                    intent: intentId('adjust-benefit'),
                    accountId: str(writableAccounts[0]?.id),
                    action: 'grant',
                    amount: '',
                    reason: 'customer-request',
                    note: '',
                    approve: false,
                    approveReason: '',
                    error: null,
                    dirty: false,
                  })
                }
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
            <section class="qv-card" aria-label="혜택 계정">
              <h2>혜택 계정</h2>
              {accounts.length === 0 ? (
                <p class="qv-muted">등록된 혜택이 없습니다.</p>
              ) : (
                <ul class="qv-list">
                  {accounts.map((account) => {
                    const state = availability(
                      account,
                      entries.filter((e) => e.accountId === account.id),
                      today,
                      null,
                    );
                    return (
                      <li
                        key={str(account.id)}
                        class="qv-card"
                        aria-label={`${benefitKind(account.type).label} ${str(account.name)}`}
                      >
                        <strong>{benefitKind(account.type).label}</strong> · {str(account.name)}
                        <br />
                        <span>잔여 {showRemaining(account.currentValue, account.unit)}</span>{' '}
                        <span class={state.code === 'AVAILABLE' ? 'qv-badge' : 'qv-badge qv-badge-warn'}>
                          {state.label}
                        </span>
                        <br />
                        <span class="qv-muted">
                          {showRange(account.validFrom, account.validUntil)}
                          {Array.isArray(account.programIds) && (account.programIds as string[]).length > 0
                            ? ` · ${(account.programIds as string[]).map(programName).join(', ')}`
                            : ''}
                        </span>
                      </li>
                    );
                  })}
                </ul>
              )}
            </section>
            <section class="qv-card" aria-label="마일리지">
              <h3>마일리지</h3>
              {mileage ? (
                <p>
                  {str(mileage.name)} {showValue(mileage.currentValue, 'point')}
                </p>
              ) : (
                <p class="qv-muted">마일리지 계정 등록 전</p>
              )}
              <p class="qv-muted">
                마일리지는 포인트(P)로 보관되며 내부 판매의 마일리지 사용액(원)과 연결되지 않습니다.
              </p>
            </section>
            <section class="qv-card" aria-label="혜택 변경 내역">
              <h2>혜택 변경 내역</h2>
              {entries.length === 0 ? (
                <p class="qv-muted">아직 변경 내역이 없습니다.</p>
              ) : (
                <div class="qv-table-wrap">
                  <table class="qv-table" aria-label="혜택 원장">
                    <thead>
                      <tr>
                        <th>일시</th>
                        <th>혜택</th>
                        <th>구분</th>
                        <th>변동</th>
                        <th>잔여</th>
                        <th>사유·프로그램</th>
                        <th>처리</th>
                      </tr>
                    </thead>
                    <tbody>
                      {entries.map((entry) => {
                        const actions = rowActions(entry, entries);
                        return (
                          <tr key={str(entry.id)}>
                            <td>{showDate(entry.occurredAt)}</td>
                            <td>{accountName(entry.accountId)}</td>
                            <td>{ACTION_LABELS[str(entry.action)] ?? '기록'}</td>
                            <td>{showValue(entry.delta, entry.unit, true)}</td>
                            <td>{showRemaining(entry.balanceAfter, entry.unit)}</td>
                            <td>
                              {[reasonLabel(entry.reasonCode), str(entry.programNameSnapshot), str(entry.reasonNote)]
                                .filter(Boolean)
                                .join(' · ')}
                            </td>
                            <td>
                              {actions.length === 0 ? (
                                <span class="qv-muted">게시 완료</span>
                              ) : (
                                actions.map((action) => (
                                  <button
                                    key={action}
                                    type="button"
                                    class="qv-ghost"
                                    disabled={!writable}
                                    aria-label={`${ACTION_LABELS[action]} ${str(entry.id)}`}
                                    onClick={() =>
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
                                  >
                                    {ACTION_LABELS[action]}
                                  </button>
                                ))
                              )}
                            </td>
                          </tr>
                        );
                      })}
                    </tbody>
                  </table>
                </div>
              )}
            </section>
            <SalesPanel
              db={db}
              actor={actor}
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
            onChange={(d) => setDialog({ ...d, error: null, dirty: true })}
            onSave={() => saveRegister(dialog)}
          />
        </Dialog>
      )}
      {dialog?.kind === 'adjust' && (
        <Dialog title="혜택 지급·조정" onClose={closeDialog}>
          <div class="qv-stack">
            <label class="qv-field">
              <span>혜택</span>
              <select
                value={dialog.accountId}
                onChange={(e) => setDialog({ ...dialog, accountId: e.currentTarget.value, dirty: true })}
              >
                {writableAccounts.map((a) => (
                  <option key={str(a.id)} value={str(a.id)}>
                    {str(a.name)} · {showRemaining(a.currentValue, a.unit)}
                  </option>
                ))}
              </select>
            </label>
            <label class="qv-field">
              <span>구분</span>
              <select
                value={dialog.action}
                onChange={(e) => setDialog({ ...dialog, action: e.currentTarget.value as never, dirty: true })}
              >
                <option value="grant">지급</option>
                <option value="increase">조정 · 늘리기</option>
                <option value="decrease">조정 · 줄이기</option>
              </select>
            </label>
            <label class="qv-field">
              <span>수량·금액</span>
              <input
                inputMode="decimal"
                value={dialog.amount}
                onInput={(e) => setDialog({ ...dialog, amount: e.currentTarget.value, dirty: true })}
              />
            </label>
            {dialog.action !== 'grant' && (
              <label class="qv-field">
                <span>조정 사유</span>
                <select
                  value={dialog.reason}
                  onChange={(e) => setDialog({ ...dialog, reason: e.currentTarget.value, dirty: true })}
                >
                  {ADJUST_REASONS.map(([id, text]) => (
                    <option key={id} value={id}>
                      {text}
                    </option>
                  ))}
                </select>
              </label>
            )}
            <label class="qv-field">
              <span>메모</span>
              <input
                value={dialog.note}
                onInput={(e) => setDialog({ ...dialog, note: e.currentTarget.value, dirty: true })}
              />
            </label>
            {manager && (
              <>
                <label>
                  <input
                    type="checkbox"
                    checked={dialog.approve}
                    onChange={(e) => setDialog({ ...dialog, approve: e.currentTarget.checked, dirty: true })}
                  />{' '}
                  음수 예외 승인 (원장·실장)
                </label>
                {dialog.approve && (
                  <label class="qv-field">
                    <span>승인 사유</span>
                    <input
                      value={dialog.approveReason}
                      onInput={(e) => setDialog({ ...dialog, approveReason: e.currentTarget.value, dirty: true })}
                    />
                  </label>
                )}
              </>
            )}
            {dialog.error && (
              <p role="alert" class="qv-error">
                {dialog.error}
              </p>
            )}
            <button type="button" class="qv-button" onClick={() => saveAdjust(dialog)}>
              저장
            </button>
          </div>
        </Dialog>
      )}
      {dialog?.kind === 'consume' && (
        <Dialog title="방문 혜택 차감" onClose={closeDialog} wide>
          <ConsumeForm
            dialog={dialog}
            accounts={writableAccounts}
            entries={entries}
            programs={programs}
            visitLabel={visits.find((v) => v.visit.id === visitId)?.label ?? ''}
            today={today}
            mixedEnabled={settings.benefits.mixedDeductionEnabled !== false}
            onChange={(d) => setDialog({ ...d, error: null, dirty: true })}
            onSave={() => saveConsume(dialog)}
          />
        </Dialog>
      )}
      {dialog?.kind === 'ledger' && (
        <Dialog title={`변경 내역 ${ACTION_LABELS[dialog.action]}`} onClose={closeDialog}>
          <div class="qv-stack">
            {(() => {
              const entry = entries.find((e) => e.id === dialog.entryId);
              return entry ? (
                <p>
                  {accountName(entry.accountId)} · {ACTION_LABELS[str(entry.action)]}{' '}
                  {showValue(entry.delta, entry.unit, true)} · {showDate(entry.occurredAt)}
                </p>
              ) : null;
            })()}
            {dialog.action === 'correct' && (
              <label class="qv-field">
                <span>정정 후 변동량</span>
                <input
                  inputMode="decimal"
                  value={dialog.replacement}
                  onInput={(e) => setDialog({ ...dialog, replacement: e.currentTarget.value, dirty: true })}
                />
              </label>
            )}
            <label class="qv-field">
              <span>사유</span>
              <select
                value={dialog.reason}
                onChange={(e) => setDialog({ ...dialog, reason: e.currentTarget.value, dirty: true })}
              >
                {ADJUST_REASONS.map(([id, text]) => (
                  <option key={id} value={id}>
                    {text}
                  </option>
                ))}
              </select>
            </label>
            <label class="qv-field">
              <span>메모</span>
              <input
                value={dialog.note}
                onInput={(e) => setDialog({ ...dialog, note: e.currentTarget.value, dirty: true })}
              />
            </label>
            {dialog.error && (
              <p role="alert" class="qv-error">
                {dialog.error}
              </p>
            )}
            <button type="button" class="qv-button" onClick={() => saveLedger(dialog)}>
              {ACTION_LABELS[dialog.action]} 저장
            </button>
          </div>
        </Dialog>
      )}
    </section>
  );
}

function RegisterForm(props: {
  dialog: Extract<DialogState, { kind: 'register' }>;
  programs: AnyRecord[];
  onChange(d: Extract<DialogState, { kind: 'register' }>): void;
  onSave(): void;
}) {
  const d = props.dialog;
  const periodic = d.type === 'pass' || d.type === 'membership';
  return (
    <div class="qv-stack">
      <label class="qv-field">
        <span>혜택 종류</span>
        <select
          value={d.type}
          onChange={(e) => {
            const type = e.currentTarget.value;
            props.onChange({ ...d, type, name: type === 'mileage' && !d.name ? '마일리지' : d.name });
          }}
        >
          {BENEFIT_TYPES.map((kind) => (
            <option key={kind.type} value={kind.type}>
              {kind.label}
            </option>
          ))}
        </select>
      </label>
      <label class="qv-field">
        <span>혜택 이름</span>
        <input value={d.name} onInput={(e) => props.onChange({ ...d, name: e.currentTarget.value })} />
      </label>
      <label class="qv-field">
        <span>
          등록{' '}
          {benefitKind(d.type).unit === 'session' ? '횟수' : benefitKind(d.type).unit === 'point' ? '마일리지' : '금액'}
        </span>
        <input
          inputMode="decimal"
          value={d.value}
          onInput={(e) => props.onChange({ ...d, value: e.currentTarget.value })}
        />
      </label>
      {periodic && (
        <fieldset class="qv-chips" aria-label="사용 가능 프로그램">
          <legend>사용 가능 프로그램</legend>
          {props.programs.map((program) => {
            const id = str(program.id);
            const on = d.programs.includes(id);
            return (
              <button
                key={id}
                type="button"
                class="qv-chip"
                aria-pressed={on ? 'true' : 'false'}
                onClick={() =>
                  props.onChange({ ...d, programs: on ? d.programs.filter((p) => p !== id) : [...d.programs, id] })
                }
              >
                {str(program.name)}
              </button>
            );
          })}
        </fieldset>
      )}
      <div class="qv-form-grid">
        <label class="qv-field">
          <span>유효기간 시작일</span>
          <input type="date" value={d.from} onInput={(e) => props.onChange({ ...d, from: e.currentTarget.value })} />
        </label>
        <label class="qv-field">
          <span>유효기간 종료일</span>
          <input type="date" value={d.until} onInput={(e) => props.onChange({ ...d, until: e.currentTarget.value })} />
        </label>
        {d.type === 'membership' && (
          <>
            <label class="qv-field">
              <span>월 이용 한도</span>
              <input
                inputMode="numeric"
                value={d.monthly}
                onInput={(e) => props.onChange({ ...d, monthly: e.currentTarget.value })}
              />
            </label>
            <label class="qv-field">
              <span>기간 이용 한도</span>
              <input
                inputMode="numeric"
                value={d.period}
                onInput={(e) => props.onChange({ ...d, period: e.currentTarget.value })}
              />
            </label>
          </>
        )}
      </div>
      {d.error && (
        <p role="alert" class="qv-error">
          {d.error}
        </p>
      )}
      <button type="button" class="qv-button" onClick={props.onSave}>
        혜택 등록
      </button>
    </div>
  );
}

function ConsumeForm(props: {
  dialog: Extract<DialogState, { kind: 'consume' }>;
  accounts: AnyRecord[];
  entries: AnyRecord[];
  programs: AnyRecord[];
  visitLabel: string;
  today: string;
  mixedEnabled: boolean;
  onChange(d: Extract<DialogState, { kind: 'consume' }>): void;
  onSave(): void;
}) {
  const d = props.dialog;
  const preview = consumptionPreview({
    accounts: props.accounts,
    entries: props.entries,
    sources: d.sources,
    programId: d.programId || null,
    total: d.total,
    today: props.today,
    mixedEnabled: props.mixedEnabled,
  });
  const selected = new Set(d.sources.map((s) => s.accountId));
  const price = Number(props.programs.find((p) => p.id === d.programId)?.price ?? 0);
  const toggle = (account: AnyRecord) => {
    const id = str(account.id);
    if (selected.has(id)) return props.onChange({ ...d, sources: d.sources.filter((s) => s.accountId !== id) });
    const periodic = account.type === 'pass' || account.type === 'membership';
    props.onChange({
      ...d,
      sources: [
        ...d.sources,
        { accountId: id, quantity: periodic ? '1' : '', appliedValue: periodic && price ? String(price) : '' },
      ],
    });
  };
  return (
    <div class="qv-stack">
      <p>차감 연결 방문: {props.visitLabel}</p>
      <label class="qv-field">
        <span>관리 프로그램</span>
        <select value={d.programId} onChange={(e) => props.onChange({ ...d, programId: e.currentTarget.value })}>
          <option value="">프로그램 선택</option>
          {props.programs.map((program) => (
            <option key={str(program.id)} value={str(program.id)}>
              {str(program.name)}
            </option>
          ))}
        </select>
      </label>
      <fieldset class="qv-stack" aria-label="차감 출처">
        <legend>차감 출처</legend>
        {props.accounts.map((account) => {
          const id = str(account.id);
          const source = d.sources.find((s) => s.accountId === id);
          const row = preview.rows.find((r) => r.accountId === id);
          return (
            <div key={id} class="qv-program-row">
              <label>
                <input type="checkbox" checked={!!source} onChange={() => toggle(account)} /> {str(account.name)} · 잔여{' '}
                {showRemaining(account.currentValue, account.unit)}
              </label>
              {source && (
                <>
                  <input
                    aria-label={`${str(account.name)} 차감량`}
                    inputMode="decimal"
                    value={source.quantity}
                    onInput={(e) =>
                      props.onChange({
                        ...d,
                        sources: d.sources.map((s) =>
                          s.accountId === id ? { ...s, quantity: e.currentTarget.value } : s,
                        ),
                      })
                    }
                  />
                  {d.sources.length > 1 && (
                    <input
                      aria-label={`${str(account.name)} 환산액`}
                      inputMode="decimal"
                      value={source.appliedValue}
                      onInput={(e) =>
                        props.onChange({
                          ...d,
                          sources: d.sources.map((s) =>
                            s.accountId === id ? { ...s, appliedValue: e.currentTarget.value } : s,
                          ),
                        })
                      }
                    />
                  )}
                  {row && <span class={row.status === 'ok' ? 'qv-muted' : 'qv-badge qv-badge-warn'}>{row.text}</span>}
                </>
              )}
            </div>
          );
        })}
      </fieldset>
      {d.sources.length > 1 && (
        <label class="qv-field">
          <span>총 이용분(원)</span>
          <input
            inputMode="decimal"
            value={d.total}
            onInput={(e) => props.onChange({ ...d, total: e.currentTarget.value })}
          />
        </label>
      )}
      {preview.errors.map((e) => (
        <p key={e.code} class="qv-muted">
          {e.text}
        </p>
      ))}
      <p class="qv-muted">한 출처라도 실패하면 모두 미반영되며 입력은 유지됩니다.</p>
      {d.error && (
        <p role="alert" class="qv-error">
          {d.error}
        </p>
      )}
      <button type="button" class="qv-button" disabled={!preview.canPost} onClick={props.onSave}>
        차감 저장
      </button>
    </div>
  );
}
