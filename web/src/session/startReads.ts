/**
 * The hub reads a window's first screen waits on, asked as soon as the client's script runs
 * instead of after the window context, the storage gate and the application's first frame: the
 * hub status (every window resumes or locks from it) and, in the main window, the staff list of
 * the sign-in screen. An answer that arrives while nothing newer was read is shown at once (the
 * status view while there is none, the staff list), so the sign-in screen has both when it
 * mounts; then each is taken once, by the step that would otherwise ask for it: the session's
 * start takes the status (and resumes or locks from it), the start's connection recovery the
 * staff list when it would only read the list again. A read that failed is not shown and is
 * asked again. When the storage gate has to check again before it lets the application in (the
 * hub may have been stopped or restarted meanwhile), the reads are dropped and what they showed
 * is taken back.
 */
import { markOnce } from '../base/startMarks';
import type { HubStatusView } from '../data/hubStatus';
import { hubStaffDirectory, hubStatus } from '../native/commands/hub';
import { readStaffDirectory, type StaffDirectory } from './staffDirectory';
import { statusViewOf } from './statusView';
import { hubView, staffList, type StaffListState } from './view';

/** A staff list read: the list, or the failure of its read. */
export type StaffRead = { directory: StaffDirectory } | { failure: unknown };

interface StartRead<T> {
  answer: Promise<T>;
  /** What the answer showed in the window's view, to take back when the read is dropped. */
  shown: unknown;
}

let status: StartRead<HubStatusView> | null = null;
let staff: StartRead<StaffRead> | null = null;

/** Asks the hub status for the window's start. Only on a native host. */
export function askStartStatus(): void {
  markOnce('qv:status-asked');
  const read: StartRead<HubStatusView> = {
    shown: null,
    answer: hubStatus().then((answer) => {
      markOnce('qv:status');
      if (status === read && answer.statusError === undefined && hubView.get() === null) {
        read.shown = statusViewOf(answer);
        hubView.set(read.shown as HubStatusView);
      }
      return answer;
    }),
  };
  status = read;
}

/** Asks the staff list for the main window's sign-in screen. Only on a native host. */
export function askStartStaffList(): void {
  markOnce('qv:staff-asked');
  const read: StartRead<StaffRead> = {
    shown: null,
    answer: hubStaffDirectory()
      .then((answer): StaffRead => ({ directory: readStaffDirectory(answer) }))
      .catch((failure: unknown): StaffRead => ({ failure }))
      .then((result) => {
        if ('directory' in result) markOnce('qv:staff');
        if (staff === read && 'directory' in result) {
          const shown: StaffListState = { directory: result.directory, error: null, read: true };
          read.shown = shown;
          staffList.set(shown);
        }
        return result;
      }),
  };
  staff = read;
}

/** The start's status answer, once; null when none was asked or it was taken or dropped. */
export function takeStartStatus(): Promise<HubStatusView> | null {
  const taken = status;
  status = null;
  return taken ? taken.answer : null;
}

/**
 * The start's staff list read, once; null when none was asked or it was taken or dropped. Once
 * taken, an answer still on its way is no longer shown by itself.
 */
export function takeStartStaffList(): Promise<StaffRead> | null {
  const taken = staff;
  staff = null;
  return taken ? taken.answer : null;
}

/** Drops the start's reads unused and takes back what they showed. */
export function dropStartReads(): void {
  if (status?.shown != null && hubView.get() === status.shown) hubView.set(null);
  if (staff?.shown != null && staffList.get() === staff.shown) {
    staffList.set({ directory: null, error: null, read: false });
  }
  status = null;
  staff = null;
}
