import { versionLabel } from '../data/version';
import { useStore } from '../shell/store';
import { versionSnapshot } from '../shell/version';

export function VersionLabel() {
  const snapshot = useStore(versionSnapshot);
  return (
    <span class="qv-version" data-source={snapshot.source}>
      {versionLabel(snapshot)}
    </span>
  );
}
