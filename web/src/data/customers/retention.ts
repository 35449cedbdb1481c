/**
 * Record retention links: the director links a customer's care cycles, visits,
 * stand-alone originals and passes, records the facts that start the three-year
 * keeping period (the real date of each completed care, the real end of each
 * related pass, the notice in force), and the end of the period is computed from
 * those facts only. A missing or changed fact holds the calculation instead of
 * filling a date. Links are kept on this device only (syncMeta
 * "customer-retention-links:" + JSON [store id, customer id]). The calculation and
 * the input rules are in `retentionRules.ts`; this module loads and saves.
 */
import { ClientError } from '../../base/errors';
import type { ClinicDatabase } from '../clinicDb';
import { canonicalJson } from '../sync/canonical';
import { digest } from './dataRequests';
import { RETENTION_SCHEMA, retentionLinkKey } from '../retentionMarks';
import { seoulDate } from '../seoul';
import { live, str, type AnyRecord, type WriteActor } from './common';
import {
  SAVE_FALLBACK,
  type Link,
  type RetentionModel,
  calculateLink,
  checkLinkInput,
  fail,
  isPass,
  fingerprint,
} from './retentionRules';

export * from './retentionRules';

export const retentionKey = retentionLinkKey;

const MODEL_STORES = [
  'customers',
  'careEpisodes',
  'visits',
  'careRecords',
  'benefitAccounts',
  'benefitLedgerEntries',
  'bundlePurchases',
  'intakes',
  'returnCheckIns',
  'chartSessions',
  'sharedNotes',
];
const ORIGINAL_STORES = ['intakes', 'returnCheckIns', 'careRecords', 'chartSessions', 'sharedNotes'];

interface Loaded {
  customer: AnyRecord;
  model: RetentionModel;
  modelFingerprint: string;
}

async function readModel(db: ClinicDatabase, customerId: string, actor: WriteActor): Promise<Loaded> {
  return db.run(MODEL_STORES, 'readonly', async (tx) => {
    const all = await Promise.all(MODEL_STORES.map((name) => tx.objectStore(name).getAll()));
    const by = Object.fromEntries(
      MODEL_STORES.map((name, i) => [
        name,
        (all[i] as AnyRecord[]).filter((r) =>
          name === 'customers' ? r.id === customerId : r.customerId === customerId || r.activeCustomerId === customerId,
        ),
      ]),
    ) as Record<string, AnyRecord[]>;
    const customer = by.customers[0];
    if (!customer || !live(customer) || customer.storeId !== actor.storeId) {
      throw new ClientError('CUSTOMER_RETENTION_CUSTOMER_UNAVAILABLE', SAVE_FALLBACK);
    }
    const originals = new Map<string, AnyRecord>();
    for (const name of ORIGINAL_STORES) for (const r of by[name]) originals.set(JSON.stringify([name, r.id]), r);
    const model: RetentionModel = {
      episodes: by.careEpisodes,
      visits: by.visits,
      careRecords: by.careRecords,
      accounts: by.benefitAccounts.filter(isPass),
      ledgerEntries: by.benefitLedgerEntries,
      originals,
    };
    const modelFingerprint = digest({
      visits: by.visits.map((r) => [r.id, r.revision ?? null, r.date ?? null, r.deletedAt ?? null]),
      episodes: by.careEpisodes.map((r) => [r.id, r.revision ?? null, r.status ?? null]),
      passes: model.accounts.map((r) => [r.id, r.revision ?? null, r.validUntil ?? null, r.status ?? null]),
      purchases: by.bundlePurchases.map((r) => [r.id, r.revision ?? null]),
      originals: [...originals.entries()].map(([k, r]) => [k, r.revision ?? null]).sort(),
    });
    return { customer, model, modelFingerprint };
  });
}

function requireDirector(actor: WriteActor | null): WriteActor {
  if (!actor || actor.role !== 'director' || actor.authenticated === false) {
    throw new ClientError('CUSTOMER_RETENTION_CURRENT_REQUIRED', SAVE_FALLBACK);
  }
  return actor;
}

export interface RetentionView {
  customer: { id: string; storeId: string; name: string };
  modelFingerprint: string;
  links: Link[];
  episodes: AnyRecord[];
  visits: AnyRecord[];
  accounts: AnyRecord[];
  originals: Array<{ key: string; storeName: string; id: string; revision: number | null; visitId: string | null }>;
  careRecords: AnyRecord[];
}

/** Loads the customer's links, recalculating each; a changed calculation is stored with a new revision. */
export async function loadRetention(
  db: ClinicDatabase,
  customerId: string,
  actor: WriteActor | null,
  now: Date = new Date(),
): Promise<RetentionView> {
  const director = requireDirector(actor);
  const { customer, model, modelFingerprint } = await readModel(db, customerId, director);
  const today = seoulDate(now);
  const key = retentionKey(director.storeId, customerId);
  const links = await db.run('syncMeta', 'readwrite', async (tx) => {
    const meta = tx.objectStore('syncMeta');
    const stored = (await meta.get(key)) as AnyRecord | undefined;
    if (!stored) return [] as Link[];
    let changed = false;
    const next = (stored.links as Link[]).map((link) => {
      const calculation = calculateLink(link, model, today);
      if (canonicalJson(calculation) === canonicalJson(link.calculation)) return link;
      changed = true;
      return {
        ...link,
        calculation,
        calculationRevision: link.calculationRevision + 1,
        recalculatedAt: now.toISOString(),
      };
    });
    if (changed || stored.dirty) await meta.put({ ...stored, links: next, dirty: null });
    return next;
  });
  return {
    customer: { id: customerId, storeId: str(customer.storeId), name: str(customer.name) },
    modelFingerprint,
    links,
    episodes: model.episodes.filter(live),
    visits: model.visits.filter(live),
    accounts: model.accounts.filter(live),
    careRecords: model.careRecords.filter(live),
    originals: [...model.originals.entries()]
      .filter(([, r]) => live(r))
      .map(([k, r]) => ({
        key: k,
        storeName: JSON.parse(k)[0] as string,
        id: str(r.id),
        revision: typeof r.revision === 'number' ? r.revision : null,
        visitId: str(r.visitId) || null,
      })),
  };
}

export interface SaveInput extends AnyRecord {
  customerId: string;
  intentId: string;
  modelFingerprint: string;
  linkId?: string;
  expectedRevision?: number;
}

/** Saves a link (new or corrected) in one transaction with a fresh calculation. */
export async function saveRetentionLink(
  db: ClinicDatabase,
  input: SaveInput,
  actor: WriteActor | null,
  now: Date = new Date(),
): Promise<{ linkId: string; revision: number; duplicate: boolean }> {
  const director = requireDirector(actor);
  const today = seoulDate(now);
  const facts = checkLinkInput(input, today);
  const intentFingerprint = digest({
    ...facts,
    linkId: input.linkId ?? null,
    expectedRevision: input.expectedRevision ?? null,
  });
  const { model, modelFingerprint } = await readModel(db, input.customerId, director);
  const key = retentionKey(director.storeId, input.customerId);
  return db.run('syncMeta', 'readwrite', async (tx) => {
    const meta = tx.objectStore('syncMeta');
    const stored = ((await meta.get(key)) as AnyRecord | undefined) ?? {
      id: key,
      schema: RETENTION_SCHEMA,
      customerId: input.customerId,
      storeId: director.storeId,
      links: [],
      dirty: null,
      receipts: [],
    };
    const receipts = stored.receipts as AnyRecord[];
    const receipt = receipts.find((r) => r.intentId === input.intentId);
    if (receipt) {
      if (receipt.fingerprint !== intentFingerprint)
        throw new ClientError('CUSTOMER_RETENTION_INTENT_REUSED', SAVE_FALLBACK);
      return { linkId: str(receipt.linkId), revision: receipt.revision as number, duplicate: true };
    }
    if (input.modelFingerprint !== modelFingerprint) throw fail('CUSTOMER_RETENTION_SOURCE_CHANGED');
    const links = stored.links as Link[];
    const previous = input.linkId ? links.find((l) => l.id === input.linkId) : undefined;
    if (input.linkId && (!previous || previous.revision !== input.expectedRevision)) {
      throw fail('CUSTOMER_RETENTION_REVISION_CONFLICT');
    }
    const has = (list: AnyRecord[], id: string) => list.some((r) => r.id === id && live(r));
    if (
      !facts.episodeIds.every((id) => has(model.episodes, id)) ||
      !facts.visitIds.every((id) => has(model.visits, id)) ||
      !facts.accountIds.every((id) => has(model.accounts, id)) ||
      !facts.originalRecordKeys.every((k) => model.originals.has(k))
    ) {
      throw new ClientError('CUSTOMER_RETENTION_RELATION_MISMATCH', SAVE_FALLBACK);
    }
    const scope = new Set([
      ...facts.visitIds,
      ...model.visits.filter((v) => live(v) && facts.episodeIds.includes(str(v.episodeId))).map((v) => str(v.id)),
    ]);
    for (const fact of facts.careFacts) {
      const completed = model.careRecords.some((c) => live(c) && c.visitId === fact.visitId && c.status === 'complete');
      if (!scope.has(fact.visitId) || !completed) throw fail('CUSTOMER_RETENTION_SERVICE_FACT_INVALID');
    }
    for (const fact of facts.passFacts) {
      const account = model.accounts.find((a) => a.id === fact.accountId)!;
      if (fact.dateBasis === 'valid_until' && (fact.state !== 'closed' || str(account.validUntil) !== fact.date)) {
        throw fail('CUSTOMER_RETENTION_PASS_FACT_INVALID');
      }
    }
    const passObservedEntryIds = model.ledgerEntries
      .filter((e) => scope.has(str(e.visitId)))
      .map((e) => str(e.id))
      .sort();
    const link: Link = {
      ...facts,
      id: previous?.id ?? crypto.randomUUID(),
      revision: (previous?.revision ?? 0) + 1,
      passObservedEntryIds,
      confirmedByActorId: director.id,
      confirmedAt: now.toISOString(),
      history: previous ? [...previous.history, historyOf(previous)] : [],
      calculation: calculateLink({ ...facts, passObservedEntryIds }, model, today),
      calculationRevision: (previous?.calculationRevision ?? 0) + 1,
      recalculatedAt: now.toISOString(),
    };
    await meta.put({
      ...stored,
      links: previous ? links.map((l) => (l.id === link.id ? link : l)) : [...links, link],
      receipts: [
        ...receipts,
        { intentId: input.intentId, fingerprint: intentFingerprint, linkId: link.id, revision: link.revision },
      ],
    });
    return { linkId: link.id, revision: link.revision, duplicate: false };
  });
}

function historyOf(link: Link): AnyRecord {
  const { history: _history, ...rest } = link;
  return rest;
}
