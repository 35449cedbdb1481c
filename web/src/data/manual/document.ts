/**
 * The in-app user manual: one topic per feature of this client, plain text only (the
 * dialog and the printable page insert it as text), and the search both of them use.
 */

export interface ManualSection {
  /** Lower-case words joined by hyphens; the anchor of the printable page. */
  id: string;
  title: string;
  summary: string;
  steps: string[];
  notes: string[];
}

export interface ManualDocument {
  title: string;
  edition: string;
  intro: string;
  sections: ManualSection[];
}

export const USER_MANUAL: ManualDocument = {
  title: '쿼베인 사용설명서',
  edition: '매장 PC판 · 로그인, 오늘의 업무, 예약, 고객, 문진, 차팅, 고객 이력, 이용 혜택, 설정, 동기화 · 개정 1',
  intro:
    '쿼베인은 매장의 고객 관리 기록을 매장 PC와 태블릿에서 함께 쓰는 프로그램입니다. 이 설명서는 화면별로 자주 하는 일을 순서대로 안내합니다. 인터넷 연결 없이도 열 수 있습니다.',
  sections: [
    {
      id: 'sign-in',
      title: '로그인 · 직원 PIN',
      summary: '로그인 화면 ‘오늘의 업무 시작’에서 직원을 고르고 6자리 PIN으로 잠금을 해제합니다.',
      steps: [
        '로그인 화면은 위에서부터 간편로그인, 이메일 로그인, 직원 PIN 로그인으로 가는 ‘기존 계정의 이메일 연결·이전’, PC 내부 서비스 확인 순서로 보입니다.',
        '데모 매장에서는 맨 위 ‘데모 매장으로 시작하기’에 미리 등록된 직원과 PIN이 나옵니다. ‘직원 PIN으로 시작’을 누릅니다.',
        '‘직원 선택’에서 내 이름을 고릅니다.',
        'PIN 칸에 6자리 PIN을 키보드나 ‘화면 숫자패드’로 입력하고 ‘잠금 해제’를 누릅니다.',
        '본사 계정은 ‘본사 마스터’를 눌러 계정명과 PIN으로 시작합니다.',
      ],
      notes: [
        '자리를 비울 때는 오른쪽 위 내 이름을 눌러 ‘로그아웃’을 선택합니다.',
        'PIN을 5회 틀리면 30초 동안 입력이 잠깁니다. 남은 시간이 화면에 나오고, 그동안 PIN 칸과 숫자패드는 비활성화됩니다.',
        'PIN을 잊었다면 실장·원장에게 ‘설정 → 직원·권한’에서 ‘PIN 초기화’를 요청하세요.',
        '직원 명단이 보이지 않으면 ‘PC 서비스 다시 확인’을 누릅니다.',
        '일정 시간 사용하지 않으면 화면이 잠기고, 작성 중인 내용은 그대로 남습니다.',
      ],
    },
    {
      id: 'daily-work',
      title: '오늘의 업무 · 매장 PC',
      summary: '오늘 예약과 방문, 이어서 할 일을 한 화면에서 봅니다.',
      steps: [
        '왼쪽 메뉴에서 ‘오늘의 업무’를 엽니다.',
        '오늘 예약된 고객과 방문 기록을 확인합니다.',
        '고객 이름을 눌러 고객 이력이나 차팅으로 이어서 작업합니다.',
      ],
      notes: ['날짜는 한국 시간 기준으로 나뉩니다.'],
    },
    {
      id: 'appointments',
      title: '예약',
      summary: '예약을 잡고 바꾸거나 취소합니다.',
      steps: [
        '왼쪽 메뉴에서 ‘예약’을 엽니다.',
        '일·주·월 보기 중 하나를 고르고 빈 시간을 눌러 새 예약을 만듭니다.',
        '고객, 관리사, 룸, 프로그램과 시간을 정한 뒤 저장합니다.',
        '예약을 눌러 시간을 바꾸거나 취소합니다. 취소한 예약은 ‘취소 포함’으로 다시 볼 수 있습니다.',
      ],
      notes: [
        '영업시간, 휴무일, 관리사·룸과 색상은 ‘설정 → 예약·매장 색상’에서 바꿉니다.',
        '겹치는 예약은 저장 전에 경고합니다.',
      ],
    },
    {
      id: 'customers',
      title: '고객 등록 · 찾기',
      summary: '새 고객을 등록하고 이름이나 전화번호로 찾습니다.',
      steps: [
        '왼쪽 메뉴에서 ‘고객’을 엽니다.',
        '검색칸에 이름이나 전화번호 일부를 입력하면 바로 목록이 좁혀집니다.',
        '새 고객은 등록 버튼을 눌러 이름, 생년월일, 전화번호를 입력하고 ‘등록’을 누릅니다.',
        '여러 고객을 한 번에 옮길 때는 CSV 파일 가져오기를 사용합니다. 오류가 있는 줄은 따로 안내됩니다.',
      ],
      notes: ['한글이 깨지는 CSV 파일(CP949)도 그대로 가져올 수 있습니다.'],
    },
    {
      id: 'intake',
      title: '첫 방문 설문 · 재방문 체크인',
      summary: '고객이 직접 설문에 답하거나 관리사가 재방문 상태를 확인합니다.',
      steps: [
        '왼쪽 메뉴의 ‘문진’을 눌러 고객용 화면을 엽니다.',
        '첫 방문 고객은 언어를 고른 뒤 단계별 질문에 답하고 제출합니다.',
        '재방문 고객은 관리사가 ‘관리사 재방문 체크인’으로 오늘 상태와 목표를 확인합니다.',
      ],
      notes: [
        '설문 항목은 실장·원장이 ‘설정 → 운영 기준 → 상담 항목’에서 바꿉니다. 바꾼 항목은 다음 새 문진부터 적용됩니다.',
        '필수 항목에 답하지 않으면 다음 단계로 넘어가지 않습니다.',
      ],
    },
    {
      id: 'chart',
      title: '차팅 · 관리 기록',
      summary: '해부학 차트에 관리 부위를 그리고 관리 기록을 저장합니다.',
      steps: [
        '왼쪽 메뉴에서 ‘차팅’을 열고 고객을 선택합니다.',
        '차트 위에 부위를 표시하고 빠른 기록과 방문 측정값을 입력합니다.',
        '추천 프로그램과 제안할 프로그램을 확인한 뒤 저장합니다.',
      ],
      notes: [
        '같은 기록을 다른 기기에서 고치고 있으면 겹친 수정으로 알려드리고 원문을 함께 보여줍니다.',
        '차팅 화면 방식(상세 차팅·단계형 차팅)은 ‘설정 → 내 화면’에서 고릅니다.',
      ],
    },
    {
      id: 'records',
      title: '고객 이력',
      summary: '고객의 방문 기록, 관리 기록과 전 직원 공유메모를 봅니다.',
      steps: [
        '왼쪽 메뉴에서 ‘고객 이력’을 열고 고객을 선택합니다.',
        '방문별 관리 전·후 기록과 관리 주기를 확인합니다.',
        '모든 직원이 보아야 할 내용은 ‘전 직원 공유메모’에 남깁니다.',
      ],
      notes: ['방문 기록을 관리 전·후로 나눠 볼지, 한 번에 볼지는 ‘설정 → 내 화면’에서 고릅니다.'],
    },
    {
      id: 'benefits',
      title: '이용 혜택 · 수납',
      summary: '회원권과 적립 혜택을 등록하고 방문 때 차감합니다.',
      steps: [
        '왼쪽 메뉴에서 ‘이용 혜택’을 열고 고객을 선택합니다.',
        '혜택 계정을 등록하고 남은 혜택을 확인합니다.',
        '방문 때 사용한 혜택을 차감하고, 잘못 입력한 내역은 되돌리기로 바로잡습니다.',
        '내부 판매 기록에서 판매와 취소 내역을 확인합니다.',
      ],
      notes: [
        '장기 미방문 기준과 복합차감 사용 여부는 ‘설정 → 운영 기준’에서 실장·원장이 바꿉니다.',
        '모든 변경은 혜택 변경 내역에 남습니다.',
      ],
    },
    {
      id: 'staff',
      title: '직원 · 권한 관리',
      summary: '실장·원장이 직원을 추가하고 PIN을 초기화하며 퇴사 직원을 보관합니다.',
      steps: [
        '‘설정 → 직원·권한’을 엽니다.',
        '‘직원 추가’를 눌러 직원 이름, 직원ID, 초기 PIN 6자리를 입력하고 ‘직원 추가하기’를 누릅니다.',
        '직원 줄의 ‘수정’으로 이름, 역할, 재직 상태를 바꿉니다.',
        '퇴사한 직원은 ‘삭제’로 퇴사 보관합니다. 과거 담당 기록은 그대로 남고, ‘퇴사 보관 직원 포함’을 켜면 다시 ‘복원’할 수 있습니다.',
      ],
      notes: [
        '직원·PIN 관리는 PC 중앙 로그인에서만 할 수 있습니다.',
        '직원ID는 과거 기록 연결을 위해 바꿀 수 없습니다.',
        '마지막 재직 관리자는 퇴사·휴직·일반 관리사로 바꿀 수 없습니다.',
      ],
    },
    {
      id: 'settings',
      title: '화면 · 운영 설정',
      summary: '내 화면 방식, 로그인 유지시간, 매출 분석 기준과 상담 항목을 정합니다.',
      steps: [
        '왼쪽 메뉴에서 ‘설정’을 엽니다. 보이는 구역은 역할과 기기에 따라 다릅니다.',
        '‘내 화면’에서 차팅 화면과 방문 기록 화면 방식을 고르면 바로 저장됩니다.',
        '‘직원·권한’의 로그인·PIN 기준에서 PC 로그인 유지시간을 정합니다.',
        '‘운영 기준’에서 매출 분석의 관찰기간과 표본 기준, 상담 항목, 혜택 정책을 바꿉니다.',
      ],
      notes: [
        '운영·권한·통계 설정은 PC 중앙 로그인에서만 바꿀 수 있습니다.',
        '저장하지 않은 상담 항목 수정이 있으면 다른 구역으로 이동할 수 없습니다. 저장하거나 ‘수정 취소’를 누르세요.',
      ],
    },
    {
      id: 'devices',
      title: '기기 연결 · 태블릿 설치',
      summary: '태블릿 앱을 설치하고 매장 PC와 연결합니다.',
      steps: [
        '‘설정 → 기기 연결·설치’를 엽니다.',
        '‘10분 설치 QR 만들기’를 눌러 태블릿으로 QR을 찍으면 설치 페이지가 열립니다.',
        'QR이 안 될 때는 ‘USB 복구 설치’에서 USB로 연결한 기기를 골라 설치합니다.',
        '연결 점검에서 방화벽과 네트워크 준비 상태를 확인하고, 필요하면 Windows 승인 후 준비합니다.',
      ],
      notes: ['설치 QR은 10분 동안만 쓸 수 있습니다. 시간이 지나면 새로 만드세요.'],
    },
    {
      id: 'storage',
      title: '자료 보관 · 저장 위치',
      summary: '작업자료를 암호화된 외장 드라이브로 옮기고 보관 상태를 확인합니다.',
      steps: [
        '‘설정 → 자료 보관·복구’를 엽니다.',
        '새 빈 폴더 경로를 입력하고 ‘저장 위치·암호화 확인’을 누릅니다.',
        'Windows 승인 창에서 승인하면 자료를 옮기고, 옮긴 뒤 다시 확인합니다.',
      ],
      notes: ['옮기는 동안 프로그램을 끄지 마세요. 중간에 멈추면 다음 실행 때 이어서 확인합니다.'],
    },
    {
      id: 'sync',
      title: '동기화 · 여러 기기에서 함께 쓰기',
      summary: '매장 PC와 태블릿의 기록을 맞춥니다.',
      steps: [
        '로그인해 있으면 저장한 기록은 자동으로 매장 PC로 보내집니다.',
        '연결이 끊겨도 기록은 이 기기에 남고, 다시 연결되면 이어서 보냅니다.',
        '같은 기록을 두 기기에서 고쳤다면 겹친 수정 안내에 따라 남길 내용을 고릅니다.',
      ],
      notes: ['동기화는 로그인한 직원의 권한으로만 이루어집니다.'],
    },
    {
      id: 'exit',
      title: '작업 창 · 프로그램 종료',
      summary: '두 번째 작업 창을 열고, 작업을 마친 뒤 안전하게 종료합니다.',
      steps: [
        '‘파일’ 메뉴의 ‘현재 업무 새 창’으로 지금 화면을 새 작업 창에 열어 나란히 볼 수 있습니다.',
        '마칠 때는 ‘프로그램 전체 종료’를 누릅니다. 저장하지 않은 내용이 있으면 먼저 묻습니다.',
      ],
      notes: ['운영 설정은 본체 창에서만 열 수 있습니다.'],
    },
  ],
};

const haystack = (section: ManualSection) =>
  [section.title, section.summary, ...section.steps, ...section.notes].join(' ').toLowerCase();

/** The sections that contain the query (trimmed, lower-cased); all of them for an empty query. */
export function manualMatches(sections: readonly ManualSection[], query: string): ManualSection[] {
  const wanted = query.trim().toLowerCase();
  return wanted === '' ? [...sections] : sections.filter((section) => haystack(section).includes(wanted));
}

/** The selection after a search: the selected section while it matches, else the first match. */
export function selectedAfter(matches: readonly ManualSection[], selectedId: string | null): string | null {
  if (selectedId !== null && matches.some((section) => section.id === selectedId)) return selectedId;
  return matches[0]?.id ?? null;
}
