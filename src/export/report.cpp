/*
 * Builds the Markdown text of a scan by appending to one string from top to bottom: header lines,
 * counts, degraded notes, findings, cleared issues. render_report drives it and hands each finding
 * to append_finding, together with the tracked issue that FirstIssueIndex returns for its id, or
 * null. The small helpers above it decide how foreign text may enter: on one line, as a table
 * cell, as a code span or as a fenced block. Nothing here reads a file or changes its inputs, and
 * the two collect functions return pointers into the lists they are given.
 */
#include "export/report.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "commands/issue_record.h"
#include "export/issue_index.h"
#include "json/text.h"
#include "rules/text.h"

namespace td {
namespace {

// Counted in bytes, not characters, so a value with many non-ASCII letters leaves the table
// sooner.
constexpr std::size_t kLongestTableValue = 120;

// From the RFC 3339 form, whose date and time fields are fixed-width for every year we hold.
std::string scan_time_text(UtcTime t) {
  // For 2024-05-01T09:30:15Z the first 10 characters give the date and the 5 from offset 11 give
  // 09:30, so the line reads 2024-05-01 09:30 UTC; seconds are dropped.
  const std::string text = json::format_rfc3339(t);
  return text.substr(0, 10) + " " + text.substr(11, 5) + " UTC";
}

std::string date_text(UtcTime t) { return json::format_rfc3339(t).substr(0, 10); }

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values, which a plain char holding a non-ASCII byte can
  // have, hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// For the places Markdown reads as one line (headings, list items, table cells, code spans): a CR or
// LF in a name would end the line there and start another block.
void append_on_one_line(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
}

std::string on_one_line(std::string_view text) {
  std::string out;
  append_on_one_line(out, text);
  return out;
}

// Only values that passed fits_table come here, so there is no LF to handle; a CR still can occur
// and becomes a space. A "|" would otherwise end the cell.
void append_table_value(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '|') out.push_back('\\');
    out.push_back(c == '\r' ? ' ' : c);
  }
}

// A run restarts at every other character: a text with two backticks, a letter and one more
// backtick gives 2. Text without backticks, or empty text, gives 0.
std::size_t longest_backtick_run(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// A code span whose delimiter no run of backticks inside it matches, so a name holding backticks
// stays inside; padded with a space where a backtick would touch the delimiter, which readers strip.
void append_code_span(std::string& out, std::string_view text) {
  // One backtick more than the longest run inside: a name with single backticks gets a delimiter
  // of two, a name with none gets the usual one.
  const std::string fence(longest_backtick_run(text) + 1, '`');
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  out += fence;
  if (pad) out += ' ';
  append_on_one_line(out, text);
  if (pad) out += ' ';
  out += fence;
}

// Splits evidence between the table and the blocks below it. append_finding asks it in both
// passes, so every item is printed in exactly one of the two places.
bool fits_table(const Evidence& e) {
  return e.value.size() <= kLongestTableValue && e.value.find('\n') == std::string::npos;
}

// The fence is longer than any run of backticks in the text, so none of them can close the block.
void append_sql_block(std::string& out, std::string_view sql) {
  // Trimmed so that the closing fence follows the last line of the statement directly, with no
  // blank lines inside the block.
  const std::string_view text = trim_white_space(sql);
  // Three backticks is the shortest fence Markdown accepts; a statement containing a run of three
  // gets four.
  const std::string fence(std::max<std::size_t>(3, longest_backtick_run(text) + 1), '`');
  out += fence + "sql\n";
  out += text;
  out += "\n" + fence + "\n\n";
}

// `number` is the position shown to the reader, counted from 1. `issue` is null when the finding
// has no tracked record, and the heading then ends after the title.
void append_finding(std::string& out, std::size_t number, const Finding& f, const IssueRecord* issue) {
  out += "### " + json::format_u64(number) + ". [" + upper_ascii(severity_display_name(f.severity)) + "] ";
  append_on_one_line(out, f.title);
  if (issue != nullptr) {
    out += " — ";
    out += issue_status_label(issue->status);
  }
  out += "\n\n";
  if (f.object) {
    append_code_span(out, *f.object);
    out += "\n\n";
  }
  out += f.summary + "\n\n" + f.explanation + "\n\n";

  if (!f.evidence.empty()) {
    out += "| Evidence | Value |\n|---|---|\n";
    // Two passes over the same list: a fenced block between two rows would end the table, so long
    // or multi-line values wait until the table is complete.
    for (const Evidence& e : f.evidence) {
      if (!fits_table(e)) continue;
      out += "| " + on_one_line(e.label) + " | ";
      append_table_value(out, e.value);
      out += " |\n";
    }
    // The blank line ends the table; without it the next bold label would be read as one more row.
    out += "\n";
    for (const Evidence& e : f.evidence) {
      if (fits_table(e)) continue;
      out += "**" + on_one_line(e.label) + "**\n\n";
      append_sql_block(out, e.value);
    }
  }

  if (f.remediation) {
    const Remediation& fix = *f.remediation;
    out += "**Suggested fix**\n\n";
    append_sql_block(out, fix.sql);
    if (fix.rollback_sql) {
      // The blank line after the summary tag matters: Markdown inside an HTML block is only
      // rendered again after one, and the fenced SQL follows.
      out += "<details><summary>How to undo it</summary>\n\n";
      append_sql_block(out, *fix.rollback_sql);
      out += "</details>\n\n";
    }
    for (const std::string& caveat : fix.caveats) out += "> " + caveat + "\n\n";
  }

  out += "_Rule ";
  append_code_span(out, f.rule_id);
  out += " · ";
  out += category_display_name(f.category);
  out += " · confidence ";
  out += confidence_display_name(f.confidence);
  out += "_\n\n";
}

}  // namespace

// The pointers refer to elements of snapshot.notes, so the result must not outlive the snapshot or
// a change to that list.
std::vector<const CollectionNote*> collect_degraded_notes(const Snapshot& snapshot) {
  std::vector<const CollectionNote*> out;
  for (const CollectionNote& note : snapshot.notes) {
    if (note.severity == NoteSeverity::degraded) out.push_back(&note);
  }
  return out;
}

// As above, the pointers stay valid only while `issues` lives and is not resized.
std::vector<const IssueRecord*> collect_cleared_issues(const std::vector<IssueRecord>& issues) {
  std::vector<const IssueRecord*> out;
  for (const IssueRecord& issue : issues) {
    if (issue.status == IssueStatus::cleared) out.push_back(&issue);
  }
  return out;
}

std::string render_report(const Snapshot& snapshot, const AnalysisResult& result,
                          const std::vector<IssueRecord>& issues) {
  std::string out;
  out += "# Tunedesk report — " + on_one_line(snapshot.database) + "\n\n";
  out += "- **Engine:** ";
  out += engine_display_name(snapshot.engine);
  out += " (" + on_one_line(snapshot.server.version) + ")\n";
  out += "- **Scanned:** " + scan_time_text(snapshot.collected_at) + "\n";
  // The window is optional; without it the whole line is left out. At 6 hours the warning about
  // unused objects is added, at exactly 24 it is not.
  if (const auto hours = snapshot.server.stats_window_hours) {
    out += "- **Statistics window:** " + format_fixed(*hours, 1) + " hours";
    if (*hours < 24) out += " — too short to draw conclusions about what is unused";
    out += "\n";
  }
  out += "\n";

  const AnalysisSummary& s = result.summary;
  out += "**" + json::format_u64(result.findings.size()) + " findings:** " + json::format_u64(s.critical) +
         " critical, " + json::format_u64(s.high) + " high, " + json::format_u64(s.medium) + " medium, " +
         json::format_u64(s.low) + " low, " + json::format_u64(s.info) + " informational.\n\n";

  if (!issues.empty()) {
    std::uint64_t counts[4] = {};
    // The status value itself is the index, so the texts below depend on the enum's order: 0 to
    // do, 1 marked fixed, 2 cleared, 3 ignored. Adding or reordering a status means changing the
    // array size and these texts together.
    for (const IssueRecord& issue : issues) ++counts[static_cast<std::size_t>(issue.status)];
    out += "**Progress:** " + json::format_u64(counts[0]) + " to do, " + json::format_u64(counts[1]) +
           " marked fixed (awaiting a rescan), " + json::format_u64(counts[2]) + " cleared, " +
           json::format_u64(counts[3]) + " ignored.\n\n";
  }

  if (const auto notes = collect_degraded_notes(snapshot); !notes.empty()) {
    out += "## What could not be collected\n\n";
    out += "These parts of the scan did not run, so any advice that would have come from them is missing rather "
           "than absent.\n\n";
    for (const CollectionNote* note : notes) {
      out += "- **" + on_one_line(note->subject) + "** — " + on_one_line(note->detail);
      if (note->remedy) {
        // Indented by two spaces so the remedy becomes a nested item of the note above it.
        out += "\n  - Fix: ";
        append_code_span(out, *note->remedy);
      }
      out += "\n";
    }
    out += "\n";
  }

  if (result.findings.empty()) {
    out += "## Findings\n\nNothing to report. Every rule that could run, ran clean.\n";
    return out;
  }

  out += "## Findings\n\n";
  // The index keeps views of the ids and pointers to the records in `issues`, which stays
  // unchanged for the whole loop. Building it once avoids a search through the list for every
  // finding.
  const FirstIssueIndex index(issues);
  for (std::size_t i = 0; i < result.findings.size(); ++i) {
    const Finding& f = result.findings[i];
    append_finding(out, i + 1, f, index.find(f.id));
  }

  if (const auto cleared = collect_cleared_issues(issues); !cleared.empty()) {
    out += "## Cleared\n\nNo longer detected by the latest scan.\n\n";
    for (const IssueRecord* issue : cleared) {
      out += "- [";
      out += severity_display_name(issue->severity);
      out += "] " + on_one_line(issue->title);
      if (issue->object) {
        out += " (";
        append_code_span(out, *issue->object);
        out += ")";
      }
      out += " — cleared " + date_text(issue->status_changed_at) + "\n";
    }
    out += "\n";
  }

  out += "---\n\n_Generated by Quarl Tunedesk. Every statement in this report is a suggestion; review it against "
         "your own workload before running it._\n";
  return out;
}

}  // namespace td
