/** "내 화면": the chart layout and the visit history layout of this shop's screens. */
import { useState } from 'preact/hooks';
import { settingsSaveFailure } from '../../data/settings/save';
import { Alert } from './panels';
import { useSettingsRecord } from './useSettingsRecord';

const CHART_LAYOUTS = [
  { value: 'detail', label: '상세 차팅', detail: '큰 해부학 차트와 레이어 도구를 우선 표시' },
  { value: 'focus', label: '단계형 차팅', detail: '상세 차팅·요약·추천을 한 단계씩 표시' },
];
const HISTORY_LAYOUTS = [
  { value: 'split', label: '관리 전·후 분리' },
  { value: 'combined', label: '통합 방문 기록' },
];

export function ScreenSection() {
  const { settings, save } = useSettingsRecord();
  const [message, setMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // The choice shows at once; a refused save puts the stored one back.
  const [chosen, setChosen] = useState<Partial<Record<'chartLayout' | 'historyLayout', string>>>({});
  if (!settings) return <p class="qv-muted">설정을 불러오는 중입니다.</p>;

  const choose = async (member: 'chartLayout' | 'historyLayout', value: string) => {
    setMessage(null);
    setFailure(null);
    setChosen((c) => ({ ...c, [member]: value }));
    try {
      await save({ [member]: value });
      setMessage('내 화면 설정을 저장했습니다.');
    } catch (error) {
      setFailure(settingsSaveFailure(error));
      setChosen((c) => ({ ...c, [member]: undefined }));
    }
  };
  const current = (member: 'chartLayout' | 'historyLayout') => chosen[member] ?? settings[member];

  return (
    <div class="qv-settings-panel">
      <h2>내 화면</h2>
      <section class="qv-card qv-staff-card">
        <fieldset class="qv-choices">
          <legend>차팅 화면</legend>
          {CHART_LAYOUTS.map((layout) => (
            <label key={layout.value}>
              <input
                type="radio"
                name="qv-chart-layout"
                checked={current('chartLayout') === layout.value}
                onChange={() => void choose('chartLayout', layout.value)}
              />
              <span>
                <strong>{layout.label}</strong>
                <span class="qv-muted"> · {layout.detail}</span>
              </span>
            </label>
          ))}
        </fieldset>
        <fieldset class="qv-choices">
          <legend>방문 기록 화면</legend>
          {HISTORY_LAYOUTS.map((layout) => (
            <label key={layout.value}>
              <input
                type="radio"
                name="qv-history-layout"
                checked={current('historyLayout') === layout.value}
                onChange={() => void choose('historyLayout', layout.value)}
              />
              <strong>{layout.label}</strong>
            </label>
          ))}
        </fieldset>
        {message && (
          <p class="qv-muted" role="status">
            {message}
          </p>
        )}
        <Alert text={failure} />
      </section>
    </div>
  );
}
