/** The customers page: the store's customers, search, summary, registration and the list import. */
import { TestCustomersDialog } from './TestCustomers';
import { Component } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  NO_HITS_HINT,
  NO_HITS_TITLE,
  countText,
  customerRows,
  lastVisitText,
  phoneText,
  customerSearchIndex,
  sortCustomers,
  visitCountText,
  type CustomerRow,
  type CustomerSort,
  READING_SIZE_KEY,
  readingSizeOf,
} from '../../data/customers/list';
import { readLocal, writeLocal } from '../../data/localKeys';
import type { PageProps } from '../types';
import { announceLocalChange, isPcHost, useClinic, useRecords, type AnyRecord } from '../work/clinic';
import '../work/work.css';
import './customers.css';
import { LongText } from '../../ui/LongText';
import { BasicRegistration } from './BasicRegistration';
import { CsvImport } from './CsvImport';
import { DataRequestDialog } from './DataRequestDialog';
import { FourPillarsDialog } from './FourPillarsDialog';
import { RetentionDialog } from './RetentionDialog';
import { RegionPanel } from './RegionPanel';
import { PaperFormDialog } from './PaperForm';
import { PAPER_FORM_TEXTS } from '../../data/customers/paperForm';
import { useShownRows } from '../../ui/useShownRows';
import { CustomerMenus } from './CustomerMenus';
import { usePageWork } from '../work/pageWork';
import { useLatestActions } from '../../ui/pure';

const SORTS: Array<[CustomerSort, string]> = [
  ['recent', '최근 방문순'],
  ['name', '이름순'],
  ['registered', '최근 등록순'],
];

const text = (value: unknown, fallback: string) =>
  typeof value === 'string' && value.trim() !== '' ? value : fallback;

export default function CustomersPage(props: PageProps) {
  const { db, actor } = useClinic();
  const { stores, loading, error, reload } = useRecords(db, ['customers', 'visits']);
  const [query, setQuery] = useState('');
  const [sort, setSort] = useState<CustomerSort>('recent');
  const [dialog, setDialog] = useState<
    'basic' | 'import' | 'dataRequest' | 'pillars' | 'retention' | 'test' | 'paperBlank' | 'paperCustomer' | null
  >(null);
  // The registration's notice, about the customer it chose: it goes once the user turns to other
  // work (a search, a sort, a dialog, another customer) instead of staying for good.
  const [notice, setNotice] = useState<{ text: string; customer: string } | null>(null);
  useEffect(() => setNotice(null), [query, sort]);
  useEffect(() => {
    if (dialog !== null) setNotice(null);
  }, [dialog]);
  useEffect(() => setNotice((shown) => (shown && shown.customer !== props.customer ? null : shown)), [props.customer]);
  // A running import, an open region draft, a half-filled registration and the data request
  // dialog's choices or running action: leaving the page, closing the window and the program's
  // exit ask first.
  const work = usePageWork(props.setDirty);
  const rows = useMemo(() => customerRows(stores.customers ?? [], stores.visits ?? []), [stores]);
  const storeId = actor?.storeId;
  const storeRows = useMemo(
    () => rows.filter((row) => storeId === undefined || row.customer.storeId === storeId),
    [rows, storeId],
  );
  // Sorted and indexed once per list; a keystroke only filters the sorted list.
  const search = useMemo(() => customerSearchIndex(sortCustomers(storeRows, sort)), [storeRows, sort]);
  const hits = useMemo(() => search.search(query), [search, query]);
  const shownRows = useShownRows(hits);
  const selected = useMemo(
    () => storeRows.find((row) => row.id === props.customer) ?? null,
    [storeRows, props.customer],
  );
  const searching = query.trim() !== '';
  const director = props.role === 'director';
  const pc = isPcHost();
  const [readingSize, setReadingSize] = useState(() => readingSizeOf(readLocal(READING_SIZE_KEY)));
  const chooseReadingSize = (points: number) => {
    const kept = readingSizeOf(String(points));
    setReadingSize(kept);
    writeLocal(READING_SIZE_KEY, String(kept));
  };
  const findCustomer = () => document.querySelector<HTMLInputElement>('#qv-customer-search')?.focus();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey) return;
      if (event.key === 'n' || event.key === 'N') {
        event.preventDefault();
        setDialog('basic');
      } else if (event.key === 'f' || event.key === 'F') {
        event.preventDefault();
        findCustomer();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const open = (page: RowPage, customer: AnyRecord) => {
    props.selectCustomer(String(customer.id));
    props.openPage(page);
  };
  // The menus keep their handlers from one drawing to the next: a key typed in the search draws
  // the list again, not the menus.
  const menuActions = useLatestActions({
    register: () => setDialog('basic'),
    importList: () => setDialog('import'),
    intake: () => props.openIntake(selected ? selected.id : null),
    paperForm: () => setDialog(selected ? 'paperCustomer' : 'paperBlank'),
    find: findCustomer,
    clearSearch: () => setQuery(''),
    chart: () => selected && open('chart', selected.customer),
    records: () => selected && open('records', selected.customer),
    benefits: () => selected && open('benefits', selected.customer),
    appointment: () => selected && open('appointments', selected.customer),
    sortByName: () => setSort('name'),
    sortByVisit: () => setSort('recent'),
    readingSize: chooseReadingSize,
  });
  const shownMenuActions = useMemo(
    () => (director ? menuActions : { ...menuActions, importList: null }),
    [menuActions, director],
  );

  // Read when a row is pressed, so the rows need not render again for a new page render's handlers.
  const rowActions = useRef<RowActions>({ select: props.selectCustomer, open });
  rowActions.current = { select: props.selectCustomer, open };

  return (
    <section class="qv-page qv-work" aria-labelledby="qv-page-title">
      <div class="qv-work-head">
        <h1 id="qv-page-title">고객</h1>
        <span class="qv-muted" role="status">
          {countText(storeRows.length, hits.length, searching)}
        </span>
        <button type="button" class="qv-button" onClick={() => setDialog('basic')}>
          고객 기본정보 등록
        </button>
        {director && isPcHost() && (
          <button type="button" class="qv-ghost" onClick={() => setDialog('import')}>
            고객 명단 가져오기 (CSV)
          </button>
        )}
        <button type="button" class="qv-ghost" onClick={() => props.openIntake(selected ? selected.id : null)}>
          관리사 문진 시작
        </button>
        <button type="button" class="qv-ghost" onClick={() => setDialog('test')}>
          테스트 고객 정리·복구
        </button>
        <button type="button" class="qv-ghost" onClick={() => setDialog('paperBlank')}>
          {PAPER_FORM_TEXTS.blankButton}
        </button>
      </div>
      {pc && (
        <CustomerMenus
          selected={selected !== null}
          searching={searching}
          readingSize={readingSize}
          onReadingSize={menuActions.readingSize}
          actions={shownMenuActions}
        />
      )}
      {notice && (
        <p role="status" class="qv-ok qv-customers-notice">
          {notice.text}
        </p>
      )}
      <div class="qv-toolbar">
        <input
          id="qv-customer-search"
          type="search"
          placeholder="이름·연락처·고민·최근 방문일로 찾기"
          aria-label="이름·연락처 찾기"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        {searching && (
          <button type="button" class="qv-ghost" onClick={() => setQuery('')}>
            검색 초기화
          </button>
        )}
        {SORTS.map(([id, label]) => (
          <button type="button" key={id} class="qv-ghost" aria-pressed={sort === id} onClick={() => setSort(id)}>
            {label}
          </button>
        ))}
      </div>
      {error ? (
        <p role="alert" class="qv-error">
          고객 목록을 불러오지 못했습니다.
        </p>
      ) : null}
      <div class="qv-split">
        <div class="qv-table-wrap">
          <table
            class="qv-table qv-customers-list"
            aria-label="고객 목록"
            style={pc ? { fontSize: `${readingSize}pt` } : undefined}
          >
            <thead>
              <tr>
                <th>이름</th>
                <th>생년월일</th>
                <th>연락처</th>
                <th>최근 방문</th>
                <th>방문</th>
                <th>고민</th>
                <th>상태</th>
                <th>열기</th>
              </tr>
            </thead>
            <tbody>
              {shownRows.rows.map((row, index) => (
                // Keyed by position: a keystroke that changes the hits rewrites the texts of the
                // rows already drawn instead of replacing them, and a row that stays is not redrawn.
                <CustomerListRow key={index} row={row} selected={row.id === props.customer} actions={rowActions} />
              ))}
              {shownRows.more && (
                <tr ref={shownRows.sentinel} aria-hidden="true">
                  <td colSpan={8} />
                </tr>
              )}
            </tbody>
          </table>
          {!loading && hits.length === 0 && searching && (
            <div class="qv-card" role="status">
              <strong>{NO_HITS_TITLE}</strong>
              <p class="qv-muted">{NO_HITS_HINT}</p>
            </div>
          )}
        </div>
        <aside class="qv-card qv-summary" aria-label="선택 고객 요약">
          {selected ? (
            <>
              <h2>{text(selected.customer.name, '이름 정보 없음')}</h2>
              <dl>
                <dt>나이</dt>
                <dd>{typeof selected.customer.age === 'number' ? `${selected.customer.age}세` : '-'}</dd>
                <dt>성별</dt>
                <dd>{text(selected.customer.gender, '미입력')}</dd>
                <dt>방문</dt>
                <dd>{visitCountText(selected)}</dd>
                <dt>연락처</dt>
                <dd>{phoneText(selected.customer)}</dd>
                <dt>고민</dt>
                <dd>{text(selected.customer.concern, '확인 필요')}</dd>
                <dt>최근 방문</dt>
                <dd>{lastVisitText(selected)}</dd>
              </dl>
              <RegionPanel
                db={db}
                actor={actor}
                customer={selected.customer}
                onSaved={() => (announceLocalChange(), reload())}
                onWork={work.reportFor('region')}
              />
              <div class="qv-stack">
                <button type="button" class="qv-button" onClick={() => open('chart', selected.customer)}>
                  상세 차팅
                </button>
                <button type="button" class="qv-ghost" onClick={() => open('records', selected.customer)}>
                  고객 이력
                </button>
                <button type="button" class="qv-ghost" onClick={() => open('benefits', selected.customer)}>
                  이용 혜택
                </button>
                <button type="button" class="qv-ghost" onClick={() => open('appointments', selected.customer)}>
                  다음 예약 작성
                </button>
                <button type="button" class="qv-ghost" onClick={() => props.openIntake(selected.id)}>
                  관리사 문진 시작
                </button>
                <button type="button" class="qv-ghost" onClick={() => setDialog('paperCustomer')}>
                  {PAPER_FORM_TEXTS.customerButton}
                </button>
                {isPcHost() && (
                  <button type="button" class="qv-ghost" onClick={() => setDialog('pillars')}>
                    사주·오행 참고
                  </button>
                )}
                {director && isPcHost() && (
                  <button type="button" class="qv-ghost" onClick={() => setDialog('dataRequest')}>
                    고객정보 요청 처리
                  </button>
                )}
                {director && isPcHost() && (
                  <button type="button" class="qv-ghost" onClick={() => setDialog('retention')}>
                    기록 보관기간 연결
                  </button>
                )}
              </div>
            </>
          ) : (
            <p class="qv-muted">목록에서 고객을 선택하면 요약이 보입니다.</p>
          )}
        </aside>
      </div>
      {dialog === 'basic' && (
        <BasicRegistration
          onWork={work.reportFor('registration')}
          onClose={() => setDialog(null)}
          onCreated={(id, message) => {
            setDialog(null);
            setNotice({ text: message, customer: id });
            announceLocalChange();
            reload();
            props.selectCustomer(id);
          }}
          onChoose={(id) => {
            setDialog(null);
            props.selectCustomer(id);
          }}
        />
      )}
      {dialog === 'dataRequest' && selected && (
        <DataRequestDialog
          customerId={selected.id}
          customerName={text(selected.customer.name, '선택 고객')}
          onWork={work.reportFor('dataRequest')}
          onClose={() => {
            setDialog(null);
            reload();
          }}
        />
      )}
      {dialog === 'test' && (
        <TestCustomersDialog
          customers={stores.customers ?? []}
          onClose={() => setDialog(null)}
          onChanged={() => {
            announceLocalChange();
            reload();
          }}
        />
      )}
      {dialog === 'retention' && selected && (
        <RetentionDialog key={selected.id} customerId={selected.id} onClose={() => setDialog(null)} />
      )}
      {dialog === 'pillars' && selected && (
        <FourPillarsDialog
          key={selected.id}
          name={text(selected.customer.name, '선택 고객')}
          birth={typeof selected.customer.birth === 'string' ? selected.customer.birth : ''}
          onClose={() => setDialog(null)}
        />
      )}
      {(dialog === 'paperBlank' || (dialog === 'paperCustomer' && selected)) && (
        <PaperFormDialog
          mode={dialog === 'paperBlank' ? 'blank' : 'customer_basic'}
          customer={dialog === 'paperBlank' ? null : (selected?.customer ?? null)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === 'import' && (
        <CsvImport
          onWork={work.reportFor('import')}
          onClose={() => setDialog(null)}
          onImported={() => {
            announceLocalChange();
            reload();
          }}
        />
      )}
    </section>
  );
}

type RowPage = 'chart' | 'records' | 'benefits' | 'appointments';

/** What a row's clicks do. */
interface RowActions {
  select: (id: string) => void;
  open: (page: RowPage, customer: AnyRecord) => void;
}

interface RowProps {
  row: CustomerRow;
  selected: boolean;
  actions: { current: RowActions };
}

/** One customer of the list; drawn again only when its customer or its selection changes. */
class CustomerListRow extends Component<RowProps> {
  shouldComponentUpdate(next: RowProps) {
    return next.row !== this.props.row || next.selected !== this.props.selected;
  }

  render({ row, selected, actions }: RowProps) {
    return (
      <tr aria-selected={selected} onClick={() => actions.current.select(row.id)}>
        <td class="qv-customers-fit">
          <LongText text={text(row.customer.name, '이름 정보 없음')} />
        </td>
        <td>{text(row.customer.birth, '생년월일 미입력')}</td>
        <td>{phoneText(row.customer)}</td>
        <td>{lastVisitText(row)}</td>
        <td>{visitCountText(row)}</td>
        <td class="qv-customers-fit">
          <LongText text={text(row.customer.concern, '확인 필요')} />
        </td>
        <td>{text(row.customer.status === 'active' ? '' : row.customer.status, '확인 필요')}</td>
        <td>
          <div class="qv-row-actions">
            <button
              type="button"
              class="qv-ghost"
              onClick={(e) => (e.stopPropagation(), actions.current.open('records', row.customer))}
            >
              이력
            </button>
            <button
              type="button"
              class="qv-ghost"
              onClick={(e) => (e.stopPropagation(), actions.current.open('chart', row.customer))}
            >
              차팅
            </button>
          </div>
        </td>
      </tr>
    );
  }
}
