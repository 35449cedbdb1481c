/**
 * "기기 연결·설치": where a shop manager connects tablets to this PC. Every action
 * is one native command; each panel keeps its last answer, ignores clicks while
 * busy and stops its timers when it closes or reaches its target state.
 */
import { useState } from 'preact/hooks';
import type { Role } from '../../data/roles';
import { hasNativeBridge } from '../../native/bridge';
import { ConnectionPanel, PairingQrPanel } from './ConnectionPanels';
import { BluetoothPanel, HotspotBadge, WIFI_CLOSE_QUESTION, WifiForm } from './FallbackNetwork';
import { InstallAssistant } from './InstallAssistant';
import { LoopbackForm } from './LoopbackForm';
import { Fold } from './panels';
import { PosCard } from './PosCard';
import { ReleaseInstallCard } from './ReleaseInstallCard';
import { SyncResult } from './SyncResult';

// ---- The section ----------------------------------------------------------------

export function DevicesSection(props: { role: Role; setDirty?: (dirty: boolean) => void }) {
  const manager = props.role === 'director' || props.role === 'hq';
  const native = hasNativeBridge();
  // The Wi-Fi form's unsaved input: the window's exit check counts it, and closing its panel asks.
  const [wifiDirty, setWifiDirty] = useState(false);
  const wifiChanged = (dirty: boolean) => {
    setWifiDirty(dirty);
    props.setDirty?.(dirty);
  };
  if (!manager) {
    return (
      <div class="qv-devices">
        <h2>장치 운영</h2>
        <p class="qv-muted">기기 연결과 휴대폰 앱 설치는 실장·원장 계정에서 진행합니다.</p>
        <SyncResult />
      </div>
    );
  }
  return (
    <div class="qv-devices">
      <h2>장치 운영</h2>
      <InstallAssistant manager={manager} />
      <ConnectionPanel />
      <PairingQrPanel />
      <Fold
        title="보조 연결 · 기존 Wi-Fi에서 연결하기 어려울 때"
        closeQuestion={wifiDirty ? WIFI_CLOSE_QUESTION : null}
      >
        <HotspotBadge native={native} />
        <WifiForm onDirty={wifiChanged} />
        <BluetoothPanel native={native} />
      </Fold>
      <PosCard />
      <ReleaseInstallCard />
      <p class="qv-muted">
        연결 정보(QR, Wi-Fi 비밀번호)는 매장 직원만 볼 수 있는 곳에서 여세요. 화면을 벗어나면 비밀번호는 다시 확인해야
        합니다.
      </p>
      <LoopbackForm />
      <SyncResult />
    </div>
  );
}
