// Steps of a shop's day in the real window, taken as a user takes them through the pages: the
// records a test needs on its pages (a customer, the appointment settings, a booking, a visit
// through the first-visit questionnaire, a receipt, customers from a list, a program).
const nav = (run, name) => run.click({ css: `.qv-sidebar [aria-label="${name}"]` });

/**
 * Registers a customer on the customers page; the page then has her chosen. `filled()` runs
 * when the form is filled, before "등록".
 */
export async function registerCustomer(run, { name, birth, phone }, filled = async () => {}) {
  await nav(run, '고객');
  await run.find({ role: 'heading', name: '고객' });
  await run.click({ role: 'button', name: '고객 기본정보 등록' });
  const dialog = '[role=dialog]';
  await run.fill({ css: `${dialog} input[name=name]` }, name);
  await run.fill({ css: `${dialog} input[name=birth]` }, birth);
  await run.fill({ css: `${dialog} input[name=phone]` }, phone);
  await filled();
  await run.click({ role: 'button', name: '등록', within: dialog });
  await run.find({ role: 'text', name: '기본정보를 등록했습니다.' });
}

/**
 * Registers the customers `rows` ([{name, birth, phone}]) from a CSV list through the customers
 * page's import, as a director brings in the shop's list (quicker than the form, one by one).
 */
export async function importCustomers(run, rows, fileName = '명단.csv') {
  await nav(run, '고객');
  await run.find({ role: 'heading', name: '고객' });
  await run.click({ role: 'button', name: '고객 명단 가져오기 (CSV)' });
  const dialog = '[role=dialog]';
  await run.find({ role: 'dialog', name: /고객 명단 가져오기/ });
  const list = `이름,생년월일,전화번호\r\n${rows.map((row) => `${row.name},${row.birth},${row.phone}`).join('\r\n')}\r\n`;
  const field = await run.find({ css: `${dialog} input[type=file]` });
  // The file is handed to the field as the system's file chooser hands it.
  await run.session.execute(
    (input, name, text) => {
      const chosen = new DataTransfer();
      chosen.items.add(new File([text], name, { type: 'text/csv' }));
      input.files = chosen.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    },
    field,
    fileName,
    list,
  );
  await run.find({ role: 'text', name: `${fileName} · UTF-8 · ${rows.length}줄`, within: dialog });
  await run.click({ role: 'button', name: '선택한 고객 등록', within: dialog });
  await run.find({ role: 'text', name: new RegExp(`^이번 처리: 등록 ${rows.length}명 · `), within: dialog });
  await run.click({ role: 'button', name: '닫기', within: dialog });
  await run.waitFor(() => !document.querySelector('[role=dialog]'), 'the import dialog closed');
}

/** The title of the folder picker of the storage settings, a dialog of the program outside the page. */
export const FOLDER_PICKER = 'DAS의 빈 작업자료 폴더 선택';

/** Presses "폴더 선택" of the storage settings, which opens the program's folder picker. */
export async function openFolderPicker(run) {
  await nav(run, '설정');
  await run.click({ role: 'button', name: '자료 보관·복구' });
  await run.click({ role: 'button', name: '폴더 선택' });
}

/** Adds the program `name` at `price` won (text) on the programs page. */
export async function addProgram(run, name, price) {
  await nav(run, '프로그램');
  await run.find({ role: 'heading', name: '프로그램' });
  await run.click({ role: 'button', name: '새 프로그램' });
  const dialog = '[role=dialog]';
  await run.find({ role: 'dialog', name: /새 프로그램/ });
  await run.fill({ name: '이름', within: dialog }, name);
  await run.fill({ name: '가격', within: dialog }, price);
  await run.click({ role: 'button', name: '프로그램 저장', within: dialog });
  await run.find({ role: 'text', name: '프로그램을 저장했습니다.' });
}

/**
 * Saves the appointment settings with every day open and both therapists working every day (so
 * a booking of today can be made on any weekday), on the appointments page. `filled()` runs when
 * the dialog is filled, before "운영 설정 저장".
 */
export async function openEveryDay(run, filled = async () => {}) {
  await nav(run, '예약');
  await run.click({ role: 'button', name: '운영 설정' });
  await run.find({ role: 'dialog', name: /예약 운영 설정/ });
  const sundayOff = await run.find({ role: 'checkbox', name: '일요일 휴무' });
  if (await run.session.execute((e) => e.checked, sundayOff))
    await run.click({ role: 'checkbox', name: '일요일 휴무' });
  for (const name of ['관리사 1', '관리사 2']) {
    const sunday = await run.session.execute(
      (group) =>
        [...document.querySelectorAll(`[role=group][aria-label="${group}"] button`)].find(
          (b) => b.textContent.trim() === '일',
        ),
      `${name} 근무 요일`,
    );
    if ((await run.session.execute((e) => e.getAttribute('aria-pressed'), sunday)) !== 'true')
      await run.session.click(sunday);
  }
  await filled();
  await run.click({ role: 'button', name: '운영 설정 저장' });
  await run.find({ role: 'text', name: '예약 운영 설정을 저장했습니다.' });
}

/** Books the chosen customer (`name`) with 관리사 1 at 10:00 today, in the day view. */
export async function bookTodayAtTen(run, name) {
  await nav(run, '예약');
  await run.click({ role: 'button', name: '일간' });
  await run.click({ role: 'button', name: '관리사 1 10:00 새 예약' });
  await run.find({ role: 'text', name, within: '[role=dialog]' });
  await run.click({ role: 'button', name: '예약 저장', within: '[role=dialog]' });
  await run.find({ role: 'text', name: '1건 저장 완료 · 이 기기에 보관됨' });
  await run.find({ css: '.qv-appointments-block', name: new RegExp(name) });
}

/** Writes a receipt of `amount` won with `memo` for the customer `customerId` in the cash ledger. */
export async function writeReceipt(run, customerId, amount, memo) {
  const form = await openLedgerForm(run, customerId);
  await run.fill({ name: '금액', within: form }, amount);
  await run.fill({ name: '메모', within: form }, memo);
  await run.click({ role: 'button', name: '장부에 저장', within: form });
  await run.find({ role: 'text', name: '장부에 저장했습니다. 기존 판매·혜택 내역은 그대로입니다.' });
}

/** Opens the cash ledger's entry form for the customer `customerId`; the form's selector. */
export async function openLedgerForm(run, customerId) {
  await nav(run, '수납 장부');
  await run.find({ role: 'heading', name: '수납 장부' });
  // Opened on a visit, the page shows the visit's settlement: the ledger is a section of its own.
  await run.click({ role: 'button', name: '수납·환급 기록', within: 'nav[aria-label="수납 장부 구역"]' });
  const form = 'form[aria-label="장부 기록"]';
  // The form shows once its customer is chosen (again while the page is still settling).
  await run.waitFor(
    (id) => {
      const select = document.querySelector('select[aria-label="고객"]');
      if (select && select.value !== id) {
        select.value = id;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }
      return document.querySelector('form[aria-label="장부 기록"] input[aria-label="금액"]') !== null;
    },
    "the customer's ledger form",
    customerId,
  );
  return form;
}

/** Presses the choice `choice` of the questionnaire's chip group `group`. */
export async function chooseIn(run, group, choice) {
  const button = await run.session.execute(
    (g, c) =>
      [...document.querySelectorAll(`[role=group][aria-label="${g}"] button`)].find((b) => b.textContent.trim() === c),
    group,
    choice,
  );
  await run.session.click(button);
}

/**
 * Answers the open first-visit questionnaire (a woman, neck and shoulders, swelling, no allergy,
 * medium pressure) and saves it with "저장하고 빠른 기록으로"; the records page of the new visit
 * follows. `started()` runs once the first step is answered.
 */
export async function answerFirstVisit(run, started = async () => {}) {
  await chooseIn(run, '성별', '여성');
  await started();
  await run.click({ role: 'button', name: '다음' });
  await run.click({ role: 'button', name: '다음' });
  await run.find({ role: 'text', name: /고민 부위/ });
  await chooseIn(run, '고민 부위', '목·어깨');
  await chooseIn(run, '이번 관리의 목표', '부종·순환');
  await chooseIn(run, '알레르기·주의사항', '없음');
  await run.click({ role: 'button', name: '다음' });
  await chooseIn(run, '선호 압 강도', '보통');
  await run.click({ role: 'button', name: '다음' });
  await run.find({ role: 'text', name: 'STEP 4 / 4' });
  await run.click({ role: 'button', name: '저장하고 빠른 기록으로' });
}

/**
 * Chooses in the select `css` the option whose value is `value`, or (`{text}`) whose text begins
 * with `text`, as a user picks it; again while the page still renders the select anew.
 */
export async function choose(run, css, { value, text }) {
  await run.waitFor(
    (selector, wanted, label) => {
      const select = document.querySelector(selector);
      const option =
        select &&
        [...select.options].find((o) => (label ? o.textContent.trim().startsWith(label) : o.value === wanted));
      if (!option) return false;
      if (select.value !== option.value) {
        select.value = option.value;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }
      return document.querySelector(selector)?.value === option.value;
    },
    `"${value ?? text}" chosen in ${css}`,
    css,
    value ?? null,
    text ?? null,
  );
}

const openPage = async (run, page) => {
  await run.click({ css: `.qv-sidebar button.qv-nav-item[data-page="${page}"]` });
  await run.find({ css: `.qv-sidebar button.qv-nav-item[data-page="${page}"][aria-current=page]` });
};

/**
 * Checks the customer of today's booking (`name`, booked at 10:00) in from today's work through
 * the first-visit questionnaire; gives the new visit's id.
 */
export async function checkInBooked(run, name) {
  await openPage(run, 'today');
  const row = () =>
    run.session.execute(
      (n) => [...document.querySelectorAll('tr')].find((tr) => tr.textContent.includes(n)) ?? null,
      name,
    );
  await run.waitFor(
    (n) =>
      [...document.querySelectorAll('tr')].some(
        (tr) => tr.textContent.includes(n) && tr.textContent.includes('예약 있음 · 방문 연결 전'),
      ),
    `the booked row of ${name}`,
    name,
  );
  const link = await run.session.execute(
    (r) => [...r.querySelectorAll('button')].find((b) => b.textContent.trim() === '방문 기록 연결'),
    await row(),
  );
  await run.session.click(link);
  await run.find({ role: 'heading', name: '첫 방문 설문' });
  await answerFirstVisit(run);
  await run.find({ role: 'heading', name: '고객 이력' });
  return run.waitFor(() => {
    const visit = new URL(location.href).searchParams.get('visit');
    return visit?.startsWith('VISIT-') ? visit : null;
  }, 'the new visit chosen');
}

/**
 * Registers a benefit of the chosen customer on the benefits page: `type` (balance, pass,
 * membership …), `name`, `value` (text), for a pass or a membership the programs it may be used
 * for (their names), and for a membership its days (`from`, `until`: YYYY-MM-DD) and the benefit
 * (`drawsOn`: its name) an extra care draws `deduction` won from.
 */
export async function registerBenefit(run, { type, name, value, programs = [], from, until, drawsOn, deduction }) {
  await openPage(run, 'benefits');
  await run.click({ role: 'button', name: '고객 혜택 등록' });
  const dialog = '[role=dialog][aria-label="고객 혜택 등록"]';
  await run.find({ role: 'dialog', name: '고객 혜택 등록' });
  await choose(run, `${dialog} select`, { value: type });
  await run.fill({ name: '혜택 이름', within: dialog }, name);
  await run.fill({ name: /^등록 (금액|횟수|마일리지)$/, within: dialog }, value);
  for (const program of programs) await run.click({ role: 'button', name: program, within: dialog });
  if (type === 'membership') {
    // A date field takes its day as the engine's own picker gives it.
    for (const [label, day] of [
      ['유효기간 시작일', from],
      ['유효기간 종료일', until],
    ]) {
      const field = await run.find({ name: label, within: dialog, role: 'field' });
      await run.session.execute(
        (input, text) => {
          input.value = text;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        },
        field,
        day,
      );
    }
    await choose(run, `${dialog} fieldset[aria-label="추가관리 규칙"] select`, { value: 'balance_deduction' });
    await run.fill({ name: '차감액(원)', within: dialog }, deduction);
    await choose(run, `${dialog} fieldset[aria-label="추가관리 규칙"] label:last-of-type select`, { text: drawsOn });
  }
  await run.click({ role: 'button', name: '혜택 등록', within: dialog });
  await run.find({ role: 'text', name: '고객 혜택을 등록했습니다.' });
  await run.waitFor(() => !document.querySelector('[role=dialog]'), 'the benefit dialog closed');
}

/**
 * Uses `quantity` of the chosen customer's benefit `source` (its name) for `program` on the visit
 * `visitId`, through "방문 혜택 차감" of the benefits page.
 */
export async function useBenefit(run, visitId, { program, source, quantity }) {
  await openPage(run, 'benefits');
  await choose(run, 'select[aria-label="차감 연결 방문"]', { value: visitId });
  await run.click({ role: 'button', name: '방문 혜택 차감' });
  const dialog = '[role=dialog][aria-label="방문 혜택 차감"]';
  await run.find({ role: 'dialog', name: '방문 혜택 차감' });
  await choose(run, `${dialog} select`, { text: program });
  // Only `source` is drawn on.
  await run.waitFor(
    (selector, name) => {
      const boxes = [...document.querySelectorAll(`${selector} input[type=checkbox]`)];
      const mine = (box) => box.closest('label')?.textContent.trim().startsWith(`${name} ·`);
      const wrong = boxes.find((box) => box.checked !== mine(box));
      if (wrong) wrong.click();
      return boxes.some(mine) && boxes.every((box) => box.checked === mine(box));
    },
    `only "${source}" ticked as the source`,
    dialog,
    source,
  );
  await run.fill({ name: `${source} 차감량`, within: dialog }, quantity);
  await run.click({ role: 'button', name: '차감 저장', within: dialog });
  await run.find({ role: 'text', name: '방문 혜택 차감을 저장했습니다.' });
  await run.waitFor(() => !document.querySelector('[role=dialog]'), 'the use dialog closed');
}

/** Records an internal sale of `program` (its name) for the chosen customer on the benefits page. */
export async function recordSale(run, program) {
  await openPage(run, 'benefits');
  await run.click({ role: 'button', name: '내부 판매 기록 입력' });
  const dialog = '[role=dialog][aria-label="내부 판매 기록 입력"]';
  await run.find({ role: 'dialog', name: '내부 판매 기록 입력' });
  await choose(run, `${dialog} select`, { text: program });
  await run.click({ role: 'button', name: '내부 판매 저장', within: dialog });
  await run.find({ role: 'text', name: '고객 내부 판매 기록을 저장했습니다.' });
}

/** Opens the settlement of the customer `customerId` in the cash ledger ("고객별 청구·외상"). */
export async function openSettlement(run, customerId) {
  await openPage(run, 'receipts');
  await run.click({ role: 'button', name: '고객별 청구·외상', within: 'nav[aria-label="수납 장부 구역"]' });
  await choose(run, 'select[aria-label="고객"]', { value: customerId });
  await run.find({ role: 'heading', name: '방문 정산 · 고객별 청구·외상' });
  await run.find({ css: 'dl[aria-label="고객 정산 개요"]' });
}

/** Settles the final charge of `amount` won named `label` for the visit `visitId` of `customerId`. */
export async function chargeVisit(run, customerId, visitId, amount, label) {
  await openSettlement(run, customerId);
  await run.click({ role: 'button', name: '1. 최종 청구 정하기' });
  const form = 'form[aria-label="정산 입력"]';
  await choose(run, `${form} select[aria-label="청구 방문"]`, { value: visitId });
  await run.fill({ name: '청구액', within: form }, amount);
  await run.fill({ name: '청구 이름', within: form }, label);
  await run.click({ role: 'checkbox', name: '고객·금액·원문을 확인했습니다.', within: form });
  await run.click({ role: 'button', name: '정산 저장', within: form });
  await run.find({
    role: 'text',
    name: '고객별 청구·충당 이력을 저장했습니다. 실제 결제나 혜택 사용 내역은 변경하지 않습니다.',
  });
}
