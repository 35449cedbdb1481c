// An engine whose "en-CA" date format is month-first ("12/15/2026"), as a WebKit engine with an
// older ICU writes it: every "en-CA" date formatter (Intl.DateTimeFormat and Date's toLocale*
// methods) formats as "en-US" does. Self-contained, so it also serves as a Playwright init script
// (`page.addInitScript(monthFirstEnCa)`). Returns a function that puts the originals back.
export function monthFirstEnCa() {
  const scope = globalThis;
  const swap = (locales) => {
    const first = Array.isArray(locales) ? locales[0] : locales;
    return typeof first === 'string' && first.toLowerCase().startsWith('en-ca') ? 'en-US' : locales;
  };
  const Original = scope.Intl.DateTimeFormat;
  const Swapped = function DateTimeFormat(locales, options) {
    return new Original(swap(locales), options);
  };
  Swapped.prototype = Original.prototype;
  Swapped.supportedLocalesOf = Original.supportedLocalesOf;
  scope.Intl.DateTimeFormat = Swapped;
  const proto = scope.Date.prototype;
  const originals = {
    toLocaleString: proto.toLocaleString,
    toLocaleDateString: proto.toLocaleDateString,
    toLocaleTimeString: proto.toLocaleTimeString,
  };
  for (const [name, method] of Object.entries(originals)) {
    proto[name] = function (locales, options) {
      return method.call(this, swap(locales), options);
    };
  }
  return () => {
    scope.Intl.DateTimeFormat = Original;
    Object.assign(proto, originals);
  };
}
