// Headquarters' store analysis desk of the stand-in: the research plans it approved, public
// research answered from the plans' own fixture data (nothing is fetched from anywhere), program
// proposals with the shops' decisions, and the monthly reports it holds. Its state lives in the
// business desk's file: `researchPlans`, `policies` and `monthlyReports` may be written by a test
// before the hub starts; `researchCache` is the desk's own.
import crypto from 'node:crypto';
import { HubError, isObject } from './hub-error.mjs';

export const RESEARCH_SOURCE = 'NAVER API HUB';
const FIRST_DATES = { trend: '2016-01-01', shopping: '2017-08-01' };
const TIME_UNITS = new Set(['date', 'week', 'month']);
const LIMITATION = '공개 검색의 상대 지수(기간 중 최댓값 100)이며 실제 방문·매출 수가 아닙니다.';
const ITEMS_LIMITATION = '공개 검색에 나온 업소 목록이며 영업 상태와 가격은 직접 확인해주세요.';
const HEX64 = /^[0-9a-f]{64}$/;

const refuse = (code, status) => new HubError(code, status, code);
const whole = (value, min, max) => Number.isSafeInteger(value) && value >= min && value <= max;

/** "YYYY-MM-DD" of an instant in Korean time. */
function koreanDate(at) {
  return new Date(at + 9 * 3_600_000).toISOString().slice(0, 10);
}

function realDate(value) {
  return typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value)
    && new Date(`${value}T00:00:00Z`).toISOString().slice(0, 10) === value;
}

const addDays = (date, days) => new Date(Date.parse(`${date}T00:00:00Z`) + days * 86_400_000).toISOString().slice(0, 10);

/** The first day of each bucket of the period: days, weeks from the start, or months (the first one from the start). */
export function periodBuckets({ startDate, endDate, timeUnit }) {
  const buckets = [];
  if (timeUnit === 'month') {
    for (let at = startDate; at <= endDate;) {
      buckets.push(at);
      const [year, month] = at.split('-').map(Number);
      at = `${month === 12 ? year + 1 : year}-${String((month % 12) + 1).padStart(2, '0')}-01`;
    }
    return buckets;
  }
  const step = timeUnit === 'week' ? 7 : 1;
  for (let at = startDate; at <= endDate; at = addDays(at, step)) buckets.push(at);
  return buckets;
}

/** A stable raw interest of a group in a bucket: the same fixture always answers the same series. */
function interest(group, bucket) {
  return 20 + (crypto.createHash('sha256').update(`${group}|${bucket}`).digest().readUInt16BE(0) % 81);
}

/** Series relative to the largest value of the whole answer (100), as the public index is given. */
function indexSeries(groups, buckets) {
  const raw = groups.map((group) => buckets.map((bucket) => interest(group.title, bucket)));
  const top = Math.max(1, ...raw.flat());
  return groups.map((group, line) => ({
    title: group.title,
    keywords: group.keywords,
    data: buckets.map((period, index) => ({ period, ratio: Math.round((raw[line][index] * 10_000) / top) / 100 })),
  }));
}

export class ConsultingDesk {
  /** `state`: the business desk's kept state; `digest`: its canonical digest. */
  constructor({ state, save, digest }) {
    this.state = state;
    this.state.researchPlans ??= [];
    this.state.researchCache ??= {};
    this.state.policies ??= [];
    this.state.monthlyReports ??= [];
    this.save = save;
    this.digest = digest;
  }

  /** Answers a store analysis action, or returns undefined for another action. */
  answer(request, view, at) {
    switch (request.action) {
      case 'consulting.plans': return { plans: this.plans(request.storeId).map(({ id, title, kind, defaultPeriod }) =>
        ({ id, title, kind, defaultPeriod: defaultPeriod ?? null })) };
      case 'consulting.fetch': return this.fetch(request, at);
      case 'policies.list': return { policies: this.state.policies.filter((policy) => policy.storeId === request.storeId)
        .map((policy) => this.listed(policy)) };
      case 'policy.offer': return this.offer(request, view, at);
      case 'policy.decision': return this.decide(request, view, at);
      case 'reports.list': return { reports: this.state.monthlyReports
        .filter((entry) => isObject(entry) && isObject(entry.report) && entry.report.storeId === request.storeId)
        .map((entry) => ({ hash: this.digest(entry.report), report: entry.report })) };
      default: return undefined;
    }
  }

  /** The approved plans of a store: those naming it, and those naming no store. */
  plans(storeId) {
    return this.state.researchPlans.filter((plan) => isObject(plan) && typeof plan.id === 'string'
      && FIRST_DATES[plan.kind] && (plan.storeId === undefined || plan.storeId === storeId));
  }

  /** The period asked, or the plan's default (its last `months` months to today), checked against the kind's first date. */
  period(request, plan, today) {
    if (request.period === undefined || request.period === null) {
      const months = whole(plan.defaultPeriod?.months, 1, 120) ? plan.defaultPeriod.months : 12;
      const timeUnit = TIME_UNITS.has(plan.defaultPeriod?.timeUnit) ? plan.defaultPeriod.timeUnit : 'month';
      const [year, month] = today.split('-').map(Number);
      const back = year * 12 + (month - 1) - (months - 1);
      const start = `${Math.floor(back / 12)}-${String((back % 12) + 1).padStart(2, '0')}-01`;
      return { startDate: start < FIRST_DATES[plan.kind] ? FIRST_DATES[plan.kind] : start, endDate: today, timeUnit };
    }
    const period = request.period;
    if (!isObject(period) || Object.keys(period).sort().join(',') !== 'endDate,startDate,timeUnit'
      || !realDate(period.startDate) || !realDate(period.endDate) || period.startDate > period.endDate
      || period.endDate > today || period.startDate < FIRST_DATES[plan.kind] || !TIME_UNITS.has(period.timeUnit)) {
      throw refuse('NAVER_PERIOD_INVALID', 400);
    }
    return { startDate: period.startDate, endDate: period.endDate, timeUnit: period.timeUnit };
  }

  /**
   * One research result of a plan for a period, from the plan's fixture: index series for its
   * keyword groups or shopping categories, or its list of public items. A repeated question is
   * answered from the cache, marked `cached`, with the time it was first answered.
   */
  fetch(request, at) {
    const plan = this.plans(request.storeId).find((candidate) => candidate.id === request.planId);
    if (!plan) throw refuse('NAVER_PUBLIC_PLAN_REQUIRED', 404);
    const groups = plan.kind === 'shopping'
      ? (Array.isArray(plan.categories) ? plan.categories : []).map((category) => ({ title: String(category.name),
        keywords: (Array.isArray(category.param) ? category.param : []).map(String) }))
      : (Array.isArray(plan.keywordGroups) ? plan.keywordGroups : []).map((group) => ({ title: String(group.groupName),
        keywords: (Array.isArray(group.keywords) ? group.keywords : []).map(String) }));
    const items = Array.isArray(plan.items) ? plan.items.filter(isObject) : [];
    // A list of items is what the search shows now: it has a period only when one was chosen.
    const period = groups.length === 0 && (request.period === undefined || request.period === null)
      ? null : this.period(request, plan, koreanDate(Date.parse(at)));
    const key = this.digest({ period, planId: plan.id, storeId: request.storeId });
    const held = this.state.researchCache[key];
    if (held) return { ...held, cached: true };
    const query = plan.kind === 'shopping'
      ? { categories: groups.map(({ title, keywords }) => ({ name: title, param: keywords })) }
      : { keywordGroups: groups.map(({ title, keywords }) => ({ groupName: title, keywords })),
        ...(Array.isArray(plan.keywords) ? { keywords: plan.keywords.map(String) } : {}) };
    const result = {
      planId: plan.id,
      title: String(plan.title ?? ''),
      kind: plan.kind,
      source: RESEARCH_SOURCE,
      fetchedAt: at,
      period,
      state: groups.length === 0 && items.length === 0 ? 'empty' : 'ok',
      series: groups.length > 0 ? indexSeries(groups, periodBuckets(period)) : [],
      items: groups.length > 0 ? [] : items.map(({ title, link, description, address }) =>
        ({ title: String(title ?? ''), link: String(link ?? ''), description: String(description ?? ''), address: String(address ?? '') })),
      limitation: groups.length > 0 ? LIMITATION : ITEMS_LIMITATION,
      query,
    };
    this.state.researchCache[key] = result;
    this.save();
    return { ...result, cached: false };
  }

  listed(policy) {
    const { id, storeId, revision, programId, programRevision, programName, price, duration, reason } = policy;
    return { id, storeId, revision, programId, programRevision, programName: programName ?? null, price, duration, reason,
      catalogReference: policy.catalogReference ?? null, status: policy.status ?? 'offered',
      decidedAt: policy.decidedAt ?? null, decisionReason: policy.decisionReason ?? null };
  }

  /**
   * A headquarters member's proposal to a store. The stand-in keeps no shared program settings,
   * so a proposal made against a shared copy is stale. The same proposal again gets the same
   * receipt; other content under its id is a conflict.
   */
  offer(request, view, at) {
    if (view.actorRole !== 'hq') throw refuse('HQ_FORBIDDEN', 403);
    const reference = request.catalogReference ?? null;
    if (typeof request.policyId !== 'string' || request.policyId === '' || typeof request.programId !== 'string'
      || request.programId === '' || !whole(request.programRevision, 1, Number.MAX_SAFE_INTEGER)
      || !whole(request.price, 0, 100_000_000) || !whole(request.duration, 1, 720)
      || typeof request.reason !== 'string' || [...request.reason].length > 1000
      || (reference !== null && (!isObject(reference) || typeof reference.shareId !== 'string' || !HEX64.test(String(reference.hash))))) {
      throw refuse('HQ_REQUEST_INVALID', 400);
    }
    if (reference !== null) throw refuse('HQ_CATALOG_STALE', 409);
    const offered = { programId: request.programId, programRevision: request.programRevision, price: request.price,
      duration: request.duration, reason: request.reason };
    const held = this.state.policies.find((policy) => policy.storeId === request.storeId && policy.localPolicyId === request.policyId);
    if (held) {
      if (this.digest(offered) !== this.digest(Object.fromEntries(Object.keys(offered).map((key) => [key, held[key]])))) {
        throw refuse('HQ_POLICY_CONFLICT', 409);
      }
    } else {
      const latest = this.state.monthlyReports.filter((entry) => entry?.report?.storeId === request.storeId)
        .sort((a, b) => String(b.report.generatedAt).localeCompare(String(a.report.generatedAt)))[0];
      const program = (Array.isArray(latest?.report.catalog) ? latest.report.catalog : [])
        .find((item) => item?.id === request.programId);
      this.state.policies.push({ id: `HQP-${crypto.randomUUID()}`, storeId: request.storeId, revision: 1, ...offered,
        programName: typeof program?.name === 'string' ? program.name : null, catalogReference: null, status: 'offered',
        localPolicyId: request.policyId, offeredBy: view.actorId, offeredAt: at });
      this.save();
    }
    const policy = held ?? this.state.policies[this.state.policies.length - 1];
    return { policyId: request.policyId, storeId: request.storeId, remotePolicyId: policy.id, remoteRevision: policy.revision };
  }

  /** A shop's decision on an offered proposal at the revision it saw; the same decision again gets the same receipt. */
  decide(request, view, at) {
    if (view.actorRole !== 'director' && view.actorRole !== 'hq') throw refuse('HQ_FORBIDDEN', 403);
    if (typeof request.remotePolicyId !== 'string' || !Number.isSafeInteger(request.remoteRevision)
      || !['apply', 'decline'].includes(request.decision) || typeof request.reason !== 'string'
      || request.reason.trim() === '' || [...request.reason].length > 1000) {
      throw refuse('HQ_REQUEST_INVALID', 400);
    }
    const policy = this.state.policies.find((candidate) => candidate.id === request.remotePolicyId
      && candidate.storeId === request.storeId);
    if (!policy) throw refuse('HQ_POLICY_NOT_FOUND', 404);
    if (policy.revision !== request.remoteRevision) throw refuse('HQ_POLICY_STALE', 409);
    const status = request.decision === 'apply' ? 'applied' : 'declined';
    if ((policy.status ?? 'offered') !== 'offered') {
      if (policy.status !== status || policy.decisionReason !== request.reason) throw refuse('HQ_POLICY_DECIDED', 409);
    } else {
      Object.assign(policy, { status, decisionReason: request.reason, decidedBy: view.actorId, decidedAt: at });
      this.save();
    }
    return { remotePolicyId: policy.id, storeId: policy.storeId, status: policy.status, decidedAt: policy.decidedAt };
  }
}
