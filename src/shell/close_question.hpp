// "Clock out & close?" asked by the shell itself: while no page can answer a close request (its
// process gone, reloading, or the native error page shown instead), closing the window or "Quit"
// while clocked in must neither do nothing nor end the day unasked.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "common/result.hpp"

namespace shell::close_question {

struct Guard {
  std::function<bool()> clocked_in;
  // Runs on a thread of its own; the window closes when it returns, whatever it answered.
  std::function<pelmo::Result<void>()> clock_out;
};

// Main thread, once at set-up.
void set_guard(Guard guard);

// A close request of `main` that no page intercepts (main thread): true when it is taken here
// (the question asked, or already asked), false when the window may simply close.
bool take(GtkWindow* main);

}  // namespace shell::close_question
