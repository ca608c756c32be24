// The attendance guard's one HTTP call, answered from a script the fuzzer fills.
#pragma once

#include <deque>
#include <vector>

#include "auto_clockout/http.hpp"

namespace fake_http {

// Answers in order; once they run out every call fails as a refused connection.
void script(std::deque<pelmo::Result<auto_clockout::HttpAnswer>> answers);
// The requests made since the last script().
const std::vector<auto_clockout::HttpRequest> &requests();

}  // namespace fake_http
