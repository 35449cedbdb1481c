/**
 * "자료 보관·복구": the encrypted archive of the shop's data, where the working data lives and
 * its move to an encrypted external drive. Shown to shop managers on the Windows PC only.
 */
import { ARCHIVE_PC_MESSAGE } from '../../data/archive';
import type { Role } from '../../data/roles';
import { currentHost } from '../../state/host';
import { ArchivePanel } from './ArchivePanel';
import { StoragePanel } from './StoragePanel';

export function ArchiveSection(props: { role: Role; setDirty: (dirty: boolean) => void }) {
  const manager = props.role === 'director' || props.role === 'hq';
  const host = currentHost();
  if (!host.native || host.platform !== 'windows') {
    return (
      <section class="qv-card">
        <h2>자료 보관·복구</h2>
        <p class="qv-muted">{ARCHIVE_PC_MESSAGE}</p>
      </section>
    );
  }
  if (!manager || !host.pc) {
    return (
      <section class="qv-card">
        <h2>자료 보관·복구</h2>
        <p class="qv-muted">자료 보관과 저장 위치 변경은 매장 PC에서 실장·원장 계정으로 진행합니다.</p>
      </section>
    );
  }
  return (
    <div class="qv-devices">
      <ArchivePanel setDirty={props.setDirty} />
      <StoragePanel />
    </div>
  );
}
