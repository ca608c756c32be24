#pragma once
// Names the calling thread (15 characters at most), so that /proc, top and the benches tell the
// threads apart.
#include <pthread.h>

namespace pelmo {

inline void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace pelmo
