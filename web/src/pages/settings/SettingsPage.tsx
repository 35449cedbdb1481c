/** "화면·운영 설정": the shop's settings in sections; the sections a person sees follow their role. */
import { useState } from 'preact/hooks';
import { SETTINGS_SECTIONS, settingsSections, type SettingsSectionId } from '../../data/staff';
import type { PageProps } from '../types';
import { ArchiveSection } from './ArchiveSection';
import { DevicesSection } from './DevicesSection';
import { StaffSection } from './StaffSection';
import '../work/work.css';
import './settings.css';

export default function SettingsPage(props: PageProps) {
  const [chosen, setChosen] = useState<SettingsSectionId>('devices');
  const [editing, setEditing] = useState(false);
  const offered = settingsSections(props.role);
  // A section no longer offered falls back to the device section.
  const section = offered.includes(chosen) ? chosen : 'devices';
  const setDirty = (dirty: boolean) => {
    setEditing(dirty);
    props.setDirty(dirty);
  };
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
      {section === 'staff' && <StaffSection role={props.role} setDirty={setDirty} />}
      {section === 'devices' && <DevicesSection role={props.role} />}
      {section === 'archive' && <ArchiveSection role={props.role} />}
    </section>
  );
}
