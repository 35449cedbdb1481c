export interface StyleProblem {
  file: string;
  selector: string;
  problem: string;
}
export function checkStyles(root: string): StyleProblem[];
export function selectorsOf(css: string): string[];
export function ownerOf(root: string, file: string): string | null;
export function pageClasses(root: string): Record<string, string>;
