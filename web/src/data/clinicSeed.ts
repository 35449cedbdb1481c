/**
 * The first-run seed of the demo channel: demo customers, programs and clinic
 * settings, and the demo staff with their sign-in PINs. Each half runs once,
 * guarded by its marker in `syncMeta`, which is read in the same transaction that
 * writes the seed, so a second run (or a second window) writes nothing.
 */
import { bytesToHex } from '@noble/hashes/utils.js';
import { type ClinicDatabase, type ClinicTransaction, staffAuditId, stampRecord } from './clinicDb';
import { DEFAULT_STORE_ID } from './clinicSchema';
import { CLINIC_SETTINGS_DEFAULTS } from './clinicSettings';
import { formatPhone, normalizePhone, phoneEntry } from './phone';
import { CREDENTIAL_ALGORITHM, pinVerifier } from './staffCredentials';
import { SEED_MARKER, STAFF_SEED_MARKER } from './syncMetaKeys';

/**
 * Demo data only: the demo channel's staff sign in with these PINs without any
 * set-up. The stand-in hub's demo staff use the same ids and PINs.
 */
export const DEMO_STAFF_PINS: Readonly<Record<string, string>> = Object.freeze({
  'STAFF-DEMO-THERAPIST': '111111',
  'STAFF-DEMO-DIRECTOR': '222222',
  'STAFF-DEMO-HQ': '333333',
});

export const DEMO_STAFF = Object.freeze([
  { id: 'STAFF-DEMO-THERAPIST', displayName: '데모 관리사', role: 'therapist' },
  { id: 'STAFF-DEMO-DIRECTOR', displayName: '데모 실장', role: 'director' },
  { id: 'STAFF-DEMO-HQ', displayName: '데모 본사', role: 'hq' },
] as const);

const DEMO_CUSTOMERS = [
  {
    id: 'QV-240301-01',
    name: '김하늘',
    birth: '1988-04-12',
    phone: '01023456781',
    age: 36,
    gender: '여성',
    job: '회사원',
    concern: '어깨 결림',
  },
  {
    id: 'QV-240301-02',
    name: '이서준',
    birth: '1979-11-03',
    phone: '01034567892',
    age: 44,
    gender: '남성',
    job: '자영업',
    concern: '허리 통증',
  },
  {
    id: 'QV-240301-03',
    name: '박지민',
    birth: '1995-07-21',
    phone: '0212345678',
    age: 28,
    gender: '여성',
    job: '디자이너',
    concern: '목 뻐근함',
  },
  {
    id: 'QV-240301-04',
    name: '최민수',
    birth: '1966-02-15',
    phone: '01045678903',
    age: 58,
    gender: '남성',
    job: '교사',
    concern: '무릎 불편',
  },
];

const DEMO_PROGRAMS = [
  {
    id: 'PGM-240301-DEMO01',
    name: '전신 케어 60분',
    category: '전신',
    tags: ['기본'],
    price: 80000,
    durationMinutes: 60,
  },
  {
    id: 'PGM-240301-DEMO02',
    name: '어깨·목 집중 케어 40분',
    category: '부분',
    tags: ['집중'],
    price: 50000,
    durationMinutes: 40,
  },
  {
    id: 'PGM-240301-DEMO03',
    name: '하체 순환 케어 50분',
    category: '부분',
    tags: ['순환'],
    price: 60000,
    durationMinutes: 50,
  },
];

export interface SeedConditions {
  mainWindow: boolean;
  headquarters: boolean;
  recoveryActive: boolean;
  customerDataProtected: boolean;
}

export interface SeedResult {
  customers: boolean;
  staff: boolean;
}

export function seedAllowed(conditions: SeedConditions): boolean {
  return (
    conditions.mainWindow && !conditions.headquarters && !conditions.recoveryActive && !conditions.customerDataProtected
  );
}

function randomHex(bytes: number): string {
  const buffer = new Uint8Array(bytes);
  crypto.getRandomValues(buffer);
  return bytesToHex(buffer);
}

async function completed(tx: ClinicTransaction, marker: string): Promise<boolean> {
  const record = (await tx.objectStore('syncMeta').get(marker)) as { completed?: unknown } | undefined;
  return record?.completed === true;
}

export async function runFirstRunSeed(
  db: ClinicDatabase,
  conditions: SeedConditions,
  deviceId: string | null,
  now: Date = new Date(),
): Promise<SeedResult> {
  const result: SeedResult = { customers: false, staff: false };
  if (!seedAllowed(conditions)) return result;
  const at = now.toISOString();
  const context = { deviceId, now };
  const marker = (id: string) => ({ id, completed: true, completedAt: at, deviceId });

  result.customers = await db.run(['customers', 'programs', 'settings', 'syncMeta'], 'readwrite', async (tx) => {
    if (await completed(tx, SEED_MARKER)) return false;
    const meta = tx.objectStore('syncMeta');
    for (const demo of DEMO_CUSTOMERS) {
      const phoneNormalized = normalizePhone(demo.phone);
      const customer = stampRecord(
        {
          ...demo,
          phone: formatPhone(demo.phone),
          phoneNormalized,
          visit: '첫 방문',
          lastVisit: null,
          referral: '',
          status: 'active',
          source: 'seed',
        },
        null,
        context,
        1,
      );
      await tx.objectStore('customers').put(customer);
      await meta.put(phoneEntry(demo.id, phoneNormalized, at));
    }
    for (const program of DEMO_PROGRAMS) {
      await tx.objectStore('programs').put(stampRecord({ ...program, active: true }, null, context, 1));
    }
    const settings = tx.objectStore('settings');
    if (!(await settings.get(CLINIC_SETTINGS_DEFAULTS.id))) {
      await settings.put(stampRecord(structuredClone(CLINIC_SETTINGS_DEFAULTS), null, context, 1));
    }
    await meta.put(marker(SEED_MARKER));
    return true;
  });

  result.staff = await db.run(
    ['staffMembers', 'staffCredentials', 'staffAuthAudits', 'syncMeta'],
    'readwrite',
    async (tx) => {
      if (await completed(tx, STAFF_SEED_MARKER)) return false;
      for (const staff of DEMO_STAFF) {
        await tx
          .objectStore('staffMembers')
          .put(
            stampRecord(
              { ...staff, storeId: DEFAULT_STORE_ID, employmentState: 'active', defaultDeviceId: null },
              null,
              context,
              1,
            ),
          );
        const salt = randomHex(16);
        await tx.objectStore('staffCredentials').put({
          id: staff.id,
          staffId: staff.id,
          storeId: DEFAULT_STORE_ID,
          salt,
          verifier: pinVerifier(salt, DEMO_STAFF_PINS[staff.id]),
          algorithm: CREDENTIAL_ALGORITHM,
          failedAttempts: 0,
          lockedUntil: null,
          lastAuthenticatedAt: null,
          updatedAt: at,
        });
      }
      await tx.objectStore('staffAuthAudits').put({
        id: staffAuditId(now),
        action: 'seed-demo-staff',
        staffId: null,
        storeId: DEFAULT_STORE_ID,
        actorId: 'system',
        actorRole: null,
        deviceId,
        occurredAt: at,
        details: { count: DEMO_STAFF.length },
      });
      await tx.objectStore('syncMeta').put(marker(STAFF_SEED_MARKER));
      return true;
    },
  );
  return result;
}
