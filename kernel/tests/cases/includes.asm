; three sources deep, then one that cannot be opened
#include "inc/level1.inc"
plays 9
#include "inc/missing.inc"
plays 10
