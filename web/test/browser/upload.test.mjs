// <ovix-upload> in a real Chromium: the unpacked extension, the built
// `ovixupload native-host` behind a launcher, pyftpdlib and a page server
// on loopback, all in one temporary directory.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { once } from 'node:events';
import {
  chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { Texts } from '../../ovix-upload.mjs';

const webDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const sourceDir = join(webDir, '..');
const EXTENSION_ID = 'dkimlfligpmknnpgbibdcecfgbbkobpm';
const HOST_NAME = 'com.ovixupload.native_host';
const STEP_MS = 30_000;

function findChromium() {
  if (process.env.OVIX_CHROMIUM) return process.env.OVIX_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  return '/usr/bin/chromium';
}

const binary = join(process.env.OVIX_BINARY_DIR ?? join(sourceDir, 'build'), 'host', 'cli', 'ovixupload');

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

const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>upload</title>
<ovix-upload id="up"></ovix-upload>
<script type="module">
  import { encodePara } from './ovix-para.mjs';
  import './ovix-upload.mjs';
  window.encodePara = encodePara;
  window.events = [];
  const up = document.getElementById('up');
  for (const name of ['UploadSuccess', 'UCError']) {
    up.addEventListener(name, (e) => window.events.push({ name, detail: e.detail }));
  }
</script>`;

async function startPageServer(address) {
  const files = {
    '/ovix-upload.mjs': join(webDir, 'ovix-upload.mjs'),
    '/ovix-para.mjs': join(sourceDir, 'encoder', 'ovix-para.mjs'),
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/page.html') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGE);
    } else if (files[path]) {
      res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' }).end(readFileSync(files[path]));
    } else {
      res.writeHead(404).end();
    }
  });
  server.listen(0, address);
  await once(server, 'listening');
  return { server, origin: `http://${address}:${server.address().port}` };
}

describe('in Chromium', { timeout: 240_000 }, () => {
  let dir;
  let ftp;
  let ftpRoot;
  let pages;
  let otherPages;
  let context;
  let worker;
  let para;
  const user = 'uploader';
  const password = randomBytes(12).toString('hex');
  const launches = () => (existsSync(join(dir, 'launches')) ? readFileSync(join(dir, 'launches'), 'utf8').split('\n').filter(Boolean).length : 0);

  // The next host process answers its file dialog with this path.
  const choose = (path) => writeFileSync(join(dir, 'choose'), path);

  before(async () => {
    assert.ok(existsSync(binary), `${binary} is not built`);
    dir = mkdtempSync(join(tmpdir(), 'ovix-web-'));
    ftpRoot = join(dir, 'ftp');
    for (const sub of ['ftp', 'files', 'xdg', 'profile/NativeMessagingHosts']) mkdirSync(join(dir, sub), { recursive: true });

    ftp = await startFtpServer(ftpRoot, user, password);
    pages = await startPageServer('127.0.0.1');
    otherPages = await startPageServer('127.0.0.2');

    // The launcher that the browser starts: it records each start, so the
    // test can tell that a page got no host process.
    const launcher = join(dir, 'native-host');
    writeFileSync(launcher, `#!/bin/sh
echo started >> '${join(dir, 'launches')}'
OVIX_NATIVE_HOST_TEST_FILE=$(cat '${join(dir, 'choose')}')
export OVIX_NATIVE_HOST_TEST_FILE
exec '${binary}' native-host "$@" 2>> '${join(dir, 'host.log')}'
`);
    chmodSync(launcher, 0o755);
    writeFileSync(join(dir, 'profile', 'NativeMessagingHosts', `${HOST_NAME}.json`), JSON.stringify({
      name: HOST_NAME,
      description: 'OvixUpload (test)',
      path: launcher,
      type: 'stdio',
      allowed_origins: [`chrome-extension://${EXTENSION_ID}/`],
    }));

    // The extension as shipped, with the host permissions that the user
    // would grant on the options page given up front: a headless browser
    // cannot answer the permission prompt. Both hosts are granted, so only
    // the extension's own list keeps 127.0.0.2 out.
    const extension = join(dir, 'extension');
    cpSync(join(webDir, 'extension'), extension, { recursive: true });
    const manifest = JSON.parse(readFileSync(join(extension, 'manifest.json'), 'utf8'));
    manifest.host_permissions = ['http://127.0.0.1/*', 'http://127.0.0.2/*'];
    writeFileSync(join(extension, 'manifest.json'), JSON.stringify(manifest));

    context = await chromium.launchPersistentContext(join(dir, 'profile'), {
      executablePath: findChromium(),
      headless: true,
      timeout: STEP_MS,
      args: [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--no-first-run', '--disable-quic'],
      env: { ...process.env, XDG_CONFIG_HOME: join(dir, 'xdg') },
    });
    context.setDefaultTimeout(STEP_MS);
    worker = context.serviceWorkers()[0] ?? await context.waitForEvent('serviceworker', { timeout: STEP_MS });
    assert.equal(new URL(worker.url()).host, EXTENSION_ID);

    // Allow the page's origin as a user does, on the options page.
    const options = await context.newPage();
    await options.goto(`chrome-extension://${EXTENSION_ID}/options.html`);
    await options.fill('#origin', pages.origin);
    await options.click('#allow');
    await options.waitForSelector(`li[data-origin="${pages.origin}"]`);
    await options.close();
    await worker.evaluate(async () => {
      for (let i = 0; i < 200; ++i) {
        if ((await chrome.scripting.getRegisteredContentScripts()).length) return;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error('the content script was never registered');
    });

    para = `127.0.0.1#${ftp.port}#${user}#${password}#media`;
  });

  after(async () => {
    await context?.close();
    ftp?.child.kill();
    pages?.server.close();
    otherPages?.server.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // A page with the element, its properties assigned as a host page does.
  async function open(origin, { configured = true } = {}) {
    const page = await context.newPage();
    await page.goto(`${origin}/page.html`);
    await waitFor(page, () => customElements.get('ovix-upload'));
    if (configured) {
      await page.evaluate(async (text) => {
        const up = document.getElementById('up');
        up.Filter = '视频文件|*.mp4;*.bin';
        up.MediafileId = '7';
        up.Para = window.encodePara(text);
        await up.settled();
      }, para);
    }
    return page;
  }

  const part = (page, id) => page.locator(`#up >> #${id}`);
  const status = (page) => part(page, 'Label1').textContent();
  // Polled on a timer: animation frames of a page in the background may not come.
  const waitFor = (page, condition, arg, every = 50) => page.waitForFunction(condition, arg, { polling: every });
  const waitStatus = (page, text) => waitFor(page,
    (t) => document.getElementById('up').shadowRoot.getElementById('Label1').textContent === t, text);

  test('Browse and Upload send the file; the page gets UploadSuccess and the server a byte-equal copy', async () => {
    const file = join(dir, 'files', 'clip.mp4');
    const content = randomBytes(3 * 1024 * 1024 + 17);
    writeFileSync(file, content);
    choose(file);
    const page = await open(pages.origin);

    // A read returns the host's value: the decoded settings, the converted id.
    const values = await page.evaluate(() => {
      const up = document.getElementById('up');
      return { Para: up.Para, MediafileId: up.MediafileId, Filter: up.Filter };
    });
    // Compared apart, so that a failure does not print the password.
    assert.ok(values.Para === para, 'Para reads as the decoded settings text');
    assert.deepEqual({ ...values, Para: undefined }, { Para: undefined, MediafileId: 7, Filter: '视频文件|*.mp4;*.bin' });

    await part(page, 'comd1_Browse').click();
    await waitFor(page, (path) => document.getElementById('up').shadowRoot.getElementById('Text1').value === path, file);
    await part(page, 'comd1_Upload').click();
    await waitFor(page, () => window.events.length > 0);
    const events = await page.evaluate(() => window.events);
    assert.deepEqual(events, [{
      name: 'UploadSuccess',
      detail: {
        MediafileId: 7,
        FileName: 'clip.mp4',
        ModifyTime: events[0].detail.ModifyTime,
        FileSize: content.length,
        CrcString: createHash('md5').update(content).digest('hex').toUpperCase(),
        Duration: events[0].detail.Duration,
      },
    }]);
    assert.match(events[0].detail.ModifyTime, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    assert.ok(readFileSync(join(ftpRoot, 'media', 'clip.mp4')).equals(content), 'the server holds the same bytes');
    await waitStatus(page, 'clip.mp4 上传成功');
    await waitFor(page, () =>
      document.getElementById('up').shadowRoot.getElementById('ProgressBar1').getAttribute('aria-valuenow') === '100');

    // The face as designed: 500 x 94 px (7500 x 1410 twips at 15 twips a pixel), pale blue.
    const face = await page.evaluate(() => {
      const up = document.getElementById('up');
      const origin = up.getBoundingClientRect();
      const box = (id) => {
        const r = up.shadowRoot.getElementById(id).getBoundingClientRect();
        return [r.left - origin.left, r.top - origin.top, r.width, r.height].map((v) => Math.round(v * 15));
      };
      const ids = ['Label_fname', 'Text1', 'ProgressBar1', 'Label1', 'comd1_Browse', 'comd1_Upload', 'comd1_Cancel'];
      return {
        size: [origin.width, origin.height],
        background: getComputedStyle(up).backgroundColor,
        boxes: Object.fromEntries(ids.map((id) => [id, box(id)])),
        captions: ['comd1_Browse', 'comd1_Upload', 'comd1_Cancel', 'Label_fname']
          .map((id) => up.shadowRoot.getElementById(id).textContent),
      };
    });
    assert.deepEqual(face, {
      size: [500, 94],
      background: 'rgb(234, 243, 255)',
      boxes: {
        Label_fname: [120, 120, 975, 255],
        Text1: [1080, 120, 6195, 300],
        ProgressBar1: [120, 480, 7260, 300],
        Label1: [120, 960, 4420, 375],
        comd1_Browse: [4560, 840, 850, 400],
        comd1_Upload: [5520, 840, 850, 400],
        comd1_Cancel: [6480, 840, 850, 400],
      },
      captions: ['浏览', '上传', '取消', '上传文件：'],
    });
    const shot = join(dir, 'web-face.png');
    await page.locator('#up').screenshot({ path: shot });
    if (process.env.OVIX_UPDATE_FACE) cpSync(shot, join(sourceDir, 'docs', 'web-face.png'));
    await page.close();
  });

  test('Cancel during the transfer stops it and shows 已取消', async () => {
    const file = join(dir, 'files', 'big.bin');
    writeFileSync(file, Buffer.alloc(64 * 1024 * 1024, 0x5a));
    choose(file);
    const page = await open(pages.origin);
    await part(page, 'comd1_Browse').click();
    await waitFor(page, (path) => document.getElementById('up').shadowRoot.getElementById('Text1').value === path, file);
    await part(page, 'comd1_Upload').click();
    // The face follows the transfer: the status line and the bar both move.
    await waitFor(page, () => {
      const root = document.getElementById('up').shadowRoot;
      return /^进度：\d+%$/.test(root.getElementById('Label1').textContent)
        && Number(root.getElementById('ProgressBar1').getAttribute('aria-valuenow')) > 0;
    }, undefined, 20);
    await part(page, 'comd1_Cancel').click();
    await waitStatus(page, '已取消');
    const events = await page.evaluate(() => window.events);
    assert.ok(!events.some((e) => e.name === 'UploadSuccess'), JSON.stringify(events));
    await page.close();
  });

  test('Upload before Para is assigned says the control is not configured', async () => {
    choose('/nonexistent');
    const page = await open(pages.origin, { configured: false });
    await part(page, 'comd1_Upload').click();
    const text = '无法获取配置参数，不能进行上传。';
    await waitStatus(page, text);
    await waitFor(page, () => window.events.length > 0);
    assert.deepEqual(await page.evaluate(() => window.events), [{ name: 'UCError', detail: { Msg: text } }]);
    await page.close();
  });

  test('each enabling method greys out its own button only, and gives it back', async () => {
    choose('/nonexistent');
    const page = await open(pages.origin, { configured: false });
    const enabled = () => page.evaluate(() => ['comd1_Browse', 'comd1_Upload', 'comd1_Cancel']
      .map((id) => !document.getElementById('up').shadowRoot.getElementById(id).disabled));
    const rows = [
      // [method, the buttons' enabled states after it is called with false]
      ['SetComdBrowseEnabled', [false, true, true]],
      ['SetComdUploadEnabled', [true, false, true]],
      ['SetComdCancelEnabled', [true, true, false]],
    ];
    for (const [method, greyed] of rows) {
      await page.evaluate((m) => document.getElementById('up')[m](false), method);
      await waitFor(page, (want) => ['comd1_Browse', 'comd1_Upload', 'comd1_Cancel']
        .every((id, i) => !document.getElementById('up').shadowRoot.getElementById(id).disabled === want[i]), greyed);
      assert.deepEqual(await enabled(), greyed, method);
      await page.evaluate((m) => document.getElementById('up')[m](true), method);
      await waitFor(page, () => ['comd1_Browse', 'comd1_Upload', 'comd1_Cancel']
        .every((id) => !document.getElementById('up').shadowRoot.getElementById(id).disabled));
    }
    // A greyed button takes no click: the control never hears of it.
    await page.evaluate(() => document.getElementById('up').SetComdUploadEnabled(false));
    await waitFor(page, () => document.getElementById('up').shadowRoot.getElementById('comd1_Upload').disabled);
    await part(page, 'comd1_Upload').click({ force: true });
    await page.evaluate(() => document.getElementById('up').settled());
    assert.equal(await status(page), '');
    assert.deepEqual(await page.evaluate(() => window.events), []);
    await page.close();
  });

  test('a page on an origin that is not allowed starts no host process', async () => {
    const before = launches();
    assert.ok(before > 0, 'the allowed pages did start host processes');
    const page = await open(otherPages.origin, { configured: false });
    await waitStatus(page, Texts.unreachable);
    assert.deepEqual(await page.evaluate(() => window.events), [{ name: 'UCError', detail: { Msg: Texts.unreachable } }]);
    assert.equal(launches(), before);
    assert.equal(await status(page), Texts.unreachable);
    await page.close();
  });
});
