// Start-up recovery of a packaged window: when the client has not announced that
// it rendered within the limit, reload once per browser session of the window;
// after that, show a panel that lets the user reload by hand. Customer work kept
// in the clinic database is never touched here.
(function () {
  'use strict';
  var KEY = 'quorvane.packagedStartupRecovery.v2';
  var LIMIT_MS = 3500;
  var READY_EVENT = 'quorvane:app-ready';
  // Sent by the client as soon as it has rendered, before the frames that precede READY_EVENT.
  var RENDERED_EVENT = 'qv-client-rendered';

  var bridge = window.__QV_HOST__;
  var packaged = location.hostname === 'app.localhost' || (typeof bridge === 'object' && bridge !== null);
  if (!packaged) return;

  function readCount() {
    try {
      var count = parseInt(window.sessionStorage.getItem(KEY) || '0', 10);
      return isFinite(count) && count > 0 ? count : 0;
    } catch (error) {
      return 0;
    }
  }

  function forget() {
    try {
      window.sessionStorage.removeItem(KEY);
    } catch (error) {
      // Storage failures are ignored.
    }
  }

  function showPanel() {
    var root = document.getElementById('root') || document.body;
    var panel = document.createElement('div');
    panel.setAttribute('role', 'alert');
    panel.setAttribute(
      'style',
      'max-width:560px;margin:15vh auto 0;padding:24px;background:#fff;color:#123456;border-radius:12px;' +
        "font-family:'Noto Sans KR',system-ui,sans-serif;box-shadow:0 2px 12px rgba(18,52,86,.1)",
    );
    var heading = document.createElement('h1');
    heading.setAttribute('style', 'font-size:1.3em;margin:0 0 12px');
    heading.textContent = '화면을 자동으로 복구하지 못했습니다';
    var line = document.createElement('p');
    line.textContent = '저장된 고객 작업은 지우지 않았습니다. 아래 버튼으로 안전하게 다시 불러와 주세요.';
    var button = document.createElement('button');
    button.type = 'button';
    button.setAttribute(
      'style',
      'border:0;border-radius:6px;padding:8px 16px;background:#0876c9;color:#fff;font:inherit;cursor:pointer',
    );
    button.textContent = '화면 다시 불러오기';
    button.addEventListener('click', function () {
      forget();
      location.reload();
    });
    panel.appendChild(heading);
    panel.appendChild(line);
    panel.appendChild(button);
    root.textContent = '';
    root.appendChild(panel);
  }

  // A client that rendered is up and only waits for its frames to be drawn, which take long on a
  // loaded machine (and do not come while the window is hidden): reloading it or replacing its
  // content with the panel would take down a working window. It announces ready when they come.
  var rendered = false;
  window.addEventListener(
    RENDERED_EVENT,
    function () {
      rendered = true;
    },
    { once: true },
  );

  var timer = window.setTimeout(function () {
    if (rendered) return;
    var count = readCount();
    if (count < 1) {
      try {
        window.sessionStorage.setItem(KEY, String(count + 1));
      } catch (error) {
        // Without session storage every load retries.
      }
      location.reload();
      return;
    }
    showPanel();
  }, LIMIT_MS);

  window.addEventListener(
    READY_EVENT,
    function () {
      window.clearTimeout(timer);
      forget();
    },
    { once: true },
  );
})();
