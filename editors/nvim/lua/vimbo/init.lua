-- Starts vimbo-lsp with Neovim's own LSP client for Vimbo assembly buffers: one server for
-- each folder that holds sources, shared by the buffers of that folder.
--
-- Settings, all optional, in vim.g.vimbo_lsp before a source is opened:
--   cmd             the server and its arguments              { 'vimbo-lsp' }
--   includeFolders  folders searched for #include names        {}
--   autoInclude     read every source as if it began with #include "vimbodef.h"   false
local M = {}

-- Folder -> client id, for the Neovim versions before vim.lsp.start.
local clients = {}
local warned = false

local function config_for(bufnr)
  local user = vim.g.vimbo_lsp or {}
  local root = vim.fn.fnamemodify(vim.api.nvim_buf_get_name(bufnr), ':p:h')
  local settings = { includeFolders = user.includeFolders or {}, autoInclude = user.autoInclude or false }
  return {
    name = 'vimbo-lsp',
    cmd = user.cmd or { 'vimbo-lsp' },
    root_dir = root,
    -- In the folder of the sources, as other editors run it, so that the server names the
    -- files there by their names and relative include folders start there.
    cmd_cwd = root,
    init_options = settings,
    settings = { vimbo = settings },
  }
end

-- Attaches the buffer to its folder's server, starting it when needed. Returns the client id,
-- or nil when the server program cannot be found (said once per session).
function M.start(bufnr)
  bufnr = bufnr or vim.api.nvim_get_current_buf()
  local config = config_for(bufnr)
  if vim.fn.executable(config.cmd[1]) ~= 1 then
    if not warned then
      warned = true
      vim.notify(config.cmd[1] .. ' was not found: install the Vimbo SDK, or name the server in '
        .. 'vim.g.vimbo_lsp = { cmd = { ... } }', vim.log.levels.WARN)
    end
    return nil
  end
  if vim.lsp.start then
    return vim.lsp.start(config, { bufnr = bufnr })
  end
  local id = clients[config.root_dir]
  local client = id and vim.lsp.get_client_by_id(id)
  if not client or client.is_stopped() then
    id = vim.lsp.start_client(config)
    clients[config.root_dir] = id
  end
  if id then
    vim.lsp.buf_attach_client(bufnr, id)
    -- Newer versions set these on attach; Ctrl-] then goes to a definition.
    vim.bo[bufnr].omnifunc = 'v:lua.vim.lsp.omnifunc'
    vim.bo[bufnr].tagfunc = 'v:lua.vim.lsp.tagfunc'
  end
  return id
end

return M
