import { describe, expect, it } from 'vitest';

import {
  activityAmount,
  activityIcon,
  activitySubline,
  activityTone,
  clockTime,
  filterActivity,
  formatUsd,
  fullTime,
  groupByDay,
  pendingHash,
  pendingStateLabel,
  secondaryBadge,
  shortAddress,
  signedPercent,
  statusBadge,
  type ActivityEntry,
} from './activityPresentation';

const UTC = { locale: 'en-GB', timeZone: 'UTC' };
const FROM = '0x1111111111111111111111111111111111111111';
const TO = '0x2222222222222222222222222222222222222222';

function entry(fields: Partial<ActivityEntry>): ActivityEntry {
  return {
    id: 'x',
    type: 'send',
    title: 'Sent',
    detail: 'detail text',
    timestamp: '5m ago',
    occurredAt: '2026-03-20T10:05:00.000Z',
    chainId: 84137,
    ...fields,
  };
}

describe('icon and tone by type', () => {
  it.each([
    ['send', 'send', 'coral'],
    ['receive', 'receive', 'mint'],
    ['swap', 'swap', 'raised'],
    ['bridge', 'bridge', 'accent'],
    ['security', 'security', 'violet'],
  ])('%s', (type, icon, tone) => {
    expect(activityIcon(type)).toBe(icon);
    expect(activityTone(type)).toBe(tone);
  });
});

describe('activityAmount', () => {
  it.each<[string, Partial<ActivityEntry>, ReturnType<typeof activityAmount>]>([
    ['no label', { type: 'send' }, undefined],
    ['security never shows one', { type: 'security', amountLabel: '1 TLX' }, undefined],
    ['failed: unchanged, muted', { type: 'send', status: 'failed', amountLabel: '1 TLX' }, { text: '1 TLX', colour: 'muted' }],
    ['replaced: moved nothing', { type: 'send', status: 'replaced', amountLabel: '1 TLX' }, { text: '1 TLX', colour: 'muted' }],
    ['dropped: moved nothing', { type: 'receive', status: 'dropped', amountLabel: '1 TLX' }, { text: '1 TLX', colour: 'muted' }],
    ['receive: plus, mint', { type: 'receive', amountLabel: '2 TLX' }, { text: '+2 TLX', colour: 'mint' }],
    ['bridge received: plus', { type: 'bridge', direction: 'received', amountLabel: '3 TLX' }, { text: '+3 TLX', colour: 'mint' }],
    ['send: minus sign U+2212', { type: 'send', amountLabel: '4 TLX' }, { text: '\u22124 TLX', colour: 'text' }],
    ['bridge sent: minus', { type: 'bridge', direction: 'sent', amountLabel: '5 TLX' }, { text: '\u22125 TLX', colour: 'text' }],
    ['swap: unchanged', { type: 'swap', amountLabel: '6 TLX' }, { text: '6 TLX', colour: 'text' }],
    ['neither party: unsigned', { type: 'send', direction: 'unknown', amountLabel: '0.0000 TLX' }, { text: '0.0000 TLX', colour: 'text' }],
  ])('%s', (_name, fields, expected) => {
    expect(activityAmount(entry(fields))).toEqual(expected);
  });
});

describe('activitySubline and times', () => {
  it.each<[string, Partial<ActivityEntry>, string]>([
    ['failed wins', { status: 'failed', to: TO }, 'Failed · 10:05'],
    ['replaced says so', { status: 'replaced', to: TO }, 'Replaced · 10:05'],
    ['dropped says so', { status: 'dropped', to: TO }, 'Dropped · 10:05'],
    ['received from', { type: 'receive', direction: 'received', from: FROM }, 'from 0x1111…1111 · 10:05'],
    ['sent to', { type: 'send', direction: 'sent', to: TO }, 'to 0x2222…2222 · 10:05'],
    ['no party: the detail', { type: 'security', direction: 'unknown' }, 'detail text · 10:05'],
    ['unparseable time: the stored text', { occurredAt: 'yesterday-ish', to: TO }, 'to 0x2222…2222 · 5m ago'],
  ])('%s', (_name, fields, expected) => {
    expect(activitySubline(entry(fields), UTC)).toBe(expected);
  });

  it('fullTime has day, month, year and time', () => {
    expect(fullTime(entry({}), UTC)).toBe('20 Mar 2026, 10:05');
    expect(fullTime(entry({ occurredAt: '' }), UTC)).toBe('5m ago');
    expect(clockTime(entry({ occurredAt: 'not a time' }), UTC)).toBe('5m ago');
  });

  it.each([
    ['0x1234567890abcdef', '0x1234…cdef'],
    ['0x123456789012', '0x123456789012'],
    ['12345678901234', '12345678901234'],
    ['123456789012345', '123456…2345'],
  ])('shortAddress(%s)', (text, expected) => {
    expect(shortAddress(text)).toBe(expected);
  });
});

describe('status badges', () => {
  it.each<[string | undefined, string | undefined, string | undefined]>([
    ['pending', 'Pending', 'review'],
    ['failed', 'Failed', 'warning'],
    ['success', 'Confirmed', 'positive'],
    ['replaced', 'Replaced', 'neutral'],
    ['dropped', 'Dropped', 'warning'],
    ['odd', undefined, undefined],
    [undefined, undefined, undefined],
  ])('%s', (status, label, tone) => {
    const badge = statusBadge(status);
    expect(badge?.label).toBe(label);
    expect(badge?.tone).toBe(tone);
  });

  it.each<[Partial<ActivityEntry>, string | undefined]>([
    [{ status: 'success', badge: 'PQ Native' }, 'PQ Native'],
    [{ status: 'success', badge: 'Confirmed' }, undefined],
    [{ status: 'pending', badge: 'Pending' }, undefined],
    [{ status: 'success', badge: 'Failed' }, undefined],
    [{ badge: 'Pending' }, 'Pending'],
    [{ status: 'success' }, undefined],
  ])('secondary badge %#', (fields, expected) => {
    expect(secondaryBadge(entry(fields))).toBe(expected);
  });
});

describe('groupByDay', () => {
  const now = new Date('2026-03-20T12:00:00.000Z');
  it('labels today, yesterday, older days and years, and collects unparseable times last-seen', () => {
    const items = [
      entry({ id: 'a', occurredAt: '2026-03-20T09:00:00.000Z' }),
      entry({ id: 'b', occurredAt: 'garbage' }),
      entry({ id: 'c', occurredAt: '2026-03-19T23:00:00.000Z' }),
      entry({ id: 'd', occurredAt: '2026-03-20T01:00:00.000Z' }),
      entry({ id: 'e', occurredAt: '2026-03-02T08:00:00.000Z' }),
      entry({ id: 'f', occurredAt: '2025-12-24T08:00:00.000Z' }),
      entry({ id: 'g', occurredAt: '' }),
    ];
    const groups = groupByDay(items, now, UTC);
    expect(groups.map((g) => [g.label, g.entries.map((e) => e.id).join('')])).toEqual([
      ['TODAY', 'ad'],
      ['EARLIER', 'bg'],
      ['YESTERDAY', 'c'],
      ['MON 2 MAR', 'e'],
      ['WED, 24 DEC 2025', 'f'],
    ]);
  });
});

describe('filters, pending card and prices', () => {
  it('filters by type', () => {
    const items = [entry({ id: '1', type: 'send' }), entry({ id: '2', type: 'receive' }), entry({ id: '3', type: 'security' })];
    expect(filterActivity(items, 'all').map((e) => e.id)).toEqual(['1', '2', '3']);
    expect(filterActivity(items, 'receive').map((e) => e.id)).toEqual(['2']);
    expect(filterActivity(items, 'bridge')).toEqual([]);
  });

  it.each([
    ['0x' + 'ab'.repeat(32), '0xabababab…ababab'],
    ['0x1234', '0x1234'],
  ])('pendingHash(%s)', (hash, expected) => {
    expect(pendingHash(hash)).toBe(expected);
  });

  it.each([
    ['pending', 'Pending'],
    ['success', 'Confirmed'],
    ['failed', 'Failed'],
    ['dropped', 'Dropped'],
    ['replaced', 'Replaced'],
  ])('pendingStateLabel(%s)', (state, label) => {
    expect(pendingStateLabel(state)).toBe(label);
  });

  it.each<[number, string]>([
    [0, '$0.00'],
    [0.004, '$0.0040'],
    [0.0123456, '$0.01'],
    [1234.5, '$1,234.50'],
    [1.25, '$1.25'],
  ])('formatUsd(%s)', (value, text) => {
    expect(formatUsd(value)).toBe(text);
  });

  it.each<[number, string]>([
    [0, '+0.00'],
    [1.234, '+1.23'],
    [-0.4, '-0.40'],
  ])('signedPercent(%s)', (value, text) => {
    expect(signedPercent(value)).toBe(text);
  });
});
