// Runs every benchmark of the project beside its floor in interleaved rounds and prints one
// table (figure, program, floor, ratio, goal, load average). scripts/bench builds first and
// then runs this; see docs/benchmarks.md for the conventions:
//   - C++: every tests/bench/<name>_bench.cpp is a Google Benchmark executable
//     build/bench/<name>_bench. A benchmark BM_X_Floor (same arguments) is the floor of BM_X.
//     The figure is the real time per iteration, or items per second where the benchmark sets
//     SetItemsProcessed; a user counter `goal` holds the goal for program ÷ floor, and a user
//     counter `lost` (requests that got no answer) is a row of its own, "<name>/lost".
//   - Web: every web/bench/<name>.bench.mjs is a node script printing JSON lines
//     {"name","value","unit"} (optionally "goal"); "<name>_floor" is the floor of "<name>".
// A unit ending in "/s" is a rate (higher is better: the goal is a least ratio); any other unit
// is a cost (lower is better: the goal is a greatest ratio).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { failureText } from './bench-failure.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BUILD = path.resolve(ROOT, process.env.QV_BUILD_DIR ?? 'build');

function usage(message) {
  if (message) console.error(`bench: ${message}`);
  console.error(
    'usage: scripts/bench [--rounds N] [--filter REGEX] [--min-time SECONDS] [--out FILE]\n' +
      '  --rounds    interleaved rounds (default 5); each figure is the median of its rounds\n' +
      '  --filter    only the benchmark programs whose file name matches REGEX\n' +
      '  --min-time  Google Benchmark minimum time per benchmark and round (default 0.2)\n' +
      '  --out       also write the table (Markdown) to FILE',
  );
  process.exit(2);
}

const options = { rounds: 5, filter: null, minTime: 0.2, out: null };
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  const value = () => process.argv[++i] ?? usage(`${arg} needs a value`);
  if (arg === '--rounds') options.rounds = Number(value());
  else if (arg === '--filter') options.filter = new RegExp(value());
  else if (arg === '--min-time') options.minTime = Number(value());
  else if (arg === '--out') options.out = value();
  else if (arg === '--help' || arg === '-h') usage();
  else usage(`unknown argument ${arg}`);
}
if (!Number.isInteger(options.rounds) || options.rounds < 1) usage('--rounds must be a whole number ≥ 1');
if (!(options.minTime > 0)) usage('--min-time must be a positive number of seconds');

const RUN_LIMIT_MS = 20 * 60 * 1000;

function loadAverage() {
  return Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** Runs a command; resolves with its exit code, signal and output. */
function run(command, args, { cwd = ROOT, env = process.env } = {}) {
  return new Promise((resolve) => {
    const child = spawn(command, args, {
      cwd,
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), RUN_LIMIT_MS);
    child.on('error', (error) => err.push(Buffer.from(String(error))));
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({
        code,
        signal,
        stdout: Buffer.concat(out).toString(),
        stderr: Buffer.concat(err).toString(),
      });
    });
  });
}

const TIME_UNITS = { ns: 1e-9, us: 1e-6, ms: 1e-3, s: 1 };

/** One Google Benchmark executable: its figures as { name, value, unit, goal }. */
async function runCpp(program) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qv-bench-'));
  const out = path.join(dir, 'out.json');
  try {
    const result = await run(program.path, [
      `--benchmark_min_time=${options.minTime}`,
      '--benchmark_enable_random_interleaving=true',
      `--benchmark_out=${out}`,
      '--benchmark_out_format=json',
    ]);
    if (result.code !== 0 || !existsSync(out)) {
      throw new Error(`exited with ${result.signal ?? result.code}: ${failureText(result.stderr || result.stdout)}`);
    }
    const figures = [];
    for (const entry of JSON.parse(readFileSync(out, 'utf8')).benchmarks) {
      if (entry.run_type === 'aggregate') continue;
      const name = entry.name.replace(/\/(real_time|manual_time|min_time:[^/]*|iterations:[^/]*)/g, '');
      if (entry.error_occurred) throw new Error(`${name}: ${entry.error_message}`);
      const figure =
        typeof entry.items_per_second === 'number'
          ? { name, value: entry.items_per_second, unit: '/s' }
          : {
              name,
              value: entry.real_time * TIME_UNITS[entry.time_unit],
              unit: 's',
            };
      if (typeof entry.goal === 'number') figure.goal = entry.goal;
      figures.push(figure);
      if (typeof entry.lost === 'number') figures.push({ name: `${name}/lost`, value: entry.lost, unit: 'lost' });
    }
    return figures;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** One web benchmark script: the JSON lines it prints. */
async function runWeb(program) {
  const result = await run(process.execPath, [program.path], {
    cwd: path.join(ROOT, 'web'),
  });
  if (result.code !== 0) {
    throw new Error(`exited with ${result.signal ?? result.code}: ${failureText(result.stderr || result.stdout)}`);
  }
  const figures = [];
  for (const line of result.stdout.split('\n')) {
    let parsed;
    try {
      parsed = JSON.parse(line);
    } catch {
      continue;
    }
    if (
      parsed &&
      typeof parsed.name === 'string' &&
      typeof parsed.value === 'number' &&
      typeof parsed.unit === 'string'
    ) {
      figures.push(parsed);
    }
  }
  if (!figures.length) throw new Error('printed no figure');
  return figures;
}

function discover() {
  const programs = [];
  const cppDir = path.join(ROOT, 'tests/bench');
  for (const file of readdirSync(cppDir).sort()) {
    const match = file.match(/^(.+_bench)\.cpp$/);
    if (match)
      programs.push({
        label: match[1],
        path: path.join(BUILD, 'bench', match[1]),
        kind: 'cpp',
        floorSuffix: '_Floor',
      });
  }
  const webDir = path.join(ROOT, 'web/bench');
  for (const file of readdirSync(webDir).sort()) {
    if (file.endsWith('.bench.mjs')) {
      programs.push({
        label: file.replace(/\.bench\.mjs$/, ''),
        path: path.join(webDir, file),
        kind: 'web',
        floorSuffix: '_floor',
      });
    }
  }
  return programs.filter((p) => !options.filter || options.filter.test(path.basename(p.path)));
}

/** The program's name for a floor's name, or null when it is no floor. */
function programOf(name, suffix) {
  const [base, ...rest] = name.split('/');
  if (!base.endsWith(suffix) || base.length === suffix.length) return null;
  return [base.slice(0, -suffix.length), ...rest].join('/');
}

const programs = discover();
if (!programs.length) usage('no benchmark matches');
const failures = [];
// figures.get(`${label}\t${name}`) = { label, name, unit, goal, rounds: [{ value, load }] }
const figures = new Map();
const started = new Date();
const loadStart = loadAverage();
console.error(`bench: ${programs.length} programs, ${options.rounds} interleaved rounds, load average ${loadStart}`);

for (let round = 0; round < options.rounds; round++) {
  // Every other round runs the programs in reverse, so a drifting load weighs on each alike.
  const order = round % 2 ? [...programs].reverse() : programs;
  for (const program of order) {
    if (program.failed) continue;
    const before = loadAverage();
    const t0 = Date.now();
    try {
      if (program.kind === 'cpp' && !existsSync(program.path)) {
        throw new Error(`${path.relative(ROOT, program.path)} was not built (is libbenchmark-dev installed?)`);
      }
      const found = program.kind === 'cpp' ? await runCpp(program) : await runWeb(program);
      const load = (before + loadAverage()) / 2;
      for (const figure of found) {
        const key = `${program.label}\t${figure.name}`;
        if (!figures.has(key)) {
          figures.set(key, {
            label: program.label,
            name: figure.name,
            unit: figure.unit,
            goal: figure.goal,
            suffix: program.floorSuffix,
            rounds: [],
          });
        }
        figures.get(key).rounds[round] = { value: figure.value, load };
      }
      console.error(
        `bench: round ${round + 1}/${options.rounds} ${program.label}: ${found.length} figures in ${((Date.now() - t0) / 1000).toFixed(1)} s`,
      );
    } catch (error) {
      program.failed = true;
      failures.push(`${program.label}: ${error.message}`);
      console.error(`bench: ${program.label} FAILED: ${error.message}`);
    }
  }
}
const loadEnd = loadAverage();

function formatValue(value, unit) {
  if (unit === 's') {
    for (const [name, scale, digits] of [
      ['s', 1, 2],
      ['ms', 1e-3, 2],
      ['µs', 1e-6, 1],
      ['ns', 1e-9, 0],
    ]) {
      if (value >= scale || name === 'ns')
        return `${(value / scale).toFixed(value / scale >= 100 ? 0 : digits)} ${name}`;
    }
  }
  const digits = Math.abs(value) >= 100 ? 0 : Math.abs(value) >= 10 ? 1 : 2;
  return `${value.toLocaleString('en-US', { maximumFractionDigits: digits, minimumFractionDigits: 0 })} ${unit}`;
}

const rows = [];
const floorKeys = new Set();
for (const [key, figure] of figures) {
  const programName = programOf(figure.name, figure.suffix);
  if (programName && figures.has(`${figure.label}\t${programName}`)) floorKeys.add(key);
}
for (const [key, figure] of figures) {
  if (floorKeys.has(key)) continue;
  const floorName = (() => {
    const [base, ...rest] = figure.name.split('/');
    return [base + figure.suffix, ...rest].join('/');
  })();
  const floor = figures.get(`${figure.label}\t${floorName}`);
  const measured = figure.rounds.filter(Boolean);
  const row = {
    label: figure.label,
    name: figure.name,
    figure: `${figure.label}: ${figure.name}`,
    program: formatValue(median(measured.map((r) => r.value)), figure.unit),
    floor: '—',
    ratio: '—',
    goal: '—',
    load: median(measured.map((r) => r.load)).toFixed(1),
  };
  if (floor) {
    if (floor.unit !== figure.unit) {
      failures.push(`${row.figure}: the floor is in ${floor.unit}, the program in ${figure.unit}`);
    } else {
      const ratios = [];
      const loads = [];
      figure.rounds.forEach((r, i) => {
        if (r && floor.rounds[i]) {
          ratios.push(r.value / floor.rounds[i].value);
          loads.push(r.load);
        }
      });
      const ratio = median(ratios);
      row.floor = formatValue(median(floor.rounds.filter(Boolean).map((r) => r.value)), floor.unit);
      row.ratio = ratio.toFixed(2);
      row.load = median(loads).toFixed(1);
      const goal = figure.goal ?? floor.goal;
      if (typeof goal === 'number') {
        const rate = figure.unit.endsWith('/s');
        const met = rate ? ratio >= goal : ratio <= goal;
        row.goal = `${rate ? '≥' : '≤'} ${goal} ${met ? 'met' : 'NOT MET'}`;
      }
    }
  }
  rows.push(row);
}

// C++ figures come in a shuffled order (random interleaving): one stable order for the table.
const position = new Map(programs.map((p, i) => [p.label, i]));
rows.sort(
  (a, b) => position.get(a.label) - position.get(b.label) || a.name.localeCompare(b.name, 'en', { numeric: true }),
);
const header = ['Figure', 'Program', 'Floor', 'Ratio', 'Goal', 'Load'];
const cells = rows.map((r) => [r.figure, r.program, r.floor, r.ratio, r.goal, r.load]);
const widths = header.map((h, i) => Math.max(h.length, ...cells.map((c) => c[i].length)));
const line = (c) => `| ${c.map((v, i) => (i === 0 ? v.padEnd(widths[i]) : v.padStart(widths[i]))).join(' | ')} |`;
const table = [
  `Benchmarks, ${started.toISOString().slice(0, 16).replace('T', ' ')} UTC, ${os.cpus().length} cores, ` +
    `${options.rounds} interleaved rounds (medians; ratio = program ÷ floor, the median of the rounds' ratios), ` +
    `load average ${loadStart} at the start, ${loadEnd} at the end; Load = the 1-minute load average during the figure's rounds (median)`,
  '',
  line(header),
  `|${widths.map((w, i) => (i === 0 ? '-'.repeat(w + 2) : '-'.repeat(w + 1) + ':')).join('|')}|`,
  ...cells.map(line),
].join('\n');
console.log(table);
if (options.out) writeFileSync(options.out, `${table}\n`);
if (failures.length) {
  console.log(`\n${failures.length} failed:`);
  for (const failure of failures) console.log(`  ${failure}`);
  process.exit(1);
}
