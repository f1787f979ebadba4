// Checks what the editor reads from the extension folder without running the editor: every
// file package.json names is there, the grammar's scope is the one package.json gives, and the
// language configuration's patterns take the language's words, blocks and conditionals.
// Usage: node vscode_manifest_test.js <editors/vscode>
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const folder = process.argv[2];
const failures = [];
const read = (name) => JSON.parse(fs.readFileSync(path.join(folder, name), 'utf8'));

const manifest = read('package.json');
execFileSync(process.execPath, ['--check', path.join(folder, manifest.main)]);
const language = manifest.contributes.languages[0];
const grammarEntry = manifest.contributes.grammars[0];
if (grammarEntry.language !== language.id) failures.push('the grammar is for another language');
if (read(grammarEntry.path).scopeName !== grammarEntry.scopeName) failures.push('the grammar has another scope name');
if (!manifest.activationEvents.includes(`onLanguage:${language.id}`)) failures.push('no activation on the language');
const config = read(language.configuration);

// pattern, text, whether the pattern must match it (whole text for the word pattern).
const word = new RegExp(`^(?:${config.wordPattern})$`);
const cases = [
  [word, 'SRC_CONST', true], [word, '0x1F', true], [word, '42', true], [word, 'plays', true],
  [word, 'a+1', false], [word, 'x:', false],
  [new RegExp(config.indentationRules.increaseIndentPattern), 'task 1', true],
  [new RegExp(config.indentationRules.increaseIndentPattern), '  sub 0', true],
  [new RegExp(config.indentationRules.increaseIndentPattern), 'tasks 1', false],
  [new RegExp(config.indentationRules.decreaseIndentPattern), '    endt', true],
  [new RegExp(config.indentationRules.decreaseIndentPattern), 'ends', true],
  [new RegExp(config.indentationRules.decreaseIndentPattern), 'ends: rets', false],
  [new RegExp(config.indentationRules.decreaseIndentPattern), 'endtx', false],
  [new RegExp(config.folding.markers.start), '#ifdef X', true],
  [new RegExp(config.folding.markers.start), 'task 0', true],
  [new RegExp(config.folding.markers.start), ';task 0', false],
  [new RegExp(config.folding.markers.end), '#endif', true],
  [new RegExp(config.folding.markers.end), 'ends', true],
];
for (const [pattern, text, want] of cases) {
  if (pattern.test(text) !== want) failures.push(`${pattern} ${want ? 'does not take' : 'takes'} ${JSON.stringify(text)}`);
}
if (config.comments.lineComment !== ';') failures.push('the line comment is not ;');

for (const f of failures) console.error(f);
console.log(`${cases.length} patterns checked; ${failures.length} wrong`);
process.exit(failures.length ? 1 : 0);
