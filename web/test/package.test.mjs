// The element as an npm package: what `npm pack` puts in it, that its
// exports resolve for an installed copy, and that its TypeScript
// declarations describe what the modules export and type a page's use.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { packAndInstall, PACKAGE } from './pack.mjs';

// Debian's node-typescript (scripts/setup installs it).
const TSC = process.env.OVIX_TSC ?? '/usr/bin/tsc';

describe('the npm package', { timeout: 180_000 }, () => {
  let dir;
  let pkg;

  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'ovix-pack-'));
    pkg = packAndInstall(dir);
  });
  after(() => { if (dir) rmSync(dir, { recursive: true, force: true }); });

  test('holds the element, the Para encoder, their declarations, the demo and the extension, and nothing of the tests', () => {
    assert.deepEqual(pkg.files, [
      'README.md', 'demo.html',
      'extension/content-script.js', 'extension/managed-schema.json', 'extension/manifest.json',
      'extension/options.html', 'extension/options.js', 'extension/origins.js', 'extension/service-worker.js',
      'ovix-para.d.ts', 'ovix-para.mjs', 'ovix-upload.d.ts', 'ovix-upload.mjs', 'package.json',
    ]);
    const manifest = JSON.parse(readFileSync(join(pkg.installed, 'package.json'), 'utf8'));
    assert.equal(manifest.name, PACKAGE);
    assert.equal(manifest.dependencies, undefined, 'no run-time dependencies');
  });

  test('its exports resolve from an installed copy, and each declaration names a real export', async () => {
    const script = `
      const element = await import('${PACKAGE}');
      const para = await import('${PACKAGE}/para');
      console.log(JSON.stringify({ element: Object.keys(element).sort(), para: Object.keys(para).sort() }));`;
    const out = execFileSync(process.execPath, ['--input-type=module', '-e', script], { cwd: pkg.project, encoding: 'utf8' });
    const exported = JSON.parse(out);
    const declared = (file) => [...readFileSync(join(pkg.installed, file), 'utf8')
      .matchAll(/^export declare (?:const|function|class) (\w+)/gm)].map((m) => m[1]).sort();
    assert.deepEqual(declared('ovix-upload.d.ts'), [...new Set(exported.element)].sort());
    assert.deepEqual(declared('ovix-para.d.ts'), exported.para);
    assert.ok(exported.element.includes('OvixUploadElement'));
    assert.ok(existsSync(join(pkg.installed, 'demo.html')));
  });

  test('the declarations type a page\'s use of the element and refuse a wrong one', () => {
    assert.ok(existsSync(TSC), `${TSC} (Debian's node-typescript) is not installed`);
    const check = (name, source) => {
      writeFileSync(join(pkg.project, `${name}.ts`), source);
      try {
        execFileSync(TSC, ['--noEmit', '--strict', '--target', 'es2022', '--module', 'node16',
          '--moduleResolution', 'node16', '--lib', 'es2022,dom', `${name}.ts`], { cwd: pkg.project, encoding: 'utf8' });
        return '';
      } catch (error) {
        return String(error.stdout) || String(error);
      }
    };
    const uses = `
      import { Failure, PARTS, type OvixUploadElement, type ProgressDetail } from '${PACKAGE}';
      import { encodePara } from '${PACKAGE}/para';
      const up: OvixUploadElement = document.querySelector('ovix-upload')!;
      up.Para = encodePara('127.0.0.1#21#u#p#media');
      up.MediafileId = '7';
      const id: number = up.MediafileId;
      up.addEventListener('progress', (e) => { const d: ProgressDetail = e.detail; console.log(d.percent + d.bytesSent + d.total); });
      up.addEventListener('UploadSuccess', (e) => console.log(e.detail.CrcString.toLowerCase(), e.detail.FileSize + 1));
      up.addEventListener('filechosen', (e) => console.log(e.detail.path.length));
      up.addEventListener('cancel', () => {});
      up.addEventListener('UCError', (e) => console.log(e.detail.Msg));
      up.addEventListener('click', (e) => console.log(e.clientX));
      up.SetComdUploadEnabled(false).then((reply) => reply.ok);
      up.settled().catch(() => {});
      const reason: string = Failure.HOST_NOT_INSTALLED;
      console.log(PARTS.ProgressBar1, id, reason);`;
    assert.equal(check('uses', uses), '');
    const wrong = [
      // [what is wrong, the code, what tsc says]
      ['a progress percent taken as text', `up.addEventListener('progress', (e) => { const s: string = e.detail.percent; console.log(s); });`, /TS2322/],
      ['an UploadSuccess argument that does not exist', `up.addEventListener('UploadSuccess', (e) => console.log(e.detail.Password));`, /TS2339/],
      ['a method that does not exist', `up.SetComdEverythingEnabled(true);`, /TS2551|TS2339/],
    ];
    for (const [name, code, said] of wrong) {
      const out = check('wrong', `import type {} from '${PACKAGE}';\nconst up = document.querySelector('ovix-upload')!;\n${code}\n`);
      assert.match(out, said, name);
    }
  });
});
