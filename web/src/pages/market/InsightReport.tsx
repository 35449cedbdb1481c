/**
 * The report card and the research task card. The Markdown report is read only from what the
 * owner picks in this session (the file itself, or the research folder, whose approval is the
 * choice of it), kept in memory and shown as plain text (never as markup); the research task is
 * continued by hand: the program starts no process.
 */
import { useState } from 'preact/hooks';
import type { ClinicDatabase } from '../../data/clinicDb';
import {
  getMarketInsightCodexReference,
  updateMarketInsightReportLink,
  type InsightContext,
} from '../../data/business/insight';
import { InsightError } from './InsightError';
import { periodText, shownTime } from './insightTexts';
import { reportFileProblem, reportInFolder } from './insightReportFiles';
import { Problem } from '../work/parts';

type AnyRecord = Record<string, unknown>;

const MANUAL_COPY = '복사 권한을 사용할 수 없습니다. 아래 값을 선택해 직접 복사해 주세요.';

function connectionLabel(link: AnyRecord | null, hasText: boolean): string {
  if (hasText) return '보고서 열기 가능';
  switch (link?.connectionStatus) {
    case 'linked':
      return '파일 다시 연결 필요';
    case 'missing':
      return '보고서 파일 없음';
    case 'read_error':
      return '보고서 읽기 실패';
    default:
      return '보고서 미연결';
  }
}

const LINK_KINDS: Record<string, string> = {
  explicit_file: '직접 선택한 파일',
  approved_local_folder: '승인한 시장조사 폴더',
};

// Chromium's folder choice; the attribute is not in the element typings.
const FOLDER_CHOICE = { webkitdirectory: true } as Record<string, unknown>;

function useCopy() {
  const [copied, setCopied] = useState<{ value: string; text: string } | null>(null);
  const copy = (value: string, done: string) => {
    if (!navigator.clipboard) return setCopied({ value, text: MANUAL_COPY });
    navigator.clipboard.writeText(value).then(
      () => setCopied({ value, text: done }),
      () => setCopied({ value, text: MANUAL_COPY }),
    );
  };
  return { copied, copy };
}

export function ReportCard(props: {
  db: ClinicDatabase;
  context: () => InsightContext;
  packages: AnyRecord[];
  links: AnyRecord[];
  activePackageId: string | null;
  onChanged(): void;
  onHolding(holding: boolean): void;
}) {
  const [packageId, setPackageId] = useState<string | null>(null);
  const [texts, setTexts] = useState<Record<string, string>>({});
  const [problem, setProblem] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  const { copied, copy } = useCopy();
  const chosen = packageId ?? props.activePackageId ?? String(props.packages[0]?.id ?? '');
  const pkg = props.packages.find((candidate) => candidate.id === chosen) ?? null;
  if (!pkg) return null;
  const link = props.links.find((candidate) => candidate.id === `market-report-link:${chosen}`) ?? null;
  const report = pkg.report as AnyRecord;
  const text = texts[chosen];

  const save = (request: {
    connectionStatus: string;
    connectionKind?: string;
    selectedFileName?: string;
    errorCode?: string;
  }) =>
    updateMarketInsightReportLink(
      props.db,
      {
        packageId: chosen,
        ...request,
        expectedRevision: Number(link?.revision),
        intentId: `market-report-link:${crypto.randomUUID()}`.slice(0, 160),
      },
      props.context(),
    );

  /** Reads `file` and records the link as `kind`; a file that cannot be read is recorded as such. */
  const linkFile = async (file: File, kind: 'explicit_file' | 'approved_local_folder') => {
    let body: string;
    try {
      body = await file.text();
    } catch {
      await save({ connectionStatus: 'read_error', errorCode: 'FILE_READ_ERROR' });
      setProblem('보고서 파일을 연결하지 못했습니다.');
      props.onChanged();
      return;
    }
    await save({ connectionStatus: 'linked', connectionKind: kind, selectedFileName: file.name });
    setTexts({ ...texts, [chosen]: body.startsWith('\ufeff') ? body.slice(1) : body });
    props.onChanged();
  };

  const holding = async (work: () => Promise<void>) => {
    props.onHolding(true);
    try {
      await work();
    } catch (failure) {
      setProblem('보고서 파일을 연결하지 못했습니다.');
      setError(failure);
    } finally {
      props.onHolding(false);
    }
  };

  const choose = async (file: File | undefined) => {
    if (!file || !link) return;
    setProblem(null);
    setError(null);
    const found = reportFileProblem(file, link.expectedMarkdownPath);
    if (found) return setProblem(found);
    await holding(() => linkFile(file, 'explicit_file'));
  };

  const chooseFolder = async (files: File[]) => {
    if (!link) return;
    setProblem(null);
    setError(null);
    const found = reportInFolder(files, link.expectedMarkdownPath);
    if ('problem' in found) return setProblem(found.problem);
    await holding(async () => {
      if ('missing' in found) {
        await save({ connectionStatus: 'missing' });
        setProblem(`선택한 폴더에 ${String(link.expectedMarkdownPath)} 파일이 없습니다.`);
        props.onChanged();
        return;
      }
      await linkFile(found.file, 'approved_local_folder');
    });
  };

  return (
    <section class="qv-card" aria-label="시장조사 보고서">
      <div class="qv-work-head">
        <h3>시장조사 보고서</h3>
        {props.packages.length > 1 && (
          <select aria-label="보고서 선택" value={chosen} onChange={(e) => setPackageId(e.currentTarget.value)}>
            {props.packages.map((candidate) => (
              <option key={String(candidate.id)} value={String(candidate.id)}>
                {String((candidate.report as AnyRecord).title)}
                {candidate.id === props.activePackageId ? ' · 현재' : ' · 보관'}
              </option>
            ))}
          </select>
        )}
      </div>
      {pkg.disposition !== 'active' && (
        <p role="status" class="qv-notice">
          과거 보고서 · 현재 점검 상태에 반영되지 않음
        </p>
      )}
      <dl class="qv-pairs">
        <dt>보고서</dt>
        <dd>{String(report.title)}</dd>
        <dt>기간</dt>
        <dd>{periodText(report.periodStart, report.periodEnd)}</dd>
        <dt>연결 상태</dt>
        <dd data-testid="report-connection">{connectionLabel(link, text !== undefined)}</dd>
        {link?.connectionStatus === 'linked' && link.connectionKind ? (
          <>
            <dt>연결 방식</dt>
            <dd data-testid="report-connection-kind">{LINK_KINDS[String(link.connectionKind)] ?? ''}</dd>
          </>
        ) : null}
        <dt>기대 경로</dt>
        <dd>
          <code>{String(report.markdownPath)}</code>{' '}
          <button
            type="button"
            class="qv-link"
            onClick={() => copy(String(report.markdownPath), '보고서 경로를 복사했습니다.')}
          >
            경로 복사
          </button>
        </dd>
        {link?.linkedAt ? (
          <>
            <dt>연결 시각</dt>
            <dd>{shownTime(link.linkedAt)}</dd>
          </>
        ) : null}
      </dl>
      {copied && copied.value === String(report.markdownPath) && (
        <p role="status" class="qv-muted">
          {copied.text}
        </p>
      )}
      <div class="qv-row-actions">
        <label class="qv-button">
          보고서 Markdown 선택
          <input
            type="file"
            accept=".md,text/markdown,text/plain"
            class="qv-sr-only"
            aria-label="보고서 Markdown 파일 선택"
            onChange={(e) => {
              void choose(e.currentTarget.files?.[0]);
              e.currentTarget.value = '';
            }}
          />
        </label>
        <label class="qv-ghost">
          시장조사 폴더에서 찾기
          <input
            type="file"
            {...FOLDER_CHOICE}
            class="qv-sr-only"
            aria-label="시장조사 폴더 선택"
            onChange={(e) => {
              void chooseFolder([...(e.currentTarget.files ?? [])]);
              e.currentTarget.value = '';
            }}
          />
        </label>
      </div>
      <p class="qv-muted">
        폴더를 선택하면 그 안에서 기대 경로의 보고서 파일만 읽습니다. 선택한 폴더는 이 화면에서만 사용합니다.
      </p>
      <Problem text={problem} />
      {error !== null && <InsightError error={error} />}
      {text !== undefined && (
        <figure class="qv-insight-report">
          <figcaption class="qv-muted">READ-ONLY MARKDOWN</figcaption>
          <pre>{text}</pre>
        </figure>
      )}
    </section>
  );
}

/**
 * The research task card. A value is copied through the center's reference read, so taking
 * the reference to continue the task by hand is recorded once per copy.
 */
export function ResearchTaskCard(props: { db: ClinicDatabase; context: () => InsightContext; reference: AnyRecord }) {
  const { copied, copy } = useCopy();
  const [error, setError] = useState<unknown>(null);
  const values: Array<[string, string, 'commandName' | 'taskId']> = [
    ['명령', String(props.reference.commandName), 'commandName'],
    ['작업 ID', String(props.reference.taskId), 'taskId'],
  ];
  const copyFromReference = async (label: string, key: 'commandName' | 'taskId') => {
    setError(null);
    try {
      const reference = await getMarketInsightCodexReference(props.db, props.context(), {
        intentId: `market-codex:${crypto.randomUUID()}`.slice(0, 160),
      });
      copy(String(reference[key]), `${label}을(를) 복사했습니다.`);
    } catch (failure) {
      setError(failure);
    }
  };
  return (
    <section class="qv-card" aria-label="시장조사 작업 계속하기">
      <h3>시장조사 작업 계속하기</h3>
      <p class="qv-muted">알림·보고서·고객·매출 내용을 명령이나 프롬프트에 자동으로 붙이지 않습니다.</p>
      <p>
        <strong>수동으로 Codex 열기</strong> · {String(props.reference.displayName)}
      </p>
      <p class="qv-muted">Codex 앱을 직접 연 뒤 복사한 작업 ID로 시장조사 작업을 찾으세요.</p>
      <dl class="qv-pairs">
        {values.map(([label, value, key]) => (
          <>
            <dt>{label}</dt>
            <dd>
              <code>{value}</code>{' '}
              <button type="button" class="qv-link" onClick={() => void copyFromReference(label, key)}>
                {label} 복사
              </button>
            </dd>
          </>
        ))}
      </dl>
      {copied && (
        <p role="status" class="qv-muted">
          {copied.text}
          {copied.text === MANUAL_COPY && <input readOnly value={copied.value} aria-label="직접 복사할 값" />}
        </p>
      )}
      {error !== null && <InsightError error={error} />}
    </section>
  );
}
