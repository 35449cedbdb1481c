/**
 * What the customer data request dialog shows of a request: its scope and state in
 * the list, the results of processing per area (the hub, this PC's database, the
 * journal copies, the managed devices), and the Korean texts of refusals.
 */
import type { RequestSummary, Scope } from '../../data/customers/dataRequests';
import { DEVICE_AREA_LABELS, deviceState, reasonText } from '../../data/customers/dataRequestDevices';
import { codeOf, messageOf, type AnyRecord } from '../work/clinic';

export const FAILED = '결과를 확인하지 못했습니다. 선택한 내용은 유지됩니다. 다시 확인해주세요.';
export const PROCESS_UNKNOWN =
  '응답을 확인하지 못해 이번 처리가 어디까지 진행됐는지 알 수 없습니다. 기존 결과와 같은 요청부터 확인합니다.';

/** Korean texts of the hub's and the bridge's codes that carry no Korean message. */
const CODE_TEXTS: Record<string, string> = {
  CUSTOMER_DATA_REQUEST_PC_MANAGER_REQUIRED: '매장 PC의 현재 매장관리자로 자료 정리를 확인해주세요.',
  CUSTOMER_DATA_REQUEST_REUSED: '같은 요청 ID로 다른 고객정보 요청을 접수할 수 없습니다.',
  INVALID_CUSTOMER_DATA_REQUEST: '정리할 요청과 현재 매장을 다시 확인해주세요.',
  CUSTOMER_DATA_USE_CONTROL_CHANGED: '다른 화면에서 활용 상태가 바뀌었습니다. 현재 활용 상태를 다시 확인해주세요.',
  CUSTOMER_DATA_USE_TARGET_NOT_ALLOWED:
    '판매·혜택 메모는 활용 중단 대상에 포함되지 않습니다. 건강 기록과 공통 메모만 선택해주세요.',
};

export function errorText(error: unknown): string {
  return CODE_TEXTS[codeOf(error)] ?? messageOf(error, FAILED);
}

export const KIND_LABELS: Record<string, string> = {
  visit: '방문',
  intake: '문진',
  careRecord: '관리 기록',
  returnCheckIn: '재방문 확인',
  chartSession: '차트',
};

export function scopeLabel(scope: Scope): string {
  switch (scope.kind) {
    case 'all_general':
      return '일반정보 전체';
    case 'selected_general':
      return `일반정보 ${scope.fields.length}개 항목`;
    case 'all_health':
      return '문진·관리·차트 전체';
    default:
      return `방문 ${scope.visitIds.length}개 · 독립 차트 ${scope.chartSessionIds.length}개 · 메모 ${scope.memoTargets.length}개`;
  }
}

export function stateLabel(request: RequestSummary): string {
  const local = request.result.localCleanup as AnyRecord | undefined;
  if (!local) return '접수됨 · 자료 정리 미완료';
  if (local.state !== 'applied') return '일부 정리 · 남은 항목 확인 필요';
  return request.result.connectedDeviceState === 'confirmed'
    ? '자료 정리 확인 · 기기 확인 완료'
    : '자료 정리 확인 · 기기 확인 필요';
}

export function when(iso: string): string {
  return iso ? iso.slice(0, 16).replace('T', ' ') : '-';
}

function stateWord(state: unknown): string {
  return state === 'applied' || state === 'processed' ? '처리 확인' : state === 'partial' ? '일부 확인' : '미확인';
}

function pendingAreas(device: AnyRecord): Array<[string, unknown]> {
  const areas = device.areas && typeof device.areas === 'object' ? (device.areas as Record<string, AnyRecord>) : {};
  return Object.entries(areas)
    .filter(([, area]) => area.state !== 'applied')
    .map(([name, area]) => [name, area.reason]);
}

function copiesCleaned(summary: unknown): number {
  if (!summary || typeof summary !== 'object') return 0;
  return Object.values(summary as Record<string, { cleaned?: unknown }>).reduce(
    (total, area) => total + (typeof area?.cleaned === 'number' ? area.cleaned : 0),
    0,
  );
}

export function Result(props: { request: RequestSummary }) {
  const result = props.request.result;
  const local = result.localCleanup as AnyRecord | undefined;
  const receipt = result.pcHubReceipt as AnyRecord | undefined;
  if (!local || !receipt) return null;
  const total = Number(local.processedCount) + Number(local.pendingCount);
  const copies = result.managedEditCopies as AnyRecord | undefined;
  const devices = (result.managedDevices as AnyRecord | null)?.devices as AnyRecord[] | undefined;
  return (
    <div class="qv-card" aria-label="처리 결과">
      <strong>
        요청 항목 {total}개 중 {String(local.processedCount)}개 처리 확인
      </strong>
      {Number(local.pendingCount) > 0 && (
        <p class="qv-muted">남은 항목 {String(local.pendingCount)}개는 확인이 필요합니다.</p>
      )}
      <dl>
        <dt>PC 연결 서비스</dt>
        <dd>{stateWord(receipt.status)}</dd>
        <dt>현재 PC의 앱 저장본</dt>
        <dd>
          {stateWord(local.state)}
          {copiesCleaned(result.localCopies) > 0
            ? ` · 앱 대기·보관 사본 ${copiesCleaned(result.localCopies)}개 정리`
            : ''}
        </dd>
        <dt>PC의 사본 탐색 기록</dt>
        <dd>
          {!copies || copies.state === 'not_applicable'
            ? '외부 저장소를 사용하지 않아 해당 없음'
            : `${stateWord(copies.state)} · 찾은 사본 ${(copies.items as unknown[]).length}개`}
        </dd>
        <dt>확인된 관리 기기</dt>
        <dd>
          {devices && devices.length > 0 ? (
            <ul class="qv-list">
              {devices.map((device) => (
                <li key={String(device.deviceId)}>
                  {String(device.name || '관리 기기')} · {stateWord(deviceState(device))}
                  {pendingAreas(device).map(([area, reason]) => (
                    <span key={area} class="qv-muted">
                      {' '}
                      · {DEVICE_AREA_LABELS[area] ?? '기기 자료'}: {reasonText(reason)}
                    </span>
                  ))}
                </li>
              ))}
            </ul>
          ) : (
            '확인된 관리 기기 없음'
          )}
        </dd>
      </dl>
      <p class="qv-muted">
        여기 표시한 앱 자료와 관리 사본의 결과입니다. 별도 PC·DAS·휴대폰 백업 등 표시 범위 밖 사본의 전체 완료를 뜻하지
        않습니다.
      </p>
    </div>
  );
}
