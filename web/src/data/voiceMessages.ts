/** Korean texts of the voice screens by error code. */

export const VOICE_MESSAGES: Readonly<Record<string, string>> = {
  VOICE_NATIVE_REQUIRED: '설치된 앱에서 녹음·음성 보관함을 사용할 수 있습니다.',
  VOICE_ANDROID_REQUIRED: '녹음은 스마트폰·태블릿 앱에서 시작하고, PC에서는 수신한 음성을 확인합니다.',
  VOICE_PERMISSION_REQUIRED: '마이크 사용을 허용한 뒤 녹음을 시작해주세요.',
  VOICE_MICROPHONE_DENIED: '마이크 권한이 없습니다. 앱 권한에서 마이크를 허용해주세요.',
  VOICE_STORAGE_FAILED: '녹음 저장에 실패했습니다. 저장공간을 확인해주세요. 기존 녹음은 유지합니다.',
  VOICE_STORAGE_UNAVAILABLE:
    '녹음 보관함을 준비하지 못했습니다. 문진·차팅은 계속 사용할 수 있습니다. 잠시 후 다시 시도해주세요.',
  VOICE_REVISION_CONFLICT: '다른 기기에서 변경된 음성입니다. 새로고침 후 다시 확인해주세요.',
  VOICE_SCOPE_MISMATCH: '녹음한 방문과 반영 대상이 다릅니다. 원래 방문에서 확인해주세요.',
  VOICE_BIND_REQUIRED: '먼저 문진을 저장해 녹음을 고객 방문에 연결해주세요.',
  VOICE_PC_CONFIRMATION_PENDING: '관리기록은 기기에 저장됐습니다. PC 반영 확인까지 원음을 보관합니다.',
  VOICE_PLAYBACK_UNAVAILABLE: '이 기기에서 원음을 재생할 수 없습니다. PC 수신 상태를 확인해주세요.',
  VOICE_AUTH_REQUIRED: '직원 PIN으로 잠금을 해제한 뒤 다시 이용해주세요.',
  VOICE_SEGMENT_PROTECTED: '보호한 원음입니다. 보호를 해제한 뒤 삭제 여부를 다시 확인해주세요.',
  VOICE_DELETE_NOT_ALLOWED:
    '선택한 원음을 삭제할 수 없습니다. 보호 여부와 처리 상태, 삭제 권한을 확인해주세요. 원음은 유지됩니다.',
  VOICE_DELETE_PREVIEW_EXPIRED: '삭제 확인 시간이 지났습니다. 삭제 대상 확인부터 다시 진행해주세요.',
  VOICE_BIND_INTENT_NOT_FOUND:
    '저장된 문진의 연결 정보를 찾지 못했습니다. 원래 상담 문진을 저장해주세요. 다른 방문에 자동 연결하지 않습니다.',
  AUTHOR_AUTHORIZATION_REVIEW_REQUIRED:
    '녹음 작성 직원의 권한 확인이 필요합니다. 원음은 그대로 보관하며 관리자 확인 후 전송을 다시 시도해주세요.',
};

const WAITING_FOR_PC = 'PC 연결을 기다리고 있습니다. 기기에 저장한 음성은 유지됩니다.';
const VOICE_FALLBACK = '음성 작업을 완료하지 못했습니다. 저장된 내용은 유지하며 다시 시도할 수 있습니다.';

export function voiceMessage(code: string): string {
  if (Object.hasOwn(VOICE_MESSAGES, code)) return VOICE_MESSAGES[code];
  if (/AUTH|UNAUTHORIZED|SESSION|LOGOUT/.test(code)) return VOICE_MESSAGES.VOICE_AUTH_REQUIRED;
  if (/PERMISSION|MICROPHONE/.test(code)) return VOICE_MESSAGES.VOICE_MICROPHONE_DENIED;
  if (/REVISION|CONFLICT/.test(code)) return VOICE_MESSAGES.VOICE_REVISION_CONFLICT;
  if (/HUB_UNREACHABLE|NETWORK|TRANSPORT|OFFLINE|WIFI|TRANSFER_DEFERRED/.test(code)) return WAITING_FOR_PC;
  return VOICE_FALLBACK;
}
