/** The customer summary's "거주·근무 지역" panel: the two region fields, their picker and the save. */
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import type { ClinicDatabase } from '../../data/clinicDb';
import type { WriteActor } from '../../data/customers/common';
import { regionCatalog, type RegionCatalog } from '../../data/customers/regionCatalog';
import {
  REGION_FIELDS,
  REGION_FIELD_LABELS,
  REGION_WITHDRAWN,
  regionWithdrawal,
  saveCustomerRegions,
  type RegionField,
} from '../../data/customers/regions';
import { submitEdit } from '../../state/storageJournal';
import { currentHost } from '../../state/host';
import { session } from '../../state/session';
import { Dialog } from '../work/Dialog';
import type { AnyRecord } from '../work/clinic';
import { writeDeviceId } from '../work/clinic';
import { useReportWork, type WorkReport } from '../work/pageWork';
import './regions.css';

const KEEP_NOTICE = '이전에 기록한 지역을 유지하고 있습니다. 변경할 때 현재 목록에서 다시 선택해주세요.';
const SAVE_FAILED = '지역을 저장하지 못했습니다. 잠시 후 다시 시도해주세요.';

type Draft = Partial<Record<RegionField, string | null>>;

const messageOf = (error: unknown) => (error instanceof ClientError ? error.message : SAVE_FAILED);

function loadCatalog(): { catalog: RegionCatalog | null; error: string | null } {
  try {
    return { catalog: regionCatalog(), error: null };
  } catch (error) {
    return { catalog: null, error: messageOf(error) };
  }
}

export function RegionPanel(props: {
  db: ClinicDatabase | null;
  actor: WriteActor | null;
  customer: AnyRecord;
  onSaved: () => void;
  /** Told whether a region draft is open. */
  onWork?: WorkReport;
}) {
  const { catalog, error: catalogError } = useMemo(loadCatalog, []);
  const [draft, setDraft] = useState<Draft>({});
  const [picking, setPicking] = useState<RegionField | null>(null);
  const [status, setStatus] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const customerId = String(props.customer.id);
  const dirty = Object.keys(draft).length > 0;
  /** Each drafted field's withdrawal mark when it entered the draft. */
  const marks = useRef<Partial<Record<RegionField, string>>>({});

  useEffect(() => {
    setDraft({});
    setStatus(null);
    marks.current = {};
  }, [customerId]);

  // Another screen that clears or restricts a drafted field takes it out of the draft.
  useEffect(() => {
    // A draft of the customer shown before is being dropped by the effect above.
    const gone = (Object.keys(draft) as RegionField[]).filter(
      (field) => field in marks.current && regionWithdrawal(props.customer, field) !== marks.current[field],
    );
    if (gone.length === 0) return;
    const next = { ...draft };
    for (const field of gone) {
      delete next[field];
      delete marks.current[field];
    }
    setDraft(next);
    setStatus({ ok: false, text: REGION_WITHDRAWN });
  }, [props.customer]);

  useReportWork(props.onWork, dirty);

  const shown = (field: RegionField): { name: string | null; kept: boolean } => {
    if (field in draft) {
      const code = draft[field];
      return { name: code ? (catalog?.lookup(code)?.fullName ?? null) : null, kept: false };
    }
    const stored = props.customer[field];
    if (!stored || typeof stored !== 'object') return { name: null, kept: false };
    const state = catalog?.selectionState(stored) ?? 'unrecognized';
    const name = (stored as AnyRecord).fullName;
    return { name: typeof name === 'string' ? name : null, kept: state !== 'empty' && state !== 'current' };
  };

  const save = async () => {
    if (!props.db || !dirty) return;
    setBusy(true);
    setStatus(null);
    try {
      const db = props.db;
      const request = {
        customerId,
        storeId: props.actor?.storeId ?? '',
        expectedRevision: typeof props.customer.revision === 'number' ? props.customer.revision : 0,
        changes: draft,
      };
      const writer = {
        actor: props.actor,
        currentActor: () => session.get().actor,
        deviceKind: currentHost().deviceKind,
        deviceId: writeDeviceId(),
      };
      await submitEdit('customer-regions', [request], writer.deviceId, () => saveCustomerRegions(db, request, writer));
      setDraft({});
      setStatus({ ok: true, text: '지역을 저장했습니다.' });
      props.onSaved();
    } catch (error) {
      setStatus({ ok: false, text: messageOf(error) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="qv-region-panel" aria-label="거주·근무 지역">
      <h3>거주·근무 지역</h3>
      <p class="qv-muted">동네까지만 선택합니다. 상세 주소는 입력하지 않습니다.</p>
      {catalogError && (
        <p role="alert" class="qv-error">
          {catalogError}
        </p>
      )}
      <dl>
        {REGION_FIELDS.map((field) => {
          const { name, kept } = shown(field);
          return (
            <div key={field} class="qv-region-field" data-field={field}>
              <dt>{REGION_FIELD_LABELS[field]}</dt>
              <dd>
                <span>{name ?? '입력하지 않음'}</span>
                {field in draft && <span class="qv-muted"> (저장 전)</span>}
                {kept && <p class="qv-muted">{KEEP_NOTICE}</p>}
                <button
                  type="button"
                  class="qv-ghost"
                  disabled={!catalog}
                  aria-label={`${REGION_FIELD_LABELS[field]} ${name ? '지역 변경' : '지역 선택'}`}
                  onClick={() => setPicking(field)}
                >
                  {name ? '지역 변경' : '지역 선택'}
                </button>
              </dd>
            </div>
          );
        })}
      </dl>
      {dirty && (
        <div class="qv-row-actions">
          <button type="button" class="qv-button" disabled={busy} onClick={save}>
            지역 저장
          </button>
          <button type="button" class="qv-ghost" disabled={busy} onClick={() => setDraft({})}>
            편집 취소
          </button>
        </div>
      )}
      {status && (
        <p role={status.ok ? 'status' : 'alert'} class={status.ok ? 'qv-ok' : 'qv-error'}>
          {status.text}
        </p>
      )}
      {picking && catalog && (
        <RegionPicker
          catalog={catalog}
          title={REGION_FIELD_LABELS[picking]}
          onApply={(code) => {
            if (!(picking in draft)) marks.current[picking] = regionWithdrawal(props.customer, picking);
            setDraft({ ...draft, [picking]: code });
            setPicking(null);
          }}
          onCancel={() => setPicking(null)}
        />
      )}
    </section>
  );
}

/** The three-level picker: province, district, locality; each list filled from the choice above. */
function RegionPicker(props: {
  catalog: RegionCatalog;
  title: string;
  onApply: (code: string | null) => void;
  onCancel: () => void;
}) {
  const { catalog } = props;
  const [province, setProvince] = useState('');
  const [district, setDistrict] = useState('');
  const [locality, setLocality] = useState('');
  const districts = province ? catalog.districts(province) : [];
  const localities = district ? catalog.localities(district) : [];
  return (
    <Dialog title={`${props.title} 선택`} onClose={props.onCancel}>
      <div class="qv-stack qv-region-picker">
        <label>
          시·도
          <select
            value={province}
            onChange={(e) => {
              setProvince(e.currentTarget.value);
              setDistrict('');
              setLocality('');
            }}
          >
            <option value="">선택해주세요</option>
            {catalog.provinces().map((row) => (
              <option key={row.code} value={row.code}>
                {row.name}
              </option>
            ))}
          </select>
        </label>
        <label>
          시·군·구
          <select
            value={district}
            disabled={!province}
            onChange={(e) => {
              setDistrict(e.currentTarget.value);
              setLocality('');
            }}
          >
            <option value="">선택해주세요</option>
            {districts.map((row) => (
              <option key={row.code} value={row.code}>
                {row.name}
              </option>
            ))}
          </select>
        </label>
        <label>
          읍·면·동
          <select value={locality} disabled={!district} onChange={(e) => setLocality(e.currentTarget.value)}>
            <option value="">선택해주세요</option>
            {localities.map((row) => (
              <option key={row.code} value={row.code}>
                {row.name}
              </option>
            ))}
          </select>
        </label>
        <p class="qv-muted">동네까지만 선택합니다. 상세 주소는 입력하지 않습니다.</p>
        <div class="qv-row-actions">
          <button type="button" class="qv-button" disabled={!locality} onClick={() => props.onApply(locality)}>
            선택 적용
          </button>
          <button type="button" class="qv-ghost" onClick={() => props.onApply(null)}>
            입력 지우기
          </button>
          <button type="button" class="qv-ghost" onClick={props.onCancel}>
            취소
          </button>
        </div>
      </div>
    </Dialog>
  );
}
