import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ConsultingSection } from '../../src/pages/market/ConsultingSection';

let root: HTMLElement;

beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe('the store analysis workspace before the local store is open', () => {
  it('says the local store is being prepared instead of loading forever', async () => {
    const actor = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true as const };
    await act(async () => {
      render(
        <ConsultingSection db={null} actor={actor} binding={null} month="2026-12" setDirty={() => undefined} />,
        root,
      );
    });
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('로컬 저장소를 준비 중입니다.');
    expect(root.textContent).not.toContain('불러오는 중');
  });
});
