; Direct commands only: the brick runs each line at once, and the listing shows its replies.
; VIMBO_INCLUDE=examples VimboDOS examples/direct.asm direct.lst

#include "vimbodef.h"

ping
vimbo MODE_POWER
plays 1
playt 440, 50
pollm 0x012A, 1         ; the mode byte
out OUT_ON, OUT_A
out OUT_OFF, OUT_A
event EVT_BLINK_2
msgs 1                  ; the brick does not answer this one
