/*
 * Includes ping.h back; entered from there, ping.h's guard makes that empty.
 */
#ifndef PONG_ONCE
#define PONG_ONCE
plays 5
#include "inc/ping.h"
plays 6
#endif
