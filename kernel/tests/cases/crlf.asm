task 1
  out 1, 7
loop: jmp loop
endt
plays 3
plays 4playz 5
plays 99
