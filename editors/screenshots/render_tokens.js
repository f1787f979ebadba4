// Prints a source coloured by the TextMate grammar, as the editor's default dark theme colours
// its scopes, for a picture of the highlighting without the editor itself.
// Usage: node render_tokens.js <node_modules folder> <grammar> <source>
'use strict';

const fs = require('fs');
const path = require('path');
const [modules, grammarPath, sourcePath] = process.argv.slice(2);
const textmate = require(path.join(modules, 'vscode-textmate'));
const oniguruma = require(path.join(modules, 'vscode-oniguruma'));

// Scope prefix -> colour, the most specific first.
const theme = [
  ['comment', '6A9955'],
  ['invalid', 'F44747'],
  ['string', 'CE9178'],
  ['constant.numeric', 'B5CEA8'],
  ['support.constant', '4FC1FF'],
  ['entity.name.label', 'DCDCAA'],
  ['entity.name.constant', '4FC1FF'],
  ['keyword.control', 'C586C0'],
  ['keyword.other.mnemonic', '569CD6'],
  ['keyword.operator', 'D4D4D4'],
  ['punctuation.definition.directive', 'C586C0'],
  ['variable', '9CDCFE'],
];

function colour(scopes) {
  for (let i = scopes.length - 1; i >= 0; --i) {
    const hit = theme.find(([prefix]) => scopes[i] === prefix || scopes[i].startsWith(prefix + '.'));
    if (hit) return hit[1];
  }
  return 'D4D4D4';
}

async function main() {
  const wasm = fs.readFileSync(path.join(modules, 'vscode-oniguruma/release/onig.wasm')).buffer;
  await oniguruma.loadWASM(wasm);
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async () => textmate.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath),
  });
  const grammar = await registry.loadGrammar('source.vimbo');
  let state = textmate.INITIAL;
  for (const line of fs.readFileSync(sourcePath, 'utf8').replace(/\n$/, '').split('\n')) {
    const result = grammar.tokenizeLine(line, state);
    let out = '';
    for (const token of result.tokens) {
      const hex = colour(token.scopes);
      const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
      out += `\x1b[38;2;${r};${g};${b}m${line.slice(token.startIndex, token.endIndex)}`;
    }
    process.stdout.write(out + '\x1b[0m\n');
    state = result.ruleStack;
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
