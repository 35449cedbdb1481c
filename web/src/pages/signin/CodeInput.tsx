/** A six-digit code typed on the sign-in screen: other characters are dropped as they are typed. */
import { sanitizePin } from './messages';

export function CodeInput({
  label,
  value,
  onChange,
  secret = false,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
  /** A PIN (hidden) rather than a code from a mail. */
  secret?: boolean;
}) {
  return (
    <label>
      {label}
      <input
        type={secret ? 'password' : 'text'}
        inputMode="numeric"
        autoComplete={secret ? 'off' : 'one-time-code'}
        maxLength={secret ? 6 : undefined}
        value={value}
        onInput={(event) => {
          const input = event.currentTarget;
          input.value = sanitizePin(input.value);
          onChange(input.value);
        }}
      />
    </label>
  );
}
