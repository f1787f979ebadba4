/*
 * Emits two plays statements around pong.h, guarded against repetition by PING_ONCE.
 */
#ifndef PING_ONCE
#define PING_ONCE
plays 3
#include "inc/pong.h"
plays 4
#endif
