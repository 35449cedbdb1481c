/** A market insight failure as its title, message, recovery line and issue paths. */
import { ClientError } from '../../base/errors';
import { ERROR_TEXTS } from './insightTexts';

type AnyRecord = Record<string, unknown>;

export function InsightError(props: { error: unknown }) {
  const error = props.error;
  const code = error instanceof ClientError ? error.code : '';
  const [title, recovery] = ERROR_TEXTS[code] ?? [
    '작업을 완료하지 못했습니다',
    '입력값은 유지됩니다. 연결 상태를 확인한 뒤 다시 시도하세요.',
  ];
  const issues = error instanceof ClientError && Array.isArray(error.issues) ? (error.issues as AnyRecord[]) : [];
  const hidden =
    error instanceof ClientError && typeof error.hiddenIssueCount === 'number' ? error.hiddenIssueCount : 0;
  return (
    <div role="alert" class="qv-error">
      <strong>{title}</strong>
      {error instanceof ClientError && ERROR_TEXTS[code] && <p>{error.message}</p>}
      <p>{recovery}</p>
      {issues.length > 0 && (
        <ul>
          {issues.map((issue, i) => (
            <li key={i}>
              <code>{String(issue.path)}</code> {String(issue.message || '값을 확인하세요.')}
            </li>
          ))}
        </ul>
      )}
      {hidden > 0 && <p>그 밖의 오류 {hidden}건이 있습니다.</p>}
    </div>
  );
}
