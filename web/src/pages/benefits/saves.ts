/**
 * The saves of the benefits page's dialogs: the page's own checks of each form
 * (in the texts the page shows), then the store operation. A failure keeps the
 * dialog open with its input and intent id.
 */
import type { ClinicDatabase } from '../../data/clinicDb';
import { extraCareFormError, extraCareRule } from '../../data/benefits/extraCare';
import {
  consumeBenefit,
  correctEntry,
  postAdjustment,
  registerAccount,
  reverseEntry,
} from '../../data/benefits/ledger';
import { ACTION_LABELS, USAGE_POLICY, type BenefitContext } from '../../data/benefits/model';
import { consumptionPreview } from '../../data/benefits/view';
import { BLOCKED_MESSAGE } from '../../data/benefits/exchangeView';
import { str, type AnyRecord } from '../../data/customers/common';
import { submitEdit } from '../../state/storageJournal';
import type { AdjustDialog, ConsumeDialog, DialogState, LedgerDialog, RegisterDialog } from './dialogs';

export interface SaveDeps {
  db: ClinicDatabase;
  customerId: string;
  visitId: string;
  /** The accounts this device may write now (active, not held by the exchange). */
  writableAccounts: AnyRecord[];
  entries: AnyRecord[];
  programs: AnyRecord[];
  today: string;
  mixedEnabled: boolean;
  manager: boolean;
  context(): BenefitContext;
  setDialog(update: DialogState | null | ((d: DialogState | null) => DialogState | null)): void;
  settle(message: string): void;
  fail(failure: unknown): void;
}

export function benefitSaves(deps: SaveDeps) {
  const {
    db,
    customerId,
    visitId,
    writableAccounts,
    entries,
    programs,
    today,
    manager,
    context,
    setDialog,
    settle,
    fail,
  } = deps;

  async function saveRegister(d: RegisterDialog) {
    const fail_ = (text: string) => setDialog({ ...d, error: text });
    const value = Number(d.value);
    const periodic = d.type === 'pass' || d.type === 'membership';
    if (!d.name.trim()) return fail_('혜택 이름을 입력하세요.');
    // "10회" or "5만" is a number the staff member means, but not one the page can read.
    if (d.value.trim() !== '' && Number.isNaN(value))
      return fail_('등록 금액·횟수·마일리지는 숫자로만 입력하세요. 예: 10회는 10');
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
      const request = {
        customerId: customerId,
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
      };
      const writer = context();
      await submitEdit('benefit-register', [request], writer.deviceId ?? '', () =>
        registerAccount(db, request, writer),
      );
      settle('고객 혜택을 등록했습니다.');
    } catch (failure) {
      fail(failure);
    }
  }

  async function saveAdjust(d: AdjustDialog) {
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
      const request = {
        customerId: customerId,
        accountId: d.accountId,
        intentId: d.intent,
        expectedRevision: Number(account.revision),
        action: d.action === 'grant' ? 'grant' : 'adjust',
        delta,
        reasonCode: d.action === 'grant' ? 'service-discretion' : d.reason,
        reasonNote: d.note,
        ...(negative ? { allowNegative: true, negativeApproval: { reason: d.approveReason.trim() } } : {}),
      };
      const writer = context();
      await submitEdit('benefit-adjust', [request], writer.deviceId ?? '', () => postAdjustment(db, request, writer));
      settle('혜택 변경 내역을 저장했습니다.');
    } catch (failure) {
      fail(failure);
    }
  }

  async function saveConsume(d: ConsumeDialog) {
    if (!visitId) return setDialog({ ...d, error: '차감은 실제 방문에 연결해야 합니다. 현재 방문을 먼저 선택하세요.' });
    const preview = consumptionPreview({
      accounts: writableAccounts,
      entries,
      sources: d.sources,
      programId: d.programId || null,
      total: d.total,
      today,
      mixedEnabled: deps.mixedEnabled,
    });
    if (!preview.canPost)
      return setDialog({
        ...d,
        error: preview.errors[0]?.text ?? '한 출처라도 실패하면 모두 미반영되며 입력은 유지됩니다.',
      });
    const program = programs.find((p) => p.id === d.programId);
    const several = d.sources.length > 1;
    try {
      const request = {
        customerId: customerId,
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
      };
      const writer = context();
      await submitEdit('benefit-use', [request], writer.deviceId ?? '', () => consumeBenefit(db, request, writer));
      settle('방문 혜택 차감을 저장했습니다.');
    } catch (failure) {
      fail(failure);
    }
  }

  async function saveLedger(d: LedgerDialog) {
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
        const request = {
          customerId: customerId,
          originalEntryId: d.entryId,
          intentId: d.intent,
          expectedRevision: Number(account.revision),
          replacementDelta: replacement,
          usagePolicy: USAGE_POLICY,
          reasonCode: d.reason,
          reasonNote: d.note,
        };
        const writer = context();
        await submitEdit('benefit-correct', [request], writer.deviceId ?? '', () => correctEntry(db, request, writer));
      } else {
        const request = {
          customerId: customerId,
          originalEntryId: d.entryId,
          intentId: d.intent,
          expectedRevision: Number(account.revision),
          action: d.action,
          usagePolicy: USAGE_POLICY,
          reasonCode: d.reason,
          reasonNote: d.note,
        };
        const writer = context();
        await submitEdit('benefit-reverse', [request], writer.deviceId ?? '', () => reverseEntry(db, request, writer));
      }
      settle(`변경 내역 ${ACTION_LABELS[d.action]} 기록을 저장했습니다.`);
    } catch (failure) {
      fail(failure);
    }
  }

  return { saveRegister, saveAdjust, saveConsume, saveLedger };
}
