plays 1
task 1
        out 1, 7
