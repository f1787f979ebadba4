; How deeply a parameter may nest depends on what the stack holds before it.
task 1
        plays 1
        plays ((((((((((((((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))))))))))))))   ; a later statement of a block: the deepest that fits
        plays - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - 1
endt
plays 1, (((((((((((((((((((((((((((((((((((((((((((1)))))))))))))))))))))))))))))))))))))))))))   ; a second parameter
plays 1, - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - 1
plays 1 || 2 && 3 == 4 | 5 & 6 + 7 * (((((((((((((((((((((((((((((((1)))))))))))))))))))))))))))))))   ; each level of binding waits on the stack
plays 1, ((((((((((((((((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))))))))))))))))   ; one more: the closing parenthesis does not fit
plays 2
