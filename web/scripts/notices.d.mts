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
}): Record<string, string>;
