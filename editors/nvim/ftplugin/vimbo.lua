-- A Vimbo assembly buffer gets vimbo-lsp (lua/vimbo/init.lua says how to set it up).
require('vimbo').start(vim.api.nvim_get_current_buf())
