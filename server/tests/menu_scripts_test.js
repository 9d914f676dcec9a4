// Runs every page script of the host's menu action table against the reference page's scripts
// (menu_globals.js, then app.js) in a bare stand-in of a document, and checks that each one calls
// a handler that shows its notification, and that the page finds no menu global missing.
//   node menu_scripts_test.js <web folder> <ulvetra_menu_actions program>
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');
const { execFileSync } = require('child_process');

const [web, actionsProgram] = process.argv.slice(2);
const shown = [];

// Just enough of a DOM for app.js: elements that accept what the page does to them.
function element() {
  return {
    textContent: '', hidden: false, dataset: {}, style: {}, children: [], value: '',
    classList: { toggle() {} }, appendChild(child) { this.children.push(child); }, prepend() {}, remove() {},
    setAttribute() {}, replaceChildren() {}, addEventListener() {}, showModal() {},
    get firstChild() { return element(); }, get lastChild() { return element(); },
  };
}
const notifications = Object.assign(element(), { appendChild(note) { shown.push(note.textContent); } });
const document = {
  documentElement: { lang: '', requestFullscreen() {} }, body: element(), querySelectorAll: () => [],
  getElementById: (id) => (id === 'notifications' ? notifications : null),
  createElement: element, addEventListener() {}, dispatchEvent() {},
};
const page = { document, console, Promise, setTimeout: () => 0, Event: function Event() {} };
page.window = page;  // the scripts' window is the page's global object, as in a browser
vm.createContext(page);
for (const file of ['menu_globals.js', 'app.js']) vm.runInContext(fs.readFileSync(`${web}/${file}`, 'utf8'), page, { filename: file });

assert.strictEqual(vm.runInContext('JSON.stringify(missingMenuGlobals())', page), '[]');

const actions = JSON.parse(execFileSync(actionsProgram, { encoding: 'utf8' }));
let checked = 0;
for (const action of actions) {
  // Navigations and the host's own quit do not reach a handler.
  if (action.script === null || action.script.includes('location.href')) continue;
  const before = shown.length;
  vm.runInContext(action.script, page, { filename: action.id });
  assert.ok(shown.length > before, `${action.id}: no notification`);
  assert.match(shown[before], /^Menu : \w+(\.\w+)?\(\)$|^Aucun projet actif$/, `${action.id}: ${shown[before]}`);
  checked++;
}
assert.ok(checked > 100, `only ${checked} scripts`);
console.log(`${checked} menu scripts each showed a notification`);
