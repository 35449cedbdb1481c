// A walk through the program's own window (WebKitGTK, the system's ICU) as the demo director,
// after a customer was registered, charted, booked for today and billed through the pages and
// customers and programs with names of 100 and 60 characters and a therapist and a room with
// names of 60 were added (each list shows them), and the customer came in, her visit drawing on
// one of two benefits with names of 60 characters, buying the long program and charged under a
// name of 120: the sign-in screen, every page of the navigation, the sections of the settings,
// cash ledger and store analysis pages, the dialogs and the settlement's forms that offer those
// names as choices (each showing its longest), the manual, the notices and the questionnaire,
// each opened as a user opens it and looked at in 1024×720 and 1440×960, the
// window inside the display's screen at each; then, after the sign-in over the locked pages, the
// pages and sections the demo therapist is given. On each the walk finds (faultsInPage): text
// that is not Korean for a shop (internal ids, error codes, "undefined", raw JSON, English), a
// failure shown before anybody acted, a page that scrolls sideways, text or a control whose text
// is cut off (a long name cut with "…" that shows whole on hover is not), a control that leaves
// the window, its frame or its dialog, controls of one row lying over each other, a colour field
// without room for its swatch, a dialog that does not fit, a character no font draws. The detailed chart's drawing size and the
// day a date field's empty hint shows are checked by the chart's and the date field's own tests,
// not here. Screenshots of each stop go to test-output/real-window/<size>-walk-<who>-<stop>.png:
// what the engine draws itself (date fields, selects) shows only there.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { undrawnCharactersInPage } from '../support/undrawnCharacters.mjs';
import { locateInPage, nameOf } from './support/locate.mjs';
import { SIZES, startRealWindow, waitUntil } from './support/realWindow.mjs';
import {
  addProgram,
  bookTodayAtTen,
  chargeVisit,
  checkInBooked,
  choose,
  importCustomers,
  openEveryDay,
  openSettlement,
  recordSale,
  registerBenefit,
  registerCustomer,
  useBenefit,
  writeReceipt,
} from './support/shopDay.mjs';

const ENTER = '\uE007';
const CUSTOMER_NAME = '한서윤';
/** Customers whose names take 100 characters (with spaces and without): every list cuts them with "…". */
const LONG_NAMED = [
  { name: '윤서하 강남본점 소개 이벤트 고객 '.repeat(10).slice(0, 100), birth: '19900101', phone: '01055510001' },
  { name: '가나다라마바사아자차카타파하'.repeat(8).slice(0, 100), birth: '19850315', phone: '01055510002' },
];
/** A program whose name takes 100 characters: the programs and sales lists cut it with "…". */
const LONG_PROGRAM = '어깨 목 집중 이완 아로마 전신 관리 스페셜 코스 '.repeat(8).slice(0, 100);
/**
 * A program, a therapist and a room whose names take 60 characters (the most a therapist's or a
 * room's name may have): the booking dialog's choices of them cut them with "…" and keep every
 * field inside the dialog.
 */
const LONG_NAMES = {
  program: '프리미엄 전신 림프 순환 케어와 얼굴 리프팅을 함께하는 90분 스페셜 코스 · 강남본점 한정 구성 프로그램들',
  therapist: '김서연 수석 관리사 강남본점 전신 림프 순환 케어와 얼굴 리프팅 담당 김서연 수석 관리사 강남본점 전신 림프',
  room: '프라이빗 커플 스파룸 아로마 족욕 가능 창가 전망 프라이빗 커플 스파룸 아로마 족욕 가능 창가 전망 프라이빗',
};
/**
 * The customer's benefits, whose names take 60 characters (with spaces and without): the use of
 * benefits on a visit and the settlement's choice of a use cut them or wrap them inside the form;
 * the membership's extra care draws on the balance, named in its rule.
 */
const LONG_BENEFITS = {
  membership: '전신 림프 순환 케어 기간정액제 강남본점 한정 구성 월 4회 이용 추가 관리는 선불 잔액에서 차감하는 회원권',
  balance: '강남본점 선불 이용잔액 전신 림프 순환 케어와 얼굴 리프팅 전용 충전금 강남본점 선불 이용잔액 전신 림프 팩',
  pass: '얼굴리프팅과전신림프순환케어십회이용권강남본점한정구성얼굴리프팅과전신림프순환케어십회이용권강남본점한정구성얼굴리프팅과',
};
/** The visit's final charge, named with the 120 characters its name may have. */
const LONG_CHARGE =
  '오늘 방문 최종 청구: 프리미엄 전신 림프 순환 케어와 얼굴 리프팅 90분 스페셜 코스, 홈케어 앰플 세트와 두피 스파 추가 관리, 강남본점 한정 구성 프로그램 이용권 사용분 제외 후 남은 금액 최종 청구 내역입니다';

/**
 * Latin words a Korean shop reads as its own: each is the name staff use for the thing (no Korean
 * word is in use for it) or the system's own label, never a code of the program.
 */
const KOREAN_UI_WORDS = {
  PC: 'the shop computer ("PC 최신 확인")',
  PIN: 'the staff sign-in number',
  ID: 'a staff member\'s sign-in name ("직원ID")',
  CSV: 'the customer list file the shop imports',
  QR: 'the code the phone app scans',
  'Wi-Fi': 'the store network',
  USB: "the cable of the phone app's recovery install",
  POS: 'the card terminal ("토스 POS")',
  PNG: 'the picture file a menu board is saved as',
  PDF: 'the file a customer statement is saved as ("인쇄·PDF 저장")',
  JSON: 'the file of a market research import ("시장조사 JSON 가져오기")',
  Codex: 'the app the market research task continues in, which the shop opens itself ("수동으로 Codex 열기")',
  A3: 'the paper size of a poster',
  A4: 'the paper size of a poster',
  pt: 'the type size of the lists and the menu board ("10.5pt")',
  P: 'the mileage points ("포인트(P)")',
  DAS: 'the attached storage box the records move to ("DAS로 작업자료 옮기기")',
  Google: 'the sign-in provider, named as its own button names it',
  QUORVANE: "the product's name in its letters on the sign-in screen",
  QV: 'the product mark at the top of the navigation (read as "쿼베인 홈")',
  English: "the questionnaire's language button, named in its own language",
  STEP: 'the questionnaire\'s step counter ("STEP 1 / 4"), the same in each of its languages',
  localhost: 'the name of the development connection form ("개발 검증용 localhost 연결 설정")',
};

/**
 * Text shown on purpose that is not words: keys of a shortcut ("Ctrl+S"), folder and file paths
 * of the shop's PC and file name endings (".qvbackup").
 */
const NOT_WORDS = String.raw`\b(?:Ctrl|Shift|Alt)(?:\+[A-Za-z0-9]+)+\b|\b[A-Za-z]:\\[^\s]*|(?:[\\/][^\s\\/]+){2,}[\\/]?|\.[a-z]{2,10}\b`;

let run;
let customerId;
let visitId;

before(async () => {
  run = await startRealWindow();
});

after(async () => {
  await run?.close();
});

/**
 * Runs in the page: what a user would call wrong in the page as it stands, as
 * [{kind, element, text}]. `allowed`: Latin words a Korean shop reads as its own; `notWords`: a
 * pattern (source) of text shown on purpose that is not words.
 */
function faultsInPage(allowed, notWords) {
  const faults = [];
  const describe = (element) => {
    const classes = [...element.classList].slice(0, 3).join('.');
    const label = element.getAttribute('aria-label');
    const text = (element.innerText ?? element.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 40);
    return `${element.tagName.toLowerCase()}${classes ? `.${classes}` : ''}${label ? `[aria-label="${label}"]` : ''}${
      text ? ` "${text}"` : ''
    }`;
  };
  const add = (kind, element, text = '') => faults.push({ kind, element: describe(element), text });
  const shown = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0) return false;
      // Visually hidden (read by screen readers only).
      if (style.position === 'absolute' && style.clip === 'rect(0px, 0px, 0px, 0px)') return false;
    }
    const box = element.getBoundingClientRect();
    return box.width > 1 && box.height > 1;
  };
  // The detailed chart's drawing is sized by the chart's own layout and tests.
  const skipped = (element) => element.closest('.qv-detailed-drawing') !== null;

  // Text: internal ids, codes, placeholders of a missing value, raw JSON, words not Korean.
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const parent = node.parentElement;
    // A <code> holds a value to copy as it is (a command, a task's id), not words.
    if (!text || !parent || parent.closest('script, style, noscript, code') || skipped(parent)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    if (box.width <= 1 || box.height <= 1 || !shown(parent)) continue;
    texts.push({ element: parent, text });
  }
  for (const field of document.querySelectorAll('input, textarea, select')) {
    // A date field's own hint is drawn by the engine (screenshots only); choices keep their value hidden.
    const unseen = ['hidden', 'password', 'date', 'time', 'checkbox', 'radio', 'color', 'range', 'file'];
    if (!shown(field) || skipped(field) || unseen.includes(field.type)) continue;
    if (field.tagName === 'SELECT') {
      const option = field.selectedOptions[0];
      if (option) texts.push({ element: field, text: option.textContent.trim() });
    } else if (field.value) texts.push({ element: field, text: field.value });
    else if (field.placeholder) texts.push({ element: field, text: field.placeholder });
  }
  const allowedWords = new Set(Object.keys(allowed));
  // An id shown as what it is: the value of a fact named "…ID", or marked so.
  const labelledId = (element) => {
    const term = element.closest('dd')?.previousElementSibling;
    return (
      (term?.tagName === 'DT' && /ID/.test(term.textContent)) || /ID/.test(element.closest('[title]')?.title ?? '')
    );
  };
  for (const { element, text: whole } of texts) {
    const text = whole.replace(new RegExp(notWords, 'g'), ' ');
    if (/\b(undefined|null|NaN)\b|\[object \w+\]/.test(text)) add('missing value shown', element, text);
    if (/[{[]\s*"[^"]*"\s*:/.test(text)) add('raw JSON shown', element, text);
    if (/문제번호\s*\d+/.test(text)) add('failure shown', element, text);
    for (const word of text.match(/[A-Za-z][A-Za-z0-9]*(?:[-_][A-Za-z0-9]+)*/g) ?? []) {
      if (allowedWords.has(word)) continue;
      if (/^[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+$/.test(word)) add('error code shown', element, word);
      else if (/^[A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+$/.test(word)) {
        if (!labelledId(element)) add('internal id shown', element, word);
      } else add('not Korean', element, word);
    }
  }

  // Failures shown before anybody acted.
  for (const element of document.querySelectorAll(
    '[role=alert], .qv-error, .qv-alert, .qv-chart-error, .qv-signin-error, .qv-mount-error',
  )) {
    const text = element.innerText?.trim();
    if (text && shown(element)) add('failure shown', element, text);
  }

  // The page scrolls sideways.
  const root = document.scrollingElement;
  if (root.scrollWidth > innerWidth + 1)
    add('page scrolls sideways', document.body, `${root.scrollWidth} > ${innerWidth}`);
  for (const element of document.querySelectorAll('body *')) {
    const style = getComputedStyle(element);
    if (!['auto', 'scroll'].includes(style.overflowX) || !shown(element) || skipped(element)) continue;
    if (element.scrollWidth > element.clientWidth + 1)
      add('scrolls sideways', element, `${element.scrollWidth} > ${element.clientWidth}`);
  }

  // Text cut off in its own box: an element holding text that hides what does not fit (a table
  // cell, a label); a box that scrolls is reported below as scrolling. A long name a list keeps to
  // its column is cut with "…" and shows whole on hover (a title with all of it): that is no fault.
  const fold = (text) => (text ?? '').replace(/\s+/g, ' ').trim();
  const shortenedWhole = (element, style) =>
    style.textOverflow === 'ellipsis' &&
    fold(element.textContent) !== '' &&
    fold(element.closest('[title]')?.title).includes(fold(element.textContent));
  for (const { element } of texts) {
    if (element.matches('input, select, textarea') || !shown(element)) continue;
    const style = getComputedStyle(element);
    if (!['hidden', 'clip'].includes(style.overflowX) && style.textOverflow !== 'ellipsis') continue;
    if (element.scrollWidth > element.clientWidth + 1 && !shortenedWhole(element, style))
      add('text cut off', element, `${element.scrollWidth} > ${element.clientWidth}`);
  }

  // Controls cut off: their own text past their box, past the window, past a frame that clips.
  const controls = [
    ...document.querySelectorAll(
      'button, input:not([type=hidden]), select, textarea, label, a[href], summary, [role=button], [role=tab], [role=radio], [role=checkbox]',
    ),
  ].filter((element) => shown(element) && !skipped(element));
  const clips = (value) => value !== 'visible';
  for (const control of controls) {
    const style = getComputedStyle(control);
    const box = control.getBoundingClientRect();
    // A select that cuts its chosen name with "…" shows it whole in its list of choices (the
    // engine draws the name past the select's box, so a field that holds it clips it there).
    const cutChoice = (element) => element.matches('select') && getComputedStyle(element).textOverflow === 'ellipsis';
    const choiceCut = cutChoice(control) || (control.matches('label') && [...control.children].some(cutChoice));
    if (clips(style.overflowX) || style.textOverflow === 'ellipsis' || control.matches('input, select, textarea')) {
      if (control.scrollWidth > control.clientWidth + 1 && !shortenedWhole(control, style) && !choiceCut)
        add('text cut off', control, `${control.scrollWidth} > ${control.clientWidth}`);
    }
    if (
      clips(style.overflowY) &&
      !control.matches('textarea, select') &&
      control.scrollHeight > control.clientHeight + 1
    )
      add('text cut off below', control, `${control.scrollHeight} > ${control.clientHeight}`);
    if (box.left < -1 || box.right > innerWidth + 1)
      add('outside the window', control, `${Math.round(box.left)}..${Math.round(box.right)} of ${innerWidth}`);
    for (let frame = control.parentElement; frame && frame !== document.body; frame = frame.parentElement) {
      const frameStyle = getComputedStyle(frame);
      const x = clips(frameStyle.overflowX);
      const y = clips(frameStyle.overflowY);
      if (!x && !y) continue;
      // Inside a frame that scrolls the control is reached by scrolling (a frame that scrolls
      // sideways is reported above).
      if (['auto', 'scroll'].includes(frameStyle.overflowX) || ['auto', 'scroll'].includes(frameStyle.overflowY)) break;
      const outer = frame.getBoundingClientRect();
      if (
        (x && (box.left < outer.left - 1 || box.right > outer.right + 1)) ||
        (y && (box.top < outer.top - 1 || box.bottom > outer.bottom + 1))
      )
        add('cut off by its frame', control, describe(frame));
      break;
    }
  }

  // A button drawn taller than its text because its row or grid cell stretched it (a save button
  // beside a tall field): its own height, asked for by starting it at the top, is what it needs.
  for (const button of controls) {
    if (!button.matches('button, [role=button]') || button.matches('label, summary')) continue;
    const style = getComputedStyle(button);
    const range = document.createRange();
    range.selectNodeContents(button);
    const inner = range.getBoundingClientRect().height;
    const frame = ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'].reduce(
      (sum, side) => sum + (parseFloat(style[side]) || 0),
      0,
    );
    const needs = Math.max(inner + frame, parseFloat(style.minHeight) || 0);
    const height = button.getBoundingClientRect().height;
    if (inner === 0 || height <= needs + 8) continue;
    const before = button.style.alignSelf;
    button.style.alignSelf = 'flex-start';
    const own = button.getBoundingClientRect().height;
    button.style.alignSelf = before;
    if (height > own + 4) add('stretched past its text', button, `${Math.round(height)} > ${Math.round(own)}`);
  }

  // A colour field whose padding leaves its swatch (drawn by the engine inside it) no room.
  for (const field of document.querySelectorAll('input[type=color]')) {
    if (!shown(field) || skipped(field)) continue;
    const style = getComputedStyle(field);
    const height = field.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    const width = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (height < 16 || width < 24) add('colour swatch squeezed', field, `${Math.round(width)}×${Math.round(height)}`);
  }

  // Controls of one row over each other: the shown children of a container that are or hold a
  // control, in its flow (absolutely placed layers such as menus are meant to lie over others).
  const holders = new Set(controls.map((control) => control.parentElement).filter(Boolean));
  for (const control of controls)
    for (let e = control.parentElement; e && e !== document.body; e = e.parentElement) holders.add(e.parentElement);
  for (const container of holders) {
    if (!container) continue;
    const items = [...container.children].filter(
      (child) =>
        shown(child) &&
        !skipped(child) &&
        !['absolute', 'fixed'].includes(getComputedStyle(child).position) &&
        (controls.includes(child) || controls.some((control) => child.contains(control))),
    );
    for (let i = 0; i < items.length; i += 1) {
      const a = items[i].getBoundingClientRect();
      for (let j = i + 1; j < items.length; j += 1) {
        const b = items[j].getBoundingClientRect();
        const width = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const height = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (width > 1 && height > 1) add('lies over its neighbour', items[i], describe(items[j]));
      }
    }
  }

  // A layer over the whole window that is no dialog's backdrop (the sign-in over locked pages):
  // what lies under it does not show through it.
  for (const layer of document.querySelectorAll('body *')) {
    const style = getComputedStyle(layer);
    if (style.position !== 'fixed' || !shown(layer) || !layer.previousElementSibling) continue;
    if (layer.closest('[role=dialog], [role=alertdialog], dialog') || layer.querySelector('[role=dialog], dialog'))
      continue;
    const box = layer.getBoundingClientRect();
    if (box.width < innerWidth * 0.9 || box.height < innerHeight * 0.9) continue;
    const alpha = Number(/^rgba\(.*,\s*([\d.]+)\)$/.exec(style.backgroundColor)?.[1] ?? 1);
    if (alpha > 0 && alpha < 1) add('the page under it shows through', layer, style.backgroundColor);
  }

  // Dialogs the page opened: inside the window, not wider than themselves, each of their fields
  // and buttons inside them.
  for (const dialog of document.querySelectorAll('dialog[open], [role=dialog], [role=alertdialog]')) {
    if (!shown(dialog)) continue;
    const box = dialog.getBoundingClientRect();
    if (box.left < -1 || box.top < -1 || box.right > innerWidth + 1 || box.bottom > innerHeight + 1)
      add('dialog outside the window', dialog, `${Math.round(box.width)}×${Math.round(box.height)}`);
    if (dialog.scrollWidth > dialog.clientWidth + 1)
      add('dialog wider than itself', dialog, `${dialog.scrollWidth} > ${dialog.clientWidth}`);
    for (const control of controls) {
      if (!dialog.contains(control)) continue;
      const inner = control.getBoundingClientRect();
      if (inner.left < box.left - 1 || inner.right > box.right + 1)
        add(
          'outside its dialog',
          control,
          `${Math.round(inner.left)}..${Math.round(inner.right)} of ${Math.round(box.left)}..${Math.round(box.right)}`,
        );
    }
  }

  const seen = new Set();
  return faults.filter((fault) => {
    const key = `${fault.kind}|${fault.element}|${fault.text}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** Runs in the page: the page's text while it shows something still loading, else null. */
function settledText() {
  const text = (document.querySelector('.qv-content') ?? document.body).innerText;
  if (/불러오는 중/.test(text) || document.querySelector('.qv-spinner')) return null;
  return text;
}

/**
 * Waits until the page has loaded what it asks for on opening: its text shows nothing loading and
 * stays the same over three looks a third of a second apart.
 */
async function settle(where) {
  let last = null;
  let same = 0;
  await waitUntil(
    async () => {
      const text = await run.session.execute(settledText);
      same = text !== null && text === last ? same + 1 : 0;
      last = text;
      return same >= 2;
    },
    `${where} settled`,
    { everyMs: 330 },
  );
}

/** The faults of the page as it stands at both sizes, named by `where`; screenshots as `name`. */
async function look(name, where) {
  const faults = [];
  for (const size of SIZES) {
    await run.resize(size);
    await run.session.execute(() => document.fonts.ready.then(() => true));
    await settle(`${where} at ${size.width}×${size.height}`);
    await run.shoot('walk', name);
    const at = `${where} ${size.width}×${size.height}`;
    const outer = await run.session.windowRect();
    const screen = run.screen;
    if (outer.x < 0 || outer.y < 0 || outer.x + outer.width > screen.width || outer.y + outer.height > screen.height)
      faults.push(
        `${at}: the window (${outer.width}×${outer.height} at ${outer.x},${outer.y}) leaves the ${screen.width}×${screen.height} screen`,
      );
    for (const fault of await run.session.execute(faultsInPage, KOREAN_UI_WORDS, NOT_WORDS))
      faults.push(`${at}: ${fault.kind}: ${fault.element}${fault.text ? ` — ${fault.text}` : ''}`);
    for (const missing of await run.session.execute(undrawnCharactersInPage, 'body'))
      faults.push(`${at}: no glyph for U+${missing.codePointAt(0).toString(16).toUpperCase()} "${missing}"`);
  }
  return faults;
}

const nav = (css) => run.click({ css: `.qv-sidebar ${css}` });

/**
 * Runs in the page: adds a fixture with one fault of each kind (and things shown on purpose) over
 * the page, each element marked by a class "walk-<case>".
 */
function addFixture() {
  const fixture = document.createElement('div');
  fixture.className = 'walk-fixture';
  fixture.style.cssText = 'position:fixed;left:0;top:0;width:600px;background:#fff;z-index:2147483646';
  fixture.innerHTML = `
    <p class="walk-id">담당: STAFF-DEMO-THERAPIST</p>
    <p class="walk-code">PIN_INVALID</p>
    <p class="walk-missing">방문 undefined회</p>
    <p class="walk-json">{"ok":false}</p>
    <p class="walk-english">Reload</p>
    <p class="walk-alert" role="alert">저장하지 못했습니다.</p>
    <p class="walk-number">계속되면 (문제번호 899)</p>
    <p class="walk-fine">PC에서 Ctrl+S로 저장 · /home/shop/자료/a.qvbackup</p>
    <dl><dt>직원ID</dt><dd class="walk-labelled">STAFF-DEMO-DIRECTOR</dd></dl>
    <button class="walk-cut" style="width:60px;overflow:hidden;white-space:nowrap">아주 긴 버튼 이름입니다</button>
    <p class="walk-ellipsis" style="width:50px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap">아주 긴 고객 이름입니다</p>
    <p class="walk-shortened" title="아주 긴 고객 이름입니다" style="width:50px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap">아주 긴 고객 이름입니다</p>
    <div style="display:flex"><button class="walk-under">첫째 버튼</button><button class="walk-over" style="margin-left:-30px">둘째</button></div>
    <div style="width:80px;overflow:hidden"><button class="walk-framed" style="width:200px;flex:none">틀 밖</button></div>
    <div class="walk-scroller" style="width:100px;overflow-x:auto"><div style="width:300px">넓은 내용</div></div>
    <div style="position:fixed;top:0;left:calc(100vw - 40px)"><button class="walk-outside" style="width:120px">밖</button></div>
    <div style="display:grid;grid-template-columns:1fr 1fr;width:300px"><textarea style="height:120px"></textarea><div style="display:flex"><button class="walk-stretched">저장</button></div></div>
    <input class="walk-colour" type="color" value="#174b7d" style="width:44px;height:23px;padding:6px 10px">
    <div class="walk-veil" style="position:fixed;inset:0;background:rgba(244,248,252,0.97);pointer-events:none"></div>
    <div class="walk-dialog" role="dialog" style="position:fixed;top:10px;left:10px;width:calc(100vw + 50px);height:40px">넓은 대화상자</div>
    <div role="dialog" style="position:fixed;top:60px;left:10px;width:200px;height:40px;background:#fff"><select class="walk-beyond" style="width:400px"><option>아주 긴 프로그램 이름</option></select></div>`;
  document.body.append(fixture);
}

test('the walk tells each fault of a fixture in the window, by element and text', async () => {
  await run.find({ role: 'heading', name: '오늘의 업무 시작' });
  await run.session.execute(addFixture);
  try {
    const faults = (await run.session.execute(faultsInPage, KOREAN_UI_WORDS, NOT_WORDS)).filter((fault) =>
      /walk-/.test(fault.element),
    );
    const told = (kind, name) =>
      faults.filter((fault) => fault.kind === kind && fault.element.includes(`.walk-${name}`)).map((f) => f.text);
    assert.deepEqual(told('internal id shown', 'id'), ['STAFF-DEMO-THERAPIST']);
    assert.deepEqual(told('error code shown', 'code'), ['PIN_INVALID']);
    assert.deepEqual(told('missing value shown', 'missing'), ['방문 undefined회']);
    assert.deepEqual(told('raw JSON shown', 'json'), ['{"ok":false}']);
    assert.deepEqual(told('not Korean', 'english'), ['Reload']);
    assert.deepEqual(told('failure shown', 'alert'), ['저장하지 못했습니다.']);
    assert.deepEqual(told('failure shown', 'number'), ['계속되면 (문제번호 899)']);
    assert.equal(told('text cut off', 'cut').length, 1);
    assert.equal(told('text cut off', 'ellipsis').length, 1);
    assert.equal(told('lies over its neighbour', 'under').length, 1);
    assert.equal(told('cut off by its frame', 'framed').length, 1);
    assert.equal(told('scrolls sideways', 'scroller').length, 1);
    assert.equal(told('outside the window', 'outside').length, 1);
    assert.equal(told('dialog outside the window', 'dialog').length, 1);
    assert.equal(told('outside its dialog', 'beyond').length, 1);
    assert.equal(told('colour swatch squeezed', 'colour').length, 1);
    assert.equal(told('stretched past its text', 'stretched').length, 1);
    assert.equal(told('the page under it shows through', 'veil').length, 1);
    assert.deepEqual(
      faults.filter((fault) => /walk-(fine|labelled|shortened)/.test(fault.element)),
      [],
      'shortcut keys, a path, a file ending, "PC", a labelled id and a name cut with "…" that shows whole on hover are shown on purpose',
    );
  } finally {
    await run.session.execute(() => document.querySelector('.walk-fixture')?.remove());
  }
});

test('the sign-in screen is Korean, quiet and whole; the demo director signs in, registers, charts, books and bills a customer and adds customers and a program with long names; her visit draws on a benefit, buys the long program and is charged', async () => {
  await run.find({ role: 'heading', name: '오늘의 업무 시작' });
  const signInFaults = await look('signin', '"로그인"');
  await run.signIn('데모 실장', (await demoPins())['STAFF-DEMO-DIRECTOR']);
  await run.find({ css: '.qv-actor-button', name: /데모 실장/ });

  await registerCustomer(run, { name: CUSTOMER_NAME, birth: '19880512', phone: '01045671234' });
  customerId = await waitUntil(async () => {
    const id = new URL(await run.session.url()).searchParams.get('customer');
    return id?.startsWith('QV-SYNTH-') ? id : null;
  }, 'the new customer chosen');

  await nav('[data-page="chart"]');
  await run.find({ role: 'heading', name: `${CUSTOMER_NAME} · 차트` });
  await run.click({ role: 'button', name: '오늘 날짜 · 새 기록' });
  const editor = await run.find({ css: '[role=textbox][aria-label="차트 글"]' });
  await run.session.click(editor);
  await run.session.type(editor, `어깨 결림 호소${ENTER}승모근 이완 관리 40분`);
  await run.click({ role: 'button', name: '차트 저장' });
  await run.find({ role: 'text', name: /건 이 기기에 저장했습니다\.$/ });

  await openEveryDay(run, async () => {
    for (const [kind, name] of [
      ['담당자', LONG_NAMES.therapist],
      ['관리실', LONG_NAMES.room],
    ]) {
      await run.click({ role: 'button', name: `${kind} 추가`, within: '[role=dialog]' });
      const added = await run.waitFor(
        (label) => [...document.querySelectorAll(`[role=dialog] input[aria-label="${label}"]`)].find((i) => !i.value),
        `the new ${kind} name field`,
        `${kind} 이름`,
      );
      await run.session.type(added, name);
    }
  });
  await bookTodayAtTen(run, CUSTOMER_NAME);
  await writeReceipt(run, customerId, '60000', '카드 결제');
  await importCustomers(run, LONG_NAMED);
  await addProgram(run, LONG_PROGRAM, '80000');
  await addProgram(run, LONG_NAMES.program, '90000');
  // The booked customer comes in: her visit uses a benefit, buys the long program and is charged.
  visitId = await checkInBooked(run, CUSTOMER_NAME);
  // Today in Seoul, the shop's day.
  const today = new Date(Date.now() + 9 * 3_600_000).toISOString().slice(0, 10);
  await registerBenefit(run, { type: 'balance', name: LONG_BENEFITS.balance, value: '300000' });
  await registerBenefit(run, { type: 'pass', name: LONG_BENEFITS.pass, value: '10', programs: [LONG_NAMES.program] });
  await registerBenefit(run, {
    type: 'membership',
    name: LONG_BENEFITS.membership,
    value: '12',
    programs: [LONG_NAMES.program],
    from: today,
    until: `${Number(today.slice(0, 4)) + 1}-12-31`,
    drawsOn: LONG_BENEFITS.balance,
    deduction: '10000',
  });
  await useBenefit(run, visitId, { program: LONG_NAMES.program, source: LONG_BENEFITS.balance, quantity: '50000' });
  await recordSale(run, LONG_NAMES.program);
  await chargeVisit(run, customerId, visitId, '90000', LONG_CHARGE);
  assert.deepEqual(signInFaults, []);
});

/**
 * The pages whose own navigation opens sections of them: the navigation's label, and the buttons
 * in it that lead to another page (walked as that page).
 */
const SECTIONS = {
  settings: { nav: '설정 구역', elsewhere: [] },
  receipts: { nav: '수납 장부 구역', elsewhere: ['판매·혜택'] },
  market: { nav: '매장 분석 구역', elsewhere: [] },
};

/** Runs in the page: the section buttons of the navigation `label`, by their text. */
function sectionButtons(label) {
  return [...document.querySelectorAll(`nav[aria-label="${label}"] button`)].map((button) => button.textContent.trim());
}

/** Runs in the page: whether the section button `name` of the navigation `label` shows its section. */
function sectionChosen(label, name) {
  const button = [...document.querySelectorAll(`nav[aria-label="${label}"] button`)].find(
    (b) => b.textContent.trim() === name,
  );
  return button?.getAttribute('aria-pressed') === 'true' || button?.getAttribute('aria-current') === 'page';
}

/**
 * Walks every page of the navigation and the sections of SECTIONS under subtests of `t`, as the
 * person signed in now (`who` prefixes the screenshots); gives the faults found.
 */
async function walkPages(t, who) {
  const pages = await run.session.execute(() =>
    [...document.querySelectorAll('.qv-sidebar button.qv-nav-item[data-page]')].map((button) => ({
      id: button.dataset.page,
      label: button.getAttribute('aria-label'),
    })),
  );
  const faults = [];
  const stop = lookingAt(t, who, faults);
  for (const page of pages) {
    await stop(page.label, page.id, async () => {
      await nav(`button.qv-nav-item[data-page="${page.id}"]`);
      await run.find({ css: `.qv-sidebar button.qv-nav-item[data-page="${page.id}"][aria-current=page]` });
    });
    const own = SECTIONS[page.id];
    if (!own) continue;
    const names = (await run.session.execute(sectionButtons, own.nav)).filter((name) => !own.elsewhere.includes(name));
    assert.ok(names.length >= 2, `${page.label}: the sections ${JSON.stringify(names)}`);
    for (const [index, name] of names.entries()) {
      await stop(`${page.label} · ${name}`, `${page.id}-${index + 1}`, async () => {
        await run.click({ role: 'button', name, within: `nav[aria-label="${own.nav}"]` });
        await run.waitFor(sectionChosen, `the section "${name}" of ${page.label} chosen`, own.nav, name);
      });
    }
  }
  return { pages, faults };
}

/**
 * A stop of the walk: a subtest of `t` named `name` that takes `action` and looks at the page
 * (look), its faults also gathered in `faults`, its screenshots named `who-shot`.
 */
function lookingAt(t, who, faults) {
  return (name, shot, action) =>
    t.test(name, async () => {
      await action();
      const found = await look(`${who}-${shot}`, `${who} "${name}"`);
      faults.push(...found);
      assert.deepEqual(found, []);
    });
}

/**
 * Runs in the page: every select inside `within` (a CSS selector) shows its longest choice (a long
 * program, therapist, room, benefit or charge name), as a user who picks it sees it, but for the
 * fields `set` names by their label ({label: value}), which show that choice; every checkbox
 * inside `ticked` (a CSS selector, or null) is ticked. Gives how many it changed.
 */
function chooseLongestIn(within, ticked, set) {
  let changed = 0;
  for (const select of document.querySelectorAll(`${within} select`)) {
    const label = select.closest('label')?.querySelector('span')?.textContent.trim();
    const longest = [...select.options]
      .filter((option) => !option.disabled)
      .reduce((a, b) => (b.textContent.length > a.textContent.length ? b : a), select.options[0]);
    const wanted = label && label in set ? set[label] : longest?.value;
    if (wanted === undefined || select.value === wanted) continue;
    select.value = wanted;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    changed += 1;
  }
  for (const box of ticked ? document.querySelectorAll(`${ticked} input[type=checkbox]`) : []) {
    if (box.checked || box.disabled) continue;
    box.click();
    changed += 1;
  }
  return changed;
}

/**
 * Chooses the longest choice of every select inside `within` (those `set` names, the choice it
 * gives) and ticks the checkboxes inside `ticked`, again as what they show changes (a choice that
 * offers others), until nothing changes.
 */
async function chooseLongest(within, { ticked = null, set = {} } = {}) {
  await waitUntil(
    async () => (await run.session.execute(chooseLongestIn, within, ticked, set)) === 0,
    `the longest choices chosen in ${within}`,
  );
}

/**
 * The dialogs whose choices are names the shop gives (programs, therapists, rooms, benefits): the
 * page and the button that opens each, what is chosen on the page before (`first`), the choices
 * made in it other than the longest (`set`, by the field's label: a membership that draws on a
 * benefit shows the benefits to draw on) and the checkboxes ticked in it (`ticked`, each benefit
 * drawn on); `name` tells two looks at one dialog apart.
 */
const NAMED_CHOICES = [
  { dialog: '새 예약', page: 'appointments', button: { role: 'button', name: '새 예약', within: '.qv-work' } },
  { dialog: '고객 혜택 등록', page: 'benefits', button: { role: 'button', name: '고객 혜택 등록' } },
  {
    dialog: '고객 혜택 등록',
    name: '고객 혜택 등록 · 기간정액제',
    page: 'benefits',
    button: { role: 'button', name: '고객 혜택 등록' },
    set: { '혜택 종류': 'membership', 규칙: 'balance_deduction' },
  },
  { dialog: '내부 판매 기록 입력', page: 'benefits', button: { role: 'button', name: '내부 판매 기록 입력' } },
  {
    dialog: '방문 혜택 차감',
    page: 'benefits',
    first: () => choose(run, 'select[aria-label="차감 연결 방문"]', { value: visitId }),
    button: { role: 'button', name: '방문 혜택 차감' },
    ticked: 'fieldset[aria-label="차감 출처"]',
  },
];

/**
 * The forms of a customer's settlement ("고객별 청구·외상"), each opened by its button, which
 * offer the visit's sale, charge and uses of benefits by their names.
 */
const SETTLEMENT_FORMS = ['1. 최종 청구 정하기', '2. 받은 돈 기록', '3. 수납 충당', '이용권 사용분 충당', '기록 정정'];

test('every page, section and screen of the navigation is Korean, quiet and whole at both sizes', async (t) => {
  const { pages, faults } = await walkPages(t, 'director');
  assert.ok(pages.length >= 10, `the navigation offers ${JSON.stringify(pages)}`);
  const stop = lookingAt(t, 'director', faults);

  for (const [index, { dialog, name, page, first, button, set, ticked }] of NAMED_CHOICES.entries()) {
    await stop(name ?? dialog, `dialog-${index + 1}`, async () => {
      await nav(`button.qv-nav-item[data-page="${page}"]`);
      await run.find({ css: `.qv-sidebar button.qv-nav-item[data-page="${page}"][aria-current=page]` });
      await first?.();
      await run.click(button);
      await run.find({ role: 'dialog', name: dialog });
      const within = `[role=dialog][aria-label="${dialog}"]`;
      await chooseLongest(within, { set, ticked: ticked && `${within} ${ticked}` });
    });
    await run.click({ role: 'button', name: '닫기', within: `[role=dialog][aria-label="${dialog}"] .qv-dialog-head` });
    // The choices changed count as input: the dialog asks before it lets it go.
    await waitUntil(async () => {
      if ((await run.session.alertText()) !== null) await run.session.acceptAlert();
      return run.session.execute(() => !document.querySelector('[role=dialog]'));
    }, `"${dialog}" closed, its question about the input answered`);
  }

  for (const [index, button] of SETTLEMENT_FORMS.entries()) {
    await stop(`고객별 청구·외상 · ${button}`, `settlement-${index + 1}`, async () => {
      // The previous form was scrolled to: the user scrolls back to the top of the page.
      await run.session.execute(() => {
        document.querySelector('main.qv-content')?.scrollTo(0, 0);
        window.scrollTo(0, 0);
      });
      await openSettlement(run, customerId);
      // The whole customer: the visit's final charge is set, so its own view offers no new one.
      await choose(run, 'select[aria-label="방문별 보기"]', { value: '' });
      await run.click({ role: 'button', name: button });
      await run.find({ css: 'form[aria-label="정산 입력"]' });
      await chooseLongest('form[aria-label="정산 입력"]');
      // The user scrolls to the form (the screenshots show it).
      await run.session.execute(() =>
        document.querySelector('form[aria-label="정산 입력"]').scrollIntoView({ block: 'center' }),
      );
    });
  }

  // The ledger's customer is chosen from the whole list: a customer of 100 characters.
  await stop('수납 장부 · 긴 이름의 고객', 'receipts-long-customer', async () => {
    await run.session.execute(() => document.querySelector('main.qv-content')?.scrollTo(0, 0));
    await nav('button.qv-nav-item[data-page="receipts"]');
    await run.find({ css: '.qv-sidebar button.qv-nav-item[data-page="receipts"][aria-current=page]' });
    await chooseLongest('label:has(> select[aria-label="고객"])');
  });

  await stop('사용설명서', 'manual', async () => {
    await run.click({ role: 'button', name: '사용설명서', within: '.qv-menubar' });
    await run.find({ role: 'dialog', name: '쿼베인 사용설명서' });
  });
  await run.click({ role: 'button', name: '사용설명서 닫기' });
  await run.waitFor(() => !document.querySelector('[role=dialog]'), 'the manual closed');

  await stop('공지사항', 'notices', async () => {
    await nav('button.qv-nav-item[aria-label="공지사항"]');
    await run.find({ css: '.qv-sidebar button.qv-nav-item[aria-label="공지사항"][aria-current=page]' });
  });

  await stop('문진', 'intake', async () => {
    await nav('button.qv-nav-item[aria-label="문진"]');
    await run.find({ role: 'button', name: '직원 화면으로' });
  });
  await run.click({ role: 'button', name: '직원 화면으로' });
  await run.find({ css: '.qv-sidebar' });

  assert.deepEqual(faults, [], `the walk found:\n${faults.join('\n')}`);
});

test("the therapist's pages and settings sections are Korean, quiet and whole at both sizes", async (t) => {
  await run.click({ css: '.qv-actor-button' });
  await run.click({ role: 'button', name: '로그아웃', within: '.qv-actor-menu' });
  // The director's pages stay behind the sign-in screen, inert, until the next person unlocks.
  await run.find({ role: 'heading', name: '오늘의 업무 시작' });
  const signInFaults = await look('therapist-signin', 'the sign-in over the locked pages');
  const therapist = { role: 'radio', name: /데모 관리사/ };
  if (!(await run.session.execute(locateInPage, { ...therapist, name: nameOf(therapist.name) })))
    await run.click({ role: 'button', name: /^(기존 계정의 이메일 연결·이전|직원 PIN으로 시작)$/ });
  await run.click(therapist);
  await run.fill({ name: 'PIN' }, (await demoPins())['STAFF-DEMO-THERAPIST']);
  await run.click({ role: 'button', name: '잠금 해제' });
  await run.find({ css: '.qv-actor-button', name: /데모 관리사/ });
  const { pages, faults } = await walkPages(t, 'therapist');
  faults.unshift(...signInFaults);
  assert.ok(
    pages.some((page) => page.id === 'chart') && !pages.some((page) => page.id === 'receipts'),
    `the therapist's navigation ${JSON.stringify(pages)}`,
  );
  assert.deepEqual(faults, [], `the walk found:\n${faults.join('\n')}`);
});
