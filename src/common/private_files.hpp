// The app's folders and files are the user's alone, whatever the umask the app was started with
// (a service manager's or the user's own 000): the log and the WebKit storage hold window titles
// and screenshots, the agent identifier names this computer to the service.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace pelmo {

inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates the folder and any missing parents, each new one 0700.
std::error_code make_private_dir(const std::filesystem::path& dir);

// An entry that was open to other users, and its mode then.
struct Mended {
  std::filesystem::path path;
  mode_t was;
};

// Takes every group and other permission off the user's file or folder at `path` (not a link);
// adds it to `mended` when it had any.
void make_private(const std::filesystem::path& path, std::vector<Mended>& mended);

// Creates `dir` as make_private_dir does, and makes it and the entries in it private. What lies
// deeper is shut by those folders (WebKit writes its storage with modes of its own).
std::vector<Mended> make_private_folder(const std::filesystem::path& dir);

// "path (0755), ..." for the log: the first few, then how many more.
std::string describe(const std::vector<Mended>& mended);

}  // namespace pelmo
