// The clock's own reads and writes of the shared table's words, which the
// program's threads change under it (clock.cc, processes.cc).
#pragma once

#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define STORE(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)
