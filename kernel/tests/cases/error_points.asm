plays 1 < 2 < 3        ; comparisons do not chain
plays (1 < 2) < 3
plays 1 2 3            ; one report, and the rest of the line goes
plays 1 ) 2 ) 3
task 1
endt                   ; a block needs a statement
task                   ; too soon after the last error to be reported
        plays 1
endt
sub 1 2
        plays 1
ends
) plays 4              ; straight after a skipped block: not reported either
endt plays 5
task 2
        plays 1 +
        plays 2
        task 3
        plays 3
endt
plays 6
