/**
 * The store's appointment operating settings: defaults, the checks of a save,
 * entry colours, and the review reasons a booked appointment gets under them.
 */
import { ClientError } from '../../base/errors';

export interface WeekDay {
  day: number;
  closed: boolean;
  open: number;
  close: number;
  breakStart: number | null;
  breakEnd: number | null;
}

export interface Therapist {
  id: string;
  name: string;
  active: boolean;
  color?: string;
  staffId?: string;
  days: number[];
  from: number;
  to: number;
}

export interface Room {
  id: string;
  name: string;
  active: boolean;
  color?: string;
}

export interface AppointmentSettings {
  id: string;
  storeId: string;
  revision: number;
  configured: boolean;
  slotMinutes: number;
  week: WeekDay[];
  closedDates: string[];
  therapists: Therapist[];
  rooms: Room[];
  appearance: { accent: string };
}

export const SLOT_CHOICES = [5, 10, 15, 20, 30, 60] as const;

export const PALETTE: ReadonlyArray<[string, string]> = [
  ['#2563eb', '파랑'],
  ['#0891b2', '청록'],
  ['#0f766e', '짙은 청록'],
  ['#16a34a', '초록'],
  ['#a16207', '황토'],
  ['#ea580c', '주황'],
  ['#dc2626', '빨강'],
  ['#db2777', '분홍'],
  ['#9333ea', '보라'],
  ['#4f46e5', '남보라'],
  ['#475569', '회청'],
  ['#7c3f25', '갈색'],
];

export function defaultSettings(storeId: string): AppointmentSettings {
  return {
    id: storeId,
    storeId,
    revision: 0,
    configured: false,
    slotMinutes: 15,
    week: Array.from({ length: 7 }, (_, day) => ({
      day,
      closed: day === 0,
      open: 540,
      close: 1080,
      breakStart: 780,
      breakEnd: 840,
    })),
    closedDates: [],
    therapists: [1, 2].map((n) => ({
      id: `therapist-${n}`,
      name: `관리사 ${n}`,
      active: true,
      days: [1, 2, 3, 4, 5, 6],
      from: 0,
      to: 1440,
    })),
    rooms: [1, 2].map((n) => ({ id: `room-${n}`, name: `관리실 ${n}`, active: true })),
    appearance: { accent: '#155bd7' },
  };
}

/** The entry's colour: its own, else the palette entry chosen by the hash of "group:id". */
export function entryColor(group: string, entry: { id: string; color?: string }): string {
  if (entry.color && /^#[0-9a-fA-F]{6}$/.test(entry.color)) return entry.color;
  let hash = 0;
  for (const ch of `${group}:${entry.id}`) hash = (Math.imul(hash, 31) + ch.charCodeAt(0)) >>> 0;
  return PALETTE[hash % 12][0];
}

/** "<field>을 확인해주세요." with the object particle that fits the field's last syllable. */
export function checkFieldMessage(field: string): string {
  const last = field.charCodeAt(field.length - 1);
  const hangul = last >= 0xac00 && last <= 0xd7a3;
  const batchim = hangul && (last - 0xac00) % 28 !== 0;
  return `${field}${hangul && !batchim ? '를' : '을'} 확인해주세요.`;
}

const settingsError = (code: string, message: string) => new ClientError(code, message);

const isMinute = (value: unknown, min: number, max: number): value is number =>
  Number.isInteger(value) && (value as number) >= min && (value as number) <= max;

export const SETTINGS_MESSAGES = Object.freeze({
  role: '예약 운영 설정은 실장·원장·본사에서 변경할 수 있습니다.',
  stale: '다른 창에서 운영 설정을 변경했습니다. 다시 불러온 뒤 저장해주세요.',
  week: checkFieldMessage('요일별 영업시간'),
  closeAfterOpen: '마감 시간은 시작 시간보다 늦어야 합니다.',
  breakOrder: '휴게 종료는 시작보다 늦어야 합니다.',
  lists: '담당자와 관리실을 각각 등록해주세요.',
  names: '담당자·관리실 이름은 비워두거나 중복할 수 없습니다.',
  color: '팔레트에서 올바른 색상을 선택해주세요.',
  days: checkFieldMessage('담당자 근무 요일'),
  staffLink: '같은 직원을 여러 예약 담당자에 중복 연결할 수 없습니다.',
  hours: checkFieldMessage('담당자 근무시간'),
  active: '사용할 담당자와 관리실이 각각 한 개 이상 필요합니다.',
  closedDates: checkFieldMessage('별도 휴무일'),
  slot: '시간 눈금을 선택해주세요.',
  accent: checkFieldMessage('매장 테마 색상'),
  saved: '예약 운영 설정을 저장했습니다.',
  failed: '저장하지 못했습니다. 입력 내용은 그대로 유지됩니다.',
});

/** Checks a settings save in the order staff read the form; throws the first failure ("INPUT"). */
export function validateSettings(settings: AppointmentSettings): void {
  const fail = (message: string) => {
    throw settingsError('INPUT', message);
  };
  if (!Array.isArray(settings.week) || settings.week.length !== 7) fail(SETTINGS_MESSAGES.week);
  settings.week.forEach((day, index) => {
    if (day.day !== index) fail(SETTINGS_MESSAGES.week);
    if (day.closed) return;
    if (!isMinute(day.open, 0, 1439)) fail(checkFieldMessage('시작 시간'));
    if (!isMinute(day.close, 1, 1440)) fail(checkFieldMessage('마감 시간'));
    if (day.close <= day.open) fail(SETTINGS_MESSAGES.closeAfterOpen);
    const hasStart = day.breakStart !== null && day.breakStart !== undefined;
    const hasEnd = day.breakEnd !== null && day.breakEnd !== undefined;
    if (hasStart !== hasEnd) fail(hasStart ? checkFieldMessage('휴게 종료') : checkFieldMessage('휴게 시작'));
    if (hasStart) {
      if (!isMinute(day.breakStart, day.open, day.close)) fail(checkFieldMessage('휴게 시작'));
      if (!isMinute(day.breakEnd, day.open, day.close)) fail(checkFieldMessage('휴게 종료'));
      if ((day.breakEnd as number) <= (day.breakStart as number)) fail(SETTINGS_MESSAGES.breakOrder);
    }
  });
  if (!Array.isArray(settings.therapists) || !Array.isArray(settings.rooms)) fail(SETTINGS_MESSAGES.lists);
  if (settings.therapists.length === 0 || settings.rooms.length === 0) fail(SETTINGS_MESSAGES.lists);
  if (settings.therapists.length > 100 || settings.rooms.length > 100) fail(SETTINGS_MESSAGES.lists);
  for (const list of [settings.therapists, settings.rooms] as Array<Array<{ name: string; active: boolean }>>) {
    const names = list.filter((e) => e.active).map((e) => e.name.trim());
    if (names.some((n) => n === '' || [...n].length > 60) || new Set(names).size !== names.length) {
      fail(SETTINGS_MESSAGES.names);
    }
  }
  for (const entry of [...settings.therapists, ...settings.rooms]) {
    if (entry.color !== undefined && entry.color !== '' && !/^#[0-9a-fA-F]{6}$/.test(entry.color)) {
      fail(SETTINGS_MESSAGES.color);
    }
  }
  const linked = new Set<string>();
  for (const t of settings.therapists) {
    if (!Array.isArray(t.days) || t.days.some((d) => !Number.isInteger(d) || d < 0 || d > 6))
      fail(SETTINGS_MESSAGES.days);
    if (t.active && t.staffId) {
      if (linked.has(t.staffId)) fail(SETTINGS_MESSAGES.staffLink);
      linked.add(t.staffId);
    }
    if (!isMinute(t.from, 0, 1439)) fail(checkFieldMessage('근무 시작'));
    if (!isMinute(t.to, 1, 1440)) fail(checkFieldMessage('근무 종료'));
    if (t.to <= t.from) fail(SETTINGS_MESSAGES.hours);
  }
  if (!settings.therapists.some((t) => t.active) || !settings.rooms.some((r) => r.active))
    fail(SETTINGS_MESSAGES.active);
  const dates = settings.closedDates;
  if (
    !Array.isArray(dates) ||
    dates.length > 366 ||
    new Set(dates).size !== dates.length ||
    dates.some((d) => !/^\d{4}-\d{2}-\d{2}$/.test(d))
  ) {
    fail(SETTINGS_MESSAGES.closedDates);
  }
  if (!(SLOT_CHOICES as readonly number[]).includes(settings.slotMinutes)) fail(SETTINGS_MESSAGES.slot);
  if (!/^#[0-9a-fA-F]{6}$/.test(settings.appearance?.accent ?? '')) fail(SETTINGS_MESSAGES.accent);
}

/** Weekday (0 = Sunday) of "YYYY-MM-DD". */
export function weekdayOf(date: string): number {
  const [y, m, d] = date.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d)).getUTCDay();
}

export function isClosedDay(settings: AppointmentSettings, date: string): boolean {
  return settings.week[weekdayOf(date)]?.closed === true || settings.closedDates.includes(date);
}

/** "13:05" */
export function clock(minutes: number): string {
  return `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
}
