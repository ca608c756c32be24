#include "shell/secrets.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace shell::secrets {
namespace {

// A frozen service would block for ~50 s; calls give up after this.
constexpr guint kTimeoutMs = 5000;

const SecretSchema* schema() {
  static const SecretSchema s = {"com.pelmo.hr.desktop.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// No bus, no service on it, or no answer in time: the store is not there.
std::string describe(GError* err) {
  bool unavailable = err->domain == G_IO_ERROR || err->domain == G_DBUS_ERROR;
  std::string out = unavailable ? "unavailable" : std::string("secret store: ") + err->message;
  g_error_free(err);
  return out;
}

template <class Done>
struct Call {
  Done done;
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;

  explicit Call(Done d) : done(std::move(d)) {
    timer = g_timeout_add(
        kTimeoutMs,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Call*>(p);
          self->timer = 0;
          g_cancellable_cancel(self->cancel);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  ~Call() {
    if (timer) g_source_remove(timer);
    g_object_unref(cancel);
  }
};

using GetDone = std::function<void(pelmo::Result<std::optional<std::string>>)>;
using VoidDone = std::function<void(pelmo::Result<void>)>;

}  // namespace

void get(const std::string& name, GetDone done) {
  auto* call = new Call<GetDone>(std::move(done));
  secret_password_lookup(
      schema(), call->cancel,
      [](GObject*, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Call<GetDone>> call(static_cast<Call<GetDone>*>(p));
        GError* err = nullptr;
        gchar* value = secret_password_lookup_finish(res, &err);
        if (err) return call->done(pelmo::fail(describe(err)));
        std::optional<std::string> out;
        if (value) out = value;
        secret_password_free(value);
        call->done(out);
      },
      call, "name", name.c_str(), nullptr);
}

void set(const std::string& name, const std::string& value, VoidDone done) {
  auto* call = new Call<VoidDone>(std::move(done));
  std::string label = "Pelmo HR: " + name;
  secret_password_store(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), call->cancel,
      [](GObject*, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Call<VoidDone>> call(static_cast<Call<VoidDone>*>(p));
        GError* err = nullptr;
        secret_password_store_finish(res, &err);
        if (err) return call->done(pelmo::fail(describe(err)));
        call->done({});
      },
      call, "name", name.c_str(), nullptr);
}

void remove(const std::string& name, VoidDone done) {
  auto* call = new Call<VoidDone>(std::move(done));
  secret_password_clear(
      schema(), call->cancel,
      [](GObject*, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Call<VoidDone>> call(static_cast<Call<VoidDone>*>(p));
        GError* err = nullptr;
        secret_password_clear_finish(res, &err);
        if (err) return call->done(pelmo::fail(describe(err)));
        call->done({});
      },
      call, "name", name.c_str(), nullptr);
}

}  // namespace shell::secrets
