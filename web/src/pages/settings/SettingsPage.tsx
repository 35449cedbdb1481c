/** "화면·운영 설정": the shop's settings in sections; the sections a person sees follow their role. */
import { useState } from 'preact/hooks';
import type { PageProps } from '../types';
import { DevicesSection } from './DevicesSection';
import '../work/work.css';
import './settings.css';

const SECTIONS = [{ id: 'devices', label: '기기 연결·설치' }] as const;

export default function SettingsPage(props: PageProps) {
  const [section, setSection] = useState<(typeof SECTIONS)[number]['id']>('devices');
  return (
    <section class="qv-page qv-work qv-settings" aria-labelledby="qv-page-title">
      <h1 id="qv-page-title">화면·운영 설정</h1>
      <nav class="qv-segmented" aria-label="설정 구역">
        {SECTIONS.map((choice) => (
          <button
            type="button"
            class="qv-ghost"
            key={choice.id}
            aria-pressed={section === choice.id}
            onClick={() => setSection(choice.id)}
          >
            {choice.label}
          </button>
        ))}
      </nav>
      {section === 'devices' && <DevicesSection role={props.role} />}
    </section>
  );
}
