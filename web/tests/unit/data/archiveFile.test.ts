import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { describe, expect, it } from 'vitest';
import { pcAuthority } from './archiveFixtures';
import { failure } from './outcomes';
import {
  ARCHIVE_COVERAGE,
  ARCHIVE_FALLBACK_TEXT,
  archiveErrorText,
  checkInspected,
  archiveCounts,
  createArchive,
  decryptArchive,
  restoreArchive,
  encryptArchive,
  validateArchive,
  validateAuthority,
  type Archive,
} from '../../../src/data/archiveFile';
import type { WorkspaceCapture } from '../../../src/data/workspaceCopy';

const PASSWORD = '보관 비밀번호 열두자 이상';
const asset = new Uint8Array([1, 2, 3, 250]);

function archive(over: Partial<Archive> = {}): Archive {
  return {
    schema: 'QV-CLINIC-ARCHIVE-1',
    id: crypto.randomUUID(),
    edition: 'store',
    createdAt: '2026-12-14T03:00:00.000Z',
    client: {
      format: 'QV-INDEXEDDB-1',
      version: 3,
      name: 'quorvane-clinic-demo-paired-desktop-v1',
      storeId: 'STORE-1',
      deviceId: 'pc-1',
      realmId: 'realm-1',
      capturedAt: '2026-12-14T02:59:00.000Z',
      stores: [
        {
          name: 'customers',
          keyPath: 'id',
          indexes: [],
          records: [{ key: 'C-1', value: { id: 'C-1', name: '정다온' } }],
        },
      ],
    },
    authority: pcAuthority(asset),
    coverage: { ...ARCHIVE_COVERAGE },
    ...over,
  };
}

describe('archive file', () => {
  it('encrypts and decrypts an archive with its byte arrays, in the file format', async () => {
    const original = archive();
    const text = await encryptArchive(original, PASSWORD);
    const file = JSON.parse(text);
    expect(Object.keys(file)).toEqual(['format', 'kdf', 'iterations', 'salt', 'iv', 'data']);
    expect(file).toMatchObject({ format: 'QV-CLINIC-ARCHIVE-1', kdf: 'PBKDF2-SHA256', iterations: 600000 });
    expect(atob(file.salt)).toHaveLength(16);
    expect(atob(file.iv)).toHaveLength(12);
    expect(text).not.toContain('정다온');
    const read = await decryptArchive(text, PASSWORD);
    expect(read).toEqual(original);
    expect(read.authority!.assets['hub-db']).toBeInstanceOf(Uint8Array);
    checkInspected(read, 'store');

    // A wrong password and a damaged file read alike.
    const damaged = JSON.stringify({ ...file, data: (file.data[0] === 'A' ? 'B' : 'A') + file.data.slice(1) });
    for (const [fileText, password] of [
      [text, '다른 보관 비밀번호 열두자'],
      [damaged, PASSWORD],
      ['not json', PASSWORD],
      [JSON.stringify({ ...file, iterations: 1000 }), PASSWORD],
    ]) {
      expect(await failure(() => decryptArchive(fileText, password))).toMatchObject({
        code: 'ARCHIVE_PASSWORD_OR_FILE_INVALID',
        message: '보관 비밀번호 또는 파일을 확인해주세요. 기존 기록은 바뀌지 않았습니다.',
      });
    }
  });

  it('refuses a password outside 12 to 256 characters before any work', async () => {
    for (const password of ['열한자비밀번호입니다다', 'a'.repeat(257), '']) {
      expect(await failure(() => encryptArchive(archive(), password))).toMatchObject({
        code: 'ARCHIVE_PASSWORD_REQUIRED',
      });
      expect(await failure(() => decryptArchive('{}', password))).toMatchObject({ code: 'ARCHIVE_PASSWORD_REQUIRED' });
    }
  });

  it.each<[string, (a: Archive) => unknown]>([
    ['another schema', (a) => ({ ...a, schema: 'X' })],
    ['an unknown edition', (a) => ({ ...a, edition: 'tablet' })],
    ['no id', (a) => ({ ...a, id: '' })],
    ['a creation time that is not one', (a) => ({ ...a, createdAt: 'yesterday' })],
    ['a client of another format', (a) => ({ ...a, client: { ...a.client, format: 'X' } })],
    ['a client version below 1', (a) => ({ ...a, client: { ...a.client, version: 0 } })],
    ['a client without its device', (a) => ({ ...a, client: { ...a.client, deviceId: '' } })],
    [
      'two stores of one name',
      (a) => ({
        ...a,
        client: { ...a.client, stores: [...(a.client.stores as object[]), ...(a.client.stores as object[])] },
      }),
    ],
    [
      'a key path that is a number',
      (a) => ({ ...a, client: { ...a.client, stores: [{ name: 's', keyPath: 5, indexes: [], records: [] }] } }),
    ],
  ])('refuses an archive with %s', (_name, change) => {
    expect(() => validateArchive(change(archive()))).toThrow('보관 자료의 형식이 올바르지 않습니다.');
  });

  it.each<[string, (a: NonNullable<Archive['authority']>) => unknown, string]>([
    ['another manifest format', (p) => ({ ...p, manifest: { ...p.manifest, format: 'X' } }), 'shape'],
    ['no files', (p) => ({ ...p, manifest: { ...p.manifest, files: [] } }), 'shape'],
    [
      'eleven files',
      (p) => ({ ...p, manifest: { ...p.manifest, files: Array.from({ length: 11 }, (_, i) => ({ id: `f${i}` })) } }),
      'shape',
    ],
    ['an asset without its file', (p) => ({ ...p, assets: { ...p.assets, extra: asset } }), 'shape'],
    ['a file without its asset', (p) => ({ ...p, assets: {} }), 'shape'],
    ['an asset of another size', (p) => ({ ...p, assets: { 'hub-db': new Uint8Array(3) } }), 'content'],
    ['an asset of another digest', (p) => ({ ...p, assets: { 'hub-db': new Uint8Array([1, 2, 3, 251]) } }), 'content'],
  ])('refuses an authority part with %s', (_name, change, kind) => {
    const text = kind === 'shape' ? '보관 파일의 구성이 맞지 않습니다.' : '보관 파일의 내용을 확인하지 못했습니다.';
    expect(() => validateAuthority(change(archive().authority!))).toThrow(text);
  });

  it('opens only archives of its own edition and store', () => {
    expect(() => checkInspected(archive({ edition: 'headquarters' }), 'store')).toThrow(
      '본사와 매장 보관 파일은 각각 해당 프로그램에서 열어주세요.',
    );
    const other = archive();
    other.authority!.manifest.storeId = 'STORE-2';
    expect(() => checkInspected(other, 'store')).toThrow('보관 파일의 매장 정보가 일치하지 않습니다.');
    expect(() => checkInspected(archive({ authority: null }), 'store')).not.toThrow();
  });

  it('shows every failure in Korean', () => {
    expect(archiveErrorText({ code: 'ARCHIVE_SESSION_CHANGED' })).toBe(
      '현재 로그인 상태를 확인한 뒤 다시 진행해주세요.',
    );
    expect(archiveErrorText({ code: 'X', message: '보관 폴더를 열지 못했습니다.' })).toBe(
      '보관 폴더를 열지 못했습니다.',
    );
    expect(archiveErrorText({ code: 'X', message: 'disk full' })).toBe(ARCHIVE_FALLBACK_TEXT);
    expect(archiveErrorText(null)).toBe(ARCHIVE_FALLBACK_TEXT);
  });
});

/** The desktop program's archive requests as a fake: the hub's one file read in slices of `slice` bytes. */
function fakeProgram({ slice = 3, offsetShift = 0 } = {}) {
  const requests: Record<string, unknown>[] = [];
  const exported: Record<number, Uint8Array> = {};
  const manifest = archive().authority!.manifest;
  const send = async (request: Record<string, unknown>) => {
    requests.push(request);
    switch (request.action) {
      case 'capture':
        return { id: 'cap-1', manifest };
      case 'read': {
        const offset = request.offset as number;
        const data = asset.subarray(offset, offset + slice);
        return { offset: offset + offsetShift, data: btoa(String.fromCharCode(...data)) };
      }
      case 'export-begin':
        return { id: 'exp-1' };
      case 'export-chunk':
        exported[request.offset as number] = Uint8Array.from(atob(request.data as string), (c) => c.charCodeAt(0));
        return {};
      case 'export-finish':
        return { path: 'C:\\쿼베인\\보관\\매장.qvbackup' };
      default:
        return {};
    }
  };
  const fileText = () =>
    new TextDecoder().decode(
      Uint8Array.from(
        Object.keys(exported)
          .map(Number)
          .sort((a, b) => a - b)
          .flatMap((offset) => [...exported[offset]]),
      ),
    );
  return { requests, send, fileText };
}

describe('archive creation', () => {
  const capture = async () => archive().client as unknown as WorkspaceCapture;

  it('reads the hub files in order, exports the locked file in slices and releases the capture', async () => {
    const program = fakeProgram();
    const steps: string[] = [];
    const created = await createArchive({
      password: PASSWORD,
      edition: 'store',
      capture,
      send: program.send,
      onProgress: (step) => steps.push(step),
    });
    expect(created).toMatchObject({ path: 'C:\\쿼베인\\보관\\매장.qvbackup', counts: { customers: 1 } });
    expect(steps).toEqual([
      '이 기기의 기록을 모으는 중',
      'PC 연결 서비스의 기록을 모으는 중',
      '비밀번호로 잠그는 중',
      '보관 파일을 저장하는 중',
    ]);
    expect(program.requests.filter((r) => r.action === 'read').map((r) => r.offset)).toEqual([0, 3]);
    const begin = program.requests.find((r) => r.action === 'export-begin')!;
    const text = program.fileText();
    expect(begin.bytes).toBe(new TextEncoder().encode(text).byteLength);
    expect(begin.sha256).toBe(bytesToHex(sha256(new TextEncoder().encode(text))));
    const read = await decryptArchive(text, PASSWORD);
    expect(read.authority!.assets['hub-db']).toEqual(asset);
    expect(program.requests.at(-1)).toEqual({ action: 'release', id: 'cap-1' });
  });

  it('stops at a read answered for another offset and releases the capture', async () => {
    const program = fakeProgram({ offsetShift: 1 });
    expect(
      await failure(() => createArchive({ password: PASSWORD, edition: 'store', capture, send: program.send })),
    ).toMatchObject({ message: '자료를 읽는 순서가 맞지 않습니다.' });
    expect(program.requests.map((r) => r.action)).toEqual(['capture', 'read', 'release']);
    expect(program.requests.some((r) => String(r.action).startsWith('export'))).toBe(false);
  });
});

describe('archive restore', () => {
  it('restores the hub files, copies the client capture and prepares the switch', async () => {
    const requests: Record<string, unknown>[] = [];
    const copies: string[] = [];
    const send = async (request: Record<string, unknown>) => {
      requests.push(request);
      if (request.action === 'restore-begin') return { id: 'restore-1' };
      if (request.action === 'restore-finish') return { id: 'recovery-1' };
      if (request.action === 'recovery.prepare') return { selection: { id: 'selection-1' } };
      return {};
    };
    const restored = await restoreArchive({
      archive: archive(),
      send,
      copy: async (_capture, archiveId) => {
        copies.push(archiveId);
        return { name: 'quorvane-recovery-x', digest: 'a'.repeat(64) };
      },
    });
    expect(requests.map((r) => r.action)).toEqual([
      'restore-begin',
      'restore-chunk',
      'restore-finish',
      'recovery.prepare',
    ]);
    expect(requests[1]).toMatchObject({ id: 'restore-1', fileId: 'hub-db', offset: 0, data: btoa('\x01\x02\x03\xfa') });
    expect(requests[3]).toMatchObject({ recoveryId: 'recovery-1', client: { name: 'quorvane-recovery-x' } });
    expect(copies).toHaveLength(1);
    expect(restored).toMatchObject({
      prepared: { selection: { id: 'selection-1' } },
      active: false,
      originalPreserved: true,
    });
  });

  it('releases an unfinished restore and copies nothing; an archive without the hub part only copies', async () => {
    const requests: Record<string, unknown>[] = [];
    const send = async (request: Record<string, unknown>) => {
      requests.push(request);
      if (request.action === 'restore-begin') return { id: 'restore-1' };
      if (request.action === 'restore-chunk') throw { code: 'ARCHIVE_FAILED' };
      return {};
    };
    let copied = 0;
    const copy = async () => {
      copied += 1;
      return { name: 'quorvane-recovery-x' };
    };
    await failure(() => restoreArchive({ archive: archive(), send, copy }));
    expect(requests.map((r) => r.action)).toEqual(['restore-begin', 'restore-chunk', 'release']);
    expect(copied).toBe(0);

    requests.length = 0;
    const local = await restoreArchive({ archive: archive({ authority: null }), send, copy });
    expect(requests).toEqual([]);
    expect(local).toMatchObject({ authority: null, prepared: null });
  });

  it('labels the counts in Korean and sums the other stores', () => {
    const counts = archiveCounts(
      archive({
        client: {
          ...archive().client,
          stores: [
            { name: 'customers', keyPath: 'id', indexes: [], records: [{}, {}] },
            { name: 'programs', keyPath: 'id', indexes: [], records: [{}] },
            { name: 'settings', keyPath: 'id', indexes: [], records: [{}, {}] },
          ],
        },
      }),
    );
    expect(counts[0]).toEqual({ label: '고객', count: 2 });
    expect(counts.at(-1)).toEqual({ label: '기타 자료', count: 3 });
    expect(counts.every(({ label }) => /[가-힣]/.test(label))).toBe(true);
  });
});
