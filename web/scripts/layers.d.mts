/** Types of `layers.mjs` for the tests that call it. */
export const LAYERS: string[][];
export interface ImportSite {
  specifier: string | null;
  line: number;
}
export function importsOf(source: string, file?: string): ImportSite[];
export function checkLayers(root: string, layers?: string[][]): string[];
