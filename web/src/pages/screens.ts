/** What the shell hands to the screens outside the page navigation. */
export interface ScreenProps {
  /** True in a work window (its sign-in screen has no exit button). */
  secondary: boolean;
  customer: string | null;
  /** The appointment an intake was started for, when any. */
  appointment?: string | null;
  /** Leaves the screen (back to staff work). */
  onLeave(): void;
  /** After a saved intake, or to open a visit already made: back to staff work on the customer's records page at the visit. */
  onSaved?(customer: string, visit: string): void;
}
