/*
 * Exercises the profile list on a real file system, inside a temporary folder made for each case.
 * A save goes through connections.json.tmp, which is then renamed over connections.json, and many
 * cases check what remains when one of those steps fails. Reads must treat a missing file as an
 * empty list but report damaged content without changing it. The remaining cases cover lookups by
 * id, permissions, leftover temporary files and keys the profile does not know.
 */
#include "profiles/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/file_mode.h"
#include "support/files.h"
#include "support/matchers.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using testing::HasError;
using testing::HasValue;
using testing::IsOk;
using testing::mode_of;
using testing::read_file_bytes;
using testing::write_file_bytes;

// Its text form is 11111111-0000-4000-8000-000000000001, which the hand-written JSON in the last
// case relies on.
constexpr Uuid kFirst{{0x11, 0x11, 0x11, 0x11, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr Uuid kSecond{{0x22, 0x22, 0x22, 0x22, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x02}};

ConnectionProfile profile(const Uuid& id, std::string name) {
  return {.id = id, .name = std::move(name), .engine = Engine::postgres, .host = "h", .port = 5432, .database = "d",
          .username = "u"};
}

class ProfileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "profiles-store-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and root can be taken from pattern only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // Neither of the two levels exists yet, so the first save has to create both.
    dir = root / "config" / "io.quarl.tunedesk";
    file = dir / "connections.json";
    tmp = dir / "connections.json.tmp";
  }
  void TearDown() override { fs::remove_all(root); }

  // A saved list to compare against after a failure.
  std::string save_good_file() {
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a string.
    EXPECT_THAT(save_profiles(dir, {profile(kFirst, "good")}), IsOk());
    return read_file_bytes(file);
  }

  fs::path root, dir, file, tmp;
};

TEST_F(ProfileStore, MissingFileIsAnEmptyListAndCreatesNothing) {
  EXPECT_THAT(list_connections(dir), HasValue(std::vector<ConnectionProfile>{}));
  // Checks the upper level, so a read that created even part of the path would be noticed.
  EXPECT_FALSE(fs::exists(root / "config"));
}

TEST_F(ProfileStore, FirstSaveCreatesAPrivateFolderAndFile) {
  ASSERT_THAT(save_profiles(dir, {profile(kFirst, "a"), profile(kSecond, "b")}), IsOk());
  // The parent folder is created by the save as well and has to be just as private as the inner
  // one.
  EXPECT_EQ(mode_of(root / "config"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_THAT(list_connections(dir), HasValue(std::vector{profile(kFirst, "a"), profile(kSecond, "b")}));

  ASSERT_THAT(save_profiles(dir, {}), IsOk());
  // Saving an empty list writes a file with two bytes; it does not remove the file.
  EXPECT_EQ(read_file_bytes(file), "[]");
  EXPECT_THAT(list_connections(dir), HasValue(std::vector<ConnectionProfile>{}));
}

TEST_F(ProfileStore, FindTakeAndRemoveWorkById) {
  // Two entries share kFirst, and saving accepts that. Finding returns the earlier one, "first",
  // while removing drops both and leaves only "other".
  const std::vector list{profile(kFirst, "first"), profile(kSecond, "other"), profile(kFirst, "duplicate")};
  ASSERT_THAT(save_profiles(dir, list), IsOk());
  EXPECT_THAT(find_profile(dir, kFirst), HasValue(profile(kFirst, "first")));
  EXPECT_THAT(find_profile(dir, Uuid{}), HasError("That connection no longer exists."));
  // The function takes over the list it is given, so it gets a copy and list stays intact for the
  // checks that follow.
  EXPECT_EQ(take_profile_by_id(std::vector(list), kSecond), profile(kSecond, "other"));
  EXPECT_EQ(take_profile_by_id(std::vector(list), Uuid{}), std::nullopt);
  EXPECT_EQ(remove_profile(list, kFirst), std::vector{profile(kSecond, "other")});
  EXPECT_EQ(remove_profile(list, Uuid{}), list);
}

TEST_F(ProfileStore, UnreadableFilesFailAndStayUntouched) {
  // Saving once creates the folder that the direct writes below need.
  ASSERT_THAT(save_profiles(dir, {}), IsOk());
  struct Case {
    std::string contents;
    std::string error;
  };
  const std::string path = file.string();
  const Case cases[] = {
      {"", "parse " + path + ": EOF while parsing a value at line 1 column 0"},
      {"\xef\xbb\xbf[]", "parse " + path + ": expected value at line 1 column 1"},
      {"{}", "parse " + path + ": invalid type: map, expected a sequence at line 1 column 0"},
      {"[1]", "parse " + path + ": invalid type: integer `1`, expected struct ConnectionProfile at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    write_file_bytes(file, c.contents);
    EXPECT_THAT(list_connections(dir), HasError(c.error));
    EXPECT_THAT(find_profile(dir, kFirst), HasError(c.error));
    // A failed read must leave the bytes alone, so that a damaged list can still be recovered by
    // hand.
    EXPECT_EQ(read_file_bytes(file), c.contents);
  }
}

TEST_F(ProfileStore, FolderWhereTheFileShouldBe) {
  // Creates a folder at the path of the file itself. The temporary file can still be written
  // beside it, so the save gets as far as the rename and fails there.
  fs::create_directories(file);
  EXPECT_THAT(list_connections(dir), HasError("read " + file.string() + ": not a regular file"));
  EXPECT_THAT(save_profiles(dir, {profile(kFirst, "a")}),
              HasError("replace " + file.string() + ": Is a directory (os error 21)"));
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(ProfileStore, FolderWhereTheTemporaryFileShouldBe) {
  const std::string good = save_good_file();
  // The inner folder keeps the obstacle from being empty, so it could not be cleared away with a
  // simple unlink or rmdir. The save fails at the write step, before the good file is touched.
  fs::create_directories(tmp / "inside");
  EXPECT_THAT(save_profiles(dir, {profile(kSecond, "new")}),
              HasError("write " + tmp.string() + ": Is a directory (os error 21)"));
  EXPECT_EQ(read_file_bytes(file), good);
}

TEST_F(ProfileStore, FileWhereTheFolderShouldBe) {
  fs::create_directories(dir.parent_path());
  write_file_bytes(dir, "not a folder");
  // There is no such folder, so nothing is saved yet; the save then names what is in the way.
  EXPECT_THAT(list_connections(dir), HasValue(std::vector<ConnectionProfile>{}));
  EXPECT_THAT(save_profiles(dir, {profile(kFirst, "a")}),
              HasError("create " + dir.string() + ": File exists (os error 17)"));
  // One level deeper the system gives another reason: the path now runs through a regular file, so
  // the error is 20 and not 17.
  EXPECT_THAT(save_profiles(dir / "deeper", {}),
              HasError("create " + (dir / "deeper").string() + ": Not a directory (os error 20)"));
  EXPECT_EQ(read_file_bytes(dir), "not a folder");
}

TEST_F(ProfileStore, StaleTemporaryFileIsReplaced) {
  save_good_file();
  // Far longer than the new list and, with the next line, readable by others. Old bytes left at
  // the end would break the parse below, and a kept mode would show up as 0644.
  write_file_bytes(tmp, std::string(10000, 'x'));
  ::chmod(tmp.c_str(), 0644);
  ASSERT_THAT(save_profiles(dir, {profile(kSecond, "new")}), IsOk());
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_THAT(list_connections(dir), HasValue(std::vector{profile(kSecond, "new")}));
}

TEST_F(ProfileStore, TemporaryFileLinkIsNotFollowed) {
  save_good_file();
  const fs::path outside = root / "outside.txt";
  write_file_bytes(outside, "keep me");
  fs::create_symlink(outside, tmp);
  ASSERT_THAT(save_profiles(dir, {profile(kSecond, "new")}), IsOk());
  // Writing through the link would have overwritten this file, which lies outside the profile
  // folder.
  EXPECT_EQ(read_file_bytes(outside), "keep me");
  EXPECT_THAT(list_connections(dir), HasValue(std::vector{profile(kSecond, "new")}));
}

// The kernel cuts the write short once the file would pass the process's size limit.
TEST_F(ProfileStore, FailedWriteIsNeverRenamedOverTheGoodFile) {
  const std::string good = save_good_file();
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. While it is ignored, the write fails with error 27
  // instead, which the store can report.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges. A list
  // of two profiles is well over 64 bytes.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and the signal handler are restored, since
  // both apply to the whole process and would affect anything else that writes a file.
  auto result = save_profiles(dir, {profile(kFirst, "a"), profile(kSecond, "b")});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_THAT(result, HasError("write " + tmp.string() + ": File too large (os error 27)"));
  EXPECT_EQ(read_file_bytes(file), good);
  // A later save must work despite the failed attempt and leave no temporary file behind.
  EXPECT_THAT(save_profiles(dir, {profile(kSecond, "b")}), IsOk());
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(ProfileStore, UnknownKeysAreDroppedByTheNextSave) {
  // The file is written by hand, because save_profiles cannot produce the extra key.
  fs::create_directories(dir);
  write_file_bytes(file,
            R"([{"id":"11111111-0000-4000-8000-000000000001","name":"a","engine":"postgres","host":"h",)"
            R"("port":5432,"database":"d","username":"u","password":"hunter2"}])");
  auto loaded = list_connections(dir);
  ASSERT_THAT(loaded, HasValue(std::vector{profile(kFirst, "a")}));
  ASSERT_THAT(save_profiles(dir, *loaded), IsOk());
  // The loaded profile has no place for the unknown key, so writing the list back removes its
  // value from the disk file.
  EXPECT_EQ(read_file_bytes(file).find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace td
