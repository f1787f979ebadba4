/*
 * Includes itself between two statements; A_ONCE leaves the inner pass empty.
 */
#ifndef A_ONCE
#define A_ONCE
plays 1
#include "inc/self.h"
plays 2
#endif
