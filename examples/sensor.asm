; Beeps whenever touch sensor 1 is pressed or the light sensor sees bright light.
; VIMBO_INCLUDE=examples VimboDOS examples/sensor.asm

#include "vimbodef.h"

#define WATCHED EVT_TOUCH1_PRESS | EVT_LIGHT_BRIGHT

vimbo MODE_POWER

task 1
watch:  mone SRC_CONST, WATCHED, react
idle:   wait SRC_CONST, 10
        jmp idle
react:  monex
        plays 2
        cnti 0
        jmp watch
endt

start 1
