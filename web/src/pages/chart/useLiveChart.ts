/**
 * The chart page's live sharing: while the page is editable, the dirty records' text
 * goes to the hub about once a second and the other device's previews come back.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { ClientError } from '../../base/errors';
import { isDirty, type WorkspaceRecord } from '../../data/chart/document';
import {
  checkLiveAnswer,
  liveFailure,
  liveIdentity,
  liveRequest,
  previewRecord,
  type LiveIdentity,
  type LiveState,
} from '../../data/chart/live';
import { hubChartLiveExchange } from '../../native/commands/shell';
import { currentView } from '../../session/view';

export const LIVE_COMMITTED_EVENT = 'qv-chart-live-committed';

const sameIdentity = (a: LiveIdentity, b: LiveIdentity) => JSON.stringify(a) === JSON.stringify(b);

export function useLiveChart(options: {
  enabled: boolean;
  customerId: string;
  actorId: string | null;
  records: WorkspaceRecord[];
  draftsSaved: boolean;
}) {
  const [state, setState] = useState<LiveState>('paused');
  const [previews, setPreviews] = useState<WorkspaceRecord[]>([]);
  const [restricted, setRestricted] = useState<ReadonlySet<string>>(new Set());
  const latest = useRef(options);
  latest.current = options;
  const restrictedRef = useRef(restricted);
  restrictedRef.current = restricted;

  useEffect(() => {
    if (!options.enabled || !options.actorId) {
      setState('paused');
      setPreviews([]);
      return;
    }
    const sessionId = crypto.randomUUID();
    let sequence = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let running = false;
    let stopped = false;
    let lastServerSeq: number | null = null;
    setState('connecting');

    const exchange = async (records: WorkspaceRecord[]) => {
      const actorId = latest.current.actorId as string;
      const expected = liveIdentity(currentView(), actorId);
      const request = liveRequest(latest.current.customerId, sessionId, ++sequence, records, restrictedRef.current);
      const answer = await hubChartLiveExchange({ expected, request });
      if (!sameIdentity(expected, liveIdentity(currentView(), actorId))) {
        throw new ClientError('BENEFIT_SESSION_CHANGED', 'BENEFIT_SESSION_CHANGED');
      }
      return checkLiveAnswer(answer, expected, request);
    };

    const schedule = (ms: number) => {
      if (stopped) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void tick(), ms);
    };

    const tick = async () => {
      timer = null;
      if (stopped || running) return;
      if (document.visibilityState !== 'visible' || !latest.current.draftsSaved) {
        schedule(1_000);
        return;
      }
      running = true;
      try {
        const answer = await exchange(latest.current.records.filter(isDirty));
        if (stopped) return;
        const hidden = new Set(answer.restrictedRecordIds);
        setRestricted(hidden);
        setPreviews(answer.previews.filter((preview) => !hidden.has(preview.recordId ?? '')).map(previewRecord));
        setState('live');
        if (lastServerSeq !== null && answer.serverSeq !== lastServerSeq) {
          window.dispatchEvent(new Event(LIVE_COMMITTED_EVENT));
        }
        lastServerSeq = answer.serverSeq;
        schedule(1_000);
      } catch (error) {
        if (stopped) return;
        const failure = liveFailure(error);
        setState(failure.state);
        setPreviews([]);
        schedule(failure.retryMs);
      } finally {
        running = false;
      }
    };

    const soon = () => {
      if (!running) schedule(250);
    };
    window.addEventListener('online', soon);
    document.addEventListener('visibilitychange', soon);
    schedule(0);
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      window.removeEventListener('online', soon);
      document.removeEventListener('visibilitychange', soon);
      // The hub learns that this device stopped writing; the outcome does not matter.
      exchange([]).catch(() => undefined);
    };
  }, [options.enabled, options.customerId, options.actorId]);

  return { state, previews, restricted };
}
