/**
 * The staff list of the sign-in screen, read from `hub_staff_directory`, and the
 * order in which the screen offers it.
 */
import { ClientError } from '../base/errors';
import { isRecord } from '../base/records';
import { DEMO_HUB_REALM } from '../data/build';
import { isRole, type Role } from '../data/roles';
import type { CredentialStaff } from '../data/staffCredentials';

export const STAFF_DIRECTORY_INVALID = 'STAFF_DIRECTORY_INVALID';
export const STAFF_DIRECTORY_UNREADABLE_MESSAGE = 'PC 직원 명단을 확인하지 못했습니다.';
export const STAFF_MEMBER_INVALID_MESSAGE = 'PC 직원 명단 형식이 올바르지 않습니다.';
export const DEMO_DIRECTOR_ID = 'STAFF-DEMO-DIRECTOR';

export type EmploymentState = 'active' | 'leave' | 'departed';

export interface StaffMember {
  id: string;
  displayName: string;
  role: Role;
  storeId: string;
  employmentState: EmploymentState;
  defaultDeviceId: string | null;
  localCredentialAvailable: boolean;
  authorityState: 'legacy_local_only' | 'current';
  transmissionPolicy: 'manager_review_required' | 'normal';
  source: 'native-local-directory' | 'pc-hub-directory' | 'browser-preview-credentials';
}

export interface StaffDirectory {
  members: StaffMember[];
  realmId: string;
  deviceId: string | null;
  cached: boolean;
  lastHubVerifiedAt: string | null;
}

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

export function employmentStateOf(value: unknown): EmploymentState {
  if (value === 'leave' || value === 'inactive' || value === 'disabled') return 'leave';
  if (value === 'departed' || value === 'retired' || value === 'deleted') return 'departed';
  return 'active';
}

function invalid(message: string): ClientError {
  return new ClientError(STAFF_DIRECTORY_INVALID, message);
}

export function readStaffDirectory(answer: unknown): StaffDirectory {
  if (!isRecord(answer) || !Array.isArray(answer.staffMembers)) throw invalid(STAFF_DIRECTORY_UNREADABLE_MESSAGE);
  if (typeof answer.realmId !== 'string' || !answer.realmId.startsWith('demo-')) {
    throw invalid(STAFF_DIRECTORY_UNREADABLE_MESSAGE);
  }
  const cached = answer.cached === true;
  const members = answer.staffMembers.map((entry): StaffMember => {
    if (!isRecord(entry)) throw invalid(STAFF_MEMBER_INVALID_MESSAGE);
    const id = text(entry.id) || text(entry.staffId);
    const storeId = text(entry.storeId);
    if (id === '' || !isRole(entry.role) || storeId === '') throw invalid(STAFF_MEMBER_INVALID_MESSAGE);
    return {
      id,
      displayName: text(entry.displayName) || id,
      role: entry.role,
      storeId,
      employmentState: employmentStateOf(entry.employmentState),
      defaultDeviceId: text(entry.defaultDeviceId) || null,
      localCredentialAvailable: entry.localCredentialAvailable === true,
      authorityState: entry.authorityState === 'legacy_local_only' ? 'legacy_local_only' : 'current',
      transmissionPolicy: entry.transmissionPolicy === 'manager_review_required' ? 'manager_review_required' : 'normal',
      source: cached ? 'native-local-directory' : 'pc-hub-directory',
    };
  });
  return {
    members,
    realmId: answer.realmId,
    deviceId: typeof answer.deviceId === 'string' ? answer.deviceId : null,
    cached,
    lastHubVerifiedAt: typeof answer.lastHubVerifiedAt === 'string' ? answer.lastHubVerifiedAt : null,
  };
}

/** The browser preview's staff list: the staff members with a PIN stored on this device. */
export function previewStaffDirectory(staff: readonly CredentialStaff[]): StaffDirectory {
  return {
    members: staff.map((member) => ({
      id: member.id,
      displayName: member.displayName,
      role: member.role,
      storeId: member.storeId,
      employmentState: employmentStateOf(member.employmentState),
      defaultDeviceId: member.defaultDeviceId,
      localCredentialAvailable: true,
      authorityState: 'current',
      transmissionPolicy: 'normal',
      source: 'browser-preview-credentials',
    })),
    realmId: DEMO_HUB_REALM,
    deviceId: null,
    cached: false,
    lastHubVerifiedAt: null,
  };
}

const ROLE_ORDER: Record<Role, number> = { therapist: 0, director: 1, hq: 2 };
const collator = new Intl.Collator('ko');

/**
 * Active staff in the order of the sign-in screen: the last signed-in member, then
 * those whose default device is this device, then the demonstration director,
 * then by role and by name.
 */
export function signInOrder(
  members: readonly StaffMember[],
  lastActorId: string | null,
  deviceId: string | null,
): StaffMember[] {
  const rank = (member: StaffMember): number => {
    if (lastActorId !== null && member.id === lastActorId) return 0;
    if (deviceId !== null && member.defaultDeviceId === deviceId) return 1;
    if (member.id === DEMO_DIRECTOR_ID) return 2;
    return 3;
  };
  return members
    .filter((member) => member.employmentState === 'active')
    .sort(
      (a, b) =>
        rank(a) - rank(b) ||
        ROLE_ORDER[a.role] - ROLE_ORDER[b.role] ||
        collator.compare(a.displayName, b.displayName) ||
        collator.compare(a.id, b.id),
    );
}
