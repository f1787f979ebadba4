// Starts vimbo-lsp for the Vimbo assembly sources of the window and stops it with the window.
'use strict';

const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

let client;

// The settings under "vimbo" that the server reads, as it gets them at start and on change.
function serverSettings() {
  const config = vscode.workspace.getConfiguration('vimbo');
  return {
    includeFolders: config.get('includeFolders', []),
    autoInclude: config.get('autoInclude', false),
  };
}

function activate(context) {
  const command = vscode.workspace.getConfiguration('vimbo').get('server.path', 'vimbo-lsp');
  const server = { command, args: [], transport: TransportKind.stdio };
  client = new LanguageClient('vimbo', 'Vimbo language server', server, {
    documentSelector: [{ scheme: 'file', language: 'vimbo' }],
    initializationOptions: serverSettings(),
    synchronize: { configurationSection: 'vimbo' },
  });
  context.subscriptions.push(
    vscode.workspace.onDidChangeConfiguration((event) => {
      if (event.affectsConfiguration('vimbo.server.path')) {
        vscode.window.showInformationMessage('Reload the window to start the new Vimbo language server.');
      }
    }));
  // A missing server shows as the client's own error message; the editor keeps working.
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
