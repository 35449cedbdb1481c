// A page's clock set back to an instant where the UTC day is still the day before the Seoul day,
// and running from there. Back, never ahead: the session's idle deadline stays in the page's future.

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

/** The latest 15:30 UTC at or before `now` (00:30 of the next day in Seoul), with both days. */
export function halfPastSeoulMidnight(now = Date.now()) {
  const at = Math.floor((now - 15.5 * HOUR) / DAY) * DAY + 15.5 * HOUR;
  return {
    at,
    seoulDay: new Date(at + 9 * HOUR).toISOString().slice(0, 10),
    utcDay: new Date(at).toISOString().slice(0, 10),
  };
}

/** Page script (an expression) that makes the page's `Date` run from `at`. */
export function clockFrom(at) {
  return `(() => {
  const RealDate = Date;
  const offset = ${at} - RealDate.now();
  class ShiftedDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(RealDate.now() + offset);
      else super(...args);
    }
    static now() {
      return RealDate.now() + offset;
    }
  }
  globalThis.Date = ShiftedDate;
})();`;
}
