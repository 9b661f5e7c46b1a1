// Which origins the extension serves. Shared by the service worker and the
// options page; a classic script, because Firefox's background page and the
// options page load it with a plain script tag.
'use strict';

globalThis.OvixOrigins = (() => {
  const KEY = 'allowedOrigins';

  /** "https://Example.com:443/path" -> "https://example.com"; null for anything but http(s). */
  function normalize(text) {
    if (typeof text !== 'string') return null;
    let url;
    try {
      url = new URL(text.trim());
    } catch {
      return null;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    if (url.username || url.password) return null;
    return url.origin;
  }

  /**
   * The match pattern for an origin's host permission and content script.
   * It leaves the port out (Firefox's patterns cannot name one); the service
   * worker still compares the whole origin, port included.
   */
  function pattern(origin) {
    const url = new URL(origin);
    return `${url.protocol}//${url.hostname}/*`;
  }

  /** A name or address of this machine: localhost and its subdomains, 127.0.0.0/8, [::1]. */
  function loopback(hostname) {
    const name = hostname.toLowerCase();
    return name === 'localhost' || name.endsWith('.localhost') || name === '[::1]'
      || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(name);
  }

  /**
   * Whether the user may allow an origin on the options page: pages in clear
   * text could be changed on the way to send the user's files elsewhere, so
   * plain http only for this machine's own pages.
   */
  function userMayAllow(origin) {
    const url = new URL(origin);
    return url.protocol === 'https:' || loopback(url.hostname);
  }

  function clean(list) {
    if (!Array.isArray(list)) return [];
    return [...new Set(list.map(normalize).filter(Boolean))];
  }

  /**
   * The administrator's list (managed storage) when there is one, otherwise
   * the list of the options page. `managed` tells which.
   */
  async function read(storage) {
    let managed;
    try {
      managed = (await storage.managed.get(KEY))[KEY];
    } catch {
      managed = undefined; // no policy, or a browser without managed storage
    }
    if (Array.isArray(managed)) return { origins: clean(managed), managed: true };
    const local = (await storage.local.get(KEY))[KEY];
    return { origins: clean(local), managed: false };
  }

  return Object.freeze({ KEY, normalize, pattern, loopback, userMayAllow, clean, read });
})();
