// Holds the word lists of the editors' highlighting to the lookup table and to vimbodef.h, so
// that neither copy drifts: the mnemonics are the table's, the source names are vimbodef.h's
// SRC_ names, whose values are the table's source numbers, and the other constants are the
// rest of vimbodef.h's names.
// Usage: node check_words.js TABLE_WORDS_PROGRAM GRAMMAR.json VIM_SYNTAX vimbodef.h
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');

const [program, grammarPath, vimPath, vimbodefPath] = process.argv.slice(2);
const failures = [];

const table = { mnemonic: new Set(), source: new Set() };
for (const line of execFileSync(program, { encoding: 'utf8' }).split('\n')) {
  const [kind, word] = line.split(' ');
  if (kind) table[kind].add(word);
}

const defines = new Map();
for (const line of fs.readFileSync(vimbodefPath, 'utf8').split('\n')) {
  const m = /^#define\s+([A-Za-z_]\w*)\s+(\d+)/.exec(line);
  if (m) defines.set(m[1], m[2]);
}
const sourceNames = new Set([...defines.keys()].filter((n) => n.startsWith('SRC_')));
const constantNames = new Set([...defines.keys()].filter((n) => !n.startsWith('SRC_')));
const sourceValues = new Set([...sourceNames].map((n) => defines.get(n)));

function compare(what, got, want) {
  const missing = [...want].filter((w) => !got.has(w)).sort();
  const extra = [...got].filter((w) => !want.has(w)).sort();
  if (missing.length) failures.push(`${what}: missing ${missing.join(' ')}`);
  if (extra.length) failures.push(`${what}: not in the table or vimbodef.h: ${extra.join(' ')}`);
}

// The longest alternation of plain words in a grammar pattern, such as (?:absv|andv|...).
function alternation(pattern, what) {
  let longest = [];
  for (const m of (pattern || '').matchAll(/\((?:\?:)?((?:[A-Za-z_][A-Za-z0-9_]*\|)+[A-Za-z_][A-Za-z0-9_]*)\)/g)) {
    const words = m[1].split('|');
    if (words.length > longest.length) longest = words;
  }
  if (!longest.length) failures.push(`${grammarPath}: no word list in the ${what} pattern`);
  return new Set(longest);
}

const grammar = JSON.parse(fs.readFileSync(grammarPath, 'utf8')).repository;
const constants = grammar.constant.patterns;
compare(`${grammarPath} mnemonics`, alternation(grammar.statement.begin, 'statement'), table.mnemonic);
compare(`${grammarPath} sources`,
  alternation(constants.find((p) => p.name.startsWith('support.constant.source')).match, 'source'),
  sourceNames);
compare(`${grammarPath} constants`,
  alternation(constants.find((p) => p.name === 'support.constant.vimbo').match, 'constant'),
  constantNames);

// The words of every "syn keyword GROUP [contained] WORD..." line of the Vim syntax file.
const keywords = {};
for (const line of fs.readFileSync(vimPath, 'utf8').split('\n')) {
  const m = /^syn keyword (\w+)((?: \S+)+)$/.exec(line);
  if (!m) continue;
  keywords[m[1]] = keywords[m[1]] || new Set();
  for (const word of m[2].trim().split(' ')) if (word !== 'contained') keywords[m[1]].add(word);
}
compare(`${vimPath} mnemonics`, keywords.vimboMnemonic || new Set(), table.mnemonic);
compare(`${vimPath} sources`, keywords.vimboSource || new Set(), sourceNames);
compare(`${vimPath} constants`, keywords.vimboConstant || new Set(), constantNames);

compare(`${vimbodefPath} SRC_ values`, sourceValues, table.source);
if (table.mnemonic.size === 0 || table.source.size === 0) failures.push(`${program} printed no words`);

for (const f of failures) console.error(f);
console.log(`${table.mnemonic.size} mnemonics, ${table.source.size} sources, ` +
  `${constantNames.size} other constants; ${failures.length} lists differ`);
process.exit(failures.length ? 1 : 0);
