; Drives both motors forward in three rounds, with a beep after each round.
; VIMBO_INCLUDE=examples VimboDOS examples/motor.asm motor.lst

#include "vimbodef.h"

; Downloads need Power mode; start from an empty brick.
vimbo MODE_POWER
delt
dels

; One round: both motors forward for a second, then off.
sub 0
        dir DIR_FORWARD, OUT_AB
        pwr OUT_AB, SRC_CONST, POWER_HALF
        out OUT_ON, OUT_AB
        wait SRC_CONST, 100
        out OUT_OFF, OUT_AB
        rets
ends

; Variable 0 counts the rounds down; the loop ends when it drops below zero.
task 0
        setv 0, SRC_CONST, 2
round:  calls 0
        plays 1
        decvjn 0, done
        jmp round
done:   plays 3
endt

start 0
