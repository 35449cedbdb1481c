import { describe, expect, it } from 'vitest';
import { codeOf } from './outcomes';
import { MAX_DRAFTS, openDraftStore } from '../../../src/data/programs/designDrafts';
import { newDocument } from '../../../src/data/programs/poster';

const director = { id: 'STAFF-D', role: 'director', storeId: 'S', authenticated: true };
let counter = 0;
const name = () => `qv-design-drafts-${Date.now()}-${counter++}`;

const code = (action: Promise<unknown>) => codeOf(action, 'ok');

describe('design drafts', () => {
  it('opens only for a signed-in manager and refuses a call after the sign-in changed', async () => {
    const databaseName = name();
    const openings: [string, object | null][] = [
      ['nobody', null],
      ['a therapist', { ...director, role: 'therapist' }],
      ['a manager not signed in', { ...director, authenticated: false }],
    ];
    for (const [label, actor] of openings)
      expect(await code(openDraftStore('store', () => actor as never, { databaseName })), label).toBe(
        'DESIGN_DRAFT_AUTH',
      );
    let actor: object = director;
    const store = await openDraftStore('store', () => actor as never, { databaseName });
    await store.save(newDocument(''), 0);
    actor = { ...director, id: 'STAFF-OTHER' };
    expect(await code(store.list())).toBe('DESIGN_DRAFT_AUTH');
    actor = { ...director, storeId: 'S2' };
    expect(await code(store.save(newDocument(''), 0))).toBe('DESIGN_DRAFT_AUTH');
    store.close();
  });

  it('keeps revisions, refuses a stale save and lists the newest first within one partition', async () => {
    const databaseName = name();
    let clock = Date.parse('2026-12-14T01:00:00Z');
    const now = () => new Date((clock += 1000));
    const store = await openDraftStore('store', () => director, { databaseName, now });
    const a = { ...newDocument(''), id: 'A', name: '가을 메뉴' };
    const b = { ...newDocument(''), id: 'B', name: '포스터' };
    expect((await store.save(a, 0)).revision).toBe(1);
    await store.save(b, 0);
    expect(await code(store.save({ ...a, title: '다른 창' }, 0))).toBe('DESIGN_DRAFT_CONFLICT');
    expect((await store.save({ ...a, title: '수정' }, 1)).revision).toBe(2);
    expect((await store.list()).map((d) => [d.documentId, d.revision])).toEqual([
      ['A', 2],
      ['B', 1],
    ]);
    expect((await store.load('A')).document.title).toBe('수정');
    // Another manager of the same shop keeps drafts of their own.
    const other = await openDraftStore('store', () => ({ ...director, id: 'STAFF-HQ', role: 'hq' }), { databaseName });
    expect(await other.list()).toEqual([]);
    other.close();
    store.close();
  });

  it('refuses the 21st draft and an oversized one without removing any, and a draft of another store', async () => {
    const databaseName = name();
    const store = await openDraftStore('store', () => director, { databaseName });
    for (let i = 0; i < MAX_DRAFTS; i++) await store.save({ ...newDocument(''), id: `D${i}` }, 0);
    expect(await code(store.save({ ...newDocument(''), id: 'D-extra' }, 0))).toBe('DESIGN_DRAFT_QUOTA');
    expect((await store.list()).length).toBe(MAX_DRAFTS);
    const big = { ...newDocument(''), id: 'D0', photo: `data:image/png;base64,${'A'.repeat(33 * 1024 * 1024)}` };
    expect(await code(store.save(big, 1))).toBe('DESIGN_DRAFT_QUOTA');
    expect((await store.load('D0')).revision).toBe(1);
    const foreign = {
      ...newDocument(''),
      id: 'D1',
      items: [
        {
          id: 'i',
          name: '다른 매장',
          category: '',
          description: '',
          composition: '',
          durationMinutes: null,
          priceKRW: 1,
          priceLabel: '1회' as const,
          source: { kind: 'program' as const, id: 'P', storeId: 'S2', revision: 1 },
        },
      ],
    };
    await store.save(foreign, 1);
    expect(await code(store.load('D1'))).toBe('DESIGN_DRAFT_STORE');
    store.close();
  });
});
