" Vim syntax file for the Vimbo brick's assembly language (filetype vimbo).
" The items follow the assembler's scanner: where two items start at the same column the one
" defined later wins, so the catch-all error items come first.

if exists('b:current_syntax')
  finish
endif

syn case match

" Anything the scanner has no rule for: a lone = or !, a # after the first column, quotes.
syn match vimboError "[^ \t]"
syn match vimboIdentifier "\h\w*"
syn match vimboOperator "||\|&&\|<=\|>=\|==\|!=\|[-+*/~|&<>,()]"
syn match vimboSignedNumber "[+-]\d\+"
syn match vimboNumber "\d\+"
syn match vimboOctal "0\d\+"
syn match vimboHex "0[xX]\x\+"

" task and sub take their number with a sign too.
syn match vimboBlock "\<\%(task\|endt\|sub\|ends\)\>"
syn match vimboBlockNumber "\%(\<\%(task\|sub\)[ \t]\+\)\@<=\%([+-]\d\+\|0[xX]\x\+\|\d\+\)"

" The statement's command is the first name of a line, after a label or a comment.
syn match vimboCommand "\%(^[ \t]*\|:[ \t]*\|\*/[ \t]*\)\@<=\%(\%(task\|endt\|sub\|ends\)\>\)\@!\h\w*" contains=vimboMnemonic
syn keyword vimboMnemonic contained absv andv boot calls chk chkl cntd cnti cnts cntz decvjn
syn keyword vimboMnemonic contained decvjnl dels delt dir divv event gdir gout gpwr jmp jmpl light
syn keyword vimboMnemonic contained lsbt lscal lsh lslt lsut monal monax mone monel monex msg msgs
syn keyword vimboMnemonic contained msgz mulv offp orv out ping plays playt playv pollm pollp pwr
syn keyword vimboMnemonic contained remote rets rules setfb setp setv sgnv sound start stop subv
syn keyword vimboMnemonic contained sumv tmrs tmrz tout txs vimbo vll wait

" A label is a name and a colon, with no blank between, at the start of a line.
syn match vimboLabel "\%(^[ \t]*\)\@<=\h\w*:"

" The names that vimbodef.h defines.
syn keyword vimboSource SRC_CONST SRC_COUNTER SRC_EVENT SRC_MESSAGE SRC_MOTOR_STATE SRC_OUT_SETUP
syn keyword vimboSource SRC_RANDOM SRC_RULES SRC_SENSOR SRC_SENSOR_RAW SRC_SENSOR_TYPE SRC_SOUND_FB
syn keyword vimboSource SRC_TIMER SRC_VAR
syn keyword vimboConstant DIR_FORWARD DIR_REVERSE DIR_TOGGLE EVT_BLINK_1 EVT_BLINK_2
syn keyword vimboConstant EVT_COUNTER0_LIMIT EVT_LIGHT_BRIGHT EVT_LIGHT_DARK EVT_TIMER0_LIMIT
syn keyword vimboConstant EVT_TOUCH1_PRESS EVT_TOUCH1_RELEASE EVT_TOUCH2_PRESS EVT_TOUCH2_RELEASE
syn keyword vimboConstant MODE_POWER MODE_STAND_ALONE OUT_A OUT_AB OUT_ALL OUT_B OUT_FLOAT OUT_OFF
syn keyword vimboConstant OUT_ON POWER_FULL POWER_HALF POWER_LOW REL_EQ REL_GT REL_LT REL_NE

" Directives: a whole line from a # in the first column; the first letters name it, so
" #elsewhere is #else. A line the scanner does not know as a directive is an error.
syn match vimboBadDirective "^#.*"
syn match vimboDirective "^#[ \t]*$"
syn match vimboCondit "^#[ \t]*\%(else\|endif\)" nextgroup=vimboDirectiveRest
syn match vimboCondit "^#[ \t]*ifn\=def\ze[ \t]\+\h" nextgroup=vimboCondName skipwhite
syn match vimboCondName "\h\w*" contained nextgroup=vimboDirectiveRest
syn match vimboDefine "^#[ \t]*undef\ze[ \t]\+\h" nextgroup=vimboUndefName skipwhite
syn match vimboUndefName "\h\w*" contained nextgroup=vimboDirectiveRest
syn match vimboDefine "^#[ \t]*define\ze[ \t]\+\h" nextgroup=vimboDefineName skipwhite
syn match vimboDefineName "\h\w*" contained
syn match vimboLineDirective "^#[ \t]*line\ze[ \t]\+\d" nextgroup=vimboLineNumber skipwhite
syn match vimboLineNumber "0[xX]\x\+\|\d\+" contained nextgroup=vimboDirectiveRest
syn region vimboIncludeLine matchgroup=vimboInclude start=+^#[ \t]*include[ \t]\+\ze"+ end=+$+ contains=vimboIncludeName,vimboLineComment
syn region vimboIncludeName start=+"+ end=+"+ contained
" What follows a directive's name is not read, but for a comment.
syn match vimboDirectiveRest ".*" contained contains=vimboLineComment

syn match vimboLineComment ";.*\|//.*"
syn region vimboBlockComment start="/\*" end="\*/"

syn sync minlines=100

hi def link vimboError          Error
hi def link vimboSignedNumber   Error
hi def link vimboBadDirective   Error
hi def link vimboNumber         Number
hi def link vimboOctal          Number
hi def link vimboHex            Number
hi def link vimboBlockNumber    Number
hi def link vimboLineNumber     Number
hi def link vimboOperator       Operator
hi def link vimboBlock          Keyword
hi def link vimboMnemonic       Statement
hi def link vimboLabel          Label
hi def link vimboSource         Constant
hi def link vimboConstant       Constant
hi def link vimboDirective      PreProc
hi def link vimboCondit         PreCondit
hi def link vimboDefine         Define
hi def link vimboLineDirective  PreProc
hi def link vimboInclude        Include
hi def link vimboIncludeName    String
hi def link vimboDefineName     Identifier
hi def link vimboUndefName      Identifier
hi def link vimboCondName       Identifier
hi def link vimboLineComment    Comment
hi def link vimboBlockComment   Comment

let b:current_syntax = 'vimbo'
