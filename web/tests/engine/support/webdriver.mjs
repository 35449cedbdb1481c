// A small W3C WebDriver client over HTTP for the engine's own driver (WebKitWebDriver) on
// 127.0.0.1: the commands the real-window tests use, each one request. Elements are W3C element
// references; page script runs through "Execute Script" and may return elements.
import http from 'node:http';
import { loadNote, scaledLimit } from '../../../../tests/support/loadScale.mjs';

export const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

/** An error the driver answered with ({value: {error, message}}), or a failed request. */
export class WebDriverError extends Error {
  constructor(command, error, message) {
    super(`${command}: ${error}${message ? `: ${message}` : ''}`);
    this.error = error;
  }
}

/** Script text that calls `fn` with the arguments the driver passes (a function or a body). */
function scriptOf(fn) {
  return typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn;
}

export class WebDriverSession {
  /** `base`: the driver's address ("http://127.0.0.1:<port>"); `id`: the session. */
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
  }

  /** One command of the session ("" for the session itself); the answer's value. */
  async command(method, path, body) {
    return request(`${this.base}/session/${this.id}${path}`, method, body);
  }

  /** Runs `fn` (a function, or a script body) in the page with `args`; its JSON value. */
  execute(fn, ...args) {
    return this.command('POST', '/execute/sync', { script: scriptOf(fn), args });
  }

  /** Runs `fn` in the page and waits for the promise it returns. */
  executeAsync(fn, ...args) {
    const body = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: value }), (error) => done({ failed: String(error && error.stack || error) }));`;
    return this.command('POST', '/execute/async', { script: body, args }).then((answer) => {
      if (answer && 'failed' in answer) throw new Error(`page script failed: ${answer.failed}`);
      return answer?.ok;
    });
  }

  /** The first element matching `css`, or null. */
  async find(css) {
    try {
      return await this.command('POST', '/element', { using: 'css selector', value: css });
    } catch (error) {
      if (error.error === 'no such element') return null;
      throw error;
    }
  }

  click(element) {
    return this.command('POST', `/element/${idOf(element)}/click`, {});
  }

  clear(element) {
    return this.command('POST', `/element/${idOf(element)}/clear`, {});
  }

  /** Types `text` into the element as key presses. */
  type(element, text) {
    return this.command('POST', `/element/${idOf(element)}/value`, { text });
  }

  text(element) {
    return this.command('GET', `/element/${idOf(element)}/text`);
  }

  /** W3C input actions (`POST /actions`): `sources` as the standard gives them; then released. */
  async actions(sources) {
    await this.command('POST', '/actions', { actions: sources });
    await this.command('DELETE', '/actions');
  }

  /** Presses the keys of `keys` one after another, sent to whatever has the focus (no click first). */
  press(keys) {
    return this.actions([
      {
        type: 'key',
        id: 'keyboard',
        actions: [...keys].flatMap((key) => [
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
        ]),
      },
    ]);
  }

  url() {
    return this.command('GET', '/url');
  }

  windowRect() {
    return this.command('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.command('POST', '/window/rect', rect);
  }

  /** The view as the engine draws it: PNG bytes. */
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  /** The text of the page's open dialog (alert, confirm), or null when none is open. */
  async alertText() {
    try {
      return await this.command('GET', '/alert/text');
    } catch (error) {
      if (error.error === 'no such alert') return null;
      throw error;
    }
  }

  acceptAlert() {
    return this.command('POST', '/alert/accept', {});
  }

  dismissAlert() {
    return this.command('POST', '/alert/dismiss', {});
  }

  /** Ends the session; the driver lets go of the window. */
  async end() {
    await this.command('DELETE', '');
  }
}

/** A new session with `capabilities` (W3C "alwaysMatch") on the driver at `base`. */
export async function newSession(base, capabilities) {
  const value = await request(`${base}/session`, 'POST', { capabilities: { alwaysMatch: capabilities } });
  return new WebDriverSession(base, value.sessionId, value.capabilities);
}

/** Whether the driver at `base` answers its status. */
export async function driverReady(base) {
  try {
    const value = await request(`${base}/status`, 'GET');
    return value?.ready !== false;
  } catch {
    return false;
  }
}

function idOf(element) {
  const id = element?.[ELEMENT_KEY];
  if (!id) throw new Error(`not an element reference: ${JSON.stringify(element)}`);
  return id;
}

/** How long one command may take on an idle machine; longer while the machine is loaded. */
const COMMAND_IDLE_MS = 120_000;

/**
 * One request to the driver; the answer's value. The whole exchange, from the connection to the
 * last byte of the answer, has `limitMs` (the harness's load-scaled limit unless given) and no
 * other limit: a driver answering a command late on a loaded machine is waited for as long as
 * the harness waits for anything, and a request that gives up says what it waited for and how
 * long.
 */
export function request(url, method, body, { limitMs = scaledLimit(COMMAND_IDLE_MS) } = {}) {
  const command = `${method} ${new URL(url).pathname}`;
  const payload = body === undefined ? null : Buffer.from(JSON.stringify(body), 'utf8');
  return new Promise((resolve, reject) => {
    let timer = null;
    const failed = (why) => {
      clearTimeout(timer);
      reject(new WebDriverError(command, 'request failed', why));
    };
    const sent = http.request(
      url,
      {
        method,
        // A connection of its own: none is left idle for the driver to close while it is reused.
        agent: false,
        headers: payload ? { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': payload.length } : {},
      },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('error', (error) => failed(String(error)));
        response.on('end', () => {
          clearTimeout(timer);
          try {
            resolve(valueOf(command, response.statusCode, Buffer.concat(chunks).toString('utf8')));
          } catch (error) {
            reject(error);
          }
        });
      },
    );
    timer = setTimeout(() => {
      failed(`no answer within ${Math.ceil(limitMs / 1000)} s (${loadNote()})`);
      sent.destroy();
    }, limitMs);
    sent.on('error', (error) => failed(String(error)));
    sent.end(payload ?? undefined);
  });
}

/** The value of the driver's answer `text` with HTTP `status` to `command`; a WebDriverError for an error. */
function valueOf(command, status, text) {
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new WebDriverError(command, `HTTP ${status}`, text.slice(0, 500));
  }
  const value = answer?.value;
  if (status < 200 || status > 299 || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(command, value?.error ?? `HTTP ${status}`, value?.message);
  }
  return value;
}
