export interface FakeAnswer {
  resolve?: unknown;
  reject?: unknown;
  hang?: boolean;
  delayMs?: number;
}

export interface FakeHostOptions {
  target?: Window & typeof globalThis;
  label?: string;
  answers?: Record<string, FakeAnswer | FakeAnswer[]>;
  windowsUserAgent?: boolean;
}

export interface FakeHostController {
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  commands(): string[];
  setAnswer(command: string, spec: FakeAnswer | FakeAnswer[]): void;
  emit(event: string, payload: unknown): number;
  listeners(): Array<{ event: string; eventId: number; callbackId: number }>;
  callbackCount(): number;
}

declare global {
  function installQvFakeHost(options?: FakeHostOptions): FakeHostController;
}
