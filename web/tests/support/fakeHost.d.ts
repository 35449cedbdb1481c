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
  hub?: { members: Array<{ id: string; displayName: string; role: string; pin: string }>; idleMs?: number };
}

export interface FakeHostController {
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  commands(): string[];
  setAnswer(command: string, spec: FakeAnswer | FakeAnswer[]): void;
  emit(event: string, payload: unknown): number;
  listeners(): Array<{ event: string; eventId: number; callbackId: number }>;
  callbackCount(): number;
  endSession(): void;
}

declare global {
  function installQvFakeHost(options?: FakeHostOptions): FakeHostController;
}
