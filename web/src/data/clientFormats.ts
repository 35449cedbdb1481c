export type Edition = 'store' | 'headquarters';

/** Versions of the formats this client build reads and writes. */
export const CLIENT_FORMATS = {
  clinicDatabase: 16,
  deviceSync: 1,
  customerWorkspace: 1,
} as const;

export const CLIENT_FORMATS_SCHEMA = 'QV-CLIENT-FORMATS-1';

/**
 * The embedded document "/qv-client-formats.json" that the program validates at
 * start: two-space indentation and a line feed after every line.
 */
export function clientFormatsDocument(edition: Edition): string {
  const document = { schema: CLIENT_FORMATS_SCHEMA, edition, formats: CLIENT_FORMATS };
  return `${JSON.stringify(document, null, 2)}\n`;
}
