// UploadSession: what the page sees of a control in the native host, driven
// through a transport whose other end the test plays.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  Failure, failureMessage, initialState, Texts, UPLOAD_SUCCESS_ARGUMENTS, UploadSession,
} from '../ovix-upload.mjs';

const turn = () => new Promise((resolve) => setImmediate(resolve));

// What every session sends first, for its own sake.
const opening = (m) => m.cmd === 'watch' || m.cmd === 'state' || (m.cmd === 'set' && m.name === 'ExtraEvents');

// The page end of a transport; `sent` is what reached the host side.
function fakeTransport() {
  return {
    sent: [],
    handlers: null,
    closes: 0,
    open(handlers) { this.handlers = handlers; },
    send(message) { this.sent.push(message); },
    close() { this.closes += 1; },
    commands() { return this.sent.filter((m) => !opening(m)); },
  };
}

// Timers the test fires by hand.
function manualTimers() {
  const due = new Map();
  let next = 1;
  return {
    setTimeout(fn, ms) { due.set(next, { fn, ms }); return next++; },
    clearTimeout(id) { due.delete(id); },
    fire() { const all = [...due.values()]; due.clear(); for (const t of all) t.fn(); },
    pending() { return [...due.values()].map((t) => t.ms); },
  };
}

function session({ open = true } = {}) {
  const transport = fakeTransport();
  const timers = manualTimers();
  const states = [];
  const events = [];
  const s = new UploadSession(transport, {
    onState: (state) => states.push({ ...state }),
    onEvent: (name, detail) => events.push({ name, detail }),
    deadlines: { extensionMs: 20, hostMs: 50 },
    timers,
  });
  s.start();
  if (open) transport.handlers.opened();
  return { s, transport, timers, states, events };
}

// Answers every command the session has sent so far, as a host that accepts everything.
function answerAll(transport, values = {}) {
  for (const m of transport.sent.splice(0)) {
    const reply = { id: m.id, ok: true };
    if (m.cmd === 'get') reply.value = values[m.name];
    transport.handlers.message(reply);
  }
}

describe('opening', () => {
  test('asks for the face state with every change, then sends what was queued, in order', () => {
    const transport = fakeTransport();
    const s = new UploadSession(transport, { deadlines: { extensionMs: 20, hostMs: 50 }, timers: manualTimers() });
    s.setProperty('Filter', '视频|*.mp4');
    s.start();
    assert.deepEqual(transport.sent, [], 'nothing goes out before the content script answers');
    transport.handlers.opened();
    assert.deepEqual(transport.sent.map(({ id, ...rest }) => rest), [
      { cmd: 'watch', value: true, state: true },
      { cmd: 'state' },
      { cmd: 'set', name: 'ExtraEvents', value: true },
      { cmd: 'set', name: 'Filter', value: '视频|*.mp4' },
      { cmd: 'get', name: 'Filter' },
    ]);
    assert.equal(new Set(transport.sent.map((m) => m.id)).size, 5, 'every command has its own id');
  });

  test('the state reply draws the face', async () => {
    const { transport, states } = session();
    const stateCmd = transport.sent.find((m) => m.cmd === 'state');
    transport.handlers.message({ id: stateCmd.id, ok: true, ...initialState(), Label1: '就绪', comd1_Upload: false });
    await turn();
    assert.equal(states.at(-1).Label1, '就绪');
    assert.equal(states.at(-1).comd1_Upload, false);
  });
});

describe('properties', () => {
  test('a new control reads as the control does: Para empty, the initial Filter, MediafileId fails with 13', () => {
    const { s } = session();
    assert.equal(s.value('Para'), '');
    assert.equal(s.value('Filter'), '???|*.err');
    assert.throws(() => s.value('MediafileId'), { number: 13 });
  });

  test('a read returns what the host reported, not what was assigned', async () => {
    const cases = [
      // [property, assigned, the host's value]
      ['MediafileId', '12', 12],
      ['MediafileId', true, -1],
      ['Para', 'zawakaAaWataWataWaw4Q', '127.0.0.1#21#u#p#d'],
      ['Filter', 12, '12'],
    ];
    for (const [name, assigned, reported] of cases) {
      const { s, transport } = session();
      transport.sent.length = 0;
      const before = name === 'MediafileId' ? undefined : s.value(name);
      s.setProperty(name, assigned);
      assert.deepEqual(transport.sent.map((m) => [m.cmd, m.name, m.value]),
        [['set', name, assigned], ['get', name, undefined]], `${name} = ${assigned}`);
      if (before !== undefined) assert.equal(s.value(name), before, 'unchanged until the host answers');
      answerAll(transport, { [name]: reported });
      await s.settled();
      assert.equal(s.value(name), reported, `${name} = ${JSON.stringify(assigned)}`);
    }
  });

  test('a refused assignment rejects settled() with the control\'s number and keeps the old value', async () => {
    const { s, transport } = session();
    s.setProperty('MediafileId', 7);
    answerAll(transport, { MediafileId: 7 });
    await s.settled();
    s.setProperty('MediafileId', 40000);
    const [set, get] = transport.sent.splice(0).filter((m) => !opening(m));
    transport.handlers.message({ id: set.id, ok: false, error: 'overflow', number: 6 });
    transport.handlers.message({ id: get.id, ok: true, value: 7 });
    await assert.rejects(s.settled(), { number: 6 });
    assert.equal(s.value('MediafileId'), 7);
    await s.settled(); // the failure is reported once
  });

  test('the methods pass their value through and resolve with the host\'s answer', async () => {
    const { s, transport } = session();
    transport.sent.length = 0;
    const done = s.callMethod('SetComdUploadEnabled', false);
    assert.deepEqual(transport.sent.map(({ id, ...m }) => m), [{ cmd: 'call', name: 'SetComdUploadEnabled', value: false }]);
    answerAll(transport);
    await done;
  });
});

describe('the face follows the host', () => {
  test('state events change known fields of the right type only, and report real changes only', async () => {
    const { s, transport, states } = session();
    transport.handlers.message({ event: 'state', ...initialState(), ProgressBar1: 40, Label1: '进度：40%', uploading: true });
    assert.equal(states.length, 1);
    transport.handlers.message({ event: 'state', ...initialState(), ProgressBar1: 40, Label1: '进度：40%', uploading: true });
    assert.equal(states.length, 1, 'the same state again draws nothing');
    transport.handlers.message({ event: 'state', ProgressBar1: '90', comd1_Cancel: 0, Label1: null, extra: 'x' });
    assert.equal(states.length, 1, 'values of the wrong type are ignored');
    assert.deepEqual(s.state, { ...initialState(), ProgressBar1: 40, Label1: '进度：40%', uploading: true });
    transport.handlers.message({ event: 'status', text: '已取消' });
    assert.equal(states.at(-1).Label1, '已取消');
  });

  test('UploadSuccess carries the six arguments by name, and only those', () => {
    const { transport, events } = session();
    const args = { MediafileId: 7, FileName: 'clip.mp4', ModifyTime: '2026-12-30 05:08:33', FileSize: 2500,
      CrcString: 'ADA1B78A34352EF20AA9BEC850A85A91', Duration: '0' };
    transport.handlers.message({ event: 'UploadSuccess', ...args, Password: 'never' });
    assert.deepEqual(events, [{ name: 'UploadSuccess', detail: args }]);
    assert.deepEqual(Object.keys(events[0].detail), UPLOAD_SUCCESS_ARGUMENTS);
  });

  test('UCError carries Msg', () => {
    const { transport, events } = session();
    transport.handlers.message({ event: 'UCError', Msg: '无法获取配置参数，不能进行上传。' });
    assert.deepEqual(events, [{ name: 'UCError', detail: { Msg: '无法获取配置参数，不能进行上传。' } }]);
  });

  test('a click resolves to whether the control handled it', async () => {
    const { s, transport } = session();
    transport.sent.length = 0;
    const click = s.click('Upload');
    const [m] = transport.sent;
    assert.deepEqual({ cmd: m.cmd, button: m.button }, { cmd: 'click', button: 'Upload' });
    transport.handlers.message({ id: m.id, ok: true, handled: false });
    assert.equal(await click, false);
  });
});

describe('when the extension or the host is missing', () => {
  const cases = [
    // [name, what happens, the status text]
    ['no content script answers', ({ timers }) => timers.fire(), Texts.unreachable, { open: false }],
    ['the port closes before the host said anything (no host installed)',
      ({ transport }) => transport.handlers.closed('Specified native messaging host not found.'), Texts.unreachable],
    ['the host never answers', ({ timers }) => timers.fire(), Texts.unreachable],
    ['the host goes away after it answered', ({ transport }) => {
      transport.handlers.message({ event: 'status', text: '' });
      transport.handlers.closed('native host ended');
    }, Texts.lost],
  ];
  for (const [name, happen, text, options] of cases) {
    test(`${name}: the status line says so and UCError comes once`, async () => {
      const world = session(options);
      const { s, transport, timers, events } = world;
      const pending = s.click('Browse');
      happen(world);
      await assert.rejects(pending, { message: text });
      assert.equal(s.state.Label1, text);
      // Nothing later raises it again: another close, a late timer, a late message.
      transport.handlers.closed('again');
      timers.fire();
      transport.handlers.message({ event: 'UCError', Msg: 'late' });
      assert.deepEqual(events, [{ name: 'UCError', detail: { Msg: text } }]);
      assert.equal(transport.closes, 1);
      await assert.rejects(s.click('Upload'), { message: text });
    });
  }

  test('the first deadline is the content script\'s, the second the host\'s', () => {
    const { timers, transport } = session({ open: false });
    assert.deepEqual(timers.pending(), [20]);
    transport.handlers.opened();
    assert.deepEqual(timers.pending(), [50]);
    transport.handlers.message({ event: 'status', text: '' });
    assert.deepEqual(timers.pending(), [], 'a live host has no deadline: an upload may take long');
  });
});

test('stop closes the transport and rejects what is waiting, without a UCError', async () => {
  const { s, transport, events, timers } = session();
  const pending = s.click('Upload');
  s.stop();
  await assert.rejects(pending);
  assert.equal(transport.closes, 1);
  assert.deepEqual(timers.pending(), []);
  transport.handlers.closed();
  assert.deepEqual(events, []);
});

describe('the extra events of a host that has them', () => {
  test('Progress, FileChosen and Cancelled become progress, filechosen and cancel; malformed lines none', () => {
    const { transport, events } = session();
    const lines = [
      { event: 'FileChosen', Path: '/home/u/视频/clip.mp4' },
      { event: 'Progress', Percent: 43, BytesSent: 1_400_000, Total: 3_250_000 },
      { event: 'Progress', Percent: '50', BytesSent: 1, Total: 2 },
      { event: 'FileChosen', Path: 7 },
      { event: 'Cancelled' },
    ];
    for (const line of lines) transport.handlers.message(line);
    assert.deepEqual(events, [
      { name: 'filechosen', detail: { path: '/home/u/视频/clip.mp4' } },
      { name: 'progress', detail: { percent: 43, bytesSent: 1_400_000, total: 3_250_000 } },
      { name: 'cancel', detail: {} },
    ]);
  });

  // A state event goes out when the status changes, before the control has
  // moved the bar: it carries the bar of the step before.
  test('the bar follows the status exactly: a Progress line moves it, a stale state event does not move it back', () => {
    const { s, transport, states } = session();
    const steps = [
      // [lines from the host, in its order; the bar and status after them]
      [[{ event: 'Progress', Percent: 42, BytesSent: 42, Total: 100 },
        { event: 'status', text: '进度：42%' },
        { event: 'state', ...initialState(), Label1: '进度：42%', ProgressBar1: 41, uploading: true }], 42, '进度：42%'],
      [[{ event: 'Progress', Percent: 43, BytesSent: 43, Total: 100 },
        { event: 'status', text: '进度：43%' },
        { event: 'state', ...initialState(), Label1: '进度：43%', ProgressBar1: 42, uploading: true }], 43, '进度：43%'],
      // Cancelled: the transfer's end sets the bar back, and the state says so once it is over.
      [[{ event: 'status', text: '已取消' },
        { event: 'state', ...initialState(), Label1: '已取消', ProgressBar1: 0, uploading: false }], 0, '已取消'],
      // A host without Progress lines: the state events alone move the bar.
      [[{ event: 'state', ...initialState(), Label1: '进度：10%', ProgressBar1: 10, uploading: true }], 10, '进度：10%'],
    ];
    for (const [lines, bar, status] of steps) {
      for (const line of lines) {
        transport.handlers.message(line);
        const drawn = states.at(-1);
        if (line.event === 'status' && /^进度/.test(line.text)) {
          assert.equal(`进度：${drawn.ProgressBar1}%`, drawn.Label1, 'the face never shows the status ahead of the bar');
        }
      }
      assert.deepEqual([s.state.ProgressBar1, s.state.Label1], [bar, status], JSON.stringify(lines));
    }
  });

  test('the session asks for them, and a host that refuses the setting still serves the page', async () => {
    const { s, transport, events } = session();
    const ask = transport.sent.find((m) => m.cmd === 'set' && m.name === 'ExtraEvents');
    assert.equal(ask?.value, true);
    transport.handlers.message({ id: ask.id, ok: false, error: 'no such property' });
    s.setProperty('Filter', '视频|*.mp4');
    answerAll(transport, { Filter: '视频|*.mp4' });
    await s.settled();
    assert.equal(s.value('Filter'), '视频|*.mp4');
    assert.equal(s.phase, 'open');
    assert.deepEqual(events, []);
  });
});

describe('why the control could not be reached, for the console', () => {
  const cases = [
    // [name, what happens, the Failure]
    ['no content script answers', ({ timers }) => timers.fire(), Failure.NO_EXTENSION, { open: false }],
    ['the extension turns the origin away', ({ transport }) => transport.handlers.closed('origin not allowed'),
      Failure.ORIGIN_NOT_ALLOWED],
    ['Chromium finds no host', ({ transport }) => transport.handlers.closed('Specified native messaging host not found.'),
      Failure.HOST_NOT_INSTALLED],
    ['Firefox finds no host', ({ transport }) => transport.handlers.closed('No such native application com.ovixupload.native_host'),
      Failure.HOST_NOT_INSTALLED],
    ['the host\'s manifest names another extension',
      ({ transport }) => transport.handlers.closed('Access to the specified native messaging host is forbidden.'),
      Failure.HOST_FORBIDDEN],
    ['the host exits at once', ({ transport }) => transport.handlers.closed('Native host has exited.'), Failure.HOST_FAILED],
    ['the host never answers', ({ timers }) => timers.fire(), Failure.HOST_FAILED],
    ['the host goes away after it answered', ({ transport }) => {
      transport.handlers.message({ event: 'status', text: '' });
      transport.handlers.closed('Native host has exited.');
    }, Failure.HOST_LOST],
  ];
  for (const [name, happen, reason, options = {}] of cases) {
    test(name, () => {
      const transport = fakeTransport();
      const timers = manualTimers();
      const failures = [];
      const s = new UploadSession(transport, {
        onFailure: (why, error) => failures.push({ why, message: failureMessage(why, 'http://127.0.0.1:8080', error) }),
        deadlines: { extensionMs: 20, hostMs: 50 },
        timers,
      });
      s.start();
      if (options.open !== false) transport.handlers.opened();
      happen({ transport, timers });
      assert.deepEqual(failures.map((f) => f.why), [reason]);
      assert.match(failures[0].message, /^ovix-upload: /);
      if (reason === Failure.ORIGIN_NOT_ALLOWED) assert.match(failures[0].message, /http:\/\/127\.0\.0\.1:8080/);
      if (reason === Failure.HOST_NOT_INSTALLED) assert.match(failures[0].message, /not installed.*com\.ovixupload\.native_host/);
    });
  }
});
