// The path from the element to the native host and back: WindowTransport in
// the page, the extension's content script and service worker (their own
// files, run in node:vm), and a scripted native host.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { CHANNEL, Failure, Texts, UploadSession, WindowTransport } from '../ovix-upload.mjs';
import { FakeBrowser, scriptedHost, until } from './fake-browser.mjs';

const ORIGIN = 'http://127.0.0.1:8080';

function world({ allowed = [ORIGIN], managed, host = scriptedHost(), origin = ORIGIN } = {}) {
  const browser = new FakeBrowser({ origin, allowed, managed, host: host?.start }).startWorker().injectContentScript();
  return { browser, host };
}

function element(browser, instance) {
  const events = [];
  const failures = [];
  const s = new UploadSession(new WindowTransport(browser.window, instance), {
    onEvent: (name, detail) => events.push({ name, detail }),
    onFailure: (reason) => failures.push(reason),
    deadlines: { extensionMs: 1000, hostMs: 1000 },
  });
  s.start();
  return { s, events, failures };
}

describe('an allowed page', () => {
  test('an element\'s commands reach its host and the host\'s replies and events come back', async () => {
    const { browser, host } = world();
    const { s, events } = element(browser);
    s.setProperty('MediafileId', 7);
    await s.settled();
    assert.equal(s.value('MediafileId'), 7);
    const [{ port }] = host.hosts;
    assert.deepEqual(host.hosts[0].received.map((m) => m.cmd), ['watch', 'state', 'set', 'set', 'get']);
    port.postMessage({ event: 'state', Label1: '进度：50%', ProgressBar1: 50, uploading: true });
    port.postMessage({ event: 'UCError', Msg: '已取消' });
    await until(() => events.length === 1, 'the UCError');
    assert.equal(s.state.ProgressBar1, 50);
    assert.deepEqual(events, [{ name: 'UCError', detail: { Msg: '已取消' } }]);
    assert.deepEqual(browser.nativePorts.map((p) => p.name), ['com.ovixupload.native_host']);
  });

  test('the host\'s Progress, FileChosen and Cancelled lines reach the element as its events', async () => {
    const { browser, host } = world();
    const { s, events } = element(browser);
    await s.settled();
    await until(() => host.hosts[0]?.received.some((m) => m.name === 'ExtraEvents'), 'the ExtraEvents setting');
    const [{ port }] = host.hosts;
    port.postMessage({ event: 'FileChosen', Path: '/home/u/clip.mp4' });
    port.postMessage({ event: 'Progress', Percent: 43, BytesSent: 430, Total: 1000 });
    port.postMessage({ event: 'Cancelled' });
    await until(() => events.length === 3, 'three events');
    assert.deepEqual(events, [
      { name: 'filechosen', detail: { path: '/home/u/clip.mp4' } },
      { name: 'progress', detail: { percent: 43, bytesSent: 430, total: 1000 } },
      { name: 'cancel', detail: {} },
    ]);
    assert.equal(s.state.ProgressBar1, 43);
  });

  test('each element has a host process of its own and hears only its own', async () => {
    const { browser, host } = world();
    const a = element(browser, 'a');
    const b = element(browser, 'b');
    await until(() => host.hosts.length === 2 && host.hosts.every((h) => h.received.length >= 2), 'two hosts');
    const [first, second] = host.hosts;
    first.port.postMessage({ event: 'UCError', Msg: 'for whichever element opened first' });
    await until(() => a.events.length + b.events.length === 1, 'one event');
    second.port.postMessage({ event: 'status', text: 'second' });
    await until(() => a.s.state.Label1 === 'second' || b.s.state.Label1 === 'second', 'the status');
    assert.equal(a.events.length + b.events.length, 1);
    assert.notEqual(a.s.state.Label1, b.s.state.Label1);
  });

  test('stopping an element ends its host port and no other', async () => {
    const { browser, host } = world();
    const a = element(browser, 'a');
    element(browser, 'b');
    await until(() => host.hosts.length === 2, 'two hosts');
    a.s.stop();
    await until(() => browser.nativePorts.some((p) => !p.host.connected), 'a host port closed');
    assert.equal(browser.nativePorts.filter((p) => p.host.connected).length, 1);
  });

  test('a command that names a file, or none at all, never reaches the host', async () => {
    const { browser, host } = world();
    const { s } = element(browser);
    await s.settled();
    const refused = [
      { cmd: 'select', file: '/etc/passwd' }, // only the user chooses a file
      { cmd: 'bogus' },
      { file: '/etc/passwd' },
    ];
    for (const fields of refused) {
      await assert.rejects(s.command(fields), /not allowed/, JSON.stringify(fields));
    }
    await s.command({ cmd: 'state' });
    assert.ok(host.hosts[0].received.every((m) => ['watch', 'state'].includes(m.cmd) || m.name === 'ExtraEvents'),
      JSON.stringify(host.hosts[0].received));
  });

  test('no native host installed: the element says it cannot connect, once', async () => {
    const { browser } = world({ host: null });
    const { s, events, failures } = element(browser);
    await until(() => events.length > 0, 'the UCError');
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepEqual(events, [{ name: 'UCError', detail: { Msg: Texts.unreachable } }]);
    assert.equal(s.state.Label1, Texts.unreachable);
    assert.deepEqual(failures, [Failure.HOST_NOT_INSTALLED], 'the console tells it from an origin not allowed');
  });
});

describe('a page that is not allowed gets no native port', () => {
  const cases = [
    // [name, world options, a change to the sender]
    ['no origin allowed (the default)', { allowed: null }],
    ['another origin allowed', { allowed: ['http://127.0.0.2:8080'] }],
    ['the same host on another port', { allowed: ['http://127.0.0.1:9090'] }],
    ['the administrator\'s list replaces the user\'s', { allowed: [ORIGIN], managed: ['https://media.example.com'] }],
    ['a frame inside the page', {}, { frameId: 3 }],
    ['not from a tab', {}, { tab: undefined }],
  ];
  for (const [name, options, sender] of cases) {
    test(name, async () => {
      const { browser } = world(options);
      Object.assign(browser.sender, sender);
      const { s, events, failures } = element(browser);
      await until(() => events.length > 0, 'the UCError');
      assert.equal(s.state.Label1, Texts.unreachable);
      assert.equal(browser.nativePorts.length, 0);
      assert.deepEqual(failures, [Failure.ORIGIN_NOT_ALLOWED], 'the console tells it from a host not installed');
    });
  }

  test('the administrator\'s list serves its own origins', async () => {
    const { browser } = world({ allowed: [], managed: [`${ORIGIN}/ignored/path`] });
    const { s } = element(browser);
    await s.command({ cmd: 'state' });
    assert.equal(browser.nativePorts.length, 1);
  });
});

describe('the window channel', () => {
  test('messages from another frame, another origin, another channel or to another element are ignored', async () => {
    const { browser, host } = world();
    const { s } = element(browser, 'mine');
    await s.command({ cmd: 'state' });
    const w = browser.window;
    const forged = { channel: CHANNEL, to: 'page', instance: 'mine', kind: 'message', message: { event: 'status', text: 'forged' } };
    const otherFrame = {};
    w.deliver(forged, ORIGIN, otherFrame);
    w.deliver(forged, 'http://evil.example', w);
    w.deliver({ ...forged, channel: 'other' }, ORIGIN, w);
    w.deliver({ ...forged, instance: 'theirs' }, ORIGIN, w);
    // and towards the extension: a forged send from another frame opens nothing and sends nothing
    w.deliver({ channel: CHANNEL, to: 'extension', instance: 'x', kind: 'open' }, ORIGIN, otherFrame);
    w.deliver({ channel: CHANNEL, to: 'extension', instance: 'mine', kind: 'send', message: { cmd: 'quit' } }, 'http://evil.example', w);
    await s.command({ cmd: 'state' });
    assert.equal(s.state.Label1, '');
    assert.equal(host.hosts.length, 1);
    assert.ok(!host.hosts[0].received.some((m) => m.cmd === 'quit'));
  });

  test('a message of this window and origin on another channel opens no native port and sends nothing', async () => {
    const { browser, host } = world();
    const { s } = element(browser, 'mine');
    await s.command({ cmd: 'state' });
    const w = browser.window;
    for (const channel of ['other', `${CHANNEL}x`, undefined]) {
      w.deliver({ channel, to: 'extension', instance: 'x', kind: 'open' }, ORIGIN, w);
      w.deliver({ channel, to: 'extension', instance: 'mine', kind: 'send', message: { cmd: 'quit' } }, ORIGIN, w);
    }
    // Everything the content script took by now has reached the worker.
    await s.command({ cmd: 'state' });
    assert.equal(browser.nativePorts.length, 1);
    assert.equal(host.hosts.length, 1);
    assert.ok(!host.hosts[0].received.some((m) => m.cmd === 'quit'), JSON.stringify(host.hosts[0].received));
  });

  test('the page posts only to its own origin', async () => {
    const { browser } = world();
    const targets = new Set();
    const post = browser.window.postMessage.bind(browser.window);
    browser.window.postMessage = (data, target) => { targets.add(target); post(data, target); };
    const { s } = element(browser);
    await s.command({ cmd: 'state' });
    s.stop();
    assert.deepEqual([...targets], [ORIGIN]);
  });

  test('a page without an origin of its own does not try', async () => {
    const { browser } = world({ origin: 'null' });
    const { s, events } = element(browser);
    await until(() => events.length > 0, 'the UCError');
    assert.equal(s.state.Label1, Texts.unreachable);
    assert.equal(browser.nativePorts.length, 0);
  });
});

describe('content script registration', () => {
  const cases = [
    // [name, allowed, managed, granted, the patterns registered]
    ['nothing allowed, nothing registered', [], undefined, ['http://127.0.0.1/*'], []],
    ['an allowed origin without the browser\'s permission is left out',
      ['http://127.0.0.1:8080', 'https://media.example.com'], undefined, ['http://127.0.0.1/*'], ['http://127.0.0.1/*']],
    ['two ports of one host share a pattern',
      ['http://127.0.0.1:8080', 'http://127.0.0.1:9090'], undefined, ['http://127.0.0.1/*'], ['http://127.0.0.1/*']],
    ['the administrator\'s origins', ['http://127.0.0.1:8080'], ['https://media.example.com:8443'],
      ['http://127.0.0.1/*', 'https://media.example.com/*'], ['https://media.example.com/*']],
    ['not http(s), not an origin', ['file:///tmp', 'chrome://settings', 'nonsense'], undefined, [], []],
  ];
  for (const [name, allowed, managed, granted, patterns] of cases) {
    test(name, async () => {
      const browser = new FakeBrowser({ allowed, managed, granted }).startWorker();
      await browser.install();
      const registered = browser.registered.flatMap((s) => s.matches);
      assert.deepEqual(registered, patterns);
      for (const script of browser.registered) {
        assert.deepEqual({ js: script.js, runAt: script.runAt, allFrames: script.allFrames },
          { js: ['content-script.js'], runAt: 'document_start', allFrames: false });
      }
    });
  }

  test('a change of the allowed origins registers afresh', async () => {
    const browser = new FakeBrowser({ allowed: [], granted: ['http://127.0.0.1/*'] }).startWorker();
    await browser.install();
    assert.equal(browser.registered.length, 0);
    browser.local.allowedOrigins = ['http://127.0.0.1:8080'];
    browser.storageChanged.fire({ allowedOrigins: { newValue: browser.local.allowedOrigins } }, 'local');
    await until(() => browser.registered.length === 1, 'the registration');
    browser.local.allowedOrigins = [];
    browser.storageChanged.fire({ allowedOrigins: { newValue: [] } }, 'local');
    await until(() => browser.registered.length === 0, 'the unregistration');
  });
});
