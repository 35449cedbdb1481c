import { versionLabel } from '../data/version';
import { useStore } from '../state/store';
import { versionSnapshot } from '../state/version';

export function VersionLabel() {
  const snapshot = useStore(versionSnapshot);
  return (
    <span class="qv-version" data-source={snapshot.source}>
      {versionLabel(snapshot)}
    </span>
  );
}
