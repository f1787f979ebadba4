" The Vimbo brick's assembly sources: vimbodef.h, and a .asm file that holds a task or
" subroutine block or includes vimbodef.h within its first 100 lines. Other .asm files keep
" the type Vim gives them; ":set filetype=vimbo" takes any file.
autocmd BufRead,BufNewFile vimbodef.h set filetype=vimbo
autocmd BufRead,BufNewFile *.asm call s:VimboDetect()

function! s:VimboDetect() abort
  for line in getline(1, 100)
    if line =~# '^[ \t]*\%(task\|sub\)[ \t]\+[+-]\=\d' || line =~# '^#[ \t]*include[ \t]\+"vimbodef\.h"'
      set filetype=vimbo
      return
    endif
  endfor
endfunction
