import { describe, expect, it } from 'vitest';
import { openClinicDatabase, putRecord, type ClinicDatabase } from '../../../src/data/clinicDb';
import {
  changeContent,
  emptyContent,
  insertText,
  isDirty,
  newRecord,
  pointsToPixels,
  readSize,
  searchDates,
  searchContent,
  toWorkspaceRecord,
  validBlocks,
  validDate,
  type Block,
  type Draft,
  type StoredRecord,
  type WorkspaceRecord,
} from '../../../src/data/chart/document';
import {
  abbreviationCandidates,
  defaultMacros,
  expandMacro,
  macroProblem,
  MACRO_MESSAGES,
  wordBeforeCaret,
} from '../../../src/data/chart/macros';
import { applyDrafts, draftsValue, mergeStored, notebookKey } from '../../../src/data/chart/notebook';
import { readChartRecords, saveChartDocument, saveChartSession } from '../../../src/data/chart/store';

const block = (text: string, id: string = crypto.randomUUID()): Block => ({
  id,
  text,
  bold: false,
  color: 'ink',
  size: 16,
});
const quiet = { announce: () => undefined };
let counter = 0;
const open = () => openClinicDatabase(`qv-chart-${Date.now()}-${counter++}`, quiet);
const actor = { id: 'STAFF-1', storeId: 'STORE-A', authenticated: true, displayName: '관리사' };
const identity = { actor, deviceId: 'DEVICE-1' };

function workspaceRecord(overrides: Partial<WorkspaceRecord> = {}, text = ''): WorkspaceRecord {
  const content = { blocks: [block(text, 'b1')], drawings: {} };
  return {
    id: `CHART-DOC-${crypto.randomUUID()}`,
    visitId: null,
    date: '2026-09-24',
    at: '2026-09-24T01:00:00.000Z',
    origin: 'pc',
    author: '관리사',
    saved: null,
    legacy: false,
    history: [],
    draft: {
      content,
      baseline: structuredClone(content),
      baseRevision: 0,
      undo: [],
      redo: [],
      undoGroup: null,
      pendingDrawingText: '',
    },
    ...overrides,
  };
}

describe('paragraph rules', () => {
  it.each([
    ['small', 15],
    ['normal', 16],
    ['large', 21],
    [40, 32],
    [3, 12],
    [18.5, 18.5],
    ['huge', 16],
    [null, 16],
  ])('an older size %s reads as %s', (value, size) => expect(readSize(value)).toBe(size));

  it.each([
    [9, 12],
    [24, 32],
    [12, 16],
  ])('%s pt in the compact layout is stored as %s px', (points, pixels) => expect(pointsToPixels(points)).toBe(pixels));

  it.each([
    ['one empty paragraph', [block('')], true],
    ['no paragraphs', [], false],
    ['a repeated id', [block('a', 'x'), block('b', 'x')], false],
    ['size out of range', [{ ...block('a'), size: 33 }], false],
    ['unknown colour', [{ ...block('a'), color: 'green' }], false],
    ['200,000 characters', [block('가'.repeat(200_000))], true],
    ['200,001 characters', [block('가'.repeat(200_000)), block('a')], false],
    ['3,001 paragraphs', Array.from({ length: 3001 }, () => block('')), false],
  ])('blocks with %s are valid: %s', (_name, blocks, valid) => expect(validBlocks(blocks)).toBe(valid));

  it.each([
    ['2026-02-29', false],
    ['2028-02-29', true],
    ['2026-9-24', false],
    ['2026-09-24', true],
  ])('date %s is valid: %s', (date, valid) => expect(validDate(date)).toBe(valid));

  it.each([
    ['typing Enter mid-paragraph', [0, 2], [0, 2], '\n', ['어깨', ' 결림', '관찰']],
    ['pasting CR LF text over a selection across paragraphs', [0, 1], [1, 1], 'x\r\ny', ['어x', 'y찰']],
    ['a phrase at the end', [1, 2], [1, 2], '관찰: ', ['어깨 결림', '관찰관찰: ']],
  ] as const)('inserting by %s', (_name, start, end, text, expected) => {
    const blocks = [block('어깨 결림', 'first'), block('관찰', 'second')];
    const result = insertText(
      blocks,
      { block: start[0], offset: start[1] },
      { block: end[0], offset: end[1] },
      text,
      () => 'new',
    );
    expect(result.blocks.map((b) => b.text)).toEqual(expected);
    expect(result.blocks[start[0]].id).toBe(start[0] === 0 ? 'first' : 'second');
  });
});

describe('history of a record', () => {
  const draft = (): Draft => ({ ...workspaceRecord().draft });
  const content = (text: string) => ({ blocks: [block(text, 'b1')], drawings: {} });

  it('one drawing gesture is one undo step; another gesture or a text change is another', () => {
    let d = changeContent(draft(), content('a'), 'drawing-1');
    d = changeContent(d, content('ab'), 'drawing-1');
    d = changeContent(d, content('abc'), 'drawing-1');
    expect(d.undo).toHaveLength(1);
    d = changeContent(d, content('abcd'), 'drawing-2');
    d = changeContent(d, content('abcde'));
    d = changeContent(d, content('abcdef'));
    expect(d.undo).toHaveLength(4);
  });

  it('keeps the newest 50 steps', () => {
    let d = draft();
    for (let i = 0; i < 60; i++) d = changeContent(d, content(String(i)));
    expect(d.undo).toHaveLength(50);
    expect(d.undo[0].blocks[0].text).toBe('9');
  });
});

describe('workspace records', () => {
  const visits = (id: string) => (id === 'V1' ? { id: 'V1', date: '2026-09-20' } : null);

  it.each([
    [
      'a legacy record with memo and assessment',
      { memo: '메모 1\n메모 2' },
      '중간 평가',
      ['메모 1', '메모 2', '중간 평가'],
    ],
    ['an empty legacy record', {}, '', ['그림·상세 입력 기록']],
  ])('%s reads as its lines', (_name, payload, assessment, lines) => {
    const record = toWorkspaceRecord(
      { id: 'CHART-V1', visitId: 'V1', payload, assessment, revision: 2 } as StoredRecord,
      visits,
    );
    expect(record.legacy).toBe(true);
    expect(record.origin).toBe('legacy');
    expect(record.author).toBe('기존 기록');
    expect(record.date).toBe('2026-09-20');
    expect(record.draft.content.blocks.map((b) => b.text)).toEqual(lines);
    expect(record.draft.content.blocks[0].id).toBe('legacy-0');
    expect(isDirty(record)).toBe(false);
  });

  it('a visit stamped with visitedAt gives its Seoul date', () => {
    const record = toWorkspaceRecord({ id: 'CHART-V2', visitId: 'V2', payload: {} } as StoredRecord, () => ({
      visitedAt: '2026-09-23T16:30:00.000Z',
      date: '2026-09-01',
    }));
    expect(record.date).toBe('2026-09-24');
  });

  it('a never-saved record with blank paragraphs and no drawing is no draft', () => {
    const blank = workspaceRecord({}, '   ');
    expect(isDirty(blank)).toBe(false);
    expect(draftsValue([blank]).records).toEqual([]);
    const written = workspaceRecord({}, '메모');
    expect(draftsValue([written]).records.map((r) => r.id)).toEqual([written.id]);
  });

  it('pressing new record twice on one day reuses the empty record', () => {
    const context = {
      origin: 'pc' as const,
      author: '관리사',
      visitId: null,
      visitDay: null,
      now: new Date('2026-09-24T03:00:00Z'),
    };
    const first = newRecord([], context);
    const second = newRecord(first.records, context);
    expect(second.records).toHaveLength(1);
    expect(second.id).toBe(first.id);
    expect(first.records[0].date).toBe('2026-09-24');
  });

  it('links the selected visit only when it is today in Seoul', () => {
    const now = new Date('2026-09-24T16:00:00Z');
    const today = newRecord([], { origin: 'pc', author: 'a', visitId: 'V', visitDay: '2026-09-25', now });
    expect(today.records[0].visitId).toBe('V');
    const earlier = newRecord([], { origin: 'pc', author: 'a', visitId: 'V', visitDay: '2026-09-24', now });
    expect(earlier.records[0].visitId).toBeNull();
  });

  it.each([
    ['2026.09', ['2026-09-24', '2026-09-01']],
    ['20260924', ['2026-09-24']],
    ['2026/10', []],
  ])('a date search for %s', (query, found) => {
    expect(searchDates(['2026-10-02'.replace('10-02', '08-31'), '2026-09-24', '2026-09-01'], query)).toEqual(found);
  });

  it('finds every occurrence in reading order with context', () => {
    const a = workspaceRecord({ date: '2026-09-24' }, '어깨 통증, 목 통증');
    const b = workspaceRecord({ date: '2026-09-25' }, '통증 완화');
    const hits = searchContent([a, b], ' 통증 ');
    expect(hits.map((hit) => [hit.recordId, hit.start])).toEqual([
      [b.id, 0],
      [a.id, 3],
      [a.id, 9],
    ]);
    expect(hits[1].before).toBe('어깨 ');
  });
});

describe('merging stored records and drafts', () => {
  const stored = (id: string, revision: number, text: string, extra: Record<string, unknown> = {}): StoredRecord => ({
    id,
    customerId: 'C',
    revision,
    deletedAt: null,
    payload: {
      memo: text,
      annotationsByView: {},
      document: {
        version: 1,
        date: '2026-09-24',
        origin: 'pc',
        authorId: 'S',
        authorName: '관리사',
        at: '2026-09-24T00:00:00Z',
        blocks: [block(text, 'b1')],
        originals: [],
      },
    },
    ...extra,
  });
  const toRecord = (record: StoredRecord) => toWorkspaceRecord(record, () => null);
  const id = 'CHART-DOC-00000000-0000-4000-8000-000000000001';
  const clean = () => toRecord(stored(id, 1, '저장본'));
  const dirty = () => {
    const record = clean();
    return { ...record, draft: { ...record.draft, content: { blocks: [block('내 수정', 'b1')], drawings: {} } } };
  };

  it.each([
    [
      'a deletion of a clean copy drops it',
      clean,
      stored(id, 2, '저장본', { deletedAt: '2026-09-24T02:00:00Z' }),
      null,
    ],
    [
      'a deletion of a dirty copy keeps it, marked',
      dirty,
      stored(id, 2, '저장본', { deletedAt: '2026-09-24T02:00:00Z' }),
      { remoteDeleted: true, text: '내 수정' },
    ],
    [
      'an older stored revision is skipped',
      () => toRecord(stored(id, 3, '새 저장본')),
      stored(id, 2, '옛 저장본'),
      { text: '새 저장본', revision: 3 },
    ],
    ['a newer revision replaces a clean copy', clean, stored(id, 2, '다른 기기'), { text: '다른 기기', revision: 2 }],
    [
      'a newer revision under a dirty copy keeps the draft',
      dirty,
      stored(id, 2, '다른 기기'),
      { text: '내 수정', revision: 2, base: 1 },
    ],
  ] as const)('%s', (_name, local, incoming, expected) => {
    const merged = mergeStored([local()], [incoming], toRecord);
    if (expected === null) {
      expect(merged).toEqual([]);
      return;
    }
    const [record] = merged;
    expect(record.draft.content.blocks[0].text).toBe(expected.text);
    if ('remoteDeleted' in expected) expect(record.remoteDeleted).toBe(true);
    if ('revision' in expected) expect(record.saved?.revision).toBe(expected.revision);
    if ('base' in expected) expect(record.draft.baseRevision).toBe(expected.base);
  });

  it('a clean copy keeps its pending picture note when replaced', () => {
    const local = clean();
    local.draft.pendingDrawingText = '배치할 메모';
    const [record] = mergeStored([local], [stored(id, 2, '다른 기기')], toRecord);
    expect(record.draft.pendingDrawingText).toBe('배치할 메모');
  });

  it('a kept draft whose content the store caught up with only gives its note and asks for a rewrite', () => {
    const kept = dirty();
    kept.draft.pendingDrawingText = '메모';
    const workspace = mergeStored([], [stored(id, 2, '내 수정')], toRecord);
    const { records, rewrite } = applyDrafts(workspace, draftsValue([kept]).records);
    expect(records[0].saved?.revision).toBe(2);
    expect(isDirty(records[0])).toBe(false);
    expect(records[0].draft.pendingDrawingText).toBe('메모');
    expect(rewrite).toBe(false);
    const caughtUp = applyDrafts(workspace, draftsValue([dirty()]).records);
    expect(caughtUp.rewrite).toBe(true);
  });

  it('a kept draft that still differs stays with the stored copy', () => {
    const workspace = mergeStored([], [stored(id, 1, '저장본')], toRecord);
    const { records, rewrite } = applyDrafts(workspace, draftsValue([dirty()]).records);
    expect(records[0].draft.content.blocks[0].text).toBe('내 수정');
    expect(isDirty(records[0])).toBe(true);
    expect(rewrite).toBe(false);
  });

  it('drafts keep no history, undo steps or group', () => {
    const record = dirty();
    record.draft.undo = [emptyContent()];
    record.draft.undoGroup = 'drawing-1';
    record.history = [{ revision: 1 }];
    const [kept] = draftsValue([record]).records;
    expect(kept.history).toEqual([]);
    expect(kept.draft.undo).toEqual([]);
    expect(kept.draft.undoGroup).toBeNull();
  });
});

describe('chart notebook keys', () => {
  const owner = {
    realmId: 'demo-1',
    storeId: 'STORE-A',
    staffId: 'S',
    authenticated: true,
    deviceId: 'D',
    windowLabel: 'main',
  };
  it.each([
    ['drafts in the main window', 'drafts', owner, 'C', 'chart-notebook:v1:["drafts","demo-1","STORE-A","S","D","C"]'],
    [
      'drafts in a work window',
      'drafts',
      { ...owner, windowLabel: 'work-chart' },
      'C',
      'chart-notebook:v1:["drafts","demo-1","STORE-A","S","D","C","work-chart"]',
    ],
    [
      'macros without a realm',
      'macros',
      { ...owner, realmId: null },
      null,
      'chart-notebook:v1:["macros","local","STORE-A","S","D",""]',
    ],
    ['no device', 'drafts', { ...owner, deviceId: null }, 'C', 'STAFF_AUTH_REQUIRED'],
    ['drafts without a customer', 'drafts', owner, null, 'STAFF_AUTH_REQUIRED'],
    ['a strange window', 'drafts', { ...owner, windowLabel: 'popup' }, 'C', 'WORK_WINDOW_INVALID'],
  ] as const)('%s', (_name, scope, who, customer, expected) => {
    let key: string;
    try {
      key = notebookKey(scope, who, customer);
    } catch (error) {
      key = (error as { code: string }).code;
    }
    expect(key).toBe(expected);
  });
});

describe('macros', () => {
  const now = new Date('2026-09-24T05:07:00Z');
  it('expands the automatic fields and leaves unknown placeholders', () => {
    expect(
      expandMacro('{{오늘}} {{시간}} {{방문일}} {{고객명}} {{작성자}} {{날씨}}', {
        now,
        recordDate: '2026-09-20',
        customerName: '김하늘',
        actorName: '데모 관리사',
      }),
    ).toBe('2026.09.24 14:07 2026.09.20 김하늘 데모 관리사 {{날씨}}');
    expect(expandMacro('{{방문일}}', { now, customerName: '', actorName: '' })).toBe('2026.09.24');
  });

  it('the care outline template starts with the visit day and the writer', () => {
    const outline = defaultMacros().find((macro) => macro.id === 'macro-care-outline')!;
    expect(
      expandMacro(outline.text, { now, recordDate: null, customerName: 'x', actorName: '관리사' }).split('\n'),
    ).toEqual([
      '2026.09.24 · 관리사',
      '고객이 말한 내용: ',
      '관리사 관찰: ',
      '실제로 수행한 관리: ',
      '다음 확인사항: ',
    ]);
  });

  const existing = defaultMacros();
  it.each([
    ['an alias with a space', { alias: '두 단어', text: '문구' }, MACRO_MESSAGES.alias],
    ['a 25-letter alias', { alias: 'a'.repeat(25), text: '문구' }, MACRO_MESSAGES.alias],
    ['a blank text (checked after the alias)', { alias: '', text: ' ' }, MACRO_MESSAGES.alias],
    ['a blank text', { alias: '새약어', text: '  ' }, MACRO_MESSAGES.text],
    ['2,001 characters', { alias: '새약어', text: 'a'.repeat(2001) }, MACRO_MESSAGES.text],
    ['an alias in other capitals', { alias: 'AB', text: '문구' }, MACRO_MESSAGES.duplicate],
    ['an unknown field', { alias: '새약어', text: '{{날씨}}' }, MACRO_MESSAGES.fields],
    ['the five fields', { alias: '새약어', text: '{{오늘}}{{시간}}{{방문일}}{{고객명}}{{작성자}}' }, null],
    ['an alias padded with spaces', { alias: ' 새약어 ', text: '문구' }, null],
  ])('saving %s', (_name, fields, problem) => {
    const macros = [...existing, { id: 'm-ab', alias: 'ab', text: 'x', enabled: true }];
    expect(macroProblem({ id: 'm-new', enabled: true, ...fields }, macros)).toBe(problem);
  });

  it.each([
    ['어깨 관', 4, { word: '관', start: 3 }],
    ['(관찰', 3, { word: '관찰', start: 1 }],
    ['어깨,관', 4, null],
    ['', 0, null],
  ])('the word before the caret of %j', (text, caret, word) => expect(wordBeforeCaret(text, caret)).toEqual(word));

  it('offers up to five enabled macros whose alias begins with the word, ignoring case', () => {
    const macros = [
      ...Array.from({ length: 6 }, (_, i) => ({ id: `m${i}`, alias: `Ab${i}`, text: 't', enabled: true })),
      { id: 'hidden', alias: 'ab-hidden', text: 't', enabled: false },
    ];
    expect(abbreviationCandidates('aB', macros).map((m) => m.id)).toEqual(['m0', 'm1', 'm2', 'm3', 'm4']);
    expect(abbreviationCandidates('ab-', macros)).toEqual([]);
  });
});

describe('storing chart records', () => {
  const id = 'CHART-DOC-0a1b2c3d-0000-4000-8000-000000000001';
  const input = (overrides: Record<string, unknown> = {}) => ({
    recordId: id,
    visitId: null,
    expectedRevision: 0,
    document: { date: '2026-09-24', blocks: [block('첫 줄', 'p1'), block('둘째 줄', 'p2')] },
    annotationsByView: { front: [] },
    origin: 'pc' as const,
    ...overrides,
  });
  const failure = async (work: Promise<unknown>) => {
    try {
      await work;
    } catch (error) {
      return { code: (error as { code: string }).code, message: (error as Error).message };
    }
    throw new Error('expected a failure');
  };

  it('creates, then revises with the history, each with its outbox item', async () => {
    const db = await open();
    const first = await saveChartDocument(db, 'C1', input(), identity);
    expect(first.revision).toBe(1);
    expect((first.payload as { memo: string }).memo).toBe('첫 줄\n둘째 줄');
    const second = await saveChartDocument(
      db,
      'C1',
      input({ expectedRevision: 1, document: { date: '2030-01-01', blocks: [block('고친 줄', 'p1')] } }),
      { ...identity, actor: { ...actor, id: 'STAFF-2' } },
    );
    const document = (second.payload as { document: Record<string, unknown> }).document;
    expect(second.revision).toBe(2);
    expect(document.date).toBe('2026-09-24');
    expect(document.authorId).toBe('STAFF-1');
    expect(second.lastEditedByStaffId).toBe('STAFF-2');
    expect(document.originals).toEqual([
      expect.objectContaining({
        revision: 1,
        editorId: 'STAFF-1',
        blocks: [block('첫 줄', 'p1'), block('둘째 줄', 'p2')],
      }),
    ]);
    const outbox = await db.readOne<Record<string, unknown>>('syncOutbox', `sync:chartSessions:${id}`);
    expect(outbox).toMatchObject({ operation: 'update', revision: 2, storeName: 'chartSessions' });
    expect(await readChartRecords(db, 'C1')).toHaveLength(1);
    db.close();
  });

  const seedOther = async (db: ClinicDatabase, record: Record<string, unknown>) =>
    db.run('chartSessions', 'readwrite', (tx) =>
      putRecord(tx, 'chartSessions', { id, ...record } as never, { deviceId: 'D0' }),
    );

  it.each([
    ['no signed-in staff member', null, input(), 'STAFF_AUTH_REQUIRED', '로그인한 직원을 확인해 주세요.'],
    [
      'an id that is not a document id',
      null,
      input({ recordId: 'CHART-240924-ABCDEF' }),
      'INVALID_CHART_DOCUMENT',
      '작성본 식별자가 올바르지 않습니다.',
    ],
    [
      'an impossible date',
      null,
      input({ document: { date: '2026-02-30', blocks: [block('a')] } }),
      'INVALID_CHART_DOCUMENT',
      '글 차트의 날짜와 내용을 다시 확인해 주세요.',
    ],
    [
      'a stale revision',
      { customerId: 'C1', storeId: 'STORE-A', payload: {} },
      input(),
      'STALE_REVISION',
      '차팅 기록이 다른 기기에서 변경되었습니다.',
    ],
    [
      "another customer's record",
      { customerId: 'C2', storeId: 'STORE-A', payload: {} },
      input({ expectedRevision: 1 }),
      'CHART_IDENTITY_MISMATCH',
      '다른 고객이나 삭제된 기록에 저장할 수 없습니다.',
    ],
    [
      "another store's record",
      { customerId: 'C1', storeId: 'STORE-B', payload: { document: { version: 1 } } },
      input({ expectedRevision: 1 }),
      'CHART_IDENTITY_MISMATCH',
      '다른 고객이나 삭제된 기록에 저장할 수 없습니다.',
    ],
    [
      'a detailed-chart session',
      { customerId: 'C1', storeId: 'STORE-A', payload: { memo: 'x' } },
      input({ expectedRevision: 1 }),
      'CHART_IDENTITY_MISMATCH',
      '다른 고객이나 삭제된 기록에 저장할 수 없습니다.',
    ],
  ])('refuses %s and keeps what is stored', async (_name, existing, given, code, message) => {
    const db = await open();
    if (existing) await seedOther(db, existing);
    const before = await db.run('chartSessions', 'readonly', (tx) => tx.objectStore('chartSessions').getAll());
    const who = code === 'STAFF_AUTH_REQUIRED' ? { actor: null, deviceId: 'D' } : identity;
    expect(await failure(saveChartDocument(db, 'C1', given, who))).toEqual({ code, message });
    expect(await db.run('chartSessions', 'readonly', (tx) => tx.objectStore('chartSessions').getAll())).toEqual(before);
    expect(await db.run('syncOutbox', 'readonly', (tx) => tx.objectStore('syncOutbox').count())).toBe(0);
    db.close();
  });

  it('a detailed-chart save over a chart document keeps its document and memo', async () => {
    const db = await open();
    await saveChartDocument(db, 'C1', input(), identity);
    const saved = await saveChartSession(
      db,
      'C1',
      {
        recordId: id,
        expectedRevision: 1,
        draft: {
          visitId: null,
          domain: 'skin',
          activeViewId: 'face',
          assessment: '최초 평가',
          records: { 'face-건조': { side: '좌', severity: 2 } },
          customFields: [],
          memo: '덮어쓸 메모',
          annotationsByView: { face: [] },
          selectedPrograms: [],
        },
      },
      identity,
    );
    const payload = saved.payload as Record<string, unknown>;
    expect(payload.memo).toBe('첫 줄\n둘째 줄');
    expect((payload.document as { blocks: Block[] }).blocks.map((b) => b.text)).toEqual(['첫 줄', '둘째 줄']);
    expect(payload.records).toEqual({ 'face-건조': { side: '좌', severity: 2 } });
    expect(saved.assessment).toBe('최초 평가');
    db.close();
  });
});
