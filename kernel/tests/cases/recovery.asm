task 1
        out 1, 7
        out 1 +
        plays 1
endt
task 2
        plays 2
endt
) stray tokens here
plays 3
plays 4 +
plays 5
plays 6 )
)
plays 7
