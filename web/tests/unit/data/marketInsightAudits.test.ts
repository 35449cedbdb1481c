import { describe, expect, it } from 'vitest';
import { contextFor, failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import {
  getMarketInsightAlertHistory,
  getMarketInsightCodexReference,
  getMarketInsightEvidenceLink,
  importMarketInsightPackage,
  loadMarketInsightCenter,
  previewMarketInsightImport,
  refreshMarketInsightSchedule,
  setMarketInsightAlertDecision,
  updateMarketInsightReportLink,
  type InsightContext,
} from '../../../src/data/business/insight';
import { contentDigest } from '../../../src/data/business/insightRules';
import { alert, NOW, pkg } from './insightFixtures';

type AnyRecord = Record<string, unknown>;
let counter = 0;
const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const context = contextFor<InsightContext>(director, new Date(NOW));

async function imported(value = pkg()): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-insight-audits-${Date.now()}-${counter++}`, { announce: () => undefined });
  await importMarketInsightPackage(db, JSON.stringify(value), { intentId: 'market-import:seed' }, context());
  return db;
}

const audits = async (db: ClinicDatabase, action: string) =>
  (
    (await db.run(['marketInsightAudits'], 'readonly', (tx) =>
      tx.objectStore('marketInsightAudits').getAll(),
    )) as AnyRecord[]
  ).filter((audit) => audit.action === action);

type Call = (db: ClinicDatabase, intentId: string, context: InsightContext) => Promise<unknown>;

const READS: Array<[string, string, Call, AnyRecord]> = [
  [
    'opening the center',
    'read_center',
    (db, intentId, c) => loadMarketInsightCenter(db, c, { intentId }),
    { packageId: 'pkg-2026-12-14', reportId: 'report-2026-12-14', fingerprint: null },
  ],
  [
    'an evidence link',
    'read_evidence_link',
    (db, intentId, c) =>
      getMarketInsightEvidenceLink(db, { fingerprint: 'fp-competitor-1', evidenceIndex: 0, intentId }, c),
    { packageId: 'pkg-2026-12-14', fingerprint: 'fp-competitor-1' },
  ],
  [
    "an alert's history",
    'read_alert_history',
    (db, intentId, c) => getMarketInsightAlertHistory(db, { fingerprint: 'fp-competitor-1', intentId }, c),
    { packageId: 'pkg-2026-12-14', fingerprint: 'fp-competitor-1' },
  ],
  [
    'the research task reference',
    'read_codex_reference',
    (db, intentId, c) => getMarketInsightCodexReference(db, c, { intentId }),
    { packageId: null, fingerprint: null },
  ],
];

describe('audits of reading', () => {
  it.each(READS)('records %s once per intent', async (_name, action, read, fields) => {
    const db = await imported();
    await read(db, 'market-read:1', context());
    await read(db, 'market-read:1', context({ now: new Date(NOW + 60_000) }));
    expect(await audits(db, action)).toEqual([
      expect.objectContaining({
        id: 'market-audit:market-read:1',
        intentId: 'market-read:1',
        result: 'recorded',
        actorId: 'STAFF-D',
        actorRole: 'director',
        immutable: true,
        revision: 1,
        occurredAt: new Date(NOW).toISOString(),
        ...fields,
      }),
    ]);
    await read(db, 'market-read:2', context());
    expect(await audits(db, action)).toHaveLength(2);
  });

  it.each(READS)('refuses an intent of another action for %s', async (_name, action, read) => {
    const db = await imported();
    expect(await failure(() => read(db, 'market-import:seed', context()))).toMatchObject({
      code: 'IDEMPOTENCY_CONFLICT',
    });
    expect(await audits(db, action)).toEqual([]);
  });

  it('refuses one evidence intent for another link and records no failed reading', async () => {
    const links = alert(1).evidenceLinks;
    const db = await imported(
      pkg({}, [alert(1, { evidenceLinks: [...links, { ...links[0], url: 'https://b.example.com/' }] })]),
    );
    const link = (evidenceIndex: number, intentId: string) =>
      getMarketInsightEvidenceLink(db, { fingerprint: 'fp-competitor-1', evidenceIndex, intentId }, context());
    await link(0, 'market-evidence:1');
    expect(await failure(() => link(1, 'market-evidence:1'))).toMatchObject({ code: 'IDEMPOTENCY_CONFLICT' });
    expect(await failure(() => link(2, 'market-evidence:2'))).toMatchObject({ code: 'NOT_FOUND' });
    expect((await audits(db, 'read_evidence_link')).map((audit) => audit.intentId)).toEqual(['market-evidence:1']);
  });

  it('reads the center under a fresh intent when the caller gives none', async () => {
    const db = await imported();
    await loadMarketInsightCenter(db, context());
    await loadMarketInsightCenter(db, context());
    const recorded = await audits(db, 'read_center');
    expect(recorded).toHaveLength(2);
    for (const audit of recorded) expect(String(audit.intentId)).toMatch(/^market-center:[0-9a-f-]{36}$/);
  });
});

type Operation = [string, string, Call, boolean];

const decision = (intentId: string) => ({
  fingerprint: 'fp-competitor-1',
  decisionState: 'acknowledged',
  expectedRevision: 1,
  intentId,
});
const reportLink = (intentId: string) => ({
  packageId: 'pkg-2026-12-14',
  connectionStatus: 'linked',
  connectionKind: 'approved_local_folder',
  selectedFileName: '2026-12-14.md',
  expectedRevision: 1,
  intentId,
});

// [name, action, call, takes an intent]
const OPERATIONS: Operation[] = [
  ...READS.map(([name, action, call]): Operation => [name, action, call, true]),
  ['a preview', 'preview_import', (db, _i, c) => previewMarketInsightImport(db, JSON.stringify(pkg()), {}, c), false],
  ['a schedule refresh', 'refresh_schedule', (db, _i, c) => refreshMarketInsightSchedule(db, c), false],
  [
    'an import',
    'import_package',
    (db, intentId, c) =>
      importMarketInsightPackage(db, JSON.stringify(pkg({ packageId: 'pkg-other-one' })), { intentId }, c),
    true,
  ],
  ['a decision', 'change_alert_decision', (db, i, c) => setMarketInsightAlertDecision(db, decision(i), c), true],
  ['a report link', 'change_report_link', (db, i, c) => updateMarketInsightReportLink(db, reportLink(i), c), true],
];

const unchanged = async (db: ClinicDatabase) =>
  db.run(['marketInsightAlertStates', 'marketInsightReportLinks', 'marketInsightPackages'], 'readonly', async (tx) => ({
    state: ((await tx.objectStore('marketInsightAlertStates').getAll()) as AnyRecord[]).map((r) => r.revision),
    link: ((await tx.objectStore('marketInsightReportLinks').getAll()) as AnyRecord[]).map((r) => r.revision),
    packages: ((await tx.objectStore('marketInsightPackages').getAll()) as AnyRecord[]).map((r) => r.id),
  }));

describe('refused actors', () => {
  const therapist = { ...director, id: 'STAFF-T', role: 'therapist' };

  it.each(OPERATIONS)('leave one denial of %s per intent', async (_name, action, call, takesIntent) => {
    const db = await imported();
    const before = await unchanged(db);
    const refusal = await failure<AnyRecord>(() => call(db, 'market-x:1', context({ actor: therapist })));
    expect(refusal).toMatchObject({ code: 'FORBIDDEN', reason: 'role' });
    if (takesIntent) await failure(() => call(db, 'market-x:1', context({ actor: therapist })));
    const denials = await audits(db, 'permission_denied');
    expect(denials).toEqual([
      expect.objectContaining({ result: 'forbidden', errorCode: 'FORBIDDEN', actorId: 'STAFF-T', revision: 1 }),
    ]);
    if (takesIntent) {
      expect(denials[0].intentId).toBe(`permission-denied:${contentDigest({ action, intentId: 'market-x:1' })}`);
    }
    expect(await audits(db, action)).toHaveLength(action === 'import_package' ? 1 : 0);
    expect(await unchanged(db)).toEqual(before);
  });

  it.each(OPERATIONS.filter(([, , , takesIntent]) => takesIntent))(
    'leave a denial when the sign-in changes during %s',
    async (_name, action, call) => {
      const db = await imported();
      const before = await unchanged(db);
      let calls = 0;
      const moved = context({ currentActor: () => (++calls > 1 ? { ...director, id: 'STAFF-OTHER' } : director) });
      const refusal = await failure<AnyRecord>(() => call(db, 'market-x:1', moved));
      expect(refusal).toMatchObject({ code: 'FORBIDDEN', reason: 'actor_mismatch' });
      expect(await audits(db, 'permission_denied')).toEqual([
        expect.objectContaining({
          intentId: `permission-denied:${contentDigest({ action, intentId: 'market-x:1' })}`,
          actorId: 'STAFF-D',
        }),
      ]);
      expect(await audits(db, action)).toHaveLength(action === 'import_package' ? 1 : 0);
      expect(await unchanged(db)).toEqual(before);
    },
  );
});
