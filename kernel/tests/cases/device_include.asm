; a device is no include file
#include "/dev/zero"
plays 1
