// Prints a source coloured by the TextMate grammar, as the editor's default dark theme colours
// its scopes, for a picture of the highlighting without the editor itself.
// Usage: node render_tokens.js <node_modules folder> <grammar> <source>
'use strict';

const { tokenize } = require('../tests/tokenize');

// Scope prefix -> colour; the innermost scope with a colour wins.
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
  const [modules, grammar, source] = process.argv.slice(2);
  for (const { text, tokens } of await tokenize(modules, grammar, source)) {
    let out = '';
    for (const token of tokens) {
      const [r, g, b] = [0, 2, 4].map((i) => parseInt(colour(token.scopes).slice(i, i + 2), 16));
      out += `\x1b[38;2;${r};${g};${b}m${text.slice(token.startIndex, token.endIndex)}`;
    }
    process.stdout.write(out + '\x1b[0m\n');
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
