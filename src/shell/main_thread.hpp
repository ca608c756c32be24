// Work handed to the GTK main thread, in the order it was handed over.
#pragma once

#include <functional>

namespace shell {

// Queues `fn` to run on the main loop; callable from any thread. One queue for every caller, so
// that a reply and the events sent after it reach the page in that order.
void post_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for it (runs it directly when already there).
void run_on_main(const std::function<void()>& fn);

// Whether the caller is the GTK main thread.
bool on_main_thread();

// Records the calling thread as the main thread; called once before the loop starts.
void mark_main_thread();

}  // namespace shell
