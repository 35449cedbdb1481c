// The layers of web/src and the check that keeps them. A module may import its own
// top folder and the layers below it; folders on one row are siblings and may not
// import each other. `node scripts/layers.mjs [root]` checks a tree (web/src by
// default), prints one line per offending import and exits 1 when there is any.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

/** Lowest first; each entry is a top folder of web/src or a file at its root. */
export const LAYERS = [
  ['base', 'env.d.ts'], // the error object and small helpers; imports nothing of the client
  ['data'], // database, workspaces, sync: pure logic, no DOM
  ['native'], // the command layer over the host's bridge
  ['state'], // the generic store and the window-wide states
  ['ui'], // shared components
  ['session', 'exit'], // sign-in, sign-out and the session watcher; the exit steps
  ['pages'], // one folder per page and screen
  ['shell'], // start-up, storage gate, the window's database and sync, the staff App
  ['main.tsx'],
];

const SOURCE = /\.(?:ts|tsx|mts|js|jsx|mjs)$/;

function rowsOf(layers) {
  const rows = new Map();
  layers.forEach((entries, row) => entries.forEach((entry) => rows.set(entry, row)));
  return rows;
}

function sourceFiles(dir) {
  const files = [];
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) files.push(...sourceFiles(full));
    else if (SOURCE.test(name)) files.push(full);
  }
  return files;
}

function scriptKindOf(file) {
  if (/\.tsx$/.test(file)) return ts.ScriptKind.TSX;
  if (/\.jsx$/.test(file)) return ts.ScriptKind.JSX;
  if (/\.m?js$/.test(file)) return ts.ScriptKind.JS;
  return ts.ScriptKind.TS;
}

/**
 * Every import and export-from specifier of a source, static, dynamic (`import()`)
 * and in type positions (`import('x').T`), with its line; `specifier` is null for
 * an `import()` whose argument is not a plain string.
 */
export function importsOf(source, file = 'module.ts') {
  const tree = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, scriptKindOf(file));
  const found = [];
  const add = (node) => {
    const line = tree.getLineAndCharacterOfPosition(node.getStart(tree)).line + 1;
    const plain = ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node);
    found.push({ specifier: plain ? node.text : null, line });
  };
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier)
      add(node.moduleSpecifier);
    else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference))
      add(node.moduleReference.expression);
    else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword)
      add(node.arguments[0] ?? node);
    else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) add(node.argument.literal);
    ts.forEachChild(node, visit);
  };
  visit(tree);
  return found;
}

/** The layer-table entry a path inside `root` belongs to, or null outside it. */
function entryOf(root, target, rows) {
  const relative = path.relative(root, target);
  if (relative === '' || relative.startsWith('..') || path.isAbsolute(relative)) return null;
  const top = relative.split(path.sep)[0];
  if (rows.has(top) || relative.includes(path.sep)) return top;
  // A root module imported without its extension.
  return [...rows.keys()].find((entry) => entry.startsWith(`${top}.`)) ?? top;
}

/**
 * The imports of every source file under `root` that break the layer table:
 * "file:line: upward import from layer "a" to layer "b" ('specifier')", with the
 * file relative to `root`.
 */
export function checkLayers(root, layers = LAYERS) {
  const rows = rowsOf(layers);
  const problems = [];
  for (const file of sourceFiles(root)) {
    const where = (line) => `${path.relative(root, file).split(path.sep).join('/')}:${line}`;
    const from = entryOf(root, file, rows);
    if (!rows.has(from)) {
      problems.push(`${where(1)}: "${from}" is not in the layer table`);
      continue;
    }
    for (const { specifier, line } of importsOf(readFileSync(file, 'utf8'), file)) {
      if (specifier === null) {
        problems.push(`${where(line)}: import() without a literal specifier cannot be checked`);
        continue;
      }
      if (!specifier.startsWith('.')) continue;
      const to = entryOf(root, path.resolve(path.dirname(file), specifier), rows);
      if (to === from) continue;
      if (to === null) problems.push(`${where(line)}: import from layer "${from}" leaves the tree ('${specifier}')`);
      else if (!rows.has(to)) problems.push(`${where(line)}: import of "${to}", which is not in the layer table`);
      else if (rows.get(to) > rows.get(from))
        problems.push(`${where(line)}: upward import from layer "${from}" to layer "${to}" ('${specifier}')`);
      else if (rows.get(to) === rows.get(from))
        problems.push(`${where(line)}: import between sibling layers "${from}" and "${to}" ('${specifier}')`);
    }
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../src'));
  const problems = checkLayers(root);
  for (const problem of problems) console.error(problem);
  if (problems.length > 0) process.exit(1);
  console.log(`layers of ${path.relative(process.cwd(), root) || '.'}: no import crosses the table`);
}
