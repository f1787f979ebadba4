#define FAST
#ifdef FAST
plays 1
#else
plays 2
#else
#endif
#endif
#else
#ifndef SLOW
plays 3
#else
plays 4
#endif
task 0
here: stop
#ifdef here
#endif
endt
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
#ifdef FAST
plays 5
#endif
#endif
#endif
#endif
#endif
#endif
#endif
#endif
#endif
#endif
#endif
#endif
#endif
#endif
#endif
