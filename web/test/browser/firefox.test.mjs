// <ovix-upload> in Debian's firefox-esr, driven through WebDriver BiDi by
// puppeteer-core: the extension installed as a temporary add-on, the native
// host registered in the temporary home's ~/.mozilla/native-messaging-hosts,
// the page's origin allowed on the extension's options page as a user does.
import assert from 'node:assert/strict';
import { existsSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';

import puppeteer from 'puppeteer-core';

import {
  extensionCopy, HOST_NAME, puppeteerPage, startWorld, STEP_MS, writeHostManifest,
} from './fixtures.mjs';
import { openPage, sharedTests } from './scenarios.mjs';

const GECKO_ID = 'ovix-upload@ovixupload.org';
const EXTENSION_UUID = '6c2f3a0e-4d1b-4c8e-9a7f-0b5d3e2f1a90';
const FIREFOX = process.env.OVIX_FIREFOX ?? '/usr/bin/firefox-esr';

describe('in Firefox', { timeout: 300_000 }, () => {
  const env = {};
  let browser;

  before(async () => {
    assert.ok(existsSync(FIREFOX), `${FIREFOX} (Debian's firefox-esr) is not installed`);
    const world = await startWorld('ovix-firefox-');
    env.world = world;
    const home = join(world.dir, 'home');
    env.hostManifest = join(home, '.mozilla', 'native-messaging-hosts', `${HOST_NAME}.json`);
    writeHostManifest(env.hostManifest, world.launcher, { allowed_extensions: [GECKO_ID] });
    env.hideHost = () => renameSync(env.hostManifest, `${env.hostManifest}.away`);
    env.showHost = () => renameSync(`${env.hostManifest}.away`, env.hostManifest);

    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: FIREFOX,
      headless: true,
      // An extension page is open to the test only with this, and at a known address.
      args: ['--remote-allow-system-access'],
      timeout: STEP_MS,
      protocolTimeout: STEP_MS * 2,
      env: { ...process.env, HOME: home },
      extraPrefsFirefox: {
        // Puppeteer points Firefox's own services at a dummy host; a dead
        // proxy keeps them off the network, loopback aside.
        'network.proxy.type': 1,
        'network.proxy.http': '127.0.0.1',
        'network.proxy.http_port': 9,
        'network.proxy.ssl': '127.0.0.1',
        'network.proxy.ssl_port': 9,
        'network.proxy.no_proxies_on': '127.0.0.1,127.0.0.2,localhost',
        'network.proxy.allow_hijacking_localhost': false,
        'extensions.webextensions.uuids': JSON.stringify({ [GECKO_ID]: EXTENSION_UUID }),
      },
    });
    assert.equal(await browser.installExtension(extensionCopy(world.dir)), GECKO_ID);
    env.newPage = async () => puppeteerPage(await browser.newPage());

    // Allow the page's origin as a user does. The test's manifest granted the
    // host already, so the browser asks nothing. An extension page never
    // reports its load to the driver: the navigation is not awaited.
    const options = await browser.newPage();
    options.goto(`moz-extension://${EXTENSION_UUID}/options.html`).catch(() => {});
    await options.locator('#origin').fill(world.pages.origin);
    await options.locator('#allow').click();
    await options.waitForSelector(`li[data-origin="${world.pages.origin}"]`, { timeout: STEP_MS });
    await options.close();

    // The content script is registered after the list changed; until then a
    // page gets none. The first page served ends the wait.
    const deadline = Date.now() + STEP_MS;
    for (;;) {
      const page = await openPage(env, world.pages.origin, { configured: false });
      const served = await page.evaluate(() => {
        const up = document.getElementById('up');
        up.Filter = '所有文件|*.*';
        return up.settled().then(() => true, () => false);
      });
      await page.close();
      if (served) break;
      assert.ok(Date.now() < deadline, 'Firefox never served the allowed page');
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  });

  after(async () => {
    await browser?.close();
    env.world?.close();
  });

  sharedTests(env);
});
