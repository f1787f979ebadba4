" Opens sources with the kit's file type detection and checks the type each one gets.
" Usage: vim -Nu NONE -i NONE -n -es --cmd 'set rtp^=editors/vim' -S filetype_test.vim, from
" the editors' tests folder; the exit status is 0 when every file gets its type.
filetype on
let s:expected = {
  \ '../../examples/motor.asm': 'vimbo',
  \ '../../examples/direct.asm': 'vimbo',
  \ '../../examples/vimbodef.h': 'vimbo',
  \ 'filetype/other.asm': 'asm',
  \ }
let s:failures = []
for [s:file, s:type] in items(s:expected)
  execute 'edit' fnameescape(s:file)
  if &filetype !=# s:type
    call add(s:failures, printf('%s: filetype %s, not %s', s:file, string(&filetype), s:type))
  endif
  bwipeout
endfor
call writefile(s:failures + [printf('%d files, %d wrong', len(s:expected), len(s:failures))], '/dev/stderr', 'a')
execute empty(s:failures) ? 'qall!' : 'cquit!'
