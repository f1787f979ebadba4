" Holds the Vim syntax file to the scope assertions of the TextMate grammar's fixtures: for
" every asserted column, the Vim group there must be the one that stands for the scope.
" Usage: vim -Nu NONE -i NONE -n -es --cmd 'set rtp^=editors/vim' -S syntax_test.vim FIXTURE...
" (or nvim --clean -n -es ...); the exit status is 0 when every column holds.

" The scope an assertion names, by its longest prefix, and the Vim groups that may stand for it.
let s:groups = [
  \ ['keyword.other.mnemonic', ['vimboMnemonic']],
  \ ['variable.other.command', ['vimboCommand']],
  \ ['variable.other.constant', ['vimboCondName']],
  \ ['variable.other', ['vimboIdentifier']],
  \ ['entity.name.label', ['vimboLabel']],
  \ ['punctuation.separator.label', ['vimboLabel']],
  \ ['entity.name.constant', ['vimboDefineName', 'vimboUndefName']],
  \ ['keyword.control.block', ['vimboBlock']],
  \ ['constant.numeric.block', ['vimboBlockNumber']],
  \ ['constant.numeric.hex', ['vimboHex', 'vimboLineNumber']],
  \ ['constant.numeric.octal', ['vimboOctal']],
  \ ['constant.numeric.decimal', ['vimboNumber']],
  \ ['support.constant.source', ['vimboSource']],
  \ ['support.constant', ['vimboConstant']],
  \ ['comment.block', ['vimboBlockComment']],
  \ ['comment.line', ['vimboLineComment']],
  \ ['keyword.operator', ['vimboOperator']],
  \ ['punctuation.separator.comma', ['vimboOperator']],
  \ ['punctuation.section.parens', ['vimboOperator']],
  \ ['invalid.illegal.signed-number', ['vimboSignedNumber']],
  \ ['invalid.illegal.directive', ['vimboBadDirective']],
  \ ['invalid.illegal.character', ['vimboError']],
  \ ['keyword.control.directive.include', ['vimboInclude']],
  \ ['keyword.control.directive.define', ['vimboDefine']],
  \ ['keyword.control.directive.undef', ['vimboDefine']],
  \ ['keyword.control.directive.conditional', ['vimboCondit']],
  \ ['keyword.control.directive.line', ['vimboLineDirective']],
  \ ['string.quoted.double.include', ['vimboIncludeName']],
  \ ['punctuation.definition.directive', ['vimboInclude', 'vimboDefine', 'vimboCondit', 'vimboLineDirective', 'vimboDirective']],
  \ ['meta.preprocessor.include', ['vimboInclude']],
  \ ['meta.preprocessor.conditional', ['vimboDirectiveRest']],
  \ ]

function! s:GroupsFor(scopes) abort
  for scope in reverse(copy(a:scopes))
    let best = []
    let length = 0
    for [prefix, names] in s:groups
      if (scope ==# prefix || stridx(scope, prefix . '.') == 0) && len(prefix) > length
        let [best, length] = [names, len(prefix)]
      endif
    endfor
    if !empty(best)
      return best
    endif
  endfor
  return []
endfunction

" The columns (0-based) and scopes of one assertion line, or [] for any other line.
function! s:Assertion(line) abort
  let m = matchlist(a:line, '^;\(\s*\)\(\^\+\)\s\+\(.*\)$')
  if !empty(m)
    let first = 1 + len(m[1])
    let columns = range(first, first + len(m[2]) - 1)
    let rest = m[3]
  else
    let m = matchlist(a:line, '^;\s*<\(\~*\)\(-\+\)\s\+\(.*\)$')
    if empty(m)
      return []
    endif
    let columns = range(len(m[1]), len(m[1]) + len(m[2]) - 1)
    let rest = m[3]
  endif
  " Only the scopes that must be there; the ones after a lone - must not.
  let wanted = split(split(rest, '\s-\s\|^-\s')[0])
  return [columns, wanted]
endfunction

let s:failures = []
let s:checked = 0
syntax on
for s:file in argv()
  execute 'edit' fnameescape(s:file)
  setlocal filetype=vimbo
  let s:source = 0
  for s:lnum in range(1, line('$'))
    let s:assertion = s:Assertion(getline(s:lnum))
    if empty(s:assertion)
      let s:source = s:lnum
      continue
    endif
    let [s:columns, s:scopes] = s:assertion
    let s:want = s:GroupsFor(s:scopes)
    if empty(s:want)
      continue
    endif
    for s:col in s:columns
      let s:group = synIDattr(synID(s:source, s:col + 1, 1), 'name')
      let s:checked += 1
      if index(s:want, s:group) < 0
        call add(s:failures, printf('%s:%d:%d: %s is %s, not %s', s:file, s:source, s:col + 1,
              \ string(getline(s:source)[s:col]), empty(s:group) ? 'no group' : s:group, join(s:want, ' or ')))
      endif
    endfor
  endfor
endfor

if s:checked == 0
  call add(s:failures, 'no assertion was checked')
endif
call writefile(s:failures + [printf('%d columns checked, %d wrong', s:checked, len(s:failures))], '/dev/stderr', 'a')
execute empty(s:failures) ? 'qall!' : 'cquit!'
