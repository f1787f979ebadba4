// A program that assembles cleanly shows no error in the editor: no token of the given
// sources gets an invalid scope from the TextMate grammar.
// Usage: node clean_sources_test.js <node_modules folder> <grammar> <source>...
'use strict';

const { tokenize } = require('./tokenize');

async function main() {
  const [modules, grammar, ...sources] = process.argv.slice(2);
  let wrong = 0;
  for (const source of sources) {
    const lines = await tokenize(modules, grammar, source);
    lines.forEach(({ text, tokens }, index) => {
      for (const token of tokens) {
        const scope = token.scopes.find((s) => s.startsWith('invalid'));
        if (scope) {
          ++wrong;
          console.error(`${source}:${index + 1}:${token.startIndex + 1}: ${scope} on ` +
            JSON.stringify(text.slice(token.startIndex, token.endIndex)));
        }
      }
    });
  }
  console.log(`${sources.length} sources, ${wrong} tokens marked invalid`);
  process.exit(wrong || sources.length === 0 ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
