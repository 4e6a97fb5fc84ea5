#pragma once

// The collector's header as the runtime's sources include it: thread support on, and no redirection of
// pthread_create and friends (threads register themselves through brannoc_thread_attach). Only the runtime's
// own sources include this.

#ifndef GC_THREADS
#define GC_THREADS
#endif
#ifndef GC_NO_THREAD_REDIRECTS
#define GC_NO_THREAD_REDIRECTS
#endif
#include <gc/gc.h>
