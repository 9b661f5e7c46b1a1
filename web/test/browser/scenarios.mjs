// The cases every browser must pass, on a page of the allowed origin with
// the real native host and pyftpdlib behind it. `env` is filled by the
// browser's own `before`: { world, newPage(), hostManifest, hideHost(), showHost() }.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Failure, failureMessage, Texts } from '../../ovix-upload.mjs';
import { packAndInstall } from '../pack.mjs';

const statusOf = (t) => document.getElementById('up').shadowRoot.getElementById('Label1').textContent === t;
const textOf = (path) => document.getElementById('up').shadowRoot.getElementById('Text1').value === path;

/** A page with the element, its properties assigned as a host page does. */
export async function openPage(env, origin, { configured = true } = {}) {
  const page = await env.newPage();
  await page.goto(`${origin}/page.html`);
  await page.waitFor(() => customElements.get('ovix-upload'));
  if (configured) {
    await page.evaluate(async (text) => {
      const up = document.getElementById('up');
      up.Filter = '视频文件|*.mp4;*.bin';
      up.MediafileId = '7';
      up.Para = window.encodePara(text);
      await up.settled();
    }, env.world.para).catch((error) => {
      throw new Error(`${error.message}; console: ${page.messages.join(' | ')}`);
    });
  }
  return page;
}

// The host answers its dialog with the file chosen before its page opened.
async function browseAndUpload(page, file) {
  await page.clickPart('comd1_Browse');
  await page.waitFor(textOf, file);
  await page.clickPart('comd1_Upload');
}

const named = (events, name) => events.filter((e) => e.name === name);

/** Each redraw that changed the status to a step of the transfer shows that step on the bar. */
function assertBarFollowsStatus(looks) {
  let steps = 0;
  for (let i = 1; i < looks.length; ++i) {
    const step = /^进度：(\d+)%$/.exec(looks[i].status);
    if (!step || looks[i].status === looks[i - 1].status) continue;
    ++steps;
    assert.equal(looks[i].bar, Number(step[1]), `bar at "${looks[i].status}": ${JSON.stringify(looks.slice(Math.max(0, i - 3), i + 1))}`);
  }
  return steps;
}

export function sharedTests(env, { afterSuccess = async () => {} } = {}) {
  test('Browse and Upload send the file: filechosen, progress in steps to 100 %, UploadSuccess, a byte-equal copy, the bar with the status', async () => {
    const { world } = env;
    const file = join(world.dir, 'files', 'clip.mp4');
    const content = randomBytes(3 * 1024 * 1024 + 17);
    writeFileSync(file, content);
    world.choose(file);
    const page = await openPage(env, world.pages.origin);

    // A read returns the host's value: the decoded settings, the converted id.
    const values = await page.evaluate(() => {
      const up = document.getElementById('up');
      return { Para: up.Para, MediafileId: up.MediafileId, Filter: up.Filter };
    });
    // Compared apart, so that a failure does not print the password.
    assert.ok(values.Para === world.para, 'Para reads as the decoded settings text');
    assert.deepEqual({ ...values, Para: undefined }, { Para: undefined, MediafileId: 7, Filter: '视频文件|*.mp4;*.bin' });

    await browseAndUpload(page, file);
    await page.waitFor(() => window.events.some((e) => e.name === 'UploadSuccess' || e.name === 'UCError'));
    await page.waitFor(statusOf, 'clip.mp4 上传成功');
    const events = await page.evaluate(() => window.events);
    const success = named(events, 'UploadSuccess');
    assert.deepEqual(success, [{
      name: 'UploadSuccess',
      detail: {
        MediafileId: 7,
        FileName: 'clip.mp4',
        ModifyTime: success[0]?.detail.ModifyTime,
        FileSize: content.length,
        CrcString: createHash('md5').update(content).digest('hex').toUpperCase(),
        Duration: success[0]?.detail.Duration,
      },
    }], JSON.stringify(events.filter((e) => e.name !== 'progress')));
    assert.match(success[0].detail.ModifyTime, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    assert.ok(readFileSync(join(world.ftpRoot, 'media', 'clip.mp4')).equals(content), 'the server holds the same bytes');

    // The events come in the order of the click: the file, its steps, the outcome.
    const order = events.map((e) => e.name).filter((name, i, all) => name !== all[i - 1]);
    assert.deepEqual(order, ['filechosen', 'progress', 'UploadSuccess']);
    assert.deepEqual(named(events, 'filechosen')[0].detail, { path: file });
    const steps = named(events, 'progress').map((e) => e.detail);
    assert.ok(steps.length >= 2, JSON.stringify(steps));
    for (let i = 0; i < steps.length; ++i) {
      assert.equal(steps[i].total, content.length);
      assert.equal(steps[i].percent, Math.floor((steps[i].bytesSent * 100) / content.length), JSON.stringify(steps[i]));
      if (i) assert.ok(steps[i].bytesSent > steps[i - 1].bytesSent, JSON.stringify(steps.slice(i - 1, i + 1)));
    }
    assert.deepEqual(steps.at(-1), { percent: 100, bytesSent: content.length, total: content.length });

    const looks = await page.evaluate(() => window.looks);
    assert.ok(assertBarFollowsStatus(looks) > 0, 'the status showed steps of the transfer');
    assert.deepEqual(looks.at(-1), { status: 'clip.mp4 上传成功', bar: 100 });
    await afterSuccess(page);
    await page.close();
  });

  test('Cancel during the transfer stops it: 已取消, a cancel event, no UploadSuccess', async () => {
    const { world } = env;
    const file = join(world.dir, 'files', 'big.bin');
    writeFileSync(file, Buffer.alloc(64 * 1024 * 1024, 0x5a));
    world.choose(file);
    const page = await openPage(env, world.pages.origin);
    await browseAndUpload(page, file);
    // The face follows the transfer: the status line and the bar both move.
    await page.waitFor(() => {
      const root = document.getElementById('up').shadowRoot;
      return /^进度：\d+%$/.test(root.getElementById('Label1').textContent)
        && Number(root.getElementById('ProgressBar1').getAttribute('aria-valuenow')) > 0;
    }, undefined, 20);
    await page.clickPart('comd1_Cancel');
    await page.waitFor(statusOf, '已取消');
    await page.waitFor(() => window.events.some((e) => e.name === 'cancel'));
    const events = await page.evaluate(() => window.events);
    assert.deepEqual(named(events, 'cancel'), [{ name: 'cancel', detail: {} }]);
    assert.deepEqual(named(events, 'UploadSuccess'), []);
    const steps = named(events, 'progress');
    assert.ok(steps.length > 0 && steps.at(-1).detail.bytesSent < steps.at(-1).detail.total, JSON.stringify(steps.at(-1)));
    assertBarFollowsStatus(await page.evaluate(() => window.looks));
    await page.close();
  });

  test('Upload before Para is assigned says the control is not configured', async () => {
    env.world.choose('/nonexistent');
    const page = await openPage(env, env.world.pages.origin, { configured: false });
    await page.clickPart('comd1_Upload');
    const text = '无法获取配置参数，不能进行上传。';
    await page.waitFor(statusOf, text);
    await page.waitFor(() => window.events.length > 0);
    assert.deepEqual(await page.evaluate(() => window.events), [{ name: 'UCError', detail: { Msg: text } }]);
    await page.close();
  });

  test('a page the control cannot serve shows 无法连接上传组件, starts no host, and the console says why', async () => {
    const { world } = env;
    const rows = [
      // [the case, the page's origin, the reason the console gives, done before and after]
      ['another host', () => world.otherHost.origin, Failure.NO_EXTENSION],
      ['the allowed host on another port', () => world.otherPort.origin, Failure.ORIGIN_NOT_ALLOWED],
      ['no native host installed', () => world.pages.origin, Failure.HOST_NOT_INSTALLED, env.hideHost, env.showHost],
    ];
    assert.ok(world.launches() > 0, 'the allowed pages did start host processes');
    for (const [name, origin, reason, setUp = () => {}, tearDown = () => {}] of rows) {
      const before = world.launches();
      setUp();
      try {
        const page = await openPage(env, origin(), { configured: false });
        await page.waitFor(statusOf, Texts.unreachable);
        await page.waitFor(() => window.events.length > 0);
        assert.deepEqual(await page.evaluate(() => window.events), [{ name: 'UCError', detail: { Msg: Texts.unreachable } }], name);
        assert.equal(world.launches(), before, `${name}: no host process`);
        const said = page.messages.filter((m) => m.startsWith('ovix-upload:'));
        const expected = failureMessage(reason, origin());
        assert.equal(said.length, 1, `${name}: ${JSON.stringify(page.messages)}`);
        // The reason's own words, then the browser's error in brackets where it gave one.
        assert.ok(said[0] === expected || said[0].startsWith(`${expected} (`), `${name}: ${said[0]}`);
        await page.close();
      } finally {
        tearDown();
      }
    }
  });

  test('the npm package, packed and installed, serves its demo page: settings applied, an upload, the parts themed', async () => {
    const { world } = env;
    const packDir = mkdtempSync(join(world.dir, 'pack-'));
    try {
      world.pages.served.packageDir = packAndInstall(packDir).installed;
      const file = join(world.dir, 'files', 'demo.bin');
      const content = randomBytes(200_000);
      writeFileSync(file, content);
      world.choose(file);
      const page = await env.newPage();
      await page.goto(`${world.pages.origin}/pkg/demo.html`);
      await page.waitFor(() => customElements.get('ovix-upload') && document.getElementById('up').shadowRoot);
      await page.evaluate(({ port, user, password }) => {
        const fields = { port, user, password, directory: 'demo', filter: '所有文件|*.bin' };
        for (const [id, value] of Object.entries(fields)) document.getElementById(id).value = value;
      }, { port: String(world.ftp.port), user: world.user, password: world.password });
      await page.click('#apply');
      await page.waitFor(() => document.getElementById('applied').textContent === '已应用');
      await browseAndUpload(page, file);
      await page.waitFor(() => document.querySelector('#log li[data-event="UploadSuccess"]'));
      assert.ok(readFileSync(join(world.ftpRoot, 'demo', 'demo.bin')).equals(content));
      const look = await page.evaluate(() => {
        const root = document.getElementById('up').shadowRoot;
        return {
          fill: getComputedStyle(root.querySelector('[part="bar-fill"]')).backgroundColor,
          status: getComputedStyle(root.getElementById('Label1')).color,
          log: [...document.querySelectorAll('#log li')].map((li) => li.dataset.event),
        };
      });
      assert.deepEqual(look, {
        fill: 'rgb(43, 122, 75)',
        status: 'rgb(34, 51, 68)',
        log: ['filechosen', 'progress', 'UploadSuccess'],
      });
      await page.close();
    } finally {
      world.pages.served.packageDir = null;
      rmSync(packDir, { recursive: true, force: true });
    }
  });
}
