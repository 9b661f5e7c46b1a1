// A small stand-in for the parts of a browser that the element, the content
// script and the service worker touch: one window with postMessage, the
// extension's runtime ports, storage, permissions, scripting and native ports.
// The extension's own files run unchanged inside node:vm contexts.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const extensionDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'extension');
export const EXTENSION_ID = 'dkimlfligpmknnpgbibdcecfgbbkobpm';

const later = (fn) => setImmediate(fn);

class FakeEvent {
  listeners = [];
  addListener(fn) { this.listeners.push(fn); }
  removeListener(fn) { this.listeners = this.listeners.filter((l) => l !== fn); }
  fire(...args) { for (const fn of [...this.listeners]) fn(...args); }
}

/** A window of one origin; messages posted to another origin are dropped, as a browser drops them. */
export class FakeWindow extends EventTarget {
  constructor(origin) {
    super();
    this.location = { origin };
    this.window = this;
  }

  postMessage(data, targetOrigin) {
    if (targetOrigin !== '*' && targetOrigin !== this.location.origin) return;
    this.deliver(structuredClone(data), this.location.origin, this);
  }

  /** A message as the window would receive it from `source` (another frame, say). */
  deliver(data, origin, source) {
    later(() => {
      const event = new Event('message');
      Object.assign(event, { data, origin, source });
      this.dispatchEvent(event);
    });
  }
}

/** Two linked port ends; a message is a JSON copy, delivered later, as across processes. */
function portPair(name, sender) {
  const make = () => ({
    name,
    onMessage: new FakeEvent(),
    onDisconnect: new FakeEvent(),
    connected: true,
    posted: [],
  });
  const a = make();
  const b = make();
  b.sender = sender;
  for (const [self, other] of [[a, b], [b, a]]) {
    self.postMessage = (message) => {
      if (!self.connected) throw new Error('Attempting to use a disconnected port object');
      self.posted.push(message);
      const copy = JSON.parse(JSON.stringify(message));
      later(() => { if (other.connected) other.onMessage.fire(copy, other); });
    };
    self.disconnect = () => {
      if (!self.connected) return;
      self.connected = false;
      later(() => {
        if (!other.connected) return;
        other.connected = false;
        other.onDisconnect.fire(other);
      });
    };
  }
  return [a, b];
}

/**
 * The browser around the extension. `host(port)` plays the native host for
 * each connectNative; leave it out to have no host installed.
 */
export class FakeBrowser {
  constructor({ origin = 'http://127.0.0.1:8080', allowed = [], managed, granted = [], host } = {}) {
    this.window = new FakeWindow(origin);
    this.local = { allowedOrigins: allowed };
    this.managed = managed;
    this.granted = new Set(granted);
    this.host = host;
    this.nativePorts = [];
    this.registered = [];
    this.sender = { id: EXTENSION_ID, tab: { id: 1 }, frameId: 0, url: `${origin}/page.html`, origin };
    const lastError = { value: undefined };
    const storageChanged = new FakeEvent();
    const onConnect = new FakeEvent();
    const browser = this;

    this.chrome = {
      runtime: {
        id: EXTENSION_ID,
        get lastError() { return lastError.value; },
        onConnect,
        onInstalled: new FakeEvent(),
        onStartup: new FakeEvent(),
        connect: ({ name }) => {
          const [page, worker] = portPair(name, { ...browser.sender });
          later(() => onConnect.fire(worker));
          return page;
        },
        connectNative: (name) => {
          const [extension, host] = portPair(name);
          browser.nativePorts.push({ name, extension, host });
          if (browser.host) {
            browser.host(host);
          } else {
            later(() => {
              extension.connected = false;
              lastError.value = { message: 'Specified native messaging host not found.' };
              extension.onDisconnect.fire(extension);
              lastError.value = undefined;
            });
          }
          return extension;
        },
      },
      storage: {
        local: { get: async (key) => ({ [key]: browser.local[key] }) },
        managed: {
          get: async (key) => {
            if (browser.managed === undefined) throw new Error('Managed storage manifest not found');
            return { [key]: browser.managed };
          },
        },
        onChanged: storageChanged,
      },
      permissions: {
        contains: async ({ origins }) => origins.every((o) => browser.granted.has(o)),
        onAdded: new FakeEvent(),
        onRemoved: new FakeEvent(),
      },
      scripting: {
        getRegisteredContentScripts: async ({ ids }) => browser.registered.filter((s) => ids.includes(s.id)),
        unregisterContentScripts: async ({ ids }) => {
          browser.registered = browser.registered.filter((s) => !ids.includes(s.id));
        },
        registerContentScripts: async (scripts) => { browser.registered.push(...JSON.parse(JSON.stringify(scripts))); },
      },
    };
    this.storageChanged = storageChanged;
  }

  #run(context, file) {
    vm.runInContext(readFileSync(join(extensionDir, file), 'utf8'), context, { filename: file });
  }

  /** Starts the service worker: origins.js and service-worker.js in one context. */
  startWorker() {
    this.worker = vm.createContext({ chrome: this.chrome, console, URL, setTimeout, clearTimeout });
    this.#run(this.worker, 'origins.js');
    this.#run(this.worker, 'service-worker.js');
    return this;
  }

  /** Injects the content script into the window, in its own context (an isolated world). */
  injectContentScript() {
    const context = vm.createContext({ window: this.window, chrome: this.chrome, console, JSON, String });
    this.#run(context, 'content-script.js');
    return this;
  }

  /** The service worker's registration routine, as an install would run it. */
  async install() {
    const done = this.chrome.runtime.onInstalled.listeners.map((fn) => fn());
    await Promise.all(done);
  }
}

/** Waits until `condition()` holds, checking after each turn of the event loop; fails after `ms`. */
export async function until(condition, what = 'condition', ms = 2000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

/**
 * A native host that answers like `ovixupload native-host` for the commands
 * the tests use; `received` holds every message it got.
 */
export function scriptedHost(answer = () => undefined) {
  const hosts = [];
  const start = (port) => {
    const host = { port, received: [], values: { Para: '', Filter: '???|*.err' } };
    hosts.push(host);
    port.onMessage.addListener((message) => {
      host.received.push(message);
      const custom = answer(message, host);
      if (custom !== undefined) {
        for (const line of [].concat(custom)) port.postMessage(line);
        return;
      }
      const reply = { id: message.id, ok: true };
      if (message.cmd === 'set') host.values[message.name] = message.value;
      if (message.cmd === 'get') {
        if (!(message.name in host.values)) {
          port.postMessage({ id: message.id, ok: false, error: `${message.name} has not been set`, number: 13 });
          return;
        }
        reply.value = host.values[message.name];
      }
      if (message.cmd === 'state') {
        Object.assign(reply, { Label1: '', ProgressBar1: 0, Text1: '', comd1_Browse: true,
          comd1_Upload: true, comd1_Cancel: true, uploading: false });
      }
      if (message.cmd === 'click') reply.handled = true;
      port.postMessage(reply);
    });
  };
  return { hosts, start };
}
