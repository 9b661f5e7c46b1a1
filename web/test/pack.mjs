// The element's npm package as a web developer gets it: `npm pack` on a
// copy of the sources (so that runs side by side do not share the folder
// that packing writes into), then `npm install` of the tarball into a
// project of its own, offline: the package has no dependencies.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const webDir = join(dirname(fileURLToPath(import.meta.url)), '..');
export const PACKAGE = 'ovix-upload-element';

const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
  { cwd, encoding: 'utf8', timeout: 120_000, env: { ...process.env, npm_config_update_notifier: 'false' } });

/** Packs into `dir`; returns the tarball's path, its file list and the installed package's folder. */
export function packAndInstall(dir) {
  const sources = join(dir, 'src');
  cpSync(webDir, join(sources, 'web'), {
    recursive: true,
    filter: (path) => !/[/\\](node_modules|test)$/.test(path) && !path.endsWith('.tgz'),
  });
  mkdirSync(join(sources, 'encoder'));
  cpSync(join(webDir, '..', 'encoder', 'ovix-para.mjs'), join(sources, 'encoder', 'ovix-para.mjs'));
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', dir], join(sources, 'web')));
  const tarball = join(dir, packed.filename);

  const project = join(dir, 'project');
  mkdirSync(project);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'a-page', private: true, type: 'module' }));
  npm(['install', '--offline', tarball], project);
  return {
    tarball,
    files: packed.files.map((f) => f.path).sort(),
    project,
    installed: join(project, 'node_modules', PACKAGE),
  };
}
