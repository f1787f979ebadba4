ping
playt 440, 50
pollm 64, 10
boot 1, 2, 3, 4, 5
stop