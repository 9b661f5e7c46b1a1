// <ovix-upload> in a real Chromium, driven by playwright-core: the unpacked
// extension, the built `ovixupload native-host` behind a launcher, pyftpdlib
// and page servers on loopback (fixtures.mjs). The cases every browser
// passes are in scenarios.mjs; the face's drawing and the options page here.
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, renameSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import {
  extensionCopy, HOST_NAME, playwrightPage, sourceDir, startWorld, STEP_MS, writeHostManifest,
} from './fixtures.mjs';
import { openPage, sharedTests } from './scenarios.mjs';

const EXTENSION_ID = 'dkimlfligpmknnpgbibdcecfgbbkobpm';

function findChromium() {
  if (process.env.OVIX_CHROMIUM) return process.env.OVIX_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  return '/usr/bin/chromium';
}

// The face as designed: 500 x 94 px (7500 x 1410 twips at 15 twips a pixel), pale blue;
// the screenshot is the README's picture.
async function assertFace(page, dir) {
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
    await page.page.locator('#up').screenshot({ path: shot });
    if (process.env.OVIX_UPDATE_FACE) cpSync(shot, join(sourceDir, 'docs', 'web-face.png'));
}

describe('in Chromium', { timeout: 300_000 }, () => {
  const env = {};
  let context;
  let worker;

  before(async () => {
    const world = await startWorld('ovix-chromium-');
    env.world = world;
    const profile = join(world.dir, 'profile');
    mkdirSync(join(world.dir, 'xdg'));
    env.hostManifest = join(profile, 'NativeMessagingHosts', `${HOST_NAME}.json`);
    writeHostManifest(env.hostManifest, world.launcher, { allowed_origins: [`chrome-extension://${EXTENSION_ID}/`] });
    env.hideHost = () => renameSync(env.hostManifest, `${env.hostManifest}.away`);
    env.showHost = () => renameSync(`${env.hostManifest}.away`, env.hostManifest);

    const extension = extensionCopy(world.dir);
    context = await chromium.launchPersistentContext(profile, {
      executablePath: findChromium(),
      headless: true,
      timeout: STEP_MS,
      args: [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--no-first-run', '--disable-quic'],
      // Chromium writes its crash reports below the config folder whatever the profile.
      env: { ...process.env, XDG_CONFIG_HOME: join(world.dir, 'xdg') },
    });
    context.setDefaultTimeout(STEP_MS);
    env.newPage = async () => playwrightPage(await context.newPage());
    worker = context.serviceWorkers()[0] ?? await context.waitForEvent('serviceworker', { timeout: STEP_MS });
    assert.equal(new URL(worker.url()).host, EXTENSION_ID);

    // Allow the page's origin as a user does, on the options page.
    const options = await context.newPage();
    await options.goto(`chrome-extension://${EXTENSION_ID}/options.html`);
    await options.fill('#origin', world.pages.origin);
    await options.click('#allow');
    await options.waitForSelector(`li[data-origin="${world.pages.origin}"]`);
    await options.close();
    await worker.evaluate(async () => {
      for (let i = 0; i < 200; ++i) {
        if ((await chrome.scripting.getRegisteredContentScripts()).length) return;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      throw new Error('the content script was never registered');
    });
  });

  after(async () => {
    await context?.close();
    env.world?.close();
  });

  sharedTests(env, { afterSuccess: (page) => assertFace(page, env.world.dir) });

  test('each enabling method greys out its own button only, and gives it back', async () => {
    env.world.choose('/nonexistent');
    const page = await openPage(env, env.world.pages.origin, { configured: false });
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
      await page.waitFor((want) => ['comd1_Browse', 'comd1_Upload', 'comd1_Cancel']
        .every((id, i) => !document.getElementById('up').shadowRoot.getElementById(id).disabled === want[i]), greyed);
      assert.deepEqual(await enabled(), greyed, method);
      await page.evaluate((m) => document.getElementById('up')[m](true), method);
      await page.waitFor(() => ['comd1_Browse', 'comd1_Upload', 'comd1_Cancel']
        .every((id) => !document.getElementById('up').shadowRoot.getElementById(id).disabled));
    }
    // A greyed button takes no click: the control never hears of it.
    await page.evaluate(() => document.getElementById('up').SetComdUploadEnabled(false));
    await page.waitFor(() => document.getElementById('up').shadowRoot.getElementById('comd1_Upload').disabled);
    await page.page.locator('#up >> #comd1_Upload').click({ force: true });
    await page.evaluate(() => document.getElementById('up').settled());
    assert.equal(await page.evaluate(() => document.getElementById('up').shadowRoot.getElementById('Label1').textContent), '');
    assert.deepEqual(await page.evaluate(() => window.events), []);
    await page.close();
  });

  test('the options page takes this machine\'s http and refuses http of any other host', async () => {
    const options = await context.newPage();
    await options.goto(`chrome-extension://${EXTENSION_ID}/options.html`);
    const rule = '只能允许 https 网站（或本机的 http 网站，如 http://localhost）。';
    const rows = [
      // [what the user enters, whether the page's rule refuses it]
      ['http://media.example.com', true],
      ['http://192.168.1.20:8080', true],
      ['http://localhost:8080', false],
      ['http://127.0.0.1:9', false],
    ];
    for (const [origin, refused] of rows) {
      await options.evaluate(() => { document.getElementById('error').textContent = ''; });
      await options.fill('#origin', origin);
      await options.click('#allow');
      await options.waitForFunction((o) => document.getElementById('error').textContent !== ''
        || document.querySelector(`li[data-origin="${o}"]`), origin);
      assert.equal(await options.textContent('#error') === rule, refused, origin);
      if (refused) assert.equal(await options.locator(`li[data-origin="${origin}"]`).count(), 0, origin);
    }
    assert.equal(await options.locator('li[data-origin="http://localhost:8080"]').count(), 1);
    await options.close();
  });
});
