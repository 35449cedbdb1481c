/** "관리주기": every care cycle of the customer with its status, visits, goals and body areas, and events. */
import type { ComponentChildren } from 'preact';
import { NO_EPISODE_LABELS, type EpisodeView } from '../../data/care/episodeView';

export function CareEpisodes(props: {
  episodes: EpisodeView[];
  /** The completion controls, shown under the cycle in progress. */
  activeControls: ComponentChildren;
  /** Shown when no cycle exists. */
  empty: ComponentChildren;
}) {
  return (
    <section class="qv-card qv-episodes" aria-label="관리주기">
      <h3>관리주기</h3>
      {props.episodes.length === 0 && props.empty}
      {props.episodes.map((episode) => (
        <article key={episode.id} class="qv-episode" aria-label={`관리주기 ${episode.startedOn} 시작`}>
          <p class="qv-episode-head">
            <span class={episode.status === 'complete' ? 'qv-badge' : 'qv-badge qv-badge-active'}>
              {episode.statusLabel}
            </span>
            {episode.longAbsence && <span class="qv-badge qv-badge-warn">{episode.longAbsence}</span>}
          </p>
          <p class="qv-muted">
            {episode.startedOn} 시작 · {episode.visitCount}회 방문
          </p>
          <p class="qv-episode-labels">
            {episode.labels.length === 0 ? (
              <span class="qv-muted">{NO_EPISODE_LABELS}</span>
            ) : (
              episode.labels.map((text, index) => (
                <span key={`${index}-${text}`} class="qv-badge">
                  {text}
                </span>
              ))
            )}
          </p>
          {episode.events.length > 0 && (
            <ol class="qv-episode-events" aria-label="관리주기 이력">
              {episode.events.map((event) => (
                <li key={event.id}>
                  <strong>{event.label}</strong> · {event.time} · {event.actor}
                  {event.note && <span class="qv-episode-note">{event.note}</span>}
                </li>
              ))}
            </ol>
          )}
          {episode.status !== 'complete' && props.activeControls}
        </article>
      ))}
    </section>
  );
}
