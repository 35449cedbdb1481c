// The WebDriver client waits for a driver's answer as long as the harness's limit, and no other
// limit cuts it short: a loaded machine's driver answering late is waited for, and a request
// that gives up says which command waited and how long.
import assert from 'node:assert/strict';
import http from 'node:http';
import test from 'node:test';
import { scaledLimit } from '../../../tests/support/loadScale.mjs';
import { request } from './support/webdriver.mjs';

/**
 * A stand-in driver on a port it binds itself: `answer(request, response)` answers each request.
 * The server's own limits are off, so only the client's limit ends a wait.
 */
async function standInDriver(answer) {
  const held = new Set();
  const server = http.createServer((incoming, response) => {
    held.add(response);
    incoming.resume();
    incoming.on('end', () => answer(incoming, response));
  });
  server.headersTimeout = 0;
  server.requestTimeout = 0;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        for (const response of held) response.destroy();
        server.close(resolve);
      }),
  };
}

const SESSION = JSON.stringify({ value: { sessionId: 'late-session', capabilities: {} } });

test('an answer that comes late but within the limit is the value', async () => {
  const driver = await standInDriver((incoming, response) => {
    setTimeout(() => response.end(SESSION), 1_000);
  });
  try {
    const value = await request(
      `${driver.base}/session`,
      'POST',
      { capabilities: {} },
      { limitMs: scaledLimit(30_000) },
    );
    assert.equal(value.sessionId, 'late-session');
  } finally {
    await driver.close();
  }
});

test('a request gives up at its limit, naming the command and the time waited', async () => {
  const cases = [
    { name: 'no answer at all', answer: () => {} },
    {
      name: 'the head of an answer without its body',
      answer: (incoming, response) => {
        response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': SESSION.length });
        response.write(SESSION.slice(0, 10));
      },
    },
  ];
  for (const { name, answer } of cases) {
    const driver = await standInDriver(answer);
    try {
      await assert.rejects(
        request(`${driver.base}/session`, 'POST', { capabilities: {} }, { limitMs: 300 }),
        (error) => {
          assert.match(
            error.message,
            /^POST \/session: request failed: no answer within 1 s \(load average [\d.]+ on \d+ processors\)$/,
            name,
          );
          return true;
        },
        name,
      );
    } finally {
      await driver.close();
    }
  }
});
