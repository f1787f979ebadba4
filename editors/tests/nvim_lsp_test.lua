-- Neovim's own LSP client against vimbo-lsp, held to a golden session transcript of the
-- server: Neovim opens, edits, saves and closes the transcript's document as the transcript
-- does, asks its hover and definition requests, and must receive the diagnostics and answers
-- the transcript expects. Neovim speaks the protocol itself: the set-up, the text
-- synchronisation and the requests are its own, only the edits and positions are replayed.
-- Run by nvim_lsp_test.sh, which bounds the run; the environment gives
--   VIMBO_LSP_CMD     the server program
--   VIMBO_TRANSCRIPT  the transcript: { files = name -> text, steps = { {send=}, {expect=}, ... } },
--                     in which ${root} stands for the URI of the folder of the files
--   VIMBO_WORK        an empty folder for the files
-- The exit status is 0 when everything arrived as the transcript says.
local work = vim.env.VIMBO_WORK
local transcript_path = vim.env.VIMBO_TRANSCRIPT
local transcript = vim.json.decode(table.concat(vim.fn.readfile(transcript_path), '\n'))
local root = vim.uri_from_fname(work)
local wait_ms = 10000
local failures = {}

local function fail(text)
  table.insert(failures, text)
end

local function finish()
  local ok = #failures == 0
  local summary = transcript_path .. (ok and ': as the transcript says' or (': ' .. #failures .. ' differences'))
  vim.fn.writefile(vim.list_extend({ '' }, vim.list_extend(failures, { summary })), '/dev/stderr', 'a')
  vim.cmd(ok and 'qall!' or 'cquit!')
end

-- The transcript's values with ${root} for the folder, and back.
local function map_strings(value, from, to)
  if type(value) == 'string' then
    local at = value:find(from, 1, true)
    return at and (value:sub(1, at - 1) .. to .. value:sub(at + #from)) or value
  end
  if type(value) == 'table' then
    local copy = {}
    for k, v in pairs(value) do
      copy[k] = map_strings(v, from, to)
    end
    return copy
  end
  return value
end
local function expand(value) return map_strings(value, '${root}', root) end
local function relative(value) return map_strings(value, root, '${root}') end

-- The first place where got differs from want, or nil; keys in skip are not compared.
local function difference(got, want, path, skip)
  -- A JSON null reaches Neovim's handlers as nil.
  if want == vim.NIL and got == nil then
    return nil
  end
  if type(want) ~= 'table' then
    if got ~= want then
      return ('%s: got %s, want %s'):format(path, vim.inspect(got), vim.inspect(want))
    end
    return nil
  end
  if type(got) ~= 'table' then
    return ('%s: got %s, want %s'):format(path, vim.inspect(got), vim.json.encode(want))
  end
  for key, value in pairs(want) do
    if not (skip and skip[key]) then
      local d = difference(got[key], value, path .. '.' .. tostring(key))
      if d then return d end
    end
  end
  for key in pairs(got) do
    if want[key] == nil and not (skip and skip[key]) then
      return ('%s.%s: not expected (%s)'):format(path, tostring(key), vim.inspect(got[key]))
    end
  end
  return nil
end

local function clients(bufnr)
  if vim.lsp.get_clients then
    return vim.lsp.get_clients({ bufnr = bufnr })
  end
  return vim.tbl_values(vim.lsp.buf_get_clients(bufnr))
end

for name, text in pairs(transcript.files) do
  vim.fn.writefile(vim.split(text, '\n', { plain = true }), work .. '/' .. name, 'b')
end
vim.g.vimbo_lsp = { cmd = { vim.env.VIMBO_LSP_CMD } }

-- The diagnostics of each document as the server last sent them, before Neovim makes its own
-- of them.
local published = {}
local default_publish = vim.lsp.handlers['textDocument/publishDiagnostics']
vim.lsp.handlers['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
  if result then
    local mine = relative(result)
    published[mine.uri] = mine
  end
  return default_publish(err, result, ctx, config)
end

local bufnr, client
local answers = {}       -- request id -> { result = } or { error = }
local own = {}           -- ids of the requests that Neovim makes itself
local version_skip = { version = true }  -- Neovim numbers its document versions itself

local function open(params)
  local document = params.textDocument
  local path = vim.uri_to_fname(expand(document.uri))
  vim.cmd('edit ' .. vim.fn.fnameescape(path))
  bufnr = vim.api.nvim_get_current_buf()
  if vim.bo.filetype ~= 'vimbo' then
    fail(path .. ': the file type is ' .. vim.inspect(vim.bo.filetype) .. ', not vimbo')
  end
  local text = table.concat(vim.api.nvim_buf_get_lines(bufnr, 0, -1, false), '\n') .. '\n'
  if text ~= document.text then
    fail(path .. ': the buffer does not hold the text the transcript opens')
  end
  if not vim.wait(wait_ms, function()
    local list = clients(bufnr)
    return #list > 0 and list[1].initialized ~= false
  end, 20) then
    fail('no LSP client attached to ' .. path .. ' within ' .. wait_ms .. ' ms')
    return false
  end
  client = clients(bufnr)[1]
  if client.name ~= 'vimbo-lsp' then
    fail('the client is ' .. client.name)
  end
  return true
end

local function change(params)
  for _, edit in ipairs(params.contentChanges) do
    local lines = vim.split(edit.text, '\n', { plain = true })
    if edit.range then
      local s, e = edit.range.start, edit.range['end']
      vim.api.nvim_buf_set_text(bufnr, s.line, s.character, e.line, e.character, lines)
    else
      if lines[#lines] == '' then table.remove(lines) end
      vim.api.nvim_buf_set_lines(bufnr, 0, -1, false, lines)
    end
  end
end

local function request(message)
  local result, err = vim.lsp.buf_request_sync(bufnr, message.method, expand(message.params), wait_ms)
  local answer = result and result[client.id]
  if not answer then
    answers[message.id] = { missing = message.method .. ': no answer (' .. tostring(err) .. ')' }
  elseif answer.err then
    answers[message.id] = { error = answer.err }
  else
    answers[message.id] = { result = relative(answer.result) }
  end
end

local function expect_diagnostics(params)
  local d
  vim.wait(wait_ms, function()
    d = difference(published[params.uri], params, 'publishDiagnostics', version_skip)
    return d == nil
  end, 20)
  if d then
    fail(d)
    return
  end
  -- What the user sees: one of Neovim's own diagnostics for each of the server's.
  if bufnr and vim.api.nvim_buf_is_valid(bufnr) and relative(vim.uri_from_bufnr(bufnr)) == params.uri then
    local shown
    vim.wait(wait_ms, function()
      shown = #vim.diagnostic.get(bufnr)
      return shown == #params.diagnostics
    end, 20)
    if shown ~= #params.diagnostics then
      fail(('Neovim shows %d diagnostics, not %d'):format(shown, #params.diagnostics))
    end
  end
end

local function expect_answer(message)
  local answer = answers[message.id]
  if answer == nil then
    fail('request ' .. message.id .. ' was not sent')
  elseif answer.missing then
    fail(answer.missing)
  else
    local d = difference(answer.result, message.result, 'result of request ' .. message.id)
    if message.error then
      d = difference(answer.error, message.error, 'error of request ' .. message.id)
    end
    if d then fail(d) end
  end
end

local handlers = {
  ['initialize'] = function(m) own[m.id] = 'initialize' end,
  ['initialized'] = function() end,
  ['shutdown'] = function(m) own[m.id] = 'shutdown' end,
  ['exit'] = function() end,
  ['textDocument/didOpen'] = function(m) return open(m.params) end,
  ['textDocument/didChange'] = function(m) change(m.params) end,
  ['textDocument/didSave'] = function() vim.cmd('silent write') end,
  ['textDocument/didClose'] = function() vim.cmd('bwipeout!') end,
  ['textDocument/hover'] = request,
  ['textDocument/definition'] = request,
}

for index, step in ipairs(transcript.steps) do
  if step.send then
    local handler = handlers[step.send.method]
    if not handler then
      fail(('step %d: %s is not replayed by this test'):format(index, step.send.method))
      break
    end
    if handler(step.send) == false then break end
  elseif step.expect then
    local message = step.expect
    if message.method == 'textDocument/publishDiagnostics' then
      expect_diagnostics(message.params)
    elseif own[message.id] == 'initialize' then
      -- Neovim made the handshake itself; the server must have told it the same.
      local d = difference(client and client.server_capabilities, message.result.capabilities, 'capabilities')
      if client and d then fail(d) end
    elseif own[message.id] ~= 'shutdown' then
      expect_answer(message)
    end
  end
end

finish()
