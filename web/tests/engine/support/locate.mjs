// Finding what a user sees in the real window, by role and visible name, with page script (the
// engine's WebDriver finds only by CSS or XPath). A target is {role, name} or {css, name}:
// `role` one of button, heading, radio, checkbox, field (input, textarea or select by its label),
// link, dialog, tab, option, text (the innermost element showing the text); `name` a string (the
// whole name, spaces folded) or {pattern, flags} (a regular expression); `within` a CSS selector
// of the part of the page to search; `enabled` true to pass over disabled controls. Only shown
// elements count.

/** Runs in the page: the first shown element that `target` names, or null. */
export function locateInPage(target) {
  const fold = (text) => (text ?? '').replace(/\s+/g, ' ').trim();
  const pattern =
    target.name && typeof target.name === 'object' ? new RegExp(target.name.pattern, target.name.flags ?? '') : null;
  const matches = (text) =>
    target.name === undefined || (pattern ? pattern.test(fold(text)) : fold(text) === fold(target.name));
  const shown = (element) => {
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) return false;
    const style = getComputedStyle(element);
    return style.visibility !== 'hidden' && style.display !== 'none';
  };
  const labelOf = (element) => {
    const named = element.getAttribute('aria-label');
    if (named) return named;
    const by = element.getAttribute('aria-labelledby');
    if (by)
      return by
        .split(/\s+/)
        .map((id) => document.getElementById(id)?.textContent ?? '')
        .join(' ');
    if (element.id) {
      const label = document.querySelector(`label[for="${CSS.escape(element.id)}"]`);
      if (label) return label.textContent;
    }
    const wrapping = element.closest('label');
    if (wrapping) return wrapping.textContent;
    return '';
  };
  const nameOf = (element) => {
    if (element.matches('input, textarea, select')) return labelOf(element);
    return element.getAttribute('aria-label') || element.textContent;
  };
  const selectors = {
    button: 'button, [role=button], input[type=button], input[type=submit]',
    heading: 'h1, h2, h3, h4, h5, h6, [role=heading]',
    radio: 'input[type=radio], [role=radio]',
    checkbox: 'input[type=checkbox], [role=checkbox]',
    field: 'input:not([type=radio]):not([type=checkbox]):not([type=button]):not([type=submit]), textarea, select',
    link: 'a[href], [role=link]',
    dialog: 'dialog[open], [role=dialog], [role=alertdialog]',
    tab: '[role=tab]',
    option: 'option, [role=option]',
    text: '*',
  };
  const root = target.within ? document.querySelector(target.within) : document;
  if (!root) return null;
  const selector = target.css ?? selectors[target.role];
  if (!selector) throw new Error(`unknown target ${JSON.stringify(target)}`);
  const candidates = [...root.querySelectorAll(selector)].filter((element) => {
    if (target.enabled && (element.disabled || element.getAttribute('aria-disabled') === 'true')) return false;
    // An explicit role other than the one asked for wins over the element's kind (a menu item
    // made of a button is not a button).
    const role = element.getAttribute('role');
    if (
      target.role &&
      target.role !== 'text' &&
      role &&
      role !== target.role &&
      !(target.role === 'field' && role === 'textbox')
    )
      return false;
    if (target.role === 'radio' || target.role === 'checkbox') {
      // A native radio drawn off-screen by its label: the label stands for it.
      const label = element.closest('label');
      if (!shown(element) && !(label && shown(label))) return false;
    } else if (!shown(element)) return false;
    if (target.role === 'text') {
      if (![...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim()))
        return false;
      return matches(element.textContent);
    }
    return matches(nameOf(element));
  });
  return candidates[0] ?? null;
}

/** A readable form of a target for messages. */
export function describe(target) {
  const name =
    target.name === undefined
      ? ''
      : typeof target.name === 'object'
        ? ` /${target.name.pattern}/`
        : ` "${target.name}"`;
  return `${target.role ?? target.css}${name}${target.within ? ` in ${target.within}` : ''}`;
}

/** A name given as a RegExp, in the form page script receives. */
export function nameOf(name) {
  return name instanceof RegExp ? { pattern: name.source, flags: name.flags } : name;
}
