-- Neovim's own LSP client against vimbo-lsp: opens a brick program with the kit's Neovim
-- set-up and checks that the diagnostics, a hover and a go to definition arrive as expected.
-- Run by nvim_lsp_test.sh, which bounds the run; the environment gives
--   VIMBO_LSP_CMD   the server program
--   VIMBO_CASE      the case: a JSON object with
--                     files        name -> text, written into VIMBO_WORK
--                     open         the name of the file to open
--                     diagnostics  the LSP diagnostics the server publishes for it
--                     hover        { position, result }: a hover request and its LSP result
--                     definition   { position, result }: the same for a definition
--   VIMBO_WORK      an empty folder for the files
-- The exit status is 0 when everything arrived as expected.
local work = vim.env.VIMBO_WORK
local case = vim.json.decode(table.concat(vim.fn.readfile(vim.env.VIMBO_CASE), '\n'))
local failures = {}
local wait_ms = 10000

local function fail(text)
  table.insert(failures, text)
end

local function finish()
  table.insert(failures, 1, '')
  local summary = #failures == 1 and 'diagnostics, hover and definition as expected'
    or (#failures - 1) .. ' differences'
  vim.fn.writefile(vim.list_extend(failures, { summary }), '/dev/stderr', 'a')
  vim.cmd(#failures == 2 and 'qall!' or 'cquit!')
end

-- Compares two decoded JSON values; a path names the first place they differ.
local function same(got, want, path)
  if type(want) ~= 'table' then
    if got ~= want then
      fail(('%s: got %s, want %s'):format(path, vim.inspect(got), vim.inspect(want)))
      return false
    end
    return true
  end
  if type(got) ~= 'table' then
    fail(('%s: got %s, want %s'):format(path, vim.inspect(got), vim.json.encode(want)))
    return false
  end
  local ok = true
  for key, value in pairs(want) do
    ok = same(got[key], value, path .. '.' .. tostring(key)) and ok
  end
  for key in pairs(got) do
    if want[key] == nil then
      fail(('%s.%s: not expected (%s)'):format(path, tostring(key), vim.inspect(got[key])))
      ok = false
    end
  end
  return ok
end

-- File URIs of the case name the files by name; the work folder goes in front here.
local function uri_of(name)
  return vim.uri_from_fname(work .. '/' .. name)
end
local function relative(value)
  if type(value) == 'string' and value:sub(1, #('file://' .. work) + 1) == 'file://' .. work .. '/' then
    return value:sub(#('file://' .. work) + 2)
  end
  if type(value) == 'table' then
    local copy = {}
    for k, v in pairs(value) do
      copy[k] = relative(v)
    end
    return copy
  end
  return value
end

local function clients(bufnr)
  if vim.lsp.get_clients then
    return vim.lsp.get_clients({ bufnr = bufnr })
  end
  return vim.tbl_values(vim.lsp.buf_get_clients(bufnr))
end

for name, text in pairs(case.files) do
  vim.fn.writefile(vim.split(text, '\n', { plain = true }), work .. '/' .. name, 'b')
end
vim.g.vimbo_lsp = { cmd = { vim.env.VIMBO_LSP_CMD } }

-- Diagnostics as the server sent them, before Neovim turns them into its own form.
local published
local default_publish = vim.lsp.handlers['textDocument/publishDiagnostics']
vim.lsp.handlers['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
  if result and result.uri == uri_of(case.open) then
    published = result.diagnostics
  end
  return default_publish(err, result, ctx, config)
end

vim.cmd('edit ' .. vim.fn.fnameescape(work .. '/' .. case.open))
local bufnr = vim.api.nvim_get_current_buf()
if vim.bo.filetype ~= 'vimbo' then
  fail('the file type is ' .. vim.inspect(vim.bo.filetype) .. ', not vimbo')
end

local attached = vim.wait(wait_ms, function()
  local list = clients(bufnr)
  return #list > 0 and list[1].initialized ~= false
end, 20)
if not attached then
  fail('no LSP client attached to the buffer within ' .. wait_ms .. ' ms')
  return finish()
end
local client = clients(bufnr)[1]
if client.name ~= 'vimbo-lsp' then
  fail('the client is ' .. client.name)
end

if not vim.wait(wait_ms, function() return published ~= nil end, 20) then
  fail('no diagnostics published within ' .. wait_ms .. ' ms')
else
  same(relative(published), case.diagnostics, 'diagnostics')
  -- And Neovim shows them: one of its own per diagnostic, on the same line.
  local shown = vim.diagnostic.get(bufnr)
  if #shown ~= #case.diagnostics then
    fail(('Neovim shows %d diagnostics, not %d'):format(#shown, #case.diagnostics))
  end
end

local function request(method, entry)
  local params = { textDocument = { uri = uri_of(case.open) }, position = entry.position }
  local answers, err = vim.lsp.buf_request_sync(bufnr, method, params, wait_ms)
  if not answers then
    fail(method .. ': no answer (' .. tostring(err) .. ')')
    return
  end
  local answer = answers[client.id]
  if not answer then
    fail(method .. ': no answer from vimbo-lsp')
  elseif answer.err then
    fail(method .. ': error ' .. vim.inspect(answer.err))
  else
    same(relative(answer.result), entry.result, method)
  end
end
request('textDocument/hover', case.hover)
request('textDocument/definition', case.definition)

finish()
