// The scan cache: what each command that touches it leaves behind, and the outcome's JSON form.

#include "commands/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;

// Two distinct ids, both different from the default Uuid{} that stands for one never scanned.
constexpr Uuid kA{{1}};
constexpr Uuid kB{{2}};

// Without an issue id the issue list stays empty, not filled with a blank record.
ScanOutcome outcome_of(std::string database, std::string issue_id = "") {
  ScanOutcome out;
  out.snapshot.database = std::move(database);
  if (!issue_id.empty()) out.issues.push_back({.id = std::move(issue_id)});
  return out;
}

// The callback's result becomes the call's result, so a test sees either the stored name or the
// error for an id without an entry.
Result<std::string> cached_database(ScanCache& cache, const Uuid& id) {
  return with_cached_outcome(cache, id,
                             [](const ScanOutcome& o) -> Result<std::string> { return o.snapshot.database; });
}

TEST(ScanCache, StoreReplaceRemove) {
  ScanCache cache;
  EXPECT_THAT(cached_database(cache, kA), HasError("Run a scan first."));

  store_outcome(cache, kA, outcome_of("first"));
  store_outcome(cache, kA, outcome_of("second"));
  // A second id shows that replacing or removing one entry leaves the other alone.
  store_outcome(cache, kB, outcome_of("other"));
  EXPECT_THAT(cached_database(cache, kA), HasValue("second"));
  EXPECT_THAT(cached_database(cache, kB), HasValue("other"));

  // A status change replaces only the list; an id never scanned stays absent.
  replace_cached_issues(cache, kA, {{.id = "new"}});
  // Replacing the list for an unknown id must not create an entry, or a later read would find an
  // outcome without a real scan behind it.
  replace_cached_issues(cache, Uuid{}, {{.id = "ghost"}});
  EXPECT_THAT(with_cached_outcome(cache, kA, [](const ScanOutcome& o) -> Result<std::string> {
                return o.snapshot.database + "/" + o.issues.at(0).id;
              }),
              HasValue("second/new"));
  EXPECT_THAT(cached_database(cache, Uuid{}), HasError("Run a scan first."));

  remove_outcome(cache, kA);
  // Removing an id twice is harmless.
  remove_outcome(cache, kA);
  EXPECT_THAT(cached_database(cache, kA), HasError("Run a scan first."));
  EXPECT_THAT(cached_database(cache, kB), HasValue("other"));

  // A failing user of the entry passes its text on and leaves the lock free.
  EXPECT_THAT(with_cached_outcome(cache, kB, [](const ScanOutcome&) -> Status { return fail("write x: boom"); }),
              HasError("write x: boom"));
  // Succeeds only if the failed call above released the mutex on its error path. The lock taken
  // here is given back right away.
  EXPECT_TRUE(cache.mutex.try_lock());
  cache.mutex.unlock();
}

TEST(ScanCache, OutcomeHasExactlyThreeKeysInOrder) {
  std::string out;
  serialize_scan_outcome(out, outcome_of("db", "a1"));
  ASSERT_TRUE(out.starts_with(R"({"snapshot":{"schema_version":1,)")) << out;
  // The leading brace closes the snapshot, so the match proves that result follows it directly and
  // issues follows result. With the checks on the start and the end, that leaves no room for a
  // fourth key. An outcome without findings still writes all five severity counts.
  const auto result = out.find(R"(},"result":{"findings":[],"summary":{"critical":0,"high":0,"medium":0,"low":0,"info":0}},"issues":[{"id":"a1",)");
  EXPECT_NE(result, std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(R"("came_back":false}]})")) << out;
}

}  // namespace
}  // namespace td
