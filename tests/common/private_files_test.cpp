#include "common/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Restores the umask the test found.
struct Umask {
  mode_t saved;
  explicit Umask(mode_t m) : saved(::umask(m)) {}
  ~Umask() { ::umask(saved); }
};

TEST(PrivateFiles, NewFoldersArePrivateUnderAUmaskOf000) {
  pelmo::testing::TempDir tmp;
  Umask open(0);
  ASSERT_FALSE(pelmo::make_private_dir(tmp / "a/b/c"));
  for (const char* dir : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(tmp / dir), 0700u) << dir;
  EXPECT_FALSE(pelmo::make_private_dir(tmp / "a/b/c")) << "an existing folder is no error";
}

TEST(PrivateFiles, AFolderAndItsEntriesAreMendedButWhatALinkNamesIsNot) {
  pelmo::testing::TempDir tmp;
  const auto dir = tmp / "app";
  fs::create_directories(dir / "webview" / "deep");
  pelmo::testing::write_file(dir / "agent_id", "id\n");
  pelmo::testing::write_file(tmp / "victim", "x");
  fs::create_symlink(tmp / "victim", dir / "link");
  for (const auto& [p, m] : {std::pair{dir, 0777},
                             {dir / "agent_id", 0666},
                             {dir / "webview", 0755},
                             {dir / "webview" / "deep", 0755},
                             {tmp / "victim", 0644}})
    ::chmod(p.c_str(), static_cast<mode_t>(m));

  auto mended = pelmo::make_private_folder(dir);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "agent_id"), 0600u);
  EXPECT_EQ(mode_of(dir / "webview"), 0700u);
  EXPECT_EQ(mode_of(dir / "webview" / "deep"), 0755u) << "shut by its folder, left as WebKit made it";
  EXPECT_EQ(mode_of(tmp / "victim"), 0644u);
  ASSERT_EQ(mended.size(), 3u);
  EXPECT_EQ(mended[0].path, dir);
  EXPECT_EQ(mended[0].was, 0777u);
  EXPECT_EQ(pelmo::describe(mended).substr(0, dir.string().size() + 7), dir.string() + " (0777)");
  EXPECT_TRUE(pelmo::make_private_folder(dir).empty()) << "nothing left to mend";
}

}  // namespace
