task +2
        stop
endt
sub -0
        rets
ends
