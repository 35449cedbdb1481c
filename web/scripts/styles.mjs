// The check that keeps a page's styles on its own page. Every stylesheet of web/src has an
// owner: a page (a folder src/pages/<page>/ other than the shared src/pages/work/) or the shared
// client (every other folder). A class belongs to a page when only that page's sources use it.
// Once loaded a stylesheet stays in the document for every later page, so:
// - every selector of a page's stylesheet holds a class of that page, and so matches only inside
//   that page's own elements;
// - a shared stylesheet holds no rule for one page's classes (it belongs in that page's sheet).
// `node scripts/styles.mjs [root]` checks a tree (web/src by default), prints one line per
// offending selector and exits 1 when there is any.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SOURCE = /\.(?:ts|tsx|js|jsx|mjs|html)$/;
// A class token of the client; one ending in "-" is the start of a class made at run time
// (`qv-drawing-${tool}`) and counts as a use of every class it starts.
const CLASS_TOKEN = /qv-[a-z0-9-]*[a-z0-9-]/g;
const CLASS_IN_SELECTOR = /\.(qv-[A-Za-z0-9_-]+)/g;

function filesOf(dir, test) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) found.push(...filesOf(full, test));
    else if (test(name)) found.push(full);
  }
  return found;
}

/** The page a file of the tree belongs to, or null for the shared client. */
export function ownerOf(root, file) {
  const parts = path.relative(root, file).split(path.sep);
  return parts[0] === 'pages' && parts.length > 2 && parts[1] !== 'work' ? parts[1] : null;
}

/** Splits a selector list at its top-level commas. */
function splitSelectors(list) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
    else if (c === ',' && depth === 0) {
      out.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(list.slice(start).trim());
  return out.filter(Boolean);
}

/** The selectors of a stylesheet's style rules (inside @media and @supports too; not keyframes). */
export function selectorsOf(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const selectors = [];
  const stack = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '{') {
      const prelude = text.slice(start, i).trim();
      const inKeyframes = stack.some((entry) => /^@(-webkit-)?keyframes/.test(entry));
      if (!prelude.startsWith('@') && !inKeyframes) selectors.push(...splitSelectors(prelude));
      stack.push(prelude);
      start = i + 1;
    } else if (c === '}') {
      stack.pop();
      start = i + 1;
    } else if (c === ';') {
      start = i + 1;
    }
  }
  return selectors;
}

/** The pages (or null for shared code) whose sources use each class token of the tree. */
function classUsers(root) {
  const tokens = new Map();
  for (const file of filesOf(root, (name) => SOURCE.test(name))) {
    const owner = ownerOf(root, file);
    for (const token of readFileSync(file, 'utf8').match(CLASS_TOKEN) ?? []) {
      if (!tokens.has(token)) tokens.set(token, new Set());
      tokens.get(token).add(owner);
    }
  }
  return (name) => {
    const users = new Set();
    for (const [token, owners] of tokens) {
      if (token === name || (token.endsWith('-') && name.startsWith(token))) for (const o of owners) users.add(o);
    }
    return users;
  };
}

/** The page a class belongs to (only that page's sources use it), or null. */
function pageOfClass(root) {
  const usersOf = classUsers(root);
  return (name) => {
    const users = usersOf(name);
    return users.size === 1 && !users.has(null) ? [...users][0] : null;
  };
}

/** Every class styled by a stylesheet of the tree that belongs to a page, with its page. */
export function pageClasses(root) {
  const pageOf = pageOfClass(root);
  const classes = {};
  for (const file of filesOf(root, (name) => name.endsWith('.css'))) {
    for (const selector of selectorsOf(readFileSync(file, 'utf8'))) {
      for (const [, name] of selector.matchAll(CLASS_IN_SELECTOR)) {
        const page = pageOf(name);
        if (page) classes[name] = page;
      }
    }
  }
  return classes;
}

/** Every offending selector of the tree: {file, selector, problem}. */
export function checkStyles(root) {
  const pageOf = pageOfClass(root);
  const problems = [];
  for (const file of filesOf(root, (name) => name.endsWith('.css'))) {
    const owner = ownerOf(root, file);
    const relative = path.relative(root, file);
    for (const selector of selectorsOf(readFileSync(file, 'utf8'))) {
      const classes = [...selector.matchAll(CLASS_IN_SELECTOR)].map((m) => m[1]);
      const pages = new Set(classes.map(pageOf).filter(Boolean));
      if (owner !== null && !pages.has(owner)) {
        problems.push({
          file: relative,
          selector,
          problem: `holds no class used only by the ${owner} page, so it also styles other pages`,
        });
      } else if (owner === null && pages.size > 0) {
        problems.push({
          file: relative,
          selector,
          problem: `is a rule of the ${[...pages].join(', ')} page in a shared stylesheet`,
        });
      }
    }
  }
  return problems;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const root = path.resolve(process.argv[2] ?? fileURLToPath(new URL('../src', import.meta.url)));
  const problems = checkStyles(root);
  for (const p of problems) console.log(`${p.file}: "${p.selector}" ${p.problem}`);
  if (problems.length > 0) process.exit(1);
  console.log('styles of src: every page rule stays on its page');
}
