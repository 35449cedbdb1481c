/**
 * Which file the report card may link: a Markdown file the owner chose itself, or the expected
 * report inside a folder the owner approved by choosing it. Only the chosen files are looked at:
 * the expected path is matched against their paths relative to the chosen folder, never opened.
 */
import { expectedFileName } from '../../data/business/insightDecisions';

export const MAX_REPORT_BYTES = 2_000_000;

/** Why a chosen report file cannot be linked, or null. */
export function reportFileProblem(file: { name: string; size: number }, expectedPath: unknown): string | null {
  const expected = expectedFileName(expectedPath);
  if (!expected) return 'JSON에 기대 보고서 경로가 없습니다.';
  if (file.size > MAX_REPORT_BYTES) return '보고서 파일은 2MB 이하여야 합니다.';
  if (!file.name.toLowerCase().endsWith('.md')) return 'Markdown(.md) 보고서만 연결할 수 있습니다.';
  if (file.name !== expected) return `기대 파일명 ${expected}과 일치하는 Markdown을 선택하세요.`;
  return null;
}

/** A file of a chosen folder: its path starts with the folder's own name. */
export interface FolderFile {
  name: string;
  size: number;
  webkitRelativePath: string;
}

export type FolderMatch<T> = { file: T } | { missing: true } | { problem: string };

const endsWith = (longer: string[], shorter: string[]) =>
  shorter.length <= longer.length && shorter.every((part, i) => longer[longer.length - shorter.length + i] === part);

/**
 * The expected report among the files of a chosen folder. The folder may be any folder on the
 * expected path (its research folder, "docs/research", "docs") or one above "docs": a file
 * matches when its relative path ends with the expected path, or the expected path ends with
 * its relative path (folder name included). More than one match is refused rather than guessed.
 */
export function reportInFolder<T extends FolderFile>(files: readonly T[], expectedPath: unknown): FolderMatch<T> {
  const expected = typeof expectedPath === 'string' ? expectedPath.split('/').filter(Boolean) : [];
  if (expected.length === 0 || !expectedFileName(expectedPath))
    return { problem: 'JSON에 기대 보고서 경로가 없습니다.' };
  const matches = files.filter((file) => {
    const parts = file.webkitRelativePath.split('/').filter(Boolean);
    return parts.length >= 2 && (endsWith(parts, expected) || endsWith(expected, parts));
  });
  if (matches.length === 0) return { missing: true };
  if (matches.length > 1) {
    return { problem: '선택한 폴더에 기대 보고서가 여러 개 있습니다. 시장조사 폴더를 직접 선택하세요.' };
  }
  const [file] = matches;
  if (file.size > MAX_REPORT_BYTES) return { problem: '보고서 파일은 2MB 이하여야 합니다.' };
  return { file };
}
