/** "화면·운영 설정": the shop's settings in sections; the sections a person sees follow one table (data/settings/sections). */
import { useEffect, useState } from 'preact/hooks';
import { MASTER_AUTHORIZATION_SOURCE } from '../../data/roles';
import {
  BUILD_FEATURES,
  SETTINGS_SECTIONS,
  offlineSignIn,
  settingsSections,
  shownSection,
  type SettingsSectionId,
} from '../../data/settings/sections';
import { currentHost } from '../../state/host';
import { useWorkActor } from '../../state/session';
import type { PageProps } from '../types';
import { AccountSection } from './AccountSection';
import { AppointmentsSection } from './AppointmentsSection';
import { ArchiveSection } from './ArchiveSection';
import { DevicesSection } from './DevicesSection';
import { NoticesSection } from './NoticesSection';
import { OperationsSection } from './OperationsSection';
import { RecordingSection } from './RecordingSection';
import { ScreenSection } from './ScreenSection';
import { StaffSection } from './StaffSection';
import '../work/work.css';
import './settings.css';

export default function SettingsPage(props: PageProps) {
  const actor = useWorkActor();
  const host = currentHost();
  const [chosen, setChosen] = useState<SettingsSectionId>('screen');
  const [editing, setEditing] = useState(false);
  const offered = settingsSections({
    role: props.role,
    deviceKind: host.deviceKind,
    platform: host.platform,
    offline: offlineSignIn(actor?.authorizationSource),
    master: actor?.authorizationSource === MASTER_AUTHORIZATION_SOURCE,
    features: BUILD_FEATURES,
  });
  const section = shownSection(chosen, offered);
  const setDirty = (dirty: boolean) => {
    setEditing(dirty);
    props.setDirty(dirty);
  };
  // A section that goes away takes its unsaved flag with it.
  useEffect(() => {
    if (section !== chosen && editing) setDirty(false);
  }, [section, chosen]);
  return (
    <section class="qv-page qv-work qv-settings" aria-labelledby="qv-page-title">
      <h1 id="qv-page-title">화면·운영 설정</h1>
      <nav class="qv-segmented" aria-label="설정 구역">
        {SETTINGS_SECTIONS.filter((choice) => offered.includes(choice.id)).map((choice) => (
          <button
            type="button"
            class="qv-ghost"
            key={choice.id}
            aria-pressed={section === choice.id}
            // Unsaved edits keep their section until they are saved or cancelled.
            disabled={editing && section !== choice.id}
            onClick={() => setChosen(choice.id)}
          >
            {choice.label}
          </button>
        ))}
      </nav>
      {section === 'screen' && <ScreenSection />}
      {section === 'staff' && <StaffSection role={props.role} setDirty={setDirty} />}
      {section === 'operations' && <OperationsSection setDirty={setDirty} />}
      {section === 'appointments' && <AppointmentsSection />}
      {section === 'devices' && <DevicesSection role={props.role} setDirty={setDirty} />}
      {section === 'recording' && (
        <RecordingSection role={props.role} mainWindow={!props.secondary} setDirty={setDirty} />
      )}
      {section === 'archive' && <ArchiveSection role={props.role} setDirty={setDirty} />}
      {section === 'notices' && <NoticesSection />}
      {section === 'account' && <AccountSection />}
    </section>
  );
}
