task 1
one:    stop
        jmp later
endt
task 2
later:  jmp later
endt
task 3
        jmp one
endt
