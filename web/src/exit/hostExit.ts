/**
 * The full exit of the program, confirmed in the main window: the button asks the
 * native side, which answers with "desktop-host-exit-requested" (also when the
 * exit came from the tray); the window asks the staff member and answers.
 */
import { isRecord } from '../base/records';
import { desktopHostExitRequest, desktopHostExitRespond } from '../native/commands/shell';
import { onHostExitRequested } from '../native/events';
import { createStore } from '../state/store';
import { freezeWindow, unfreezeWindow } from './freeze';
import { isExitRequestId } from './requestIds';

export const EXIT_BUTTON_LABEL = '프로그램 전체 종료';
export const EXIT_REQUEST_FAILED_MESSAGE =
  '종료 확인을 열지 못했습니다. 프로그램은 계속 실행 중입니다. 잠시 뒤 전체 종료를 다시 눌러 주세요.';
export const EXIT_CONFIRMATION = [
  '프로그램을 전체 종료할까요?',
  '작성 중인 차트의 임시 보관을 확인하고 종료합니다. 차트를 정식 기록으로 확정하지 않습니다. 보관하지 못한 입력이 있으면 종료 전에 따로 알려드립니다.',
  'PC를 다시 열기 전까지 휴대폰의 전송 대기 기록은 기기에 남습니다.',
].join('\n\n');
export const EXIT_WORK_WINDOWS_OPEN_MESSAGE =
  '별도 실행 중인 프로그램을 닫는 중입니다. 잠시 뒤 전체 종료를 다시 눌러 주세요.';
export const EXIT_REQUEST_INVALID_MESSAGE =
  '종료 확인 시간이 지났거나 요청이 바뀌었습니다. 프로그램은 종료되지 않았습니다. 왼쪽 메뉴의 프로그램 전체 종료 또는 오른쪽 아래 쿼베인 아이콘의 전체 종료를 다시 눌러주세요.';
export const EXIT_FAILED_MESSAGE =
  '전체 종료를 완료하지 못했습니다. 잠시 후 다시 눌러주세요. 계속되면 문제번호 923을 알려주세요.';

export type HostExitOutcome = 'ignored' | 'cancelled' | 'exiting' | 'failed';

export interface ExitDialogs {
  confirm(question: string): boolean;
  alert(message: string): void;
}

const browserDialogs: ExitDialogs = {
  confirm: (question) => window.confirm(question),
  alert: (message) => window.alert(message),
};

/** True while the exit request call runs (the button ignores a second press). */
export const exitRequestRunning = createStore(false);

let confirming = false;
let exiting = false;
let ended = false;

/** Resets the window's exit state (tests; a page starts with it). */
export function resetHostExit(): void {
  confirming = false;
  exiting = false;
  ended = false;
  exitRequestRunning.set(false);
}

export function exitFailureMessage(code: unknown): string {
  if (code === 'DESKTOP_HOST_EXIT_WORK_WINDOWS_OPEN') return EXIT_WORK_WINDOWS_OPEN_MESSAGE;
  if (code === 'DESKTOP_HOST_EXIT_REQUEST_INVALID') return EXIT_REQUEST_INVALID_MESSAGE;
  return EXIT_FAILED_MESSAGE;
}

/** "프로그램 전체 종료". */
export async function requestHostExit(dialogs: ExitDialogs = browserDialogs): Promise<void> {
  if (exitRequestRunning.get()) return;
  exitRequestRunning.set(true);
  try {
    await desktopHostExitRequest();
  } catch {
    dialogs.alert(EXIT_REQUEST_FAILED_MESSAGE);
  } finally {
    exitRequestRunning.set(false);
  }
}

/** A valid payload is exactly {contractVersion 1, requestId}. */
export function readHostExitPayload(payload: unknown): string | null {
  if (!isRecord(payload)) return null;
  const keys = Object.keys(payload).sort();
  if (keys.length !== 2 || keys[0] !== 'contractVersion' || keys[1] !== 'requestId') return null;
  if (payload.contractVersion !== 1 || !isExitRequestId(payload.requestId)) return null;
  return payload.requestId;
}

/** Answers one "desktop-host-exit-requested" event. */
export async function handleHostExitRequested(
  payload: unknown,
  dialogs: ExitDialogs = browserDialogs,
): Promise<HostExitOutcome> {
  const requestId = readHostExitPayload(payload);
  if (requestId === null || confirming || exiting || ended) return 'ignored';
  confirming = true;
  let confirmed: boolean;
  try {
    confirmed = dialogs.confirm(EXIT_CONFIRMATION);
  } catch {
    confirmed = false;
  } finally {
    confirming = false;
  }
  if (!confirmed) {
    await desktopHostExitRespond(requestId, false).catch(() => undefined);
    return 'cancelled';
  }
  exiting = true;
  freezeWindow();
  let code: unknown = 'DESKTOP_HOST_EXIT_RESPONSE_INVALID';
  try {
    const answer: unknown = await desktopHostExitRespond(requestId, true);
    const state = isRecord(answer) ? answer.state : undefined;
    if (state === 'exiting') {
      ended = true;
      return 'exiting';
    }
    if (state === 'cancelled') {
      exiting = false;
      unfreezeWindow();
      return 'cancelled';
    }
  } catch (rejection) {
    code = isRecord(rejection) ? rejection.code : undefined;
  }
  exiting = false;
  unfreezeWindow();
  dialogs.alert(exitFailureMessage(code));
  return 'failed';
}

/** The main window's listener; resolves with the function that stops it. */
export function listenHostExit(dialogs: ExitDialogs = browserDialogs) {
  return onHostExitRequested((event) => void handleHostExitRequested(event.payload, dialogs));
}
