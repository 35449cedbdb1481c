/**
 * The outside booking service: its management page is opened in the default
 * browser by the program; nothing of it comes into this calendar.
 */
import { useEffect, useState } from 'preact/hooks';
import { desktopOpenSmartplace, SMARTPLACE_OPEN_FAILED_MESSAGE } from '../../native/commands/shell';
import { Dialog } from '../work/Dialog';

/** The address the program opens; shown so that it can be copied when the browser does not open. */
export const OUTSIDE_BOOKING_ADDRESS = 'https://smartplace.naver.com/';
export const OUTSIDE_BOOKING_TITLE = '네이버 예약 관리';

export function OutsideBookingPanel(props: { onClose(): void }) {
  const [opened, setOpened] = useState<'requested' | 'failed' | null>(null);
  const [copied, setCopied] = useState<boolean | null>(null);

  const open = async () => {
    try {
      await desktopOpenSmartplace();
      setOpened('requested');
    } catch {
      setOpened('failed');
    }
  };
  // Opening the panel is the request to open the page.
  useEffect(() => void open(), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(OUTSIDE_BOOKING_ADDRESS);
      setCopied(true);
    } catch {
      setCopied(false);
    }
  };

  return (
    <Dialog title={OUTSIDE_BOOKING_TITLE} onClose={props.onClose}>
      {opened === null && <p role="status">브라우저에 여는 중입니다.</p>}
      {opened === 'requested' && (
        <p role="status">브라우저에 열기를 요청했습니다. 열린 화면에서 업체를 선택해 주세요.</p>
      )}
      {opened === 'failed' && (
        <p role="alert" class="qv-error">
          기본 브라우저를 열지 못했습니다. {SMARTPLACE_OPEN_FAILED_MESSAGE}
        </p>
      )}
      <p class="qv-muted">작성 중인 예약은 유지됩니다. 네이버 예약은 이 달력에 자동 반영되지 않습니다.</p>
      <label class="qv-field">
        <span>공식 주소</span>
        <input readOnly value={OUTSIDE_BOOKING_ADDRESS} onFocus={(e) => e.currentTarget.select()} />
      </label>
      {copied === true && <p role="status">공식 주소를 복사했습니다.</p>}
      {copied === false && (
        <p role="alert" class="qv-error">
          복사하지 못했습니다. 아래 주소를 선택해 직접 복사해 주세요.
        </p>
      )}
      <div class="qv-actions">
        <button type="button" class="qv-ghost" onClick={() => void copy()}>
          공식 주소 복사
        </button>
      </div>
    </Dialog>
  );
}
