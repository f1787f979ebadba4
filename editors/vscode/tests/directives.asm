; SYNTAX TEST "source.vimbo" "directive lines"

#include "vimbodef.h" ; the kit's names
; <- meta.preprocessor.include.vimbo punctuation.definition.directive.vimbo
;^^^^^^^ keyword.control.directive.include.vimbo
;        ^^^^^^^^^^^^ string.quoted.double.include.vimbo
;                     ^^^^^^^^^^^^^^^^^ comment.line.semicolon.vimbo
#  define SPEED  5 * 2 ; cut here
;  ^^^^^^ keyword.control.directive.define.vimbo
;         ^^^^^ entity.name.constant.vimbo
;                ^ constant.numeric.decimal.vimbo
;                  ^ keyword.operator.arithmetic.vimbo
;                      ^^^^^^^^^^ comment.line.semicolon.vimbo
#define EMPTY
;       ^^^^^ entity.name.constant.vimbo
#undef SPEED // gone
;^^^^^ keyword.control.directive.undef.vimbo
;      ^^^^^ entity.name.constant.vimbo
;            ^^^^^^^ comment.line.double-slash.vimbo
#ifdef EMPTY
;^^^^^ keyword.control.directive.conditional.vimbo
;      ^^^^^ variable.other.constant.vimbo
#ifndef OTHER
;^^^^^^ keyword.control.directive.conditional.vimbo
#elsewhere
;^^^^ keyword.control.directive.conditional.vimbo
;    ^^^^^ meta.preprocessor.conditional.vimbo - invalid
#endifs
;^^^^^ keyword.control.directive.conditional.vimbo
#line 0x10
;^^^^ keyword.control.directive.line.vimbo
;     ^^^^ constant.numeric.hex.vimbo
#if X
;^^^^ invalid.illegal.directive.vimbo
#line
;^^^^ invalid.illegal.directive.vimbo
#include <vimbodef.h>
;^^^^^^^^^^^^^^^^^^^^ invalid.illegal.directive.vimbo
#defined X 1
;^^^^^^^^^^^ invalid.illegal.directive.vimbo
  #define X 1
; ^ invalid.illegal.character.vimbo - meta.preprocessor
#include "a
; <- meta.preprocessor.include.vimbo
;        ^^ string.quoted.double.include.vimbo
b.h"
; <--- string.quoted.double.include.vimbo
ping
; <---- keyword.other.mnemonic.vimbo - meta.preprocessor
