#pragma once
// Inside the thread module: what the making of threads (ThreadFactory.cpp)
// offers the rest of it. Not for other users.
#include "Thread.h"

#include <cstddef>
#include <pthread.h>

// Sets Handle's scheduling policy to Priority's; false when refused.
bool ApplyPolicy(pthread_t Handle, TThreadPriority Priority);
// While a thread raised to carry changes makes something that inherits its
// schedule (a thread, a program), it has the normal policy's default time
// slice instead of its short one, which is for the carrying thread alone.
// Off returns whether it changed anything, and only then is On called, in
// the same thread. Nothing in any other thread.
bool CarrySliceOff();
void CarrySliceOn();
// Gives a worker's stack (TThread::StackSize() bytes, from the pool) back
// once its thread was joined.
void ReturnWorkerStack(void* Stack);
// A worker's stack from the pool, or nullptr where there is none.
void* TakeWorkerStack();
// Called by a starter thread once it made the thread of the worker Made
// and before it marks that start as done; for tests of what the main thread
// may do meanwhile. Null (the program's): nothing is called.
void SetStarterHook(void (*Hook)(TThread* Made));
