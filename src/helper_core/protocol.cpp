#include "helper_core/protocol.hpp"

#include <map>

#include <nlohmann/json.hpp>

namespace helper_core {
namespace {

using json = nlohmann::json;

// The top-level fields of one JSON object, read without building a document: every byte comes
// from an untrusted peer, so nesting is bounded and a repeated key stops the parse.
struct Field {
  enum Kind { Text, Bool, Unsigned, Null, Strings, Other } kind = Other;
  std::string text;
  bool flag = false;
  std::uint64_t number = 0;
  std::vector<std::string> strings;
};

class TopLevelFields : public nlohmann::json_sax<json> {
 public:
  static constexpr int kMaxDepth = 32;
  std::map<std::string, Field, std::less<>> fields;

  bool null() override { return scalar(Field::Null); }
  bool boolean(bool v) override {
    if (depth_ == 1) current().flag = v;
    return scalar(Field::Bool);
  }
  bool number_integer(number_integer_t) override { return scalar(Field::Other); }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1) current().number = v;
    return scalar(Field::Unsigned);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Field::Other); }
  bool string(string_t& v) override {
    if (depth_ == 2 && current_ && current_->kind == Field::Strings) {
      current_->strings.push_back(std::move(v));
      return true;
    }
    if (depth_ == 1) current().text = std::move(v);
    return scalar(Field::Text);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 1) current().kind = Field::Other;
    if (depth_ == 2) demote();
    return ++depth_ <= kMaxDepth;
  }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    auto [it, fresh] = fields.try_emplace(std::move(k));
    current_ = &it->second;
    return fresh;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    if (depth_ == 1) current().kind = Field::Strings;
    if (depth_ == 2) demote();
    return ++depth_ <= kMaxDepth;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  Field* current_ = nullptr;

  Field& current() { return *current_; }
  // A value at the top level gives the field its kind; a scalar as the whole document is refused.
  bool scalar(Field::Kind kind) {
    if (depth_ == 0) return false;
    if (depth_ == 1) current().kind = kind;
    if (depth_ == 2) demote();
    return true;
  }
  // An array that holds anything but texts is of the wrong type.
  void demote() {
    if (current_ && current_->kind == Field::Strings) {
      current_->kind = Field::Other;
      current_->strings = {};
    }
  }
};

std::optional<std::map<std::string, Field, std::less<>>> top_level_fields(std::string_view line) {
  TopLevelFields sax;
  if (!json::sax_parse(line.begin(), line.end(), &sax, json::input_format_t::json, true)) {
    return std::nullopt;
  }
  return std::move(sax.fields);
}

const Field* find(const std::map<std::string, Field, std::less<>>& fields, std::string_view key, Field::Kind kind) {
  auto it = fields.find(key);
  return it != fields.end() && it->second.kind == kind ? &it->second : nullptr;
}

}  // namespace

std::optional<std::string> to_json(const Request& request) {
  nlohmann::ordered_json j;
  if (std::holds_alternative<Ping>(request)) {
    j["op"] = "ping";
  } else if (auto* kill = std::get_if<Kill>(&request)) {
    j["op"] = "kill";
    j["pid"] = kill->pid;
  } else {
    j["op"] = "write_hosts";
    j["domains"] = std::get<WriteHosts>(request).domains;
  }
  try {
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string to_json(const Response& response) {
  nlohmann::ordered_json j;
  j["ok"] = response.ok;
  if (response.error) j["error"] = *response.error;
  try {
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return R"({"ok":false})";
  }
}

std::optional<Request> parse_request(std::string_view line) {
  auto fields = top_level_fields(line);
  if (!fields) return std::nullopt;
  const Field* op = find(*fields, "op", Field::Text);
  if (!op) return std::nullopt;
  if (op->text == "ping") return Ping{};
  if (op->text == "kill") {
    const Field* pid = find(*fields, "pid", Field::Unsigned);
    if (!pid) return std::nullopt;
    return Kill{pid->number};
  }
  if (op->text == "write_hosts") {
    auto it = fields->find("domains");
    if (it == fields->end() || it->second.kind != Field::Strings) return std::nullopt;
    return WriteHosts{std::move(it->second.strings)};
  }
  return std::nullopt;
}

std::optional<Response> parse_response(std::string_view line) {
  auto fields = top_level_fields(line);
  if (!fields) return std::nullopt;
  const Field* ok = find(*fields, "ok", Field::Bool);
  if (!ok) return std::nullopt;
  Response response{ok->flag, std::nullopt};
  if (auto it = fields->find("error"); it != fields->end()) {
    if (it->second.kind == Field::Text) {
      response.error = it->second.text;
    } else if (it->second.kind != Field::Null) {
      return std::nullopt;
    }
  }
  return response;
}

}  // namespace helper_core
