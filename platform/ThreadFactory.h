#pragma once
// Inside the thread module: what the making of threads (ThreadFactory.cpp)
// offers the rest of it. Not for other users.
#include "Thread.h"

#include <cstddef>
#include <pthread.h>

// Sets Handle's scheduling policy to Priority's; false when refused.
bool ApplyPolicy(pthread_t Handle, TThreadPriority Priority);
// Gives a worker's stack (TThread::StackSize() bytes, from the pool) back
// once its thread was joined.
void ReturnWorkerStack(void* Stack);
// Called by a starter thread once it made the thread of the worker Made
// and before it marks that start as done; for tests of what the main thread
// may do meanwhile. Null (the program's): nothing is called.
void SetStarterHook(void (*Hook)(TThread* Made));
