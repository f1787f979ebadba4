#define MOTORS 7 ; all three
#define POWER 3 // full power
#define NOTHINGHERE
#define MOTORS 5
#undef NOBODY
out 1, MOTORS
playt 440, POWER
plays NOTHINGHERE 3
task 0
POWER: stop
endt
