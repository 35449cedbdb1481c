// The component notices built with the client: the web screens' catalogue from the packages the
// bundle is made of (their own licence files in node_modules), the PC catalogue from the
// installed Debian packages of the libraries the desktop programs link (their copyright files),
// and the Android catalogue of the tablet app, which carries these same screens: the bundle's
// packages at run time and the tools that build the bundle. All are written as JSON and as
// plain text beside the client's files.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, realpathSync } from 'node:fs';
import { createHash } from 'node:crypto';
import path from 'node:path';

const NOTICE_FILE = /^(licen[cs]e|copying|notice|copyright)([-._].*)?$/i;

/** Purposes of the web client's direct dependencies; packages they bring along name their parent. */
const WEB_PURPOSES = {
  '@fontsource/noto-sans-kr': '화면 한글 글꼴',
  '@noble/hashes': '기록 무결성 확인용 해시 계산',
  idb: '이 기기의 업무 기록 저장소 접근',
  preact: '화면 구성',
  qrcode: '설치·연결 QR 그림 만들기',
};

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

/** The package folder (and its name) that holds `file`, a module of the build, or null. */
export function packageOf(file) {
  const at = file.lastIndexOf('/node_modules/');
  if (at < 0) return null;
  const rest = file.slice(at + '/node_modules/'.length).split('/');
  const name = rest[0].startsWith('@') ? `${rest[0]}/${rest[1]}` : rest[0];
  return { name, dir: file.slice(0, at + '/node_modules/'.length) + name };
}

function licenceFiles(dir) {
  return readdirSync(dir)
    .filter((file) => NOTICE_FILE.test(file))
    .sort()
    .map((file) => ({ file, kind: 'license', text: readFileSync(path.join(dir, file), 'utf8') }));
}

/**
 * A package that ships no licence file may carry its licence in the opening comment of its
 * bundled module: that comment is its notice when it holds both a licence and a copyright line.
 */
function headerNotice(dir, file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch {
    return [];
  }
  const comment = /^\s*\/\*[\s\S]*?\*\//.exec(text)?.[0];
  if (!comment || !/licen[cs]e/i.test(comment) || !/copyright/i.test(comment)) return [];
  return [{ file: path.relative(dir, file).split(path.sep).join('/'), kind: 'header', text: comment }];
}

const licenceOf = (manifest) =>
  typeof manifest.license === 'string'
    ? manifest.license
    : typeof manifest.license?.type === 'string'
      ? manifest.license.type
      : 'UNKNOWN';

/**
 * The web components: one per package among `moduleIds` (the build's modules), with the
 * licence files of the package folder as its notices; a package without one keeps an empty
 * list and a review note.
 */
export function webComponents(moduleIds, webRoot) {
  const packages = new Map();
  for (const id of moduleIds) {
    const file = id.replace(/^\0/, '').split('?')[0];
    const found = packageOf(file);
    if (found && !packages.has(found.dir)) packages.set(found.dir, { ...found, file });
  }
  const direct = JSON.parse(readFileSync(path.join(webRoot, 'package.json'), 'utf8')).dependencies ?? {};
  return [...packages.values()]
    .map(({ name, dir, file }) => {
      const manifest = JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8'));
      const files = licenceFiles(dir);
      const notices = files.length > 0 ? files : headerNotice(dir, file);
      return {
        name,
        version: manifest.version,
        license: licenceOf(manifest),
        purpose: WEB_PURPOSES[name] ?? (name in direct ? '화면 실행 구성요소' : '화면 구성요소가 함께 쓰는 모듈'),
        reviewNote: notices.length === 0 ? '패키지에 라이선스 파일이 없습니다.' : null,
        notices,
      };
    })
    .sort((a, b) => a.name.localeCompare(b.name));
}

function run(command, args) {
  return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
}

/** The installed file of a probe: a path as it is, a shared library's soname through the loader cache. */
export function probePath(probe) {
  if (probe.startsWith('/')) return probe;
  const line = run('/sbin/ldconfig', ['-p'])
    .split('\n')
    .find((entry) => entry.trim().startsWith(`${probe} (`) && /x86-64|x86_64|64bit/.test(entry));
  if (!line) throw new Error(`runtime library ${probe} is not installed`);
  return line.split('=> ')[1].trim();
}

/**
 * The Debian package that installed `file`. With /lib merged into /usr/lib the package
 * database may know a library under either folder, so both spellings are asked.
 */
export function debianPackageOf(file) {
  const real = realpathSync(file);
  const spellings = new Set([real, file]);
  for (const name of [...spellings]) {
    if (name.startsWith('/usr/lib/')) spellings.add(name.slice('/usr'.length));
    else if (name.startsWith('/lib/')) spellings.add(`/usr${name}`);
  }
  for (const name of spellings) {
    try {
      const owner = run('dpkg', ['-S', name]).split('\n')[0];
      return owner.slice(0, owner.indexOf(':'));
    } catch {
      // Not known under this spelling.
    }
  }
  throw new Error(`no installed package holds ${file}`);
}

const SPDX_OPERATORS = new Set(['AND', 'OR', 'WITH']);

/**
 * The licences an SPDX-style expression declares, each once and in order, with the address of
 * its text on the SPDX licence list (identifiers only: "LicenseRef-" names and unknown or
 * referred licences name no public text).
 */
export function declaredLicenses(expression) {
  // npm's way of pointing at a file of the package instead of naming a licence.
  if (/^SEE LICEN[CS]E IN /i.test(String(expression))) return [];
  const names = String(expression)
    .replace(/[()]/g, ' ')
    .split(/\s+/)
    .filter((token) => token !== '' && !SPDX_OPERATORS.has(token.toUpperCase()));
  if (names.some((name) => !/^[A-Za-z0-9][A-Za-z0-9.+-]*$/.test(name))) return [];
  return [...new Set(names)]
    .filter((name) => name !== 'UNKNOWN' && !name.startsWith('LicenseRef-'))
    .map((name) => ({ name, url: `https://spdx.org/licenses/${name}.html` }));
}

/**
 * The licences a Debian copyright file declares: the short names of its "License:" lines, each
 * once, with the address of the file that declares them on this machine.
 */
export function debianDeclaredLicenses(text, file) {
  const names = [...text.matchAll(/^License:[ \t]*(\S[^\n]*)$/gm)]
    .flatMap((match) => match[1].split(/\s+(?:and|or)\s+|,\s*/i))
    .map((name) => name.trim())
    .filter((name) => name !== '');
  return [...new Set(names)].map((name) => ({ name, url: `file://${file}` }));
}

/** The licence expression of a machine-readable copyright file: its "Files: *" stanza's licence. */
export function copyrightLicence(text) {
  const stanzas = text.split(/\n\s*\n/);
  const all = stanzas.find((stanza) => /^Files:\s*\*\s*$/m.test(stanza));
  const line = (all ?? stanzas.find((stanza) => /^License:/m.test(stanza)) ?? '').match(/^License:\s*(.+)$/m);
  return line ? line[1].trim() : 'LicenseRef-see-notice';
}

/** The PC components: one per Debian package of the declared libraries, with its copyright file. */
export function desktopComponents(libraries) {
  const byPackage = new Map();
  for (const library of libraries) {
    const pkg = debianPackageOf(probePath(library.probe));
    const entry = byPackage.get(pkg);
    if (entry) {
      entry.artifact.push(library.probe);
      continue;
    }
    const copyright = `/usr/share/doc/${pkg.replace(/:.*$/, '')}/copyright`;
    const text = existsSync(copyright) ? readFileSync(copyright, 'utf8') : null;
    byPackage.set(pkg, {
      id: `debian:${pkg}`,
      kind: 'system-library',
      name: library.name,
      version: run('dpkg-query', ['-W', '-f', '${Version}', pkg]),
      license: text ? copyrightLicence(text) : 'UNKNOWN',
      declaredLicenses: text ? debianDeclaredLicenses(text, copyright) : [],
      purpose: library.purpose,
      reviewNote: text ? null : '설치된 패키지에 저작권 파일이 없습니다.',
      usage: ['runtime'],
      provenance: `Debian package ${pkg}`,
      artifact: [library.probe],
      text,
    });
  }
  const originals = {};
  const components = [...byPackage.values()].map(({ text, ...component }) => {
    if (text === null) return { ...component, notices: [] };
    const digest = sha256(text);
    originals[digest] = text;
    return {
      ...component,
      notices: [
        {
          file: `/usr/share/doc/${component.provenance.split(' ').pop()}/copyright`,
          kind: 'copyright',
          sha256: digest,
        },
      ],
    };
  });
  return { components, originals };
}

/** The tools that turn the client's sources into the screens the tablet app carries. */
export const ANDROID_BUILD_TOOLS = ['vite'];

/**
 * The installed packages that `roots` need, by the lock file's folders (package-lock
 * version 3): each dependency is looked up the way Node resolves it, from the depending
 * package's own node_modules outwards. Optional dependencies count when the lock holds them
 * and they are installed; peer dependencies do not count.
 */
export function lockClosure(lock, roots, installed) {
  const packages = lock.packages ?? {};
  const found = new Map();
  const resolve = (from, name) => {
    let base = from;
    for (;;) {
      const candidate = `${base ? `${base}/` : ''}node_modules/${name}`;
      if (packages[candidate]) return candidate;
      if (!base) return null;
      const at = base.lastIndexOf('/node_modules/');
      base = at < 0 ? '' : base.slice(0, at);
    }
  };
  const visit = (folder, optional) => {
    if (found.has(folder)) return;
    if (!installed(folder)) {
      if (optional) return;
      throw new Error(`${folder} is in the lock file but not installed`);
    }
    found.set(folder, packages[folder]);
    const entry = packages[folder];
    for (const name of Object.keys(entry.dependencies ?? {})) {
      const next = resolve(folder, name);
      if (!next) throw new Error(`${folder} needs ${name}, which the lock file does not hold`);
      visit(next, false);
    }
    for (const name of Object.keys(entry.optionalDependencies ?? {})) {
      const next = resolve(folder, name);
      if (next) visit(next, true);
    }
  };
  for (const root of roots) {
    const folder = resolve('', root);
    if (!folder) throw new Error(`${root} is not in the lock file`);
    visit(folder, false);
  }
  return [...found.keys()];
}

/**
 * The tablet app's components: the web screens' packages at run time and the build tools'
 * installed packages, each with its licence texts kept once in `originals`.
 */
export function androidComponents({ webRoot, moduleIds, lock }) {
  const originals = {};
  const keep = (notices) =>
    notices.map(({ text, ...notice }) => {
      const digest = sha256(text);
      originals[digest] = text;
      return { ...notice, sha256: digest };
    });
  const byName = new Map();
  for (const component of webComponents(moduleIds, webRoot)) {
    byName.set(`${component.name}@${component.version}`, {
      id: `npm:${component.name}@${component.version}`,
      kind: 'npm-package',
      ...component,
      declaredLicenses: declaredLicenses(component.license),
      notices: keep(component.notices),
      usage: ['runtime'],
    });
  }
  const installed = (folder) => existsSync(path.join(webRoot, folder, 'package.json'));
  for (const folder of lockClosure(lock, ANDROID_BUILD_TOOLS, installed)) {
    const dir = path.join(webRoot, folder);
    const manifest = JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8'));
    const key = `${manifest.name}@${manifest.version}`;
    const known = byName.get(key);
    if (known) {
      if (!known.usage.includes('build')) known.usage.push('build');
      continue;
    }
    const notices = licenceFiles(dir);
    byName.set(key, {
      id: `npm:${key}`,
      kind: 'npm-package',
      name: manifest.name,
      version: manifest.version,
      license: licenceOf(manifest),
      declaredLicenses: declaredLicenses(licenceOf(manifest)),
      purpose: ANDROID_BUILD_TOOLS.includes(manifest.name)
        ? '태블릿 앱 화면 만들기'
        : '화면 만들기 도구가 함께 쓰는 모듈',
      reviewNote: notices.length === 0 ? '패키지에 라이선스 파일이 없습니다.' : null,
      notices: keep(notices),
      usage: ['build'],
    });
  }
  const components = [...byName.values()].sort(
    (a, b) => a.name.localeCompare(b.name) || a.version.localeCompare(b.version),
  );
  return { components, originals };
}

function noticeText(component, originals) {
  return component.notices.map((notice) => notice.text ?? originals?.[notice.sha256] ?? '').join('\n\n');
}

function plainText(title, catalogue) {
  const parts = [`${title} · ${catalogue.buildVersion}`, catalogue.scope, ''];
  for (const component of catalogue.components) {
    parts.push('='.repeat(72), `${component.name} ${component.version} (${component.license})`, component.purpose, '');
    parts.push(noticeText(component, catalogue.originals), '');
  }
  parts.push(catalogue.excludedScope, '');
  return parts.join('\n');
}

/** The catalogues as files: name → content. `tablet` names the tablet package's manifest and holds its text. */
export function noticeFiles({ webRoot, moduleIds, buildVersion, libraries, target, tablet }) {
  const web = {
    schema: 'QV-WEB-NOTICES-1',
    buildVersion,
    scope: '화면·글꼴: 이 앱의 화면에 포함된 구성요소',
    components: webComponents(moduleIds, webRoot),
    excludedScope: '제작에만 쓰고 화면에 포함되지 않는 도구는 이 목록에 없습니다.',
  };

  const { components, originals } = desktopComponents(libraries);
  const pcBody = {
    schema: 'QV-DESKTOP-NOTICES-1',
    buildVersion,
    target,
    sourceInputs: Object.fromEntries(components.flatMap((c) => c.notices.map((n) => [n.file, n.sha256]))),
    components,
    originals,
    scope: 'PC 실행 구성요소: 이 프로그램이 연결해 쓰는 라이브러리',
    excludedScope: '운영체제가 따로 제공하고 이 프로그램이 직접 연결하지 않는 구성요소는 이 목록에 없습니다.',
    edition: 'store',
  };
  const pc = { ...pcBody, contentSha256: sha256(JSON.stringify(pcBody)) };

  const lockText = readFileSync(path.join(webRoot, 'package-lock.json'), 'utf8');
  const android = androidComponents({ webRoot, moduleIds, lock: JSON.parse(lockText) });
  const packageManifest = JSON.parse(tablet.manifestText);
  const androidBody = {
    schema: 'QV-ANDROID-NOTICES-2',
    buildVersion,
    scope: 'Android 실행 구성요소: 태블릿 앱에 담긴 화면의 구성요소와 그 화면을 만드는 도구',
    excludedScope: '태블릿의 운영체제와 웹 화면 실행환경이 따로 제공하는 구성요소는 이 목록에 없습니다.',
    inputs: { 'web/package-lock.json': sha256(lockText), [tablet.manifestName]: sha256(tablet.manifestText) },
    metadataSha256: sha256(lockText),
    supplementalSha256: sha256(tablet.manifestText),
    components: android.components,
    originals: android.originals,
    // The tablet package carries the screens only: no code of its own is compiled for the device.
    native: { target: packageManifest.abi?.[0] ?? null, compiler: null, ndk: null, inputs: {} },
  };
  const androidCatalogue = { ...androidBody, contentSha256: sha256(JSON.stringify(androidBody)) };
  return {
    'third-party-notices.json': `${JSON.stringify(web, null, 2)}\n`,
    'third-party-notices.txt': plainText('화면·글꼴 구성요소 고지', web),
    'third-party-notices-pc.json': `${JSON.stringify(pc, null, 2)}\n`,
    'third-party-notices-pc.txt': plainText('PC 실행 구성요소 고지', pc),
    'third-party-notices-android.json': `${JSON.stringify(androidCatalogue, null, 2)}\n`,
    'third-party-notices-android.txt': plainText('Android 실행 구성요소 고지', androidCatalogue),
  };
}
