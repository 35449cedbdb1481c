/**
 * How a care cycle reads on the records page and in the return check-in: its status label,
 * the long-absence tone, its visits, goals and body areas as labels, and its events with
 * time, actor and reason note.
 */
import { live, str, type AnyRecord } from '../customers/common';
import { businessDay, dottedDate, shopDateTimeOr } from '../seoul';
import { BODY_AREAS, GOALS, label as labelOf } from './checkIn';
import { staffLabel } from './editorLines';

export type EpisodeStatus = 'complete' | 'reopened' | 'active';

export const EPISODE_STATUS_LABELS: Readonly<Record<EpisodeStatus, string>> = Object.freeze({
  complete: '완료',
  reopened: '완료 후 재개',
  active: '진행 중',
});

export const EPISODE_EVENT_LABELS: Readonly<Record<string, string>> = Object.freeze({
  start: '시작',
  complete: '완료',
  reopen: '완료 후 재개',
});

export const NO_EPISODE_LABELS = '목표·부위 기록 없음';

export interface EpisodeEventView {
  id: string;
  type: string;
  label: string;
  time: string;
  actor: string;
  note: string;
}

export interface EpisodeView {
  id: string;
  status: EpisodeStatus;
  statusLabel: string;
  startedOn: string;
  /** "장기 미방문 · N일" when a return check-in of the cycle was recommended for a long absence. */
  longAbsence: string | null;
  visitCount: number;
  labels: string[];
  events: EpisodeEventView[];
}

const strings = (value: unknown): string[] => (Array.isArray(value) ? value.map(str).filter(Boolean) : []);

/** Complete; reopened when it carries a reopening time or a "reopen" event; else in progress. */
export function episodeStatus(episode: AnyRecord, events: readonly AnyRecord[] = []): EpisodeStatus {
  if (episode.status === 'complete') return 'complete';
  const reopened =
    str(episode.reopenedAt) !== '' || events.some((e) => e.episodeId === episode.id && e.type === 'reopen');
  return reopened ? 'reopened' : 'active';
}

/** The goal labels, then the body area labels, of a cycle. */
export function episodeLabels(episode: AnyRecord): string[] {
  return [
    ...strings(episode.goals).map((g) => labelOf(GOALS, g)),
    ...strings(episode.bodyAreas).map((a) => labelOf(BODY_AREAS, a)),
  ];
}

/**
 * The check-in card's line on the cycle's state: "완료 " with the completion date when it has
 * one, else "재개 " with the reopening date, else that nothing changes it by itself.
 */
export function episodeMilestone(episode: AnyRecord): string {
  const completed = businessDay(episode.completedAt);
  if (completed) return `완료 ${dottedDate(completed)}`;
  const reopened = businessDay(episode.reopenedAt);
  if (reopened) return `재개 ${dottedDate(reopened)}`;
  return '현재 상태를 자동 변경하지 않습니다';
}

/** The elapsed days of the newest return check-in of the cycle recommended for a long absence. */
function longAbsenceDays(episodeId: string, checkIns: readonly AnyRecord[]): number | null {
  const carried = checkIns
    .filter((c) => live(c) && c.episodeId === episodeId)
    .filter((c) => {
      const reasons = (c.recommendation as AnyRecord | undefined)?.reasons;
      return Array.isArray(reasons) && reasons.some((r) => (r as AnyRecord)?.code === 'LONG_ABSENCE');
    })
    .sort((a, b) => str(b.createdAt).localeCompare(str(a.createdAt)) || str(b.id).localeCompare(str(a.id)));
  const days = (carried[0]?.recommendation as AnyRecord | undefined)?.elapsedDays;
  return carried.length > 0 && Number.isInteger(days) ? (days as number) : null;
}

export interface EpisodeSources {
  episodes: readonly AnyRecord[];
  events: readonly AnyRecord[];
  visits: readonly AnyRecord[];
  checkIns: readonly AnyRecord[];
  staff: readonly AnyRecord[];
}

/** The customer's cycles, the active one first, then by start, newest first. */
export function episodeViews(customerId: string, sources: EpisodeSources): EpisodeView[] {
  const episodes = sources.episodes
    .filter((e) => live(e) && e.customerId === customerId)
    .sort(
      (a, b) =>
        Number(b.status === 'active') - Number(a.status === 'active') ||
        str(b.startedAt).localeCompare(str(a.startedAt)) ||
        str(b.id).localeCompare(str(a.id)),
    );
  return episodes.map((episode) => {
    const id = str(episode.id);
    const events = sources.events
      .filter((e) => live(e) && e.episodeId === id)
      .sort((a, b) => str(a.occurredAt).localeCompare(str(b.occurredAt)) || str(a.id).localeCompare(str(b.id)));
    const status = episodeStatus(episode, events);
    const days = longAbsenceDays(id, sources.checkIns);
    return {
      id,
      status,
      statusLabel: EPISODE_STATUS_LABELS[status],
      startedOn: dottedDate(businessDay(episode.startedAt)),
      longAbsence: days === null ? null : `장기 미방문 · ${days}일`,
      visitCount: sources.visits.filter((v) => live(v) && v.customerId === customerId && v.episodeId === id).length,
      labels: episodeLabels(episode),
      events: events.map((event) => ({
        id: str(event.id),
        type: str(event.type),
        label: EPISODE_EVENT_LABELS[str(event.type)] ?? '기록',
        time: shopDateTimeOr(event.occurredAt, '시각 미상'),
        actor: str(event.actorId) ? staffLabel(str(event.actorId), sources.staff) : '작성자 미상',
        note: str(event.reasonNote),
      })),
    };
  });
}
