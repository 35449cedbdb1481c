// A stand-in for the Toss POS readings that headquarters relays to the shop. The POS's own
// records are a local JSON file named by QV_STANDIN_TOSS_PAYMENTS ({merchantId, payments}), read
// at every call so that a test can change a payment between two reads; without the variable the
// connection offers no POS readings and every Toss action is refused as not configured. What
// headquarters has received (the inbox reads and the cumulative history) is kept in
// "<hub database>.toss.json". Nothing here dials anything.
import fs from 'node:fs';
import { readJsonFile, writeJsonFile } from './json-file.mjs';
import { HubError, isObject } from './hub-error.mjs';

export const TOSS_PAYMENTS_ENV = 'QV_STANDIN_TOSS_PAYMENTS';
const TOSS_SCHEMA = 'QV-STANDIN-TOSS-1';
/** Payments handed over by one cumulative sync: small, so that "more pending" is reachable. */
export const SYNC_SLICE = 20;
const HISTORY_LIMIT = 30;
const KST_MS = 9 * 3600 * 1000;
const ZONED = /(Z|[+-]\d{2}:\d{2})$/;
const DATE = /^\d{4}-\d{2}-\d{2}$/;

const invalid = () => new HubError('HQ_REQUEST_INVALID', 400, 'HQ_REQUEST_INVALID');

/** Korean date and hour of a payment's time; a time without zone is read as Korean time. */
function koreanSlot(time) {
  if (typeof time !== 'string') return null;
  const ms = Date.parse(ZONED.test(time) ? time : `${time}+09:00`);
  if (!Number.isFinite(ms)) return null;
  const local = new Date(ms + KST_MS).toISOString();
  return { date: local.slice(0, 10), hour: Number(local.slice(11, 13)) };
}

const slotOf = (payment) => koreanSlot(payment.approvedAt) ?? koreanSlot(payment.updatedAt);
const timeOf = (value) => (typeof value === 'string' ? Date.parse(ZONED.test(value) ? value : `${value}+09:00`) : NaN);

export class TossDesk {
  constructor({ file, env = process.env }) {
    this.file = file;
    this.source = env[TOSS_PAYMENTS_ENV] || null;
    const state = readJsonFile(file, null);
    if (state && state.schema !== TOSS_SCHEMA) throw new Error(`unexpected toss schema in ${file}`);
    this.state = state ?? { schema: TOSS_SCHEMA, received: {}, history: {} };
  }

  get configured() {
    return this.source !== null;
  }

  /** The POS's records as they are now. */
  pos() {
    if (!this.configured) throw new HubError('TOSS_RECEIPTS_CONFIGURATION_REQUIRED', 503, 'TOSS_RECEIPTS_CONFIGURATION_REQUIRED');
    let raw;
    try {
      raw = JSON.parse(fs.readFileSync(this.source, 'utf8'));
    } catch {
      throw new HubError('TOSS_RECEIPTS_PROVIDER_INVALID', 502, 'TOSS_RECEIPTS_PROVIDER_INVALID');
    }
    if (!isObject(raw) || typeof raw.merchantId !== 'string' || !Array.isArray(raw.payments)
      || raw.payments.some((payment) => !isObject(payment) || typeof payment.id !== 'string')) {
      throw new HubError('TOSS_RECEIPTS_PROVIDER_INVALID', 502, 'TOSS_RECEIPTS_PROVIDER_INVALID');
    }
    return raw;
  }

  handle(request) {
    switch (request.action) {
      case 'toss.receipts.refresh': return this.refresh(request);
      case 'toss.receipts.list': return this.list(request);
      case 'toss.comparison.sync': return this.sync();
      case 'toss.comparison.history': return this.history(request);
      case 'toss.comparison.refresh': return this.requery(request);
      default: throw new HubError('HQ_NOT_CONFIGURED', 501, 'HQ_NOT_CONFIGURED');
    }
  }

  /** One day, or one hour of it, in Korean time, read from the POS now. */
  refresh(request) {
    const hour = request.hour ?? null;
    if (!DATE.test(String(request.businessDate)) || (hour !== null && !(Number.isInteger(hour) && hour >= 0 && hour <= 23))) {
      throw invalid();
    }
    const { merchantId, payments } = this.pos();
    const chosen = payments.filter((payment) => {
      const slot = slotOf(payment);
      return slot && slot.date === request.businessDate && (hour === null || slot.hour === hour);
    });
    for (const payment of chosen) this.state.received[payment.id] = payment;
    this.save();
    return { merchantId, businessDate: request.businessDate, hour, payments: chosen };
  }

  /** What headquarters already received for the day, without asking the POS again. */
  list(request) {
    if (!DATE.test(String(request.businessDate))) throw invalid();
    const { merchantId } = this.pos();
    const payments = Object.values(this.state.received).filter((payment) => slotOf(payment)?.date === request.businessDate);
    return { merchantId, businessDate: request.businessDate, hour: null, payments };
  }

  /** The next slice of payments the cumulative history does not hold yet (or holds older). */
  sync() {
    const { merchantId, payments } = this.pos();
    const due = payments
      .filter((payment) => {
        const held = this.state.history[payment.id];
        return !held || JSON.stringify(held) !== JSON.stringify(payment);
      })
      .sort((a, b) => (timeOf(a.updatedAt) || 0) - (timeOf(b.updatedAt) || 0) || a.id.localeCompare(b.id));
    const slice = due.slice(0, SYNC_SLICE);
    for (const payment of slice) this.state.history[payment.id] = payment;
    this.save();
    return { merchantId, received: slice.length, morePending: due.length > slice.length };
  }

  /** Pages of the cumulative history, newest approval first; the cursor is an opaque offset. */
  history(request) {
    const offset = request.afterCursor == null ? 0 : Number(request.afterCursor);
    const limit = request.limit ?? HISTORY_LIMIT;
    if (!Number.isInteger(offset) || offset < 0 || !Number.isInteger(limit) || limit < 1 || limit > HISTORY_LIMIT) {
      throw invalid();
    }
    const { merchantId } = this.pos();
    const all = Object.values(this.state.history)
      .sort((a, b) => (timeOf(b.approvedAt) || 0) - (timeOf(a.approvedAt) || 0) || a.id.localeCompare(b.id));
    const items = all.slice(offset, offset + limit);
    const next = offset + items.length;
    return { merchantId, items, nextCursor: next < all.length ? String(next) : null, total: all.length };
  }

  /** Reads a period of the POS again into the history, replacing what changed there. */
  requery(request) {
    if (!DATE.test(String(request.from)) || !DATE.test(String(request.to)) || request.from > request.to) throw invalid();
    const { merchantId, payments } = this.pos();
    const chosen = payments.filter((payment) => {
      const date = slotOf(payment)?.date;
      return date && date >= request.from && date <= request.to;
    });
    for (const payment of chosen) this.state.history[payment.id] = payment;
    this.save();
    return { merchantId, received: chosen.length };
  }

  save() {
    writeJsonFile(this.file, this.state);
  }
}
