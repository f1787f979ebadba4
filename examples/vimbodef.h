/* Gives names to the plain numbers that brick statements take as operands. The groups reuse the
   same small values, so a name has its meaning only in its own operand: 1 is SRC_TIMER, OUT_A,
   OUT_OFF, DIR_REVERSE and REL_LT alike. Outputs and events are bits that add up: OUT_AB is 1 + 2
   = 3, OUT_ALL adds 4 for the third output, and a press of either touch sensor is 1 + 4 = 5. The
   other groups are single choices whose values must not be added. Source numbers have gaps, so
   they cannot be counted through. */
; Named constants for Vimbo brick programs: sources, outputs, directions, modes and events.
; Include it with #include "vimbodef.h"; a comment after a value keeps it out of the text.

; Sources: the first operand of a source and value pair says what the value means.
#define SRC_VAR          0   ; a variable (0-17 in a block, 0-9 in a direct command)
#define SRC_TIMER        1   ; timer 0-2
#define SRC_CONST        2   ; the value itself
#define SRC_MOTOR_STATE  3   ; status of output 0-2
#define SRC_RANDOM       4   ; a random number from 1 up to the value
#define SRC_SENSOR       9   ; processed value of sensor 0-2
#define SRC_SENSOR_TYPE  10  ; kind of touch sensor 0-1
#define SRC_SENSOR_RAW   12  ; raw value of sensor 0-2
#define SRC_MESSAGE      15  ; the last message received
#define SRC_OUT_SETUP    17  ; set-up of output 0-2
#define SRC_RULES        18  ; stand-alone rule 0-4
#define SRC_COUNTER      21  ; counter 0-1
#define SRC_EVENT        23  ; the events that happened
#define SRC_SOUND_FB     24  ; sound feedback

; Outputs, as a set for out, dir, gout and gdir; pwr and gpwr take OUT_A, OUT_B or OUT_AB.
#define OUT_A            1
#define OUT_B            2
#define OUT_AB           3
#define OUT_ALL          7

; What out and gout do with the outputs.
#define OUT_FLOAT        0
#define OUT_OFF          1
#define OUT_ON           2

; Directions for dir and gdir.
#define DIR_TOGGLE       0
#define DIR_REVERSE      1
#define DIR_FORWARD      2

; Motor power for pwr and gpwr.
#define POWER_LOW        1
#define POWER_HALF       4
#define POWER_FULL       7

; Brick modes for vimbo.
#define MODE_STAND_ALONE 0
#define MODE_POWER       1

; Events, as bits of one number for mone, monel and event.
#define EVT_TOUCH1_PRESS   1
#define EVT_TOUCH1_RELEASE 2
#define EVT_TOUCH2_PRESS   4
#define EVT_TOUCH2_RELEASE 8
#define EVT_LIGHT_BRIGHT   16
#define EVT_LIGHT_DARK     64
#define EVT_BLINK_1        128
#define EVT_BLINK_2        256
#define EVT_TIMER0_LIMIT   512      ; timer 0 reached its limit (tmrs); timers 1, 2: 1024, 2048
#define EVT_COUNTER0_LIMIT 4096     ; counter 0 counted up to its limit (cnts); counter 1: 8192

; Relations for chk and chkl: the statements after the check run when it holds.
#define REL_GT           0
#define REL_LT           1
#define REL_EQ           2
#define REL_NE           3
