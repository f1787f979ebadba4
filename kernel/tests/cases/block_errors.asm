task 6
        stop
endt
task 5
        calls 2
endt
sub -1
        rets
ends
sub 2
        calls 0
        calls 2
        calls 9
        rets
ends
task 0
        wait 2, 0
        frob 1
        out 1
        ping
        setv 0, 2, 1 / 0
endt
task 1
endt
task 3
        plays 3
endt
