// Finds the stand-in service's modules: the copy the build places beside this script
// ("standin/"), or the sources in the repository when run from the repository's resources folder.
import fs from 'node:fs';

const CANDIDATES = ['./standin/', '../../../../hub/src/'];

export async function loadStandin(moduleName) {
  for (const folder of CANDIDATES) {
    const url = new URL(folder + moduleName, import.meta.url);
    if (fs.existsSync(url)) return import(url.href);
  }
  throw new Error(`stand-in module ${moduleName} not found beside ${new URL('.', import.meta.url).pathname}`);
}
