// Tokenizes a source with the TextMate grammar through the engine the editor uses: yields each
// line with its tokens ({ startIndex, endIndex, scopes }).
'use strict';

const fs = require('fs');
const path = require('path');

async function tokenize(modules, grammarPath, sourcePath) {
  const textmate = require(path.join(modules, 'vscode-textmate'));
  const oniguruma = require(path.join(modules, 'vscode-oniguruma'));
  const wasm = fs.readFileSync(path.join(modules, 'vscode-oniguruma/release/onig.wasm')).buffer;
  await oniguruma.loadWASM(wasm);
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async () => textmate.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath),
  });
  const grammar = await registry.loadGrammar(JSON.parse(fs.readFileSync(grammarPath, 'utf8')).scopeName);
  const lines = [];
  let state = textmate.INITIAL;
  for (const line of fs.readFileSync(sourcePath, 'utf8').replace(/\n$/, '').split('\n')) {
    const result = grammar.tokenizeLine(line, state);
    lines.push({ text: line, tokens: result.tokens });
    state = result.ruleStack;
  }
  return lines;
}

module.exports = { tokenize };
