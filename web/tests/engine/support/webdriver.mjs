// A small W3C WebDriver client over HTTP for the engine's own driver (WebKitWebDriver) on
// 127.0.0.1: the commands the real-window tests use, each one request. Elements are W3C element
// references; page script runs through "Execute Script" and may return elements.
import os from 'node:os';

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

/** How long one command may take: two minutes, longer while the machine is loaded. */
function commandLimit() {
  return Math.round(120_000 * Math.max(1, os.loadavg()[0] / os.cpus().length));
}

async function request(url, method, body) {
  const command = `${method} ${new URL(url).pathname}`;
  const limitMs = commandLimit();
  let response;
  let text;
  try {
    const signal = AbortSignal.timeout(limitMs);
    response = await fetch(url, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
    text = await response.text();
  } catch (error) {
    const why =
      error.name === 'TimeoutError' ? `no answer within ${Math.round(limitMs / 1000)} s` : String(error.cause ?? error);
    throw new WebDriverError(command, 'request failed', why);
  }
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new WebDriverError(command, `HTTP ${response.status}`, text.slice(0, 500));
  }
  const value = answer?.value;
  if (!response.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(command, value?.error ?? `HTTP ${response.status}`, value?.message);
  }
  return value;
}
