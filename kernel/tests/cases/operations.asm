; A constant, an operator and a constant, the commonest expression, and what may follow it.
setv 0, 2, 2 * 3 + 1
setv 1, 2, 1 + 2 * 3
setv 2, 2, 9 / 3 - 1
setv 3, 2, 8 - 3 - 1, 5
setv 4, 2, 4 * 4 * 4
setv 5, 2, 7 & 3 | 8
setv 6, 2, 6 / 0
setv 7, 2, 6 / 0 + 1
setv 8, 2, 1 - 6 / 0
setv 9, 2, 2 < 3 < 4
setv 0, 2, 2 < 3 == 1
setv 1, 2, 3 * 3)
setv 2, 2, 3 * (1 + 1)
setv 3, 2, 3 - x
setv 4, 2, 3 + - 1
setv 5, 2, 5 * 2, 3 / 3
setv 6, 2, 2 <= 3 && 1
setv 7, 2, 12 - 5
