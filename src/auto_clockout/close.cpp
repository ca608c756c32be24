// The clock-out of a window closed while no page can ask.
#include "auto_clockout/auth.hpp"
#include "auto_clockout/auto_clockout.hpp"
#include "auto_clockout/watchdog.hpp"
#include "common/time.hpp"
#include "file_log/file_log.hpp"

namespace auto_clockout {
namespace {

constexpr const char* kTarget = "app_lib::auto_clockout";
// As the page's close: the task stop and the clock-out are each waited for a few seconds.
constexpr long kTaskStopMs = 3'000;
constexpr long kClockOutMs = 4'000;

}  // namespace

pelmo::Result<void> clock_out_on_close() {
  auto snap = auth_snapshot(pelmo::now_ms());
  if (!snap) {
    file_log::warn(kTarget, "[auto_clockout] closing with no page: no clock-out ({})", snap.error());
    return pelmo::fail(snap.error());
  }
  if (snap->active_task) {
    HttpRequest stop = authed_post(*snap, task_stop_path(*snap->active_task), snap->token);
    stop.timeout_ms = kTaskStopMs;
    (void)http_post(stop);  // best effort, as the page's
  }
  HttpRequest request = authed_post(*snap, "/attendance/me/clock-out", snap->token);
  request.timeout_ms = kClockOutMs;
  auto answer = http_post(request);
  std::string problem;
  if (!answer)
    problem = "clock-out transport error: " + answer.error();
  else if (!is_2xx(answer->status) && answer->body.find("Not clocked in") == std::string::npos)
    problem = fmt::format("clock-out {}: {}", answer->status,
                          quote_body(answer->body, {snap->access_token, snap->refresh_token, snap->token}));
  if (!problem.empty()) {
    file_log::warn(kTarget, "[auto_clockout] closing with no page: clock-out failed: {}", problem);
    return pelmo::fail(problem);
  }
  {
    std::lock_guard lock(FLIP_LOCK);
    CLOCKED_IN.store(false);
  }
  file_log::info(kTarget, "[auto_clockout] closing with no page: clocked out (manual) stopped_task={}",
                 snap->active_task ? *snap->active_task : std::string("-"));
  return {};
}

}  // namespace auto_clockout
