/*
 * Checks how version text is split into numbers, compared, read from a list and turned into a
 * download URL, with tables of plain strings and no server or files. Numbers are handled as digit
 * strings, so their length has no limit set by an integer type. The list parser builds on the same
 * comparison by value but adds rules on text: repeats and the ignored version 4.5.0 are recognised
 * by their spelling. That ignored version is also refused when a URL is built.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "update_protocol/versions.h"

using namespace update_protocol;

namespace {

// Flattens the components to their digit strings, so that a table can compare them and a failure
// prints them.
std::vector<std::string> digits_of(const VersionComponents& c) {
  std::vector<std::string> out;
  for (const auto& n : c) out.push_back(n.digits);
  return out;
}

// Returns the message of the failure, or "" when the list is accepted. The messages expected below
// are not empty, so a list accepted by mistake fails its row.
std::string parse_error(std::string_view text) {
  try {
    parse_versions(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(NormalizeVersion, TakesEveryRunOfDigits) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  };
  // The result has at least one component: text without digits counts as version 0. Leading zeros
  // go, but a group of zeros keeps one, so "000" gives "0" and not an empty string.
  const Row rows[] = {
      {"plain", "1.2.3", {"1", "2", "3"}},
      {"leading zeros drop out", "01.002", {"1", "2"}},
      {"letters separate", "v1.2-beta3", {"1", "2", "3"}},
      {"empty text", "", {"0"}},
      {"no digits", "abc", {"0"}},
      {"longer than any integer type", "1.99999999999999999999999", {"1", "99999999999999999999999"}},
      {"all zeros", "000", {"0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(digits_of(normalize_version(row.text)), row.expected);
  }
}

TEST(IsNewer, ComparesNumbersByValueWithZeroPadding) {
  struct Row {
    const char* remote;
    const char* local;
    bool newer;
  };
  // Groups compare as numbers: 10 beats 9 although "1.10" sorts before "1.9" as text. The shorter
  // version is padded with zeros, so "1" and "1.0" are equal and neither is newer. The long pair
  // shows that more digits win even against a row of nines.
  const Row rows[] = {
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"1.0", "1", false},
      {"1", "1.0", false},
      {"0.1", "0", true},
      {"0", "0", false},
      {"2.0", "10.0", false},
      {"1.100000000000000000000", "1.99999999999999999999", true},
      {"1.99999999999999999999", "1.100000000000000000000", false},
      {"007", "7", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.remote) + " vs " + row.local);
    EXPECT_EQ(is_newer(row.remote, row.local), row.newer);
  }
}

TEST(ParseVersions, AcceptedLists) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  };
  // Ignored and repeated versions are dropped before the order is checked: otherwise 4.5.0 after
  // 5.0, or the second 1.0 after 2.0, would count as descending. Among equal values the one with
  // fewer groups comes first, so 1.0 precedes 1.0.0, while 1.01 and 1.1 have two groups each and
  // may stand either way. 4.5.00 equals 4.5.0 in value but is spelled differently, so it stays.
  const Row rows[] = {
      {"comments blanks and white space", "# list\n\n  1.0  \n\t1.1\n", {"1.0", "1.1"}},
      {"CR LF and lone CR line ends", "1.0\r\n1.1\r1.2", {"1.0", "1.1", "1.2"}},
      {"ignored newest line", "1.0\n2.0\n4.5.0\n", {"1.0", "2.0"}},
      {"ignored version out of order", "5.0\n4.5.0\n6.0", {"5.0", "6.0"}},
      {"repeat counts once at its first place", "1.0\n2.0\n1.0\n3.0", {"1.0", "2.0", "3.0"}},
      {"shorter before added .0 group", "1.0\n1.0.0", {"1.0", "1.0.0"}},
      {"equal values with leading zeros either order", "1.01\n1.1", {"1.01", "1.1"}},
      {"ignored membership is by text", "4.5.0\n4.5.00", {"4.5.00"}},
      {"long numbers", "1.9\n1.99999999999999999999999", {"1.9", "1.99999999999999999999999"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_versions(row.text), row.expected);
  }
}

TEST(ParseVersions, RejectedListsNameTheirFault) {
  const std::string bad = "Некорректная версия в файле versions: ";
  const std::string empty = "Файл versions пуст";
  const std::string order = "Версии в файле versions должны быть отсортированы от старой к новой";
  struct Row {
    const char* name;
    const char* text;
    std::string message;
  };
  // A "#" starts a comment only at the beginning of a line, so "1.1 # hotfix" is malformed as a
  // whole. The message quotes the line without its outer white space and names just the first bad
  // one. A list with nothing left after skipping counts as empty.
  const Row rows[] = {
      {"trailing comment", "1.0\n1.1 # hotfix\n", bad + "1.1 # hotfix"},
      {"letter in version", "  1.2a  ", bad + "1.2a"},
      {"leading dot", ".1", bad + ".1"},
      {"trailing dot", "1.", bad + "1."},
      {"empty group", "1..2", bad + "1..2"},
      {"first malformed line stops", "x\n2..0", bad + "x"},
      {"empty text", "", empty},
      {"only ignored, comments and blanks", "# c\n\n4.5.0\n", empty},
      {"descending", "2.0\n1.0", order},
      {"added .0 group before shorter", "1.0.0\n1.0", order},
      {"numbers compared by value", "1.10\n1.9", order},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_error(row.text), row.message);
  }
}

TEST(VersionUrl, EncodesEachPartAsOneSegmentUnderTheBase) {
  struct Row {
    const char* name;
    const char* version;
    const char* base;
    const char* expected;
  };
  // However many slashes end the base, one remains. A slash or question mark inside the version
  // becomes %2F or %3F and cannot open a new path part or a query. The dot in "2.0" stays, but a
  // version of ".." has its dots encoded. Non-ASCII text is encoded byte by byte: the first letter
  // of "в1" is two bytes in UTF-8, giving %D0%B2.
  const Row rows[] = {
      {"no trailing slash", "2.0", "https://example.org/builds", "https://example.org/builds/2.0/patch.zip"},
      {"one trailing slash", "2.0", "https://example.org/builds/", "https://example.org/builds/2.0/patch.zip"},
      {"several trailing slashes", "2.0", "https://example.org/builds///", "https://example.org/builds/2.0/patch.zip"},
      {"slash and query characters", "1/2?x", "https://example.org/builds/",
       "https://example.org/builds/1%2F2%3Fx/patch.zip"},
      {"non-ASCII bytes", "в1", "https://example.org/b/", "https://example.org/b/%D0%B21/patch.zip"},
      {"space and tilde", "a b~", "https://example.org/b/", "https://example.org/b/a%20b~/patch.zip"},
      {"dot segment stays in the folder", "..", "https://example.org/builds/",
       "https://example.org/builds/%2E%2E/patch.zip"},
      {"port kept", "3", "http://127.0.0.1:8080/builds", "http://127.0.0.1:8080/builds/3/patch.zip"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(version_url(row.version, "patch.zip", row.base), row.expected);
  }
}

TEST(VersionUrl, IgnoredVersionCannotBeDownloaded) {
  // Two file names show that the refusal depends on the version alone.
  for (const char* file : {"patch.zip", "anything"}) {
    try {
      version_url("4.5.0", file, "https://example.org/builds/");
      FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Версия 4.5.0 игнорируется и не может быть скачана");
    }
  }
}

TEST(BuildsUrl, DefaultIsHttpsBuildsFolderAndVersionsBelowIt) {
  EXPECT_TRUE(BUILDS_URL.starts_with("https://"));
  EXPECT_TRUE(VERSIONS_URL.ends_with("/builds/versions"));
  // Leaves out the base to test the default one. The slash is added only if BUILDS_URL lacks it,
  // so the check holds for either spelling of the constant.
  EXPECT_EQ(version_url("1.0", "patch.zip"), BUILDS_URL + (BUILDS_URL.ends_with("/") ? "" : "/") + "1.0/patch.zip");
}
