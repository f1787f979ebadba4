; a header that includes itself, and two that include each other, behind include guards
#include "inc/self.h"
#include "inc/ping.h"
plays 7
