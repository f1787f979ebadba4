; a parenthesised enumeration of 18 constants, each the one before plus 1
#define V0 0
#define V1 (V0 + 1)
#define V2 (V1 + 1)
#define V3 (V2 + 1)
#define V4 (V3 + 1)
#define V5 (V4 + 1)
#define V6 (V5 + 1)
#define V7 (V6 + 1)
#define V8 (V7 + 1)
#define V9 (V8 + 1)
#define V10 (V9 + 1)
#define V11 (V10 + 1)
#define V12 (V11 + 1)
#define V13 (V12 + 1)
#define V14 (V13 + 1)
#define V15 (V14 + 1)
#define V16 (V15 + 1)
#define V17 (V16 + 1)
setv 0, 2, V16
setv 1, 2, V17
