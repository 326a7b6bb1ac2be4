// Concurrency rules: sessions blocked or idle in a transaction at scan time, and the
// share of the server's waiting that was spent on locks.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/analyse.h"
#include "rules/text.h"

namespace td {
namespace {

// Fills the statement evidence when a session carries no query text, so that row appears in the
// finding either way.
constexpr std::string_view NOT_AVAILABLE = "(not available)";

// The blocker's id goes into "--" lines; a line break in it would end the comment and
// leave the rest of the text as live SQL.
std::string comment_safe(std::string_view text) {
  std::string out;
  // The loop appends at most one character for each one it reads, so the input length is enough
  // room for the result.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Drops the CR of a CR LF pair and leaves the LF to become the space, so "12\r\n34" turns into
    // "12 34" with one space, not two. A CR on its own falls through and is replaced by the line
    // below.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  return out;
}

std::string statement_or_not_available(const std::optional<std::string>& query) {
  // Only a missing query gets the placeholder; one that is present but empty still goes through
  // truncate_text. The limit of 200 keeps a long statement from swamping the evidence.
  return query ? truncate_text(*query, 200) : std::string(NOT_AVAILABLE);
}

std::string blocked_session_sql(Engine engine, std::string_view blocker) {
  // The id is text from the snapshot and is pasted into several lines below, so it is flattened
  // once here. Use `id`, not `blocker`, in any line added to these scripts.
  const std::string id = comment_safe(blocker);
  switch (engine) {
    case Engine::postgres:
      // Each line begins with "--", so running the whole script changes nothing. The steps
      // escalate: look at the session, cancel its query, and only then terminate its connection.
      return "-- Inspect the blocker before doing anything to it:\n"
             "-- SELECT query, state, xact_start FROM pg_stat_activity WHERE pid = " + id + ";\n"
             "-- Ask it to stop:\n"
             "-- SELECT pg_cancel_backend(" + id + ");\n"
             "-- Only if that does not work:\n"
             "-- SELECT pg_terminate_backend(" + id + ");";
    case Engine::sql_server:
      // Looking comes first because KILL ends the session and rolls back its open transaction,
      // which cannot be undone.
      return "-- Inspect the blocker before doing anything to it:\n"
             "-- SELECT * FROM sys.dm_exec_requests WHERE session_id = " + id + ";\n"
             "-- DBCC INPUTBUFFER(" + id + ");\n"
             "-- Only then, if it is genuinely stuck:\n"
             "-- KILL " + id + ";";
  }
  // Reaching this is undefined behaviour, so a new Engine value needs its own case above.
  std::unreachable();
}

void check_blocked_sessions(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // Gives one finding per waiting session, not per blocker: three sessions stuck behind the same
  // one produce three findings that name the same blocker.
  for (const SessionInfo& s : snapshot.sessions) {
    // Must stay ahead of the code below, which dereferences blocked_by without testing it again.
    if (!s.blocked_by) continue;
    // Written as "not at least 30" so that a NaN duration does not qualify.
    if (!(s.duration_seconds >= 30.0)) continue;
    // Whole seconds, for display only. The thresholds and the weight use the raw duration, so
    // 300.4 reads as "300 seconds" and is still rated high, while exactly 300 is medium.
    const std::string seconds = format_fixed(s.duration_seconds, 0);

    Finding f = new_finding_owned_title("BLOCKED_SESSION",
                                        "A session has been blocked for " + seconds + " seconds");
    f.severity = s.duration_seconds > 300.0 ? Severity::high : Severity::medium;
    f.category = Category::concurrency;
    f.confidence = Confidence::medium;
    f.summary = "At the moment this scan ran, session " + s.session_id + " had been waiting " + seconds +
                " seconds for session " + *s.blocked_by + " to release a lock.";
    f.explanation =
        R"(One session holds a lock another needs, and the second waits. That is normal for milliseconds and a problem for minutes — and the usual cause is not the query that is waiting but the transaction that is holding, which may well be doing nothing at all while it holds it. Look at the blocker first, not the victim.)";
    f.weight = s.duration_seconds;
    add_evidence(f, "Blocked session", s.session_id);
    add_evidence(f, "Blocked by", *s.blocked_by);
    add_evidence(f, "Waiting for", seconds + " seconds");
    add_evidence(f, "Blocked statement", statement_or_not_available(s.query));
    // can_apply is false to match the script, which holds nothing but comments; which session to
    // stop is left to a person.
    set_remediation(f, Remediation{.sql = blocked_session_sql(snapshot.engine, *s.blocked_by),
                                   .risk = Risk::high,
                                   .can_apply = false});
    findings.push_back(std::move(f));
  }
}

void check_idle_in_transaction(const Snapshot& snapshot, std::vector<Finding>& findings) {
  for (const SessionInfo& s : snapshot.sessions) {
    // An exact, case-sensitive match on the state text, so plain "idle" sessions, which hold no
    // transaction open, are passed over.
    if (s.state != "idle in transaction") continue;
    // The negated test again keeps NaN out. A session idle for exactly 60 seconds qualifies.
    if (!(s.duration_seconds >= 60.0)) continue;
    const std::string seconds = format_fixed(s.duration_seconds, 0);

    Finding f = new_finding_owned_title("PG.IDLE_IN_TRANSACTION",
                                        "A transaction has been open and idle for " + seconds + " seconds");
    // Both limits are twice those for blocked sessions: reporting starts at 60 seconds and high
    // severity lies above 600.
    f.severity = s.duration_seconds > 600.0 ? Severity::high : Severity::medium;
    f.category = Category::concurrency;
    f.confidence = Confidence::medium;
    f.summary = "Session " + s.session_id +
                " has an open transaction and is not running anything. It is holding whatever locks it took, "
                "and it is holding back vacuum across the whole database.";
    f.explanation =
        R"(While any transaction is open, PostgreSQL must keep every row version that transaction might still need to see — including in tables it has never touched, because it might yet look at them. So one connection left idle in a transaction stops vacuum reclaiming dead rows database-wide, and bloat accumulates everywhere for as long as it sits there. The usual cause is an application that opened a transaction and then went off to do something slow, such as calling another service, before committing.)";
    f.weight = s.duration_seconds;
    add_evidence(f, "Session", s.session_id);
    add_evidence(f, "Idle for", seconds + " seconds");
    add_evidence(f, "Last statement", statement_or_not_available(s.query));
    // Built as a named local because add_caveat takes a non-const reference and cannot bind to a
    // temporary.
    Remediation r{.sql = "-- Bound it at the server so no client can do this again:\n"
                         "-- ALTER SYSTEM SET idle_in_transaction_session_timeout = '60s';\n"
                         "-- SELECT pg_reload_conf();\n"
                         "-- The real fix is in the application: commit or roll back before\n"
                         "-- doing anything slow inside a transaction.",
                  .risk = Risk::high,
                  .can_apply = false};
    add_caveat(r,
               "The timeout terminates the connection, so the application must be able to reconnect. That is "
               "nearly always true of a connection pool and worth checking for anything else.");
    // The remediation is moved from here, so caveats have to be added before this call.
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

// SQL Server names its lock waits with this prefix, LCK_M_X for example. Wait types without it
// count only towards the total.
bool is_lock_wait(const WaitStat& w) { return w.wait_type.starts_with("LCK_M_"); }

void check_high_lock_waits(const Snapshot& snapshot, std::vector<Finding>& findings) {
  if (snapshot.waits.empty()) return;
  double total = 0.0;
  double lock = 0.0;
  const WaitStat* largest = nullptr;
  for (const WaitStat& w : snapshot.waits) {
    // Added before the lock test so that the total covers lock waits as well. Moved below the
    // `continue`, it would hold lock time alone and the share would come out as 1.
    total += w.wait_time_ms;
    if (!is_lock_wait(w)) continue;
    lock += w.wait_time_ms;
    // ">=" so that of several equal greatest waits the last is named.
    if (largest == nullptr || w.wait_time_ms >= largest->wait_time_ms) largest = &w;
  }
  // Guards the division: a total of zero, a negative one or NaN ends the rule with no finding.
  if (!(total > 0.0)) return;
  const double share = lock / total;
  // With 1500 ms waited in all, 300 ms on locks gives 0.2 and is reported as medium; 600 ms gives
  // 0.4 and is high. Both limits are inclusive.
  if (!(share >= 0.2)) return;
  const std::string percent = format_fixed(share * 100.0, 0);

  Finding f = new_finding_owned_title("MSSQL.HIGH_LOCK_WAITS",
                                      "Lock waits are " + percent + "% of all time spent waiting");
  f.severity = share >= 0.4 ? Severity::high : Severity::medium;
  f.category = Category::concurrency;
  f.confidence = Confidence::high;
  f.summary = "Of " + format_duration(total) +
              " the server has spent waiting since the statistics were reset, " + format_duration(lock) +
              " was sessions waiting for locks held by other sessions.";
  f.explanation =
      R"(Waiting on locks is not the same problem as being slow. It means transactions are holding locks longer than they need to — usually because they are longer than they need to be, or because they are reading more rows than they need and locking all of them on the way past. Adding an index often fixes lock contention as a side effect, by cutting the number of rows a statement has to touch and therefore lock.)";
  // This weight is in milliseconds, whereas the two session rules above use seconds.
  f.weight = lock;
  add_evidence(f, "Total wait time", format_duration(total));
  add_evidence(f, "Lock wait time", format_duration(lock));
  add_evidence(f, "Share", percent + "%");
  // A share of at least 0.2 of a positive total means that a lock wait was seen, so the pointer is
  // set by now; the test keeps the dereference below independent of that reasoning.
  if (largest != nullptr) {
    add_evidence(f, "Largest single lock wait type",
                 largest->wait_type + " (" + format_duration(largest->wait_time_ms) + ")");
  }
  set_remediation(f, Remediation{.sql = "-- Consider READ_COMMITTED_SNAPSHOT, which lets readers see a\n"
                                        "-- consistent committed snapshot instead of queueing behind writers:\n"
                                        "-- ALTER DATABASE CURRENT SET READ_COMMITTED_SNAPSHOT ON;\n"
                                        "-- It needs a moment with no other connections to the database, and it\n"
                                        "-- shifts row-version storage into tempdb.",
                                 .risk = Risk::high,
                                 .can_apply = false});
  findings.push_back(std::move(f));
}

}  // namespace

// Findings are appended in the order of the calls, and whatever the vector already holds is left
// alone.
void check_concurrency_rules(const Snapshot& snapshot, std::vector<Finding>& findings) {
  check_blocked_sessions(snapshot, findings);
  switch (snapshot.engine) {
    case Engine::postgres:
      check_idle_in_transaction(snapshot, findings);
      break;
    case Engine::sql_server:
      break;
  }
  // Runs for both engines without an engine test: waits that lack the lock prefix give a share of
  // 0, which stays under the limit.
  check_high_lock_waits(snapshot, findings);
}

}  // namespace td
