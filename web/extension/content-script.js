// Serves the <ovix-upload> elements of an allowed page: each element's window
// messages go to the service worker over a runtime port of its own, and the
// host's messages come back to that element only.
'use strict';

(() => {
  const CHANNEL = 'com.ovixupload.channel/1';
  const PORT_NAME = 'ovix-upload';
  const origin = window.location.origin;
  const ports = new Map();

  function toPage(instance, kind, fields) {
    window.postMessage({ channel: CHANNEL, to: 'page', instance, kind, ...fields }, origin);
  }

  // Only plain JSON crosses into the extension (Firefox hands page objects
  // over as wrappers; a clone through JSON also drops anything else).
  function asJson(value) {
    try {
      const text = JSON.stringify(value);
      return text === undefined ? undefined : JSON.parse(text);
    } catch {
      return undefined;
    }
  }

  function open(instance) {
    if (ports.has(instance)) return;
    const port = chrome.runtime.connect({ name: PORT_NAME });
    ports.set(instance, port);
    let error;
    port.onMessage.addListener((envelope) => {
      if (envelope?.type === 'host') toPage(instance, 'message', { message: envelope.message });
      else if (envelope?.type === 'closed') error = String(envelope.error ?? '');
    });
    port.onDisconnect.addListener(() => {
      if (ports.get(instance) !== port) return;
      ports.delete(instance);
      toPage(instance, 'closed', { error: error ?? 'extension closed the connection' });
    });
    toPage(instance, 'opened', {});
  }

  window.addEventListener('message', (event) => {
    if (event.source !== window || event.origin !== origin) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || data.channel !== CHANNEL || data.to !== 'extension') return;
    const instance = data.instance;
    if (typeof instance !== 'string' || instance.length === 0 || instance.length > 100) return;
    if (data.kind === 'open') {
      open(instance);
    } else if (data.kind === 'send') {
      const message = asJson(data.message);
      if (message !== undefined) ports.get(instance)?.postMessage({ type: 'send', message });
    } else if (data.kind === 'close') {
      const port = ports.get(instance);
      ports.delete(instance);
      port?.disconnect();
    }
  });
})();
