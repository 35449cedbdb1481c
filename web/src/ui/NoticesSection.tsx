/**
 * "사용 구성요소·저작권 안내": the notices of the components this client is built from,
 * read from the catalogues embedded beside it when the section is opened. Texts are shown
 * as text only.
 */
import { useEffect, useRef, useState } from 'preact/hooks';
import { BUILD_EDITION } from '../data/build';
import {
  NOTICE_FILTERS,
  PAGE_STEP,
  countLine,
  editionTotal,
  filterComponents,
  noticeText,
  type NoticeCatalogue,
  type NoticeComponent,
  type NoticeFilter,
} from '../data/notices';

type Scope = 'web' | 'pc' | 'android';

const CATALOGUE_FILES: Record<Scope, string> = {
  web: './third-party-notices.json',
  pc: './third-party-notices-pc.json',
  android: './third-party-notices-android.json',
};

export function NoticesSection(props: { platform: 'browser' | 'windows' | 'android' }) {
  const [open, setOpen] = useState(false);
  const [scope, setScope] = useState<Scope>('web');
  const [loaded, setLoaded] = useState<Partial<Record<Scope, NoticeCatalogue>>>({});
  const [failed, setFailed] = useState<Partial<Record<Scope, boolean>>>({});
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<NoticeFilter>('all');
  const [pageSize, setPageSize] = useState(PAGE_STEP);
  const loading = useRef(new Set<Scope>());
  const second: { id: Scope; label: string } =
    props.platform === 'android'
      ? { id: 'android', label: 'Android 실행 구성요소' }
      : { id: 'pc', label: 'PC 실행·제작 구성요소' };

  const load = (which: Scope) => {
    if (loaded[which] || loading.current.has(which)) return;
    loading.current.add(which);
    setFailed((f) => ({ ...f, [which]: false }));
    fetch(CATALOGUE_FILES[which], { cache: 'no-store' })
      .then((response) => {
        if (!response.ok) throw new Error(String(response.status));
        return response.json() as Promise<NoticeCatalogue>;
      })
      .then(
        (catalogue) => setLoaded((l) => ({ ...l, [which]: catalogue })),
        () => setFailed((f) => ({ ...f, [which]: true })),
      )
      .finally(() => loading.current.delete(which));
  };
  useEffect(() => {
    if (open) load(scope);
  }, [open, scope]);

  const choose = (next: Scope) => {
    setScope(next);
    setQuery('');
    setFilter('all');
    setPageSize(PAGE_STEP);
  };

  const catalogue = loaded[scope];
  return (
    <details class="qv-notices" onToggle={(event) => setOpen((event.currentTarget as HTMLDetailsElement).open)}>
      <summary>사용 구성요소·저작권 안내</summary>
      {open && (
        <div class="qv-notices-body">
          <section class="qv-notices-fixed">
            <h4>그림·로고 제작 안내</h4>
            <p>
              기본 차트 그림과 로고는 이 프로그램을 위해 직접 그린 것이며, 다른 저작물의 그림을 옮겨 쓰지 않았습니다.
            </p>
          </section>
          <div class="qv-notices-scopes" role="group" aria-label="고지 범위">
            {[{ id: 'web' as Scope, label: '화면·글꼴' }, second].map((choice) => (
              <button
                type="button"
                key={choice.id}
                aria-pressed={scope === choice.id}
                onClick={() => choose(choice.id)}
              >
                {choice.label}
              </button>
            ))}
          </div>
          {scope === 'pc' && <RuntimeNotice />}
          {scope === 'android' && <AndroidNotice />}
          {failed[scope] ? (
            <p class="qv-alert" role="alert">
              고지 원문을 열지 못했습니다. 고객자료와 계정에는 영향이 없습니다.{' '}
              <button type="button" onClick={() => load(scope)}>
                다시 열기
              </button>
            </p>
          ) : !catalogue ? (
            <p>이 앱에 포함된 고지 원문을 여는 중입니다.</p>
          ) : (
            <CatalogueList
              catalogue={catalogue}
              filters={scope !== 'web'}
              query={query}
              filter={filter}
              pageSize={pageSize}
              setQuery={(text) => {
                setQuery(text);
                setPageSize(PAGE_STEP);
              }}
              setFilter={(next) => {
                setFilter(next);
                setPageSize(PAGE_STEP);
              }}
              more={() => setPageSize(pageSize + PAGE_STEP)}
            />
          )}
        </div>
      )}
    </details>
  );
}

function RuntimeNotice() {
  return (
    <section class="qv-notices-fixed">
      <h4>PC 화면 실행환경 안내</h4>
      <p>이 프로그램의 화면은 PC에 설치된 화면 실행환경(웹 화면 표시 구성요소) 위에서 열립니다.</p>
      <p>화면 실행환경은 업무 화면을 표시하는 데만 쓰이며, 고객자료는 이 프로그램의 저장소에만 보관됩니다.</p>
      <p>
        화면 실행환경은 운영체제의 업데이트로 따로 갱신되며, 그 이용 조건은 아래 목록의 해당 구성요소 고지에 있습니다.
      </p>
      <p class="qv-muted">이 안내를 열어도 연결·설치·동의가 이루어지지 않습니다.</p>
    </section>
  );
}

function AndroidNotice() {
  return (
    <section class="qv-notices-fixed">
      <h4>Android QR 읽기·실행환경 안내</h4>
      <p>태블릿 앱은 PC 연결과 설치 QR을 읽을 때 기기의 카메라 화면을 잠시 열며, 읽은 내용은 연결 확인에만 씁니다.</p>
      <p>
        태블릿 앱의 화면은 기기에 설치된 웹 화면 실행환경 위에서 열리며, 고객자료는 이 앱과 매장 PC의 저장소에만
        보관됩니다.
      </p>
      <p>
        QR 읽기와 화면 실행환경은 기기의 운영체제 업데이트로 따로 갱신되며, 그 이용 조건은 기기 제조사의 안내와 아래
        목록의 해당 구성요소 고지에 있습니다.
      </p>
      <p class="qv-muted">이 안내를 열어도 연결·설치·동의가 이루어지지 않습니다.</p>
    </section>
  );
}

function CatalogueList(props: {
  catalogue: NoticeCatalogue;
  filters: boolean;
  query: string;
  filter: NoticeFilter;
  pageSize: number;
  setQuery(text: string): void;
  setFilter(filter: NoticeFilter): void;
  more(): void;
}) {
  const { catalogue } = props;
  const matches = filterComponents(catalogue, BUILD_EDITION, props.filter, props.query);
  const total = editionTotal(catalogue, BUILD_EDITION);
  return (
    <div class="qv-notices-list">
      <p class="qv-muted">
        {catalogue.scope} · 제작 기준 {catalogue.buildVersion}
      </p>
      <div class="qv-notices-tools">
        <label>
          구성요소 찾기
          <input
            type="search"
            placeholder="이름·용도·라이선스"
            value={props.query}
            onInput={(e) => props.setQuery(e.currentTarget.value)}
          />
        </label>
        {props.filters && (
          <label>
            구분
            <select value={props.filter} onChange={(e) => props.setFilter(e.currentTarget.value as NoticeFilter)}>
              {NOTICE_FILTERS.map((choice) => (
                <option key={choice.id} value={choice.id}>
                  {choice.label}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      <p role="status">{countLine(props.pageSize, matches.length, total)}</p>
      {matches.length === 0 && <p>일치하는 구성요소가 없습니다.</p>}
      <ul aria-label="구성요소 목록">
        {matches.slice(0, props.pageSize).map((component) => (
          <li key={`${component.id ?? component.name}@${component.version}`}>
            <Component component={component} originals={catalogue.originals} />
          </li>
        ))}
      </ul>
      {matches.length > props.pageSize && (
        <button type="button" onClick={props.more}>
          {PAGE_STEP}개 더 보기
        </button>
      )}
      <p class="qv-muted">{catalogue.excludedScope}</p>
    </div>
  );
}

function Component(props: { component: NoticeComponent; originals?: Record<string, string> }) {
  const { component } = props;
  const [open, setOpen] = useState(false);
  return (
    <details onToggle={(event) => setOpen((event.currentTarget as HTMLDetailsElement).open)}>
      <summary>
        <strong>{component.name}</strong> <span class="qv-muted">{`${component.purpose} · ${component.version}`}</span>{' '}
        <span>{component.license}</span>
      </summary>
      {open && (
        <div class="qv-notice-texts">
          {component.reviewNote && <p>{component.reviewNote}</p>}
          {(component.declaredLicenses ?? []).length > 0 && (
            <section aria-label="이 버전이 선언한 이용 조건">
              <h5>이 버전이 선언한 이용 조건</h5>
              {component.declaredLicenses!.map((licence) => (
                <label key={licence.name}>
                  {licence.name}
                  <input type="text" readOnly value={licence.url} aria-label={`${licence.name} 주소`} />
                </label>
              ))}
            </section>
          )}
          {component.notices.length === 0 && <p>이 항목의 원문을 찾지 못했습니다.</p>}
          {component.notices.map((notice) => {
            const text = noticeText(notice, props.originals);
            return (
              <section key={notice.file}>
                <h5>{notice.file}</h5>
                {text === null ? <p>이 항목의 원문을 찾지 못했습니다.</p> : <pre>{text}</pre>}
              </section>
            );
          })}
        </div>
      )}
    </details>
  );
}
