#include "platform/screen/restore_tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_directory.h"

namespace otter::platform {
namespace {

constexpr const char* kToken = "6c3e7f2a-1b4d-4e8f-9a0b-123456789abc";

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RestoreTokenStoreTest, ASavedTokenComesBackAndTheNextReplacesIt) {
  testing::TempDirectory dir("tokens");
  // The folder does not exist yet: the first save makes it.
  RestoreTokenStore store((dir / "state/ottercap").string());
  EXPECT_EQ(store.load("display-1"), std::nullopt);
  ASSERT_TRUE(store.save("display-1", kToken));
  EXPECT_EQ(store.load("display-1"), std::string(kToken));
  ASSERT_TRUE(store.save("display-1", "second-token"));
  EXPECT_EQ(store.load("display-1"), std::string("second-token"));
  // Each target keeps its own.
  EXPECT_EQ(store.load("window-7"), std::nullopt);
  // Nothing but the token files: no temporary file is left behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "state/ottercap")) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".token") << entry.path();
  }
  EXPECT_EQ(files, 1);
}

TEST(RestoreTokenStoreTest, OnlyTheUserMayReadAToken) {
  testing::TempDirectory dir("tokens");
  RestoreTokenStore store(dir.path().string());
  ASSERT_TRUE(store.save("display-1", kToken));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "display-1.token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(RestoreTokenStoreTest, DamagedFilesReadAsNoToken) {
  testing::TempDirectory dir("tokens");
  RestoreTokenStore store(dir.path().string());
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"binary", std::string("\x01\xff\x00zz", 5)},
      {"space inside", "abc def"},
      {"too long", std::string(300, 'a')},
      {"two lines", "abc\ndef\n"},
  };
  for (const auto& c : cases) {
    writeFile(dir / "display-1.token", c.bytes);
    EXPECT_EQ(store.load("display-1"), std::nullopt) << c.name;
  }
  // A file a person edited, with its final newline, still reads.
  writeFile(dir / "display-1.token", std::string(kToken) + "\n");
  EXPECT_EQ(store.load("display-1"), std::string(kToken));
}

TEST(RestoreTokenStoreTest, RefusesWhatIsNoTokenAndWhatCannotBeWritten) {
  testing::TempDirectory dir("tokens");
  RestoreTokenStore store(dir.path().string());
  EXPECT_FALSE(store.save("display-1", ""));
  EXPECT_FALSE(store.save("display-1", "with space"));
  EXPECT_EQ(store.load("display-1"), std::nullopt);
  // The folder is a regular file.
  writeFile(dir / "blocked", "x");
  EXPECT_FALSE(RestoreTokenStore((dir / "blocked").string()).save("display-1", kToken));
}

TEST(RestoreTokenStoreTest, TargetNamesStayInsideTheFolder) {
  testing::TempDirectory dir("tokens");
  RestoreTokenStore store((dir / "inner").string());
  ASSERT_TRUE(store.save("../../escape", kToken));
  EXPECT_FALSE(std::filesystem::exists(dir / "escape.token"));
  EXPECT_EQ(store.load("../../escape"), std::string(kToken));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "inner"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(RestoreTokenStoreTest, TheUsersFolderFollowsTheBaseDirectoryRules) {
  testing::TempDirectory dir("tokens");
  const std::string state = (dir / "state").string();
  const std::string home = (dir / "home").string();
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const char* savedHome = std::getenv("HOME");
  const std::string oldState = savedState ? savedState : "";
  const std::string oldHome = savedHome ? savedHome : "";

  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  ASSERT_TRUE(RestoreTokenStore::forUser()->save("display-1", kToken));
  EXPECT_TRUE(std::filesystem::exists(dir / "state/ottercap/display-1.token"));
  // A relative XDG_STATE_HOME is to be ignored, as is an empty one.
  for (const char* ignored : {"relative/state", ""}) {
    ::setenv("XDG_STATE_HOME", ignored, 1);
    ASSERT_TRUE(RestoreTokenStore::forUser()->save("display-2", kToken)) << ignored;
    EXPECT_TRUE(std::filesystem::exists(dir / "home/.local/state/ottercap/display-2.token"));
  }

  if (savedState)
    ::setenv("XDG_STATE_HOME", oldState.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
  if (savedHome)
    ::setenv("HOME", oldHome.c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace otter::platform
