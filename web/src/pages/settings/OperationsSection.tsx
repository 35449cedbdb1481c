/** "운영 기준": the sales analysis standards, the consultation items and the benefit policy. */
import { useEffect, useState } from 'preact/hooks';
import { longAbsenceDaysOf, saveBenefitPolicy } from '../../data/benefits/policy';
import { effectiveRole } from '../../data/roles';
import { offlineSignIn } from '../../data/settings/sections';
import { settingsSaveFailure } from '../../data/settings/save';
import { announceLocalChange, messageOf, useClinic, writeDeviceId } from '../work/clinic';
import { ConsultationEditor } from './ConsultationEditor';
import { Alert } from './panels';
import { useSettingsRecord } from './useSettingsRecord';

const WINDOWS = [60, 90, 120, 180];
const SAMPLES = [5, 10, 15, 20];

export function OperationsSection(props: { setDirty(dirty: boolean): void }) {
  const record = useSettingsRecord();
  const { actor } = useClinic();
  if (!record.settings) return <p class="qv-muted">설정을 불러오는 중입니다.</p>;
  const role = effectiveRole(actor);
  const editor = (role === 'director' || role === 'hq') && !offlineSignIn(actor?.authorizationSource);
  return (
    <div class="qv-settings-panel">
      <h2>운영 기준</h2>
      <SalesStandards analytics={record.settings.salesAnalytics} save={record.save} />
      {editor ? (
        <ConsultationEditor
          stored={record.settings.consultationQuestions}
          save={record.save}
          setDirty={props.setDirty}
        />
      ) : (
        <section class="qv-card">
          <p class="qv-muted">상담 항목·가격·혜택 정책은 실장·원장에게만 표시됩니다.</p>
        </section>
      )}
      {editor && (
        <BenefitPolicy
          longAbsenceDays={record.settings.returnCycles.longAbsenceDays}
          mixed={record.settings.benefits.mixedDeductionEnabled}
        />
      )}
    </div>
  );
}

function SalesStandards(props: {
  analytics: { reRegistrationWindowDays: number; minimumSampleSize: number };
  save(update: Record<string, unknown>): Promise<void>;
}) {
  const [days, setDays] = useState(props.analytics.reRegistrationWindowDays);
  const [sample, setSample] = useState(props.analytics.minimumSampleSize);
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    setDays(props.analytics.reRegistrationWindowDays);
    setSample(props.analytics.minimumSampleSize);
  }, [props.analytics.reRegistrationWindowDays, props.analytics.minimumSampleSize]);

  const submit = async (event: Event) => {
    event.preventDefault();
    setMessage(null);
    setFailure(null);
    try {
      await props.save({ salesAnalytics: { reRegistrationWindowDays: days, minimumSampleSize: sample } });
      setMessage('매출 분석 기준을 저장했습니다.');
    } catch (error) {
      setFailure(settingsSaveFailure(error));
    }
  };

  return (
    <form class="qv-card qv-staff-card" aria-labelledby="qv-sales-title" onSubmit={submit}>
      <h3 id="qv-sales-title">매출 분석 기준</h3>
      <div class="qv-staff-tools">
        <label class="qv-inline">
          관찰기간
          <select value={days} onChange={(e) => setDays(Number(e.currentTarget.value))}>
            {WINDOWS.map((value) => (
              <option key={value} value={value}>
                {value}일
              </option>
            ))}
          </select>
        </label>
        <label class="qv-inline">
          표본 부족
          <select value={sample} onChange={(e) => setSample(Number(e.currentTarget.value))}>
            {SAMPLES.map((value) => (
              <option key={value} value={value}>
                {value}건 미만
              </option>
            ))}
          </select>
        </label>
        <button type="submit" class="qv-button">
          분석 기준 저장
        </button>
      </div>
      {message && (
        <p class="qv-muted" role="status">
          {message}
        </p>
      )}
      <Alert text={failure} />
    </form>
  );
}

function BenefitPolicy(props: { longAbsenceDays: number; mixed: boolean }) {
  const { db, actor } = useClinic();
  const [days, setDays] = useState(String(props.longAbsenceDays));
  const [mixed, setMixed] = useState(props.mixed);
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (!db || !actor) return;
    setMessage(null);
    setFailure(null);
    const longAbsenceDays = longAbsenceDaysOf(days);
    try {
      await saveBenefitPolicy(
        db,
        { longAbsenceDays, mixedDeductionEnabled: mixed },
        { actor: { ...actor, authenticated: actor.authenticated === true }, deviceId: writeDeviceId() },
      );
      announceLocalChange();
      setMessage('장기 미방문·혜택 정책을 저장했습니다.');
    } catch (error) {
      setFailure(messageOf(error, '장기 미방문·혜택 정책을 저장하지 못했습니다.'));
    }
  };

  return (
    <form class="qv-card qv-staff-card" aria-labelledby="qv-benefit-policy-title" onSubmit={submit}>
      <h3 id="qv-benefit-policy-title">장기 미방문·혜택 정책</h3>
      <div class="qv-staff-tools">
        <label class="qv-inline">
          장기 미방문 기준(일)
          <input inputMode="numeric" size={5} value={days} onInput={(e) => setDays(e.currentTarget.value)} />
        </label>
        <label class="qv-check">
          <input type="checkbox" checked={mixed} onChange={(e) => setMixed(e.currentTarget.checked)} />
          복합차감 사용
        </label>
        <button type="submit" class="qv-button">
          정책 저장
        </button>
      </div>
      {message && (
        <p class="qv-muted" role="status">
          {message}
        </p>
      )}
      <Alert text={failure} />
    </form>
  );
}
