#include "fake_http.hpp"

namespace fake_http {
namespace {

std::deque<pelmo::Result<auto_clockout::HttpAnswer>> g_answers;
std::vector<auto_clockout::HttpRequest> g_requests;

}  // namespace

void script(std::deque<pelmo::Result<auto_clockout::HttpAnswer>> answers) {
  g_answers = std::move(answers);
  g_requests.clear();
}

const std::vector<auto_clockout::HttpRequest> &requests() { return g_requests; }

}  // namespace fake_http

namespace auto_clockout {

pelmo::Result<HttpAnswer> http_post(const HttpRequest &request) {
  fake_http::g_requests.push_back(request);
  if (fake_http::g_answers.empty()) return pelmo::fail("Connection refused");
  auto answer = std::move(fake_http::g_answers.front());
  fake_http::g_answers.pop_front();
  return answer;
}

}  // namespace auto_clockout
