// Window "main": its creation from the fixed configuration and the operations others ask for.
// Every operation may be called from any thread; it runs on the main thread.
#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace shell::window {

inline constexpr int kWidth = 420, kHeight = 700;
// The mini timer is 64 high: a least height above it would make its window taller than its strip.
inline constexpr int kMinWidth = 220, kMinHeight = 64;
inline constexpr int kMaxWidth = 520;

// Creates the toplevel around `content`, the page's view and what stands in for it (main thread).
// Closing it ends the event loop.
GtkWidget* create_main(GtkWidget* content);

bool exists();
void unminimize();
void show();
void center();
// Asks for activation with the last user event's time; the log says when it was not granted.
void focus();
// Raises the window with an activation token a notification service handed over (empty: as
// focus() does).
void activate(const std::string& token);
void request_attention(bool critical);
std::optional<bool> is_minimized();
std::optional<bool> is_focused();
void set_size(int width, int height);
// Ignored under Wayland, where placement is the compositor's.
void set_position(int x, int y);
void set_title(const std::string& title);
void set_always_on_top(bool on);
// [{x, y, width, height, scaleFactor}] in device pixels, the primary monitor first.
nlohmann::json monitors();
// While on, a close request is cancelled and "shell://close-requested" is emitted.
void intercept_close(bool on);
// The page that asked for the close interception and the window's size is gone: a new one starts
// in the full window and asks again once it knows the session.
void page_gone();
void destroy();

}  // namespace shell::window
