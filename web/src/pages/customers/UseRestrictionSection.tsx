/**
 * The dialog's section "기록·문의 글 활용 중단·재개": the hub's use-restriction
 * controls of the customer, a restriction of the confirmed health preview, the
 * director's separate reading for a stated purpose, and a resume that records the
 * customer's new confirmation.
 */
import { useEffect, useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import type { Preview } from '../../data/customers/dataRequests';
import type { ExchangeDeps } from '../../data/customers/dataRequestProcessing';
import {
  checkConfirmation,
  CONFIRMATION_METHODS,
  CONFIRMATION_PERSONS,
  controlDevices,
  controlDeviceText,
  restrictUse,
  retryRestriction,
  REVIEW_PURPOSES,
  selectionFromPreview,
  unconfirmedRestrictions,
  useExchange,
  type UnconfirmedRestriction,
  USE_NONE,
  USE_OFFLINE,
  type UseView,
} from '../../data/customers/useControls';
import { readRestricted, type ReadingItem } from '../../data/customers/useReading';
import { announceLocalChange, writeDeviceId, type AnyRecord } from '../work/clinic';
import { PairSelect } from '../work/parts';
import { when } from './DataRequestResult';
import { UseReading } from './UseReading';

export function UseRestrictionSection(props: {
  db: ClinicDatabase;
  deps: ExchangeDeps;
  storeId: string;
  customerId: string;
  preview: Preview | null;
  busy: boolean;
  canProcess: boolean;
  /** Runs an action while the dialog shows itself busy; a failure becomes its message. */
  act(work: () => Promise<void>): Promise<void>;
  say(message: { text: string; error: boolean }): void;
  /** After the controls changed: the dialog's lists show the memos they hold back. */
  onChanged(): void;
}) {
  const { db, deps, storeId, customerId, preview, busy, canProcess, act, say, onChanged } = props;
  const [use, setUse] = useState<UseView | null>(null);
  const [resumeFor, setResumeFor] = useState<AnyRecord | null>(null);
  const [confirmation, setConfirmation] = useState({ confirmedAt: '', method: '', person: '', reference: '' });
  // The separate reading: what this device stores of the restricted records, for this screen only.
  const [reading, setReading] = useState<{ purpose: string; items: ReadingItem[] } | null>(null);
  const [unconfirmed, setUnconfirmed] = useState<UnconfirmedRestriction[]>([]);
  const refreshUnconfirmed = () =>
    void unconfirmedRestrictions(db, storeId, customerId).then(setUnconfirmed, () => undefined);
  useEffect(refreshUnconfirmed, [db, storeId, customerId]);

  const useAction = (request: AnyRecord) =>
    act(async () => {
      const view = await useExchange(db, deps, storeId, customerId, request);
      setUse(view);
      if (request.action === 'use-resume') setReading(null);
      if (view.review) {
        const targets = Array.isArray(view.review.targets) ? (view.review.targets as unknown[]) : [];
        setReading({
          purpose: REVIEW_PURPOSES.find(([id]) => id === request.purpose)?.[1] ?? '',
          items: await readRestricted(db, storeId, customerId, targets),
        });
      }
      announceLocalChange();
      onChanged();
    });

  /** A restriction sent now or again: "처리 확인" once the hub answered, else "처리 미확인". */
  const sendRestriction = (send: () => ReturnType<typeof restrictUse>) =>
    act(async () => {
      try {
        const view = await send();
        setUse(view);
        say({ text: view.confirmed ? '처리 확인' : '처리 미확인', error: !view.confirmed });
        announceLocalChange();
        onChanged();
      } finally {
        refreshUnconfirmed();
      }
    });

  const restrict = () =>
    sendRestriction(() => {
      const requestId = crypto.randomUUID();
      const selection = selectionFromPreview(preview!, requestId);
      return restrictUse(db, deps, storeId, customerId, { requestId, selection, deviceId: writeDeviceId() });
    });

  const retry = (attempt: UnconfirmedRestriction) =>
    sendRestriction(() => retryRestriction(db, deps, storeId, customerId, attempt, writeDeviceId()));

  const resume = () => {
    const checked = checkConfirmation(confirmation);
    if (typeof checked === 'string') {
      say({ text: checked, error: true });
      return;
    }
    void useAction({
      action: 'use-resume',
      requestId: resumeFor!.requestId,
      expectedRevision: resumeFor!.revision,
      authorityHash: resumeFor!.authorityHash,
      actionId: crypto.randomUUID(),
      confirmation: checked,
    }).then(() => setResumeFor(null));
  };

  return (
    <section class="qv-card" aria-label="기록·문의 글 활용 중단·재개">
      <h3>기록·문의 글 활용 중단·재개</h3>
      <p class="qv-muted">
        중단한 기록은 관리자도 일반 상담·차팅에서 보지 않습니다. 원문 삭제와 다르며, 이 고객의 새 관리는 계속할 수
        있습니다.
      </p>
      <div class="qv-actions">
        <button
          type="button"
          class="qv-ghost"
          disabled={busy || !canProcess}
          onClick={() => void useAction({ action: 'use-list' })}
        >
          현재 활용 상태 확인
        </button>
        {preview && preview.kind === 'health_record_delete' && (
          <button type="button" class="qv-ghost" disabled={busy || !canProcess} onClick={() => void restrict()}>
            위에서 확인한 기록 활용 중단 · 선택 기록 활용 중단 확정
          </button>
        )}
      </div>
      {use && !use.confirmed && <p class="qv-muted">{USE_OFFLINE}</p>}
      {use && use.controls.length === 0 && <p class="qv-muted">{USE_NONE}</p>}
      {unconfirmed.length > 0 && (
        <ul class="qv-list" aria-label="처리 미확인 활용 중단">
          {unconfirmed.map((attempt) => (
            <li key={attempt.requestId}>
              <p>
                처리 미확인 · {((attempt.selection.targets as unknown[]) ?? []).length}건 · {when(attempt.sentAt)}
              </p>
              <div class="qv-row-actions">
                <button type="button" class="qv-ghost" disabled={busy} onClick={() => void retry(attempt)}>
                  같은 대상의 남은 처리 다시 시도
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      <ul class="qv-list">
        {(use?.controls ?? []).map((c) => (
          <li key={String(c.requestId)}>
            <p>
              PC 기록 · {c.state === 'restricted' ? '일반 활용 중단' : '고객 새 확인 후 재개'} ·{' '}
              {((c.selection as AnyRecord)?.targets as unknown[])?.length ?? 0}건 · {when(String(c.updatedAt))}
            </p>
            {controlDevices(c).length > 0 && (
              <ul class="qv-list" aria-label="관리 기기 반영">
                {controlDevices(c).map((device) => (
                  <li key={String(device.deviceId)}>
                    {typeof device.name === 'string' && device.name ? device.name : '관리 기기'} ·{' '}
                    {controlDeviceText(c, device)}
                  </li>
                ))}
              </ul>
            )}
            {c.state === 'restricted' && (
              <div class="qv-row-actions">
                {REVIEW_PURPOSES.map(([purpose, label]) => (
                  <button
                    key={purpose}
                    type="button"
                    class="qv-ghost"
                    disabled={busy}
                    onClick={() =>
                      void useAction({
                        action: 'use-review',
                        requestId: c.requestId,
                        expectedRevision: c.revision,
                        authorityHash: c.authorityHash,
                        purpose,
                      })
                    }
                  >
                    이 목적의 관리자 별도 열람 ({label})
                  </button>
                ))}
                <button type="button" class="qv-ghost" disabled={busy} onClick={() => setResumeFor(c)}>
                  고객 새 확인 후 재개 준비
                </button>
              </div>
            )}
          </li>
        ))}
      </ul>
      {reading && <UseReading purpose={reading.purpose} items={reading.items} onClose={() => setReading(null)} />}
      {resumeFor && (
        <fieldset class="qv-card">
          <legend>재개할 새 고객 확인 근거</legend>
          <label class="qv-field">
            <span>확인 시각</span>
            <input
              type="datetime-local"
              value={confirmation.confirmedAt}
              onInput={(e) => setConfirmation({ ...confirmation, confirmedAt: e.currentTarget.value })}
            />
          </label>
          <PairSelect
            label="확인 방법"
            value={confirmation.method}
            first="선택"
            options={CONFIRMATION_METHODS}
            onChange={(method) => setConfirmation({ ...confirmation, method })}
          />
          <PairSelect
            label="확인한 사람"
            value={confirmation.person}
            first="선택"
            options={CONFIRMATION_PERSONS}
            onChange={(person) => setConfirmation({ ...confirmation, person })}
          />
          <label class="qv-field">
            <span>문서 번호 (선택)</span>
            <input
              maxLength={80}
              value={confirmation.reference}
              onInput={(e) => setConfirmation({ ...confirmation, reference: e.currentTarget.value })}
            />
          </label>
          <div class="qv-actions">
            <button type="button" class="qv-button" disabled={busy} onClick={resume}>
              새 확인 근거를 남기고 명시 재개
            </button>
          </div>
        </fieldset>
      )}
    </section>
  );
}
