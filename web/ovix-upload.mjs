/**
 * <ovix-upload>: the upload control on a web page.
 *
 * The element draws the control's face and mirrors a control that runs in
 * the native host (`ovixupload native-host`), reached through the OvixUpload
 * browser extension: the element talks to the extension's content script by
 * window.postMessage, the content script to the extension's service worker,
 * and that to the native host, one host process per element.
 *
 *   import { encodePara } from './ovix-para.mjs';
 *   import './ovix-upload.mjs';
 *   const up = document.querySelector('ovix-upload');
 *   up.Para = encodePara('ftp.example.com#21#user#password#media');
 *   up.addEventListener('UploadSuccess', (e) => console.log(e.detail.FileName));
 *
 * The logic lives in plain classes (WindowTransport, UploadSession) that run
 * without a DOM; the element only draws and forwards.
 *
 * @module ovix-upload
 */

/** Tags every window message between the element and the content script. */
export const CHANNEL = 'com.ovixupload.channel/1';

/** The element's own status texts, in the control's voice. */
export const Texts = Object.freeze({
  /** Neither the extension nor the native host answered. */
  unreachable: '无法连接上传组件',
  /** The native host went away after it had answered. */
  lost: '与上传组件的连接已断开',
});

/**
 * Why the element could not reach its control, for the console message
 * beside the status text (the page's user sees only the status).
 */
export const Failure = Object.freeze({
  /** No content script answered: no extension, or this origin is not among its sites. */
  NO_EXTENSION: 'no-extension',
  /** The extension answered and turned this origin away. */
  ORIGIN_NOT_ALLOWED: 'origin-not-allowed',
  /** The browser found no native host registered under the extension's name. */
  HOST_NOT_INSTALLED: 'host-not-installed',
  /** The native host's manifest does not name this extension. */
  HOST_FORBIDDEN: 'host-forbidden',
  /** The host process started and ended, or never answered. */
  HOST_FAILED: 'host-failed',
  /** The host went away after it had answered. */
  HOST_LOST: 'host-lost',
});

/** The native host's name, as the browser looks it up. */
export const NATIVE_HOST = 'com.ovixupload.native_host';

/** The console's words for each Failure; `origin` is the page's. */
export function failureMessage(reason, origin, error) {
  const why = error ? ` (${error})` : '';
  switch (reason) {
    case Failure.NO_EXTENSION:
      return `ovix-upload: the OvixUpload extension did not answer: it is not installed or enabled, or ${origin} is not among the sites allowed on its options page`;
    case Failure.ORIGIN_NOT_ALLOWED:
      return `ovix-upload: the OvixUpload extension does not serve ${origin}: add it on the extension's options page (or the administrator's allowedOrigins policy)${why}`;
    case Failure.HOST_NOT_INSTALLED:
      return `ovix-upload: the OvixUpload program is not installed on this computer: the browser found no native messaging host ${NATIVE_HOST}${why}`;
    case Failure.HOST_FORBIDDEN:
      return `ovix-upload: the native messaging host ${NATIVE_HOST} is installed but does not name this extension in its manifest${why}`;
    case Failure.HOST_FAILED:
      return `ovix-upload: the native messaging host ${NATIVE_HOST} started but did not answer${why}`;
    default:
      return `ovix-upload: the OvixUpload program went away${why}`;
  }
}

/** The Failure behind the error text that the extension passed on when it closed the element's line. */
export function failureOf(error, heardHost) {
  if (heardHost) return Failure.HOST_LOST;
  const text = String(error ?? '');
  if (text === 'origin not allowed') return Failure.ORIGIN_NOT_ALLOWED;
  // Chromium: "Specified native messaging host not found."; Firefox: "No such native application NAME".
  if (/not found|no such native application/i.test(text)) return Failure.HOST_NOT_INSTALLED;
  if (/forbidden|not allowed/i.test(text)) return Failure.HOST_FORBIDDEN;
  return Failure.HOST_FAILED;
}

/** How long the element waits for the content script, then for the native host. */
export const Deadlines = Object.freeze({ extensionMs: 2000, hostMs: 10000 });

/** The control's error numbers, on the `number` property of a thrown Error. */
export const ControlError = Object.freeze({ TYPE_MISMATCH: 13 });

/** The state a new control shows, and what a state event may carry. */
export function initialState() {
  return {
    Label1: '',
    ProgressBar1: 0,
    Text1: '',
    comd1_Browse: true,
    comd1_Upload: true,
    comd1_Cancel: true,
    uploading: false,
  };
}

const STATE_TYPES = Object.entries(initialState()).map(([key, value]) => [key, typeof value]);

/** The six arguments of UploadSuccess, in the control's order. */
export const UPLOAD_SUCCESS_ARGUMENTS = Object.freeze(
  ['MediafileId', 'FileName', 'ModifyTime', 'FileSize', 'CrcString', 'Duration']);

function controlError(message, number) {
  const error = new Error(message);
  if (number !== undefined) error.number = number;
  return error;
}

function randomInstanceId() {
  if (globalThis.crypto?.randomUUID) return globalThis.crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/**
 * One element's line to the content script over window messages.
 *
 * Only messages from this same window and origin, on CHANNEL, addressed to
 * the page and naming this instance are taken; everything posted goes to
 * this window's origin only.
 */
export class WindowTransport {
  #window;
  #handlers = null;
  #listener = (event) => this.#receive(event);

  /** @param {Window} win the page's window */
  constructor(win, instance = randomInstanceId()) {
    this.#window = win;
    this.instance = instance;
  }

  /**
   * @param {{opened: () => void, message: (m: object) => void, closed: (error?: string) => void}} handlers
   */
  open(handlers) {
    this.#handlers = handlers;
    // A page without an origin of its own (file:, sandboxed) has nowhere safe to post to.
    if (this.#window.location.origin === 'null') {
      queueMicrotask(() => this.#handlers?.closed('page has no origin'));
      return;
    }
    this.#window.addEventListener('message', this.#listener);
    this.#post({ kind: 'open' });
  }

  send(message) {
    if (this.#handlers) this.#post({ kind: 'send', message });
  }

  close() {
    if (!this.#handlers) return;
    this.#handlers = null;
    this.#window.removeEventListener('message', this.#listener);
    if (this.#window.location.origin !== 'null') this.#post({ kind: 'close' });
  }

  #post(fields) {
    this.#window.postMessage({ channel: CHANNEL, to: 'extension', instance: this.instance, ...fields },
      this.#window.location.origin);
  }

  #receive(event) {
    if (event.source !== this.#window || event.origin !== this.#window.location.origin) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || data.channel !== CHANNEL || data.to !== 'page'
        || data.instance !== this.instance) return;
    const handlers = this.#handlers;
    if (!handlers) return;
    if (data.kind === 'opened') handlers.opened();
    else if (data.kind === 'message' && data.message && typeof data.message === 'object') handlers.message(data.message);
    else if (data.kind === 'closed') handlers.closed(typeof data.error === 'string' ? data.error : undefined);
  }
}

/**
 * One control in the native host, seen from the page: its face's state, the
 * values of its properties as the host last reported them, its commands and
 * events.
 *
 * A property assignment sends `set` and then `get`, so that a read returns
 * the host's value (the decoded Para text, MediafileId converted to a
 * number). A read never waits: until the host has answered, it returns what
 * the host reported before (a new control's values at first).
 */
export class UploadSession {
  #transport;
  #onState;
  #onEvent;
  #timers;
  #deadlines;
  #phase = 'new'; // new, opening, open, failed, stopped
  #heardHost = false;
  #timer = null;
  #nextId = 1;
  #pending = new Map();
  #queued = [];
  #values = { Para: '', Filter: '???|*.err', MediafileId: undefined };
  #settling = new Set();
  #onFailure;
  // Progress events carry the bar's value; state events then keep theirs for the status they carry.
  #progressEvents = false;

  /**
   * @param {WindowTransport} transport
   * @param {object} options
   * @param {(state: object) => void} [options.onState] the face's state changed
   * @param {(name: string, detail: object) => void} [options.onEvent] UploadSuccess, UCError,
   *   progress, filechosen or cancel
   * @param {(reason: string, error?: string) => void} [options.onFailure] why the control could not be reached (a Failure)
   * @param {{extensionMs: number, hostMs: number}} [options.deadlines]
   * @param {{setTimeout: Function, clearTimeout: Function}} [options.timers]
   */
  constructor(transport, {
    onState = () => {}, onEvent = () => {}, onFailure = () => {}, deadlines = Deadlines, timers = globalThis,
  } = {}) {
    this.#transport = transport;
    this.#onState = onState;
    this.#onEvent = onEvent;
    this.#onFailure = onFailure;
    this.#deadlines = deadlines;
    this.#timers = timers;
    this.state = initialState();
  }

  get phase() {
    return this.#phase;
  }

  start() {
    if (this.#phase !== 'new') return;
    this.#phase = 'opening';
    this.#arm(this.#deadlines.extensionMs);
    this.#transport.open({
      opened: () => this.#opened(),
      message: (message) => this.#received(message),
      closed: (error) => {
        const reason = failureOf(error, this.#heardHost);
        this.#fail(reason === Failure.HOST_LOST ? Texts.lost : Texts.unreachable, reason, error);
      },
    });
  }

  /** Ends the session: the content script closes the port, the host process ends. */
  stop() {
    if (this.#phase === 'stopped') return;
    const wasLive = this.#phase === 'opening' || this.#phase === 'open';
    this.#phase = 'stopped';
    this.#disarm();
    if (wasLive) this.#transport.close();
    this.#rejectAll(controlError('the control was removed'));
  }

  /** The host's last reported value; MediafileId before any value throws error 13, as the control's getter fails. */
  value(name) {
    const value = this.#values[name];
    if (value === undefined) throw controlError(`${name} has not been set`, ControlError.TYPE_MISMATCH);
    return value;
  }

  /** Sends `set`, then reads the host's value back; resolves or rejects with the set's outcome. */
  setProperty(name, value) {
    const done = this.command({ cmd: 'set', name, value });
    this.#settle(done.then(() => undefined));
    this.#settle(this.command({ cmd: 'get', name }).then(
      (reply) => { this.#values[name] = reply.value; },
      (error) => { if (error.number === ControlError.TYPE_MISMATCH) this.#values[name] = undefined; }));
    return done;
  }

  callMethod(name, value) {
    const done = this.command({ cmd: 'call', name, value });
    this.#settle(done);
    return done;
  }

  /** Resolves to whether the control handled the click (false: the button is disabled). */
  click(button) {
    return this.command({ cmd: 'click', button }).then((reply) => reply.handled !== false);
  }

  /**
   * Resolves once every assignment and method call made so far has been
   * answered; rejects with the first failure among them (an Error with the
   * control's `number`).
   */
  settled() {
    const waiting = [...this.#settling];
    return Promise.all(waiting).then(() => undefined);
  }

  /** Sends one host command; resolves with the reply, rejects with an Error carrying its `number`. */
  command(fields) {
    const id = this.#nextId++;
    const message = { id, ...fields };
    return new Promise((resolve, reject) => {
      if (this.#phase === 'failed' || this.#phase === 'stopped') {
        reject(controlError(this.#phase === 'failed' ? this.state.Label1 : 'the control was removed'));
        return;
      }
      this.#pending.set(id, { resolve, reject });
      if (this.#phase === 'open') this.#transport.send(message);
      else this.#queued.push(message);
    });
  }

  #settle(promise) {
    const tracked = promise.finally(() => this.#settling.delete(tracked));
    tracked.catch(() => {}); // the failure is for settled() to report
    this.#settling.add(tracked);
  }

  #opened() {
    if (this.#phase !== 'opening') return;
    this.#phase = 'open';
    this.#arm(this.#deadlines.hostMs);
    // The state command's reply is the first sign that the host runs.
    this.command({ cmd: 'watch', value: true, state: true }).catch(() => {});
    this.command({ cmd: 'state' }).then((reply) => this.#applyState(reply), () => {});
    // Progress, FileChosen and Cancelled lines; a host from before them refuses the name, and then
    // the page has no such events, nothing worse.
    this.command({ cmd: 'set', name: 'ExtraEvents', value: true }).catch(() => {});
    for (const message of this.#queued.splice(0)) this.#transport.send(message);
  }

  #received(message) {
    if (this.#phase !== 'open') return;
    if (!this.#heardHost) {
      this.#heardHost = true;
      this.#disarm();
    }
    if (typeof message.event === 'string') {
      this.#event(message);
      return;
    }
    const waiter = this.#pending.get(message.id);
    if (!waiter) return;
    this.#pending.delete(message.id);
    if (message.ok === true) waiter.resolve(message);
    else waiter.reject(controlError(String(message.error ?? 'refused'), typeof message.number === 'number' ? message.number : undefined));
  }

  #event(message) {
    switch (message.event) {
      case 'state':
        this.#applyState(message);
        break;
      case 'status':
        if (typeof message.text === 'string' && message.text !== this.state.Label1) {
          this.state.Label1 = message.text;
          this.#onState(this.state);
        }
        break;
      case 'UploadSuccess': {
        const detail = {};
        for (const name of UPLOAD_SUCCESS_ARGUMENTS) detail[name] = message[name];
        this.#onEvent('UploadSuccess', detail);
        break;
      }
      case 'UCError':
        this.#onEvent('UCError', { Msg: message.Msg });
        break;
      case 'Progress': {
        const detail = { percent: message.Percent, bytesSent: message.BytesSent, total: message.Total };
        if (!Object.values(detail).every(Number.isFinite)) break;
        this.#progressEvents = true;
        if (detail.percent !== this.state.ProgressBar1) {
          this.state.ProgressBar1 = detail.percent;
          this.#onState(this.state);
        }
        this.#onEvent('progress', detail);
        break;
      }
      case 'FileChosen':
        if (typeof message.Path === 'string') this.#onEvent('filechosen', { path: message.Path });
        break;
      case 'Cancelled':
        this.#onEvent('cancel', {});
        break;
      default:
        break;
    }
  }

  #applyState(fields) {
    let changed = false;
    // A state event that goes out on a status change may carry the bar of the step before; while
    // Progress events come, they alone move the bar. Outside a transfer the state is whole.
    const barFromProgress = this.#progressEvents && fields.uploading === true;
    if (fields.uploading === false) this.#progressEvents = false;
    for (const [key, type] of STATE_TYPES) {
      if (key === 'ProgressBar1' && barFromProgress) continue;
      if (typeof fields[key] === type && fields[key] !== this.state[key]) {
        this.state[key] = fields[key];
        changed = true;
      }
    }
    if (changed) this.#onState(this.state);
  }

  #fail(text, reason, error) {
    if (this.#phase !== 'opening' && this.#phase !== 'open') return;
    this.#phase = 'failed';
    this.#disarm();
    this.#transport.close();
    this.state.Label1 = text;
    this.state.uploading = false;
    this.#rejectAll(controlError(text));
    this.#onState(this.state);
    this.#onFailure(reason, error);
    this.#onEvent('UCError', { Msg: text });
  }

  #rejectAll(error) {
    const waiters = [...this.#pending.values()];
    this.#pending.clear();
    this.#queued.length = 0;
    for (const waiter of waiters) waiter.reject(error);
  }

  #arm(ms) {
    this.#disarm();
    this.#timer = this.#timers.setTimeout(() => {
      this.#timer = null;
      this.#fail(Texts.unreachable, this.#phase === 'opening' ? Failure.NO_EXTENSION : Failure.HOST_FAILED,
        this.#phase === 'opening' ? undefined : 'no answer');
    }, ms);
  }

  #disarm() {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
  }
}

/**
 * The face as designed, in twips (left, top, width, height), with the stack
 * order (first at the bottom) as z-index. At 96 DPI a pixel is 15 twips.
 */
export const FACE = Object.freeze({
  width: 7500,
  height: 1410,
  background: 'rgb(234, 243, 255)',
  parts: Object.freeze({
    Label_fname: [120, 120, 975, 255, 7],
    Text1: [1080, 120, 6195, 300, 4],
    ProgressBar1: [120, 480, 7260, 300, 6],
    Label1: [120, 960, 4420, 375, 8],
    comd1_Browse: [4560, 840, 850, 400, 3],
    comd1_Upload: [5520, 840, 850, 400, 1],
    comd1_Cancel: [6480, 840, 850, 400, 2],
  }),
});

const px = (twips) => `${+(twips / 15).toFixed(3)}px`;

function faceStyle() {
  const place = Object.entries(FACE.parts).map(([name, [left, top, width, height, z]]) =>
    `#${name}{left:${px(left)};top:${px(top)};width:${px(width)};height:${px(height)};z-index:${z}}`).join('\n');
  return `
:host{all:initial;display:inline-block;position:relative;overflow:hidden;contain:content;
  width:${px(FACE.width)};height:${px(FACE.height)};background:${FACE.background};
  font:12px system-ui,sans-serif;color:#000;vertical-align:top}
:host([hidden]){display:none}
.part{position:absolute;box-sizing:border-box;margin:0;background:${FACE.background};font:inherit;color:inherit}
.label{padding:0;white-space:nowrap;overflow:hidden;line-height:1.4;cursor:default;user-select:none}
#Text1{border:1px solid #7a8699;padding:0 3px;outline-offset:-2px}
#ProgressBar1{border:1px solid #7a8699;background:#fff;padding:1px}
#ProgressBar1 > div{height:100%;width:0;background:rgb(48,140,198)}
button.part{border:1px solid #6d7a8e;border-radius:2px;padding:0}
button.part:active:not(:disabled){border-style:inset}
button.part:disabled{color:#8a8a8a;border-color:#b4bccb}
${place}`;
}

const BUTTONS = Object.freeze([
  ['comd1_Browse', 'Browse', '浏览'],
  ['comd1_Upload', 'Upload', '上传'],
  ['comd1_Cancel', 'Cancel', '取消'],
]);

/**
 * The `::part` names a page styles the face by, for each of its parts (the
 * buttons also have `button`, so that one rule reaches all three).
 */
export const PARTS = Object.freeze({
  Label_fname: 'caption',
  Text1: 'file',
  ProgressBar1: 'bar',
  fill: 'bar-fill',
  Label1: 'status',
  comd1_Browse: 'button browse',
  comd1_Upload: 'button upload',
  comd1_Cancel: 'button cancel',
});

const PROPERTIES = Object.freeze(['Para', 'Filter', 'MediafileId']);

const ElementBase = globalThis.HTMLElement ?? class {};

/**
 * The custom element. Properties `Para`, `Filter`, `MediafileId` (reads:
 * see UploadSession); methods `SetComdBrowseEnabled`, `SetComdUploadEnabled`,
 * `SetComdCancelEnabled` (each returns a Promise of the host's answer) and
 * `settled()`; DOM events `UploadSuccess` and `UCError` with their arguments
 * by name in `detail`, and, from a host that has them, `progress` (detail:
 * percent, bytesSent, total), `filechosen` (detail: path) and `cancel`.
 * The face's parts are open to `::part()` rules by the names in PARTS.
 *
 * Taking the element out of the document ends its control (and the host
 * process); putting it back starts a new one with the values last assigned.
 */
export class OvixUploadElement extends ElementBase {
  #session = null;
  #assigned = new Map();
  #parts = null;
  #leaving = false;

  constructor() {
    super();
    // Values assigned before this class was defined sit on the instance and
    // would hide the accessors.
    for (const name of PROPERTIES) {
      if (Object.prototype.hasOwnProperty.call(this, name)) {
        const value = this[name];
        delete this[name];
        this.#assigned.set(name, value);
      }
    }
  }

  connectedCallback() {
    this.#leaving = false;
    if (!this.#session || this.#session.phase === 'stopped') this.#session = this.#newSession();
    if (!this.#parts) this.#build();
    this.#session.start();
  }

  disconnectedCallback() {
    // A move inside the document disconnects and reconnects at once: keep the control then.
    this.#leaving = true;
    queueMicrotask(() => {
      if (this.#leaving && !this.isConnected) this.#session?.stop();
    });
  }

  get Para() { return this.#read('Para'); }
  set Para(value) { this.#write('Para', value); }
  get Filter() { return this.#read('Filter'); }
  set Filter(value) { this.#write('Filter', value); }
  get MediafileId() { return this.#read('MediafileId'); }
  set MediafileId(value) { this.#write('MediafileId', value); }

  SetComdBrowseEnabled(vNewValue) { return this.#call('SetComdBrowseEnabled', vNewValue); }
  SetComdUploadEnabled(vNewValue) { return this.#call('SetComdUploadEnabled', vNewValue); }
  SetComdCancelEnabled(vNewValue) { return this.#call('SetComdCancelEnabled', vNewValue); }

  /** See UploadSession.settled. */
  settled() {
    return this.#ensureSession().settled();
  }

  #ensureSession() {
    if (!this.#session) this.#session = this.#newSession();
    return this.#session;
  }

  #read(name) {
    return this.#ensureSession().value(name);
  }

  #write(name, value) {
    const session = this.#ensureSession();
    this.#assigned.set(name, value);
    session.setProperty(name, value).catch(() => {});
  }

  #call(name, value) {
    return this.#ensureSession().callMethod(name, value);
  }

  #newSession() {
    const session = new UploadSession(new WindowTransport(globalThis.window), {
      onState: (state) => this.#draw(state),
      onEvent: (name, detail) => this.dispatchEvent(new CustomEvent(name, { detail, bubbles: true, composed: true })),
      // The user sees the status text only; the page's developer gets the reason.
      onFailure: (reason, error) => console.error(failureMessage(reason, globalThis.location?.origin, error)),
    });
    for (const [name, value] of this.#assigned) session.setProperty(name, value).catch(() => {});
    if (this.#parts) this.#draw(session.state);
    return session;
  }

  #build() {
    const root = this.attachShadow({ mode: 'open' });
    const doc = this.ownerDocument;
    const make = (tag, id, className) => {
      const node = doc.createElement(tag);
      node.id = id;
      node.className = className;
      node.setAttribute('part', PARTS[id]);
      return node;
    };
    const style = doc.createElement('style');
    style.textContent = faceStyle();

    // Document order is the tab order: Text1, the three buttons, the progress bar.
    const text1 = make('input', 'Text1', 'part');
    text1.readOnly = true;
    text1.setAttribute('aria-label', '上传文件');
    const buttons = {};
    for (const [id, button, caption] of BUTTONS) {
      const node = make('button', id, 'part');
      node.type = 'button';
      node.textContent = caption;
      node.addEventListener('click', () => this.#session?.click(button).catch(() => {}));
      buttons[id] = node;
    }
    const bar = make('div', 'ProgressBar1', 'part');
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    bar.tabIndex = 0;
    const fill = doc.createElement('div');
    fill.setAttribute('part', PARTS.fill);
    bar.append(fill);
    const fname = make('div', 'Label_fname', 'part label');
    fname.textContent = '上传文件：';
    const label1 = make('div', 'Label1', 'part label');
    label1.setAttribute('role', 'status');

    root.append(style, text1, ...Object.values(buttons), bar, fname, label1);
    this.#parts = { text1, buttons, bar, fill, label1 };
    this.#draw(this.#ensureSession().state);
  }

  #draw(state) {
    const parts = this.#parts;
    if (!parts) return;
    parts.label1.textContent = state.Label1;
    parts.text1.value = state.Text1;
    const percent = Math.min(100, Math.max(0, Number(state.ProgressBar1) || 0));
    parts.fill.style.width = `${percent}%`;
    parts.bar.setAttribute('aria-valuenow', String(percent));
    for (const [id] of BUTTONS) parts.buttons[id].disabled = !state[id];
  }
}

if (globalThis.customElements && !globalThis.customElements.get('ovix-upload')) {
  globalThis.customElements.define('ovix-upload', OvixUploadElement);
}
