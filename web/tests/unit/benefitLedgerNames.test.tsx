import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { LedgerTable } from '../../src/pages/benefits/LedgerTable';

afterEach(() => {
  document.body.replaceChildren();
});

describe('the benefit ledger', () => {
  it('names each row action by the day, benefit and kind of its row, never by the record id', () => {
    const root = document.body.appendChild(document.createElement('div'));
    const entries = [
      {
        id: 'BENEFIT-ENTRY-20261214-7K2Q9A',
        accountId: 'BENEFIT-ACCOUNT-1',
        action: 'consume',
        delta: -1,
        unit: 'count',
        balanceAfter: 9,
        occurredAt: '2026-12-14T03:00:00.000Z',
      },
    ];
    render(
      <LedgerTable
        entries={entries}
        accountName={() => '전신 케어 10회권'}
        writable={() => true}
        onAction={() => undefined}
      />,
      root,
    );
    const names = [...root.querySelectorAll('button')].map((button) => button.getAttribute('aria-label'));
    expect(names.length).toBeGreaterThan(0);
    for (const name of names) {
      expect(name).not.toMatch(/BENEFIT|ENTRY|ACCOUNT/);
      expect(name).toMatch(/^[^:]+: 2026\.12\.14 전신 케어 10회권 차감$/);
    }
  });
});
