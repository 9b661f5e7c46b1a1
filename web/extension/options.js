// The options page: the user's list of allowed origins, or the
// administrator's list when a policy sets one. Allowing an origin asks the
// browser for the host permission of its pattern.
'use strict';

const list = document.getElementById('origins');
const form = document.getElementById('add');
const input = document.getElementById('origin');
const errorLine = document.getElementById('error');
const managedNote = document.getElementById('managed-note');

async function userOrigins() {
  return OvixOrigins.clean((await chrome.storage.local.get(OvixOrigins.KEY))[OvixOrigins.KEY]);
}

async function show() {
  const { origins, managed } = await OvixOrigins.read(chrome.storage);
  managedNote.hidden = !managed;
  form.hidden = managed;
  list.replaceChildren();
  for (const origin of origins) {
    const pattern = OvixOrigins.pattern(origin);
    const granted = await chrome.permissions.contains({ origins: [pattern] });
    const item = document.createElement('li');
    item.dataset.origin = origin;
    item.append(origin, ' ');
    if (!granted) {
      // The administrator's origins still need the browser's permission, given here.
      const grant = document.createElement('button');
      grant.textContent = '授权';
      grant.addEventListener('click', () => chrome.permissions.request({ origins: [pattern] }).then(show));
      item.append(grant, ' ');
    }
    if (!managed) {
      const remove = document.createElement('button');
      remove.textContent = '移除';
      remove.addEventListener('click', () => removeOrigin(origin));
      item.append(remove);
    }
    list.append(item);
  }
}

async function removeOrigin(origin) {
  const remaining = (await userOrigins()).filter((o) => o !== origin);
  await chrome.storage.local.set({ [OvixOrigins.KEY]: remaining });
  const pattern = OvixOrigins.pattern(origin);
  if (!remaining.some((o) => OvixOrigins.pattern(o) === pattern)) {
    await chrome.permissions.remove({ origins: [pattern] });
  }
  await show();
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  errorLine.textContent = '';
  const origin = OvixOrigins.normalize(input.value);
  if (!origin) {
    errorLine.textContent = '请输入网站的地址，例如 https://media.example.com';
    return;
  }
  if (!OvixOrigins.userMayAllow(origin)) {
    errorLine.textContent = '只能允许 https 网站（或本机的 http 网站，如 http://localhost）。';
    return;
  }
  // The request must come straight from the click, before anything awaits.
  chrome.permissions.request({ origins: [OvixOrigins.pattern(origin)] }).then(async (granted) => {
    if (!granted) {
      errorLine.textContent = '浏览器未授予访问该网站的权限。';
      return;
    }
    const origins = await userOrigins();
    if (!origins.includes(origin)) origins.push(origin);
    await chrome.storage.local.set({ [OvixOrigins.KEY]: origins });
    input.value = '';
    await show();
  }, (error) => {
    errorLine.textContent = String(error?.message ?? error);
  });
});

show();
