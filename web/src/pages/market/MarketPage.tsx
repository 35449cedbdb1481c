/**
 * "매장 분석": the shop's business workspace on the PC. Its sections follow one table
 * (`data/business/sections.ts`); a month selector drives the sections that read a month.
 * While a section holds unsaved work the other sections are held and the shell asks
 * before the page is left.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  isMonth,
  monthLabel,
  recentMonths,
  offeredMarketSections,
  shownMarketSection,
  type MarketSectionId,
} from '../../data/business/sections';
import { seoulMonth } from '../../data/seoul';
import { setWindowWork } from '../../state/windowWork';
import { isPcHost, useClinic } from '../work/clinic';
import type { PageProps } from '../types';
import '../work/work.css';
import './market.css';
import { HeadquartersSection } from './HeadquartersSection';
import { ConsultingSection } from './ConsultingSection';
import { SourcesSection } from './SourcesSection';
import { useBusinessBinding } from './binding';

const MANAGERS: ReadonlySet<string> = new Set(['director', 'hq']);
const AVAILABLE: ReadonlySet<MarketSectionId> = new Set<MarketSectionId>(['consulting', 'headquarters', 'sources']);

export default function MarketPage(props: PageProps) {
  const { db, actor } = useClinic();
  const [chosen, setChosen] = useState<MarketSectionId>('consulting');
  const [month, setMonth] = useState(seoulMonth());
  const [held, setHeld] = useState(false);
  const section = shownMarketSection(chosen, AVAILABLE);
  const binding = useBusinessBinding(db, actor && MANAGERS.has(actor.role) ? actor : null);
  const setDirty = (dirty: boolean) => {
    setHeld(dirty);
    props.setDirty(dirty);
  };
  useEffect(() => () => props.setDirty(false), []);
  // On a full exit the open goal editor is kept as a draft; other unsaved work here cannot be.
  const heldNow = useRef(false);
  heldNow.current = held;
  const consultingSaver = useRef<(() => Promise<boolean>) | null>(null);
  useEffect(() => {
    setWindowWork({
      exitSaver: async () => (!heldNow.current ? true : consultingSaver.current ? consultingSaver.current() : false),
    });
    return () => setWindowWork({ exitSaver: null });
  }, []);
  return (
    <section class="qv-page qv-work qv-market" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">매장 분석</h1>
        {section !== 'headquarters' && (
          <label class="qv-market-month">
            확인할 연월
            <select
              value={month}
              disabled={held}
              onChange={(e) => isMonth(e.currentTarget.value) && setMonth(e.currentTarget.value)}
            >
              {recentMonths(seoulMonth(), 36).map((value) => (
                <option key={value} value={value}>
                  {monthLabel(value)}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      {!isPcHost() ? (
        <p class="qv-muted">매장 전체 운영 관리는 PC에서 진행해주세요.</p>
      ) : !actor || !MANAGERS.has(actor.role) ? (
        <p role="alert" class="qv-error">
          현재 관리 권한으로 다시 로그인해주세요.
        </p>
      ) : (
        <>
          <nav class="qv-market-nav" aria-label="매장 분석 구역">
            {offeredMarketSections(AVAILABLE).map(({ group, sections }) => (
              <div class="qv-market-group" key={group} role="group" aria-label={group}>
                <span class="qv-muted">{group}</span>
                {sections.map((choice) => (
                  <button
                    type="button"
                    class="qv-ghost"
                    key={choice.id}
                    aria-pressed={section === choice.id}
                    // Unsaved work keeps its section until it is saved or cancelled.
                    disabled={held && section !== choice.id}
                    onClick={() => setChosen(choice.id)}
                  >
                    {choice.label}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          {section === 'headquarters' && <HeadquartersSection db={db} actor={actor} binding={binding} />}
          {section === 'consulting' && (
            <ConsultingSection
              db={db}
              actor={actor}
              binding={binding}
              month={month}
              setDirty={setDirty}
              keepOnExit={(saver) => (consultingSaver.current = saver)}
            />
          )}
          {section === 'sources' && (
            <SourcesSection db={db} actor={actor} binding={binding} month={month} setDirty={setDirty} />
          )}
        </>
      )}
    </section>
  );
}
