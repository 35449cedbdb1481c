/**
 * What every sign-in panel does with a step: hand the signed-in actor to the
 * window, and show a failed step's message.
 */
import { completeSignIn } from '../../session/controller';
import type { Actor } from '../../state/session';
import { STEP_CODES, errorCode, readableMessage } from './messages';

/** Shows the message of a step error as it is (when readable), else the table's text. */
export function stepOr(error: unknown, text: (error: unknown) => string): string {
  const message = STEP_CODES.has(errorCode(error)) ? readableMessage(error) : null;
  return message ?? text(error);
}

export function hand(actor: Actor): void {
  completeSignIn(actor);
}
