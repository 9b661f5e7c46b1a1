// The extension's rules for origins (extension/origins.js, run as the
// browser runs it: a classic script in a context of its own).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const context = vm.createContext({ URL });
vm.runInContext(readFileSync(new URL('../extension/origins.js', import.meta.url), 'utf8'), context);
const { OvixOrigins } = context;

test('the options page allows https, and plain http only for this machine', () => {
  const rows = [
    // [what the user typed, may it be allowed]
    ['https://media.example.com', true],
    ['https://media.example.com:8443/upload/', true],
    ['http://localhost:8080', true],
    ['http://LOCALHOST', true],
    ['http://app.localhost:3000', true],
    ['http://127.0.0.1:8080', true],
    ['http://127.12.0.9', true],
    ['http://[::1]:8080', true],
    ['http://media.example.com', false],
    ['http://192.168.1.10:8080', false],
    ['http://10.0.0.1', false],
    ['http://localhost.example.com', false],
    ['http://127.0.0.1.example.com', false],
    ['http://[::2]', false],
  ];
  for (const [typed, allowed] of rows) {
    const origin = OvixOrigins.normalize(typed);
    assert.ok(origin, typed);
    assert.equal(OvixOrigins.userMayAllow(origin), allowed, typed);
  }
});
