plays 1
#
define TUNE 3
plays TUNE
