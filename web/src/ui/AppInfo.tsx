/** The version badge: pressed, it opens the application information panel with the component notices. */
import { useEffect, useRef, useState } from 'preact/hooks';
import { versionLabel } from '../data/version';
import { currentHost } from '../state/host';
import { useStore } from '../state/store';
import { versionSnapshot } from '../state/version';
import { NoticesSection } from './NoticesSection';
import './manual.css';

export function VersionBadge() {
  const snapshot = useStore(versionSnapshot);
  const [open, setOpen] = useState(false);
  const close = useRef<HTMLButtonElement>(null);
  const badge = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    close.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      // The focus goes back to the badge unless something outside the panel took it meanwhile.
      const active = document.activeElement;
      if (!active || active === document.body || active.closest('.qv-app-info')) badge.current?.focus();
    };
  }, [open]);
  return (
    <>
      <button type="button" ref={badge} class="qv-version-button" aria-label="앱 정보" onClick={() => setOpen(true)}>
        <span class="qv-version" data-source={snapshot.source}>
          {versionLabel(snapshot)}
        </span>
      </button>
      {open && (
        <div
          class="qv-manual-backdrop"
          onClick={(event) => {
            if (event.target === event.currentTarget) setOpen(false);
          }}
        >
          <div class="qv-manual qv-app-info" role="dialog" aria-modal="true" aria-label="앱 정보">
            <header class="qv-manual-head">
              <div>
                <h2>앱 정보</h2>
                <p>{versionLabel(snapshot)}</p>
              </div>
              <button type="button" ref={close} class="qv-manual-trigger" onClick={() => setOpen(false)}>
                닫기
              </button>
            </header>
            <div class="qv-app-info-body">
              <NoticesSection platform={currentHost().platform} />
            </div>
          </div>
        </div>
      )}
    </>
  );
}
