/**
 * Which sections of the settings page a signed-in person sees: one table over the
 * role, the device, the host and the functions this build carries.
 */
import type { DeviceKind, Platform } from '../host';
import type { Role } from '../roles';

export type SettingsSectionId =
  'screen' | 'staff' | 'operations' | 'appointments' | 'devices' | 'recording' | 'archive' | 'notices' | 'account';

/** The functions a section needs beyond the role and the host. */
export interface SettingsFeatures {
  appointments: boolean;
  voice: boolean;
  archive: boolean;
  notices: boolean;
}

export interface SectionFacts {
  role: Role;
  deviceKind: DeviceKind;
  platform: Platform;
  /** A local sign-in without a network session. */
  offline: boolean;
  /** Acting under a headquarters master identity. */
  master: boolean;
  features: SettingsFeatures;
}

const manager = (f: SectionFacts) => f.role === 'director' || f.role === 'hq';
const windowsPc = (f: SectionFacts) => f.deviceKind === 'desktop_client' && f.platform === 'windows';

/** The page's sections in order, each with the rule that offers it. */
export const SETTINGS_SECTIONS: ReadonlyArray<{
  id: SettingsSectionId;
  label: string;
  offered(facts: SectionFacts): boolean;
}> = [
  { id: 'screen', label: '내 화면', offered: () => true },
  { id: 'staff', label: '직원·권한', offered: manager },
  { id: 'operations', label: '운영 기준', offered: (f) => manager(f) && !f.offline },
  {
    id: 'appointments',
    label: '예약·매장 색상',
    offered: (f) =>
      manager(f) && (f.deviceKind === 'desktop_client' || f.deviceKind === 'windows_tablet') && f.features.appointments,
  },
  { id: 'devices', label: '기기 연결·설치', offered: () => true },
  { id: 'recording', label: '녹음·보관', offered: (f) => f.features.voice },
  {
    id: 'archive',
    label: '자료 보관·복구',
    offered: (f) => manager(f) && f.features.archive && f.platform === 'windows',
  },
  { id: 'notices', label: '내 정보 안내', offered: (f) => windowsPc(f) && f.features.notices },
  {
    id: 'account',
    label: '내 계정',
    offered: (f) => windowsPc(f) && (f.role === 'director' || f.role === 'therapist') && !f.master && !f.offline,
  },
];

/** The sections offered, in the page's order. */
export function settingsSections(facts: SectionFacts): SettingsSectionId[] {
  return SETTINGS_SECTIONS.filter((section) => section.offered(facts)).map((section) => section.id);
}

/** The chosen section while it is offered, else the own screen. */
export function shownSection(chosen: SettingsSectionId, offered: readonly SettingsSectionId[]): SettingsSectionId {
  return offered.includes(chosen) ? chosen : 'screen';
}

/**
 * The functions of this build: the appointment calendar, the voice records, the storage
 * location and the staff notices exchange are built.
 */
export const BUILD_FEATURES: SettingsFeatures = Object.freeze({
  appointments: true,
  voice: true,
  archive: true,
  notices: true,
});

/** Sign-ins made on this device alone, without a network session. */
const OFFLINE_SOURCES: ReadonlySet<string> = new Set(['paired-native-local-pin', 'offline-grant', 'local-pin']);

export function offlineSignIn(authorizationSource: string | null | undefined): boolean {
  return OFFLINE_SOURCES.has(authorizationSource ?? '');
}

/** The PC's central sign-in through the paired hub (not a local or offline PIN). */
export function centralSignIn(authorizationSource: string | null | undefined): boolean {
  return authorizationSource === 'paired-native-pin' || authorizationSource === 'paired-native-master-pin';
}
