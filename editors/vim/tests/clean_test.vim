" A program that assembles cleanly shows no error: no column of the given sources is in one of
" the syntax file's error groups.
" Usage: vim -Nu NONE -i NONE -n -es --cmd 'set rtp^=editors/vim' -S clean_test.vim SOURCE...
let s:errors = ['vimboError', 'vimboSignedNumber', 'vimboBadDirective']
let s:failures = []
syntax on
for s:file in argv()
  execute 'edit' fnameescape(s:file)
  setlocal filetype=vimbo
  for s:lnum in range(1, line('$'))
    for s:col in range(1, len(getline(s:lnum)))
      let s:group = synIDattr(synID(s:lnum, s:col, 1), 'name')
      if index(s:errors, s:group) >= 0
        call add(s:failures, printf('%s:%d:%d: %s on %s', s:file, s:lnum, s:col, s:group,
              \ string(getline(s:lnum)[s:col - 1])))
      endif
    endfor
  endfor
endfor
call writefile(s:failures + [printf('%d sources, %d columns in an error group', argc(), len(s:failures))], '/dev/stderr', 'a')
execute empty(s:failures) && argc() > 0 ? 'qall!' : 'cquit!'
