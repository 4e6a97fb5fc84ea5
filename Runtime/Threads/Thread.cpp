#include "Runtime/Threads/Thread.h"

Thread::ThreadID Thread::mainThreadId = pthread_self();
