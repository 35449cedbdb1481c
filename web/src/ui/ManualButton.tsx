/** The tool bar's "사용설명서" button: opens the manual's dialog over the staff application. */
import { useEffect, useRef } from 'preact/hooks';
import { USER_MANUAL } from '../data/manual/document';
import { bindUserManual } from './manualDialog';
import './manual.css';

export function ManualButton(props: { class?: string }) {
  const trigger = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const button = trigger.current;
    if (!button) return;
    // The overlay goes to the document's root element of the application so it stays
    // outside the shell's inert region when the window locks.
    const container = (document.getElementById('root') ?? document.body) as HTMLElement;
    return bindUserManual(button, { container, data: USER_MANUAL });
  }, []);
  return (
    <button type="button" ref={trigger} class={props.class}>
      사용설명서
    </button>
  );
}
