/** What the shell hands to the screens outside the page navigation. */
export interface ScreenProps {
  /** True in a work window (its sign-in screen has no exit button). */
  secondary: boolean;
  customer: string | null;
  /** Leaves the screen (back to staff work). */
  onLeave(): void;
}
