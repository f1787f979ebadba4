#define X X X X
plays X
