// What the browser tests share: the built native host behind a launcher,
// pyftpdlib and page servers on loopback, all in one temporary directory,
// and a thin face over each browser driver's page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import {
  chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const webDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const sourceDir = join(webDir, '..');
export const HOST_NAME = 'com.ovixupload.native_host';
export const STEP_MS = 30_000;
const binaryDir = process.env.OVIX_BINARY_DIR ?? join(sourceDir, 'build');
export const binary = resolve(binaryDir, 'host', 'cli', 'ovixupload');
// The tests' build of the command: its native-host dialog answers with the
// path in OVIX_NATIVE_HOST_TEST_FILE (the shipped command has no such hook).
export const testBinary = resolve(binaryDir, 'tests', 'host', 'ovixupload-test-hooks');

// pyftpdlib, taking uploads at 2 MiB/s: the 64 MiB of the cancel test
// take seconds, not the fraction of one that loopback would.
async function startFtpServer(root, user, password) {
  const child = spawn('/usr/bin/python3', [join(webDir, 'test', 'browser', 'slow_ftp_server.py'),
    '--root', root, '--user', user, '--password', password, '--bytes-per-second', String(2 << 20)],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`pyftpdlib did not start: ${err}`)), 10_000);
    child.stdout.on('data', (d) => {
      out += d;
      const match = /PORT (\d+)/.exec(out);
      if (match) { clearTimeout(timer); resolve(Number(match[1])); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`pyftpdlib exited ${code}: ${err}`)); });
  });
  return { child, port };
}

// The test's page: every event of the element in `events`, and in `looks`
// the status and the bar as each redraw left them.
const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>upload</title>
<ovix-upload id="up"></ovix-upload>
<script type="module">
  import { encodePara } from './ovix-para.mjs';
  import './ovix-upload.mjs';
  window.encodePara = encodePara;
  window.events = [];
  window.looks = [];
  const up = document.getElementById('up');
  for (const name of ['UploadSuccess', 'UCError', 'progress', 'filechosen', 'cancel']) {
    up.addEventListener(name, (e) => window.events.push({ name, detail: e.detail }));
  }
  const root = up.shadowRoot;
  new MutationObserver(() => window.looks.push({
    status: root.getElementById('Label1').textContent,
    bar: Number(root.getElementById('ProgressBar1').getAttribute('aria-valuenow')),
  })).observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
</script>`;

const TYPES = { '.html': 'text/html; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

// The test's page, and under /pkg/ the files of `served.packageDir` once it is set.
async function startPageServer(address) {
  const files = {
    '/ovix-upload.mjs': join(webDir, 'ovix-upload.mjs'),
    '/ovix-para.mjs': join(sourceDir, 'encoder', 'ovix-para.mjs'),
  };
  const served = { packageDir: null };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const inPackage = served.packageDir && path.startsWith('/pkg/')
      ? normalize(join(served.packageDir, decodeURIComponent(path.slice(5)))) : null;
    if (path === '/page.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGE);
    } else if (files[path]) {
      res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' }).end(readFileSync(files[path]));
    } else if (inPackage && inPackage.startsWith(served.packageDir + sep) && existsSync(inPackage)
        && TYPES[extname(inPackage)]) {
      res.writeHead(200, { 'content-type': TYPES[extname(inPackage)] }).end(readFileSync(inPackage));
    } else {
      res.writeHead(404).end();
    }
  });
  server.listen(0, address);
  await once(server, 'listening');
  return { server, served, origin: `http://${address}:${server.address().port}` };
}

/**
 * The servers and the launcher for one browser's run. `pages` is the allowed
 * origin; `otherHost` (127.0.0.2) and `otherPort` (127.0.0.1, another port)
 * are not allowed.
 */
export async function startWorld(prefix) {
  assert.ok(existsSync(testBinary), `${testBinary} is not built`);
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const world = { dir, user: 'uploader', password: randomBytes(12).toString('hex'), ftpRoot: join(dir, 'ftp') };
  for (const sub of ['ftp', 'files']) mkdirSync(join(dir, sub), { recursive: true });
  world.ftp = await startFtpServer(world.ftpRoot, world.user, world.password);
  world.pages = await startPageServer('127.0.0.1');
  world.otherHost = await startPageServer('127.0.0.2');
  world.otherPort = await startPageServer('127.0.0.1');
  world.para = `127.0.0.1#${world.ftp.port}#${world.user}#${world.password}#media`;

  // The launcher that the browser starts: it records each start, so that a
  // test can tell that a page got no host process.
  world.launcher = join(dir, 'native-host');
  writeFileSync(world.launcher, `#!/bin/sh
echo started >> '${join(dir, 'launches')}'
OVIX_NATIVE_HOST_TEST_FILE=$(cat '${join(dir, 'choose')}')
export OVIX_NATIVE_HOST_TEST_FILE
exec '${testBinary}' native-host "$@" 2>> '${join(dir, 'host.log')}'
`);
  chmodSync(world.launcher, 0o755);
  world.launches = () => (existsSync(join(dir, 'launches'))
    ? readFileSync(join(dir, 'launches'), 'utf8').split('\n').filter(Boolean).length : 0);
  // The next host process answers its file dialog with this path.
  world.choose = (path) => writeFileSync(join(dir, 'choose'), path);
  world.choose('/nonexistent');

  world.close = () => {
    world.ftp?.child.kill();
    for (const p of [world.pages, world.otherHost, world.otherPort]) p?.server.close();
    // OVIX_KEEP_TMP=1 keeps the folder (host.log, the profile) for a look after a failure.
    if (!process.env.OVIX_KEEP_TMP) rmSync(dir, { recursive: true, force: true });
  };
  return world;
}

/** A copy of the extension with the test's host permissions given up front (a headless browser answers no prompt). */
export function extensionCopy(dir) {
  const extension = join(dir, 'extension');
  cpSync(join(webDir, 'extension'), extension, { recursive: true });
  const manifest = JSON.parse(readFileSync(join(extension, 'manifest.json'), 'utf8'));
  // Both hosts are granted, so only the extension's own list keeps 127.0.0.2 out.
  manifest.host_permissions = ['http://127.0.0.1/*', 'http://127.0.0.2/*', 'http://localhost/*'];
  writeFileSync(join(extension, 'manifest.json'), JSON.stringify(manifest));
  return extension;
}

/** The native host manifest for the launcher; `allowed` is Chromium's allowed_origins or Firefox's allowed_extensions. */
export function writeHostManifest(path, launcher, allowed) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify({
    name: HOST_NAME, description: 'OvixUpload (test)', path: launcher, type: 'stdio', ...allowed,
  }));
}

// What the tests do with a page, the same for Playwright's and Puppeteer's.
function withConsole(page, drive) {
  const messages = [];
  page.on('console', (m) => messages.push(m.text()));
  return { page, messages, ...drive };
}

export function playwrightPage(page) {
  return withConsole(page, {
    goto: (url) => page.goto(url),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    // Polled on a timer: animation frames of a page in the background may not come.
    waitFor: (fn, arg, every = 50) => page.waitForFunction(fn, arg, { polling: every, timeout: STEP_MS }),
    click: (selector) => page.locator(selector).click(),
    clickPart: (id, options) => page.locator(`#up >> #${id}`).click(options),
    close: () => page.close(),
  });
}

export function puppeteerPage(page) {
  page.setDefaultTimeout(STEP_MS);
  return withConsole(page, {
    goto: (url) => page.goto(url),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    waitFor: (fn, arg, every = 50) => page.waitForFunction(fn, { polling: every, timeout: STEP_MS }, arg),
    click: (selector) => page.locator(selector).click(),
    clickPart: (id) => page.locator(`#up >>> #${id}`).click(),
    close: () => page.close(),
  });
}
