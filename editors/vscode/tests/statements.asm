; SYNTAX TEST "source.vimbo" "statements, labels, blocks and expressions"

task 0
; <---- keyword.control.block.vimbo
;    ^ constant.numeric.block.vimbo
        setv 0, SRC_CONST, 2
;       ^^^^ meta.statement.vimbo keyword.other.mnemonic.vimbo
;            ^ constant.numeric.decimal.vimbo
;             ^ punctuation.separator.comma.vimbo
;               ^^^^^^^^^ support.constant.source.vimbo
;                          ^ constant.numeric.decimal.vimbo
round:  calls 0
; <----- entity.name.label.vimbo
;    ^ punctuation.separator.label.vimbo
;       ^^^^^ keyword.other.mnemonic.vimbo
  done: plays 3         ; a comment after a statement
; ^^^^ entity.name.label.vimbo
;       ^^^^^ keyword.other.mnemonic.vimbo
;                       ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^ comment.line.semicolon.vimbo
        out OUT_ON, OUT_AB
;       ^^^ keyword.other.mnemonic.vimbo
;           ^^^^^^ support.constant.vimbo
;                   ^^^^^^ support.constant.vimbo
        wait SRC_CONST, (limit + 1) * 0x1F
;                       ^ punctuation.section.parens.begin.vimbo
;                        ^^^^^ variable.other.vimbo
;                              ^ keyword.operator.arithmetic.vimbo
;                                 ^ punctuation.section.parens.end.vimbo
;                                   ^ keyword.operator.arithmetic.vimbo
;                                     ^^^^ constant.numeric.hex.vimbo
        chk 2, a & 3 == 1 || b <= c, 1, d != ~e
;                ^ keyword.operator.bitwise.vimbo
;                    ^^ keyword.operator.comparison.vimbo
;                         ^^ keyword.operator.logical.vimbo
;                              ^^ keyword.operator.comparison.vimbo
;                                         ^^ keyword.operator.comparison.vimbo
;                                            ^ keyword.operator.bitwise.vimbo
        jmp round // back to the start
;           ^^^^^ variable.other.vimbo - keyword
;                 ^^^^^^^^^^^^^^^^^^^^ comment.line.double-slash.vimbo
        plays x+1
;              ^^ invalid.illegal.signed-number.vimbo
        plays - 5
;             ^ keyword.operator.arithmetic.vimbo
;               ^ constant.numeric.decimal.vimbo
        plays 010, 09, 0xg
;             ^^^ constant.numeric.octal.vimbo - constant.numeric.decimal.vimbo
;                  ^^ constant.numeric.octal.vimbo
;                      ^ constant.numeric.decimal.vimbo
;                       ^^ variable.other.vimbo
        plays 3 = 4 ! # $
;               ^ invalid.illegal.character.vimbo
;                   ^ invalid.illegal.character.vimbo
;                     ^ invalid.illegal.character.vimbo
;                       ^ invalid.illegal.character.vimbo
        GO 1
;       ^^ variable.other.command.vimbo - keyword.other.mnemonic.vimbo
        chkl 1, 2, 3, 4, 5, 6
;       ^^^^ keyword.other.mnemonic.vimbo
        outer 1
;       ^^^^^ variable.other.command.vimbo
        plays plays
;             ^^^^^ variable.other.vimbo
endt
; <---- keyword.control.block.vimbo

sub -1
; <--- keyword.control.block.vimbo
;   ^^ constant.numeric.block.vimbo
    tasks: rets
;   ^^^^^ entity.name.label.vimbo
;          ^^^^ keyword.other.mnemonic.vimbo
    endt: rets
;   ^^^^ entity.name.label.vimbo - keyword.control.block.vimbo
    /* a comment */ rets
;   ^^^^^^^^^^^^^^^ comment.block.vimbo
;                   ^^^^ keyword.other.mnemonic.vimbo
    lbl : rets
;   ^^^ variable.other.command.vimbo
;       ^ invalid.illegal.character.vimbo
    ends
;   ^^^^ keyword.control.block.vimbo

tasks 1
; <----- variable.other.command.vimbo - keyword
plays /* runs on
;     ^^^^^^^^^^ meta.statement.vimbo comment.block.vimbo
  to here */ 3
; ^^^^^^^^^^ meta.statement.vimbo comment.block.vimbo
;            ^ meta.statement.vimbo constant.numeric.decimal.vimbo
