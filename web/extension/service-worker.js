// The extension's background: one native host process per <ovix-upload>
// element of an allowed page, and the content-script registration for the
// allowed origins.
'use strict';

if (typeof OvixOrigins === 'undefined' && typeof importScripts === 'function') importScripts('origins.js');

const NATIVE_HOST = 'com.ovixupload.native_host';
const PORT_NAME = 'ovix-upload';
const SCRIPT_ID = 'ovix-upload';
// The host reads no longer message; refusing here keeps the page's mistake out of its pipe.
const MAX_MESSAGE_CHARS = 1 << 20;
// What a page may ask of the control. `select` names a local file, which only
// the user may do, in the host's own dialog.
const PAGE_COMMANDS = new Set(['set', 'get', 'call', 'click', 'state', 'watch', 'describe', 'quit']);

function senderOrigin(sender) {
  if (typeof sender.origin === 'string' && sender.origin !== 'null') return sender.origin;
  try {
    return new URL(sender.url).origin;
  } catch {
    return null;
  }
}

/** Why a page message may not reach the host, or null when it may. */
function refusal(message) {
  if (!message || typeof message !== 'object' || Array.isArray(message)) return 'not a JSON object';
  if (!PAGE_COMMANDS.has(message.cmd)) return `command not allowed: ${String(message.cmd).slice(0, 40)}`;
  let text;
  try {
    text = JSON.stringify(message);
  } catch {
    return 'not a JSON object';
  }
  if (text.length > MAX_MESSAGE_CHARS) return 'message too long';
  return null;
}

function replyId(message) {
  const id = message && typeof message === 'object' ? message.id : undefined;
  return typeof id === 'number' || typeof id === 'string' ? id : null;
}

// One element: its port from the content script and, once its origin is
// known to be allowed, its port to the native host.
function serve(page) {
  const queued = [];
  let native = null;
  let ended = false;

  const end = (error) => {
    if (ended) return;
    ended = true;
    if (native) native.disconnect();
    try {
      if (error !== undefined) page.postMessage({ type: 'closed', error });
      page.disconnect();
    } catch {
      // the page side is gone already
    }
  };

  page.onMessage.addListener((envelope) => {
    if (ended || !envelope || envelope.type !== 'send') return;
    const message = envelope.message;
    const why = refusal(message);
    if (why) {
      page.postMessage({ type: 'host', message: { id: replyId(message), ok: false, error: why } });
      return;
    }
    if (native) native.postMessage(message);
    else queued.push(message);
  });
  page.onDisconnect.addListener(() => {
    // The element went away (or its page did): so does its host process.
    ended = true;
    if (native) native.disconnect();
  });

  const origin = senderOrigin(page.sender);
  OvixOrigins.read(chrome.storage).then(({ origins }) => {
    if (ended) return;
    const sender = page.sender;
    if (sender.id !== chrome.runtime.id || !sender.tab || sender.frameId !== 0 || !origins.includes(origin)) {
      end('origin not allowed');
      return;
    }
    native = chrome.runtime.connectNative(NATIVE_HOST);
    native.onMessage.addListener((message) => {
      if (!ended) page.postMessage({ type: 'host', message });
    });
    native.onDisconnect.addListener((port) => {
      const error = port?.error?.message ?? chrome.runtime.lastError?.message ?? 'native host ended';
      native = null;
      end(error);
    });
    for (const message of queued.splice(0)) native.postMessage(message);
  }, () => end('settings unreadable'));
}

chrome.runtime.onConnect.addListener((port) => {
  if (port.name === PORT_NAME) serve(port);
});

// The content script goes only where an allowed origin has its host
// permission granted; a change to either registers it afresh. Runs one at a time.
let registering = Promise.resolve();

async function registerContentScript() {
  const { origins } = await OvixOrigins.read(chrome.storage);
  const patterns = [];
  for (const pattern of new Set(origins.map(OvixOrigins.pattern))) {
    if (await chrome.permissions.contains({ origins: [pattern] })) patterns.push(pattern);
  }
  const existing = await chrome.scripting.getRegisteredContentScripts({ ids: [SCRIPT_ID] });
  if (existing.length) await chrome.scripting.unregisterContentScripts({ ids: [SCRIPT_ID] });
  if (patterns.length) {
    await chrome.scripting.registerContentScripts([{
      id: SCRIPT_ID,
      js: ['content-script.js'],
      matches: patterns,
      runAt: 'document_start',
      allFrames: false,
      persistAcrossSessions: true,
    }]);
  }
}

function refreshRegistration() {
  registering = registering.then(registerContentScript).catch((error) => {
    console.error('ovix-upload: content script registration failed:', error?.message ?? error);
  });
  return registering;
}

chrome.runtime.onInstalled.addListener(refreshRegistration);
chrome.runtime.onStartup.addListener(refreshRegistration);
chrome.permissions.onAdded.addListener(refreshRegistration);
chrome.permissions.onRemoved.addListener(refreshRegistration);
chrome.storage.onChanged.addListener((changes, area) => {
  if ((area === 'local' || area === 'managed') && OvixOrigins.KEY in changes) refreshRegistration();
});
