export interface RuntimeLibrary {
  probe: string;
  name: string;
  purpose: string;
}

export function noticeFiles(options: {
  webRoot: string;
  moduleIds: string[];
  buildVersion: string;
  libraries: RuntimeLibrary[];
  target: string;
  /** The tablet package's manifest: its name in the catalogue's inputs and its text. */
  tablet: { manifestName: string; manifestText: string };
}): Record<string, string>;
