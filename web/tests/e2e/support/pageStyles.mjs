// Which rules of other pages' stylesheets style an element of the page on screen. A rule
// belongs to a page when its selector holds a class that only that page's sources use (the
// classes the stylesheet check finds in web/src).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageClasses } from '../../../scripts/styles.mjs';

export const PAGE_CLASSES = pageClasses(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../../src'));

/**
 * Runs in the page: every selector of a rule in force (its media query matching) that belongs to
 * another page than `current` and matches an element, as "selector of page styles n element(s)".
 * Self-contained, for any driver that runs a function in the page.
 */
export function foreignRulesInPage({ classes, current }) {
  const split = (list) => {
    const out = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < list.length; i++) {
      if (list[i] === '(' || list[i] === '[') depth++;
      else if (list[i] === ')' || list[i] === ']') depth--;
      else if (list[i] === ',' && depth === 0) {
        out.push(list.slice(start, i).trim());
        start = i + 1;
      }
    }
    out.push(list.slice(start).trim());
    return out;
  };
  const found = [];
  const visit = (rules) => {
    for (const rule of rules) {
      if (rule.media && rule.cssRules) {
        if (matchMedia(rule.media.mediaText).matches) visit(rule.cssRules);
      } else if (rule.selectorText) {
        for (const selector of split(rule.selectorText)) {
          const pages = new Set(
            [...selector.matchAll(/\.(qv-[A-Za-z0-9_-]+)/g)].map((m) => classes[m[1]]).filter(Boolean),
          );
          if (pages.size === 0 || pages.has(current)) continue;
          const count = document.querySelectorAll(
            selector.replace(/::?(before|after|placeholder|marker)\b/g, ''),
          ).length;
          if (count > 0) found.push(`"${selector}" of ${[...pages].join(', ')} styles ${count} element(s)`);
        }
      } else if (rule.cssRules) {
        visit(rule.cssRules);
      }
    }
  };
  for (const sheet of document.styleSheets) visit(sheet.cssRules);
  return found;
}

/** `foreignRulesInPage` in a Playwright page shown as the page `current`. */
export const foreignRules = (page, current) => page.evaluate(foreignRulesInPage, { classes: PAGE_CLASSES, current });
