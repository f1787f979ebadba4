; every kind of relative address, to labels before and after the statement
task 0
top:    out 1, 7
        jmp top
        jmpl done
        decvjn 3, top
        decvjnl 4, done
        monal 15, top
mid:    mone 2, 5, mid
        monel 0, 1, done
        chk 0, 1, 2, 0, 3, done
        chkl 1, 2, 3, 9, 1, done
done:
endt
outside: plays 1
task 4
dup:    stop
dup:    stop
        jmp dup
endt
