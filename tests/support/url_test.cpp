/*
 * Checks the URL parser against Node's URL class on a shared case table. A Node script parses each
 * input, and our result is reshaped into Node's getter layout and compared field by field. Cases
 * marked "differs" are checked against our own expected href instead, and a note is printed if
 * Node now gives our result. Further tests check that a parsed href parses back to the same URL,
 * that absent and empty query, fragment and host stay apart, and that input that is not UTF-8 is
 * refused.
 */
#include "support/url.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/json.h"

extern char** environ;

namespace qm::url {
namespace {

// Both fixtures are found from the source tree, so the test does not depend on its working
// directory.
const std::string kCasesPath = std::string(QM_SOURCE_DIR) + "/tests/fixtures/url_cases.json";
const std::string kOraclePath = std::string(QM_SOURCE_DIR) + "/tests/fixtures/url_oracle.mjs";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The view points into the string held by v, so v must outlive it.
std::string_view view(const json::Value& v) {
  const auto& s = v.as_string();
  return {s.data(), s.size()};
}

// Runs `node <oracle> <table>` (node found on PATH, no shell) and answers its standard output, or
// an explanation starting with "error:".
std::string run_oracle() {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "error: pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child the write end becomes stdout and both original pipe ends are closed, so only the
  // duplicate stays open there.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::string node = "node", oracle = kOraclePath, table = kCasesPath;
  char* argv[] = {node.data(), oracle.data(), table.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its own write end before reading; otherwise an open writer would remain and
  // read would never return zero.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return "error: cannot start node from PATH (errno " + std::to_string(spawned) + ")";
  }
  std::string out;
  char chunk[4096];
  // Reads until end-of-file, retrying a read interrupted by a signal and stopping on any other
  // error.
  for (;;) {
    const ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
    if (got > 0) {
      out.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  // Reaps the child, retrying on EINTR; a non-zero exit or death by signal becomes an error
  // string, not output.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "error: the oracle failed";
  return out;
}

// Our URL in the shape of Node's URL getters.
json::Object as_node_would_show(const Url& u) {
  json::Object o;
  const std::string hostname = u.host.value_or("");
  const std::string port = u.port ? std::to_string(*u.port) : "";
  o["href"] = u.href;
  o["protocol"] = u.scheme + ":";
  o["username"] = u.username;
  o["password"] = u.password;
  o["host"] = port.empty() ? hostname : hostname + ":" + port;
  o["hostname"] = hostname;
  o["port"] = port;
  o["pathname"] = u.path;
  // An absent query and an empty one both give an empty search, as Node shows them; fragment and
  // hash work the same way.
  o["search"] = u.query && !u.query->empty() ? "?" + *u.query : "";
  o["hash"] = u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
  o["origin"] = origin(u);
  return o;
}

std::string describe(const std::optional<Url>& u) {
  return u ? json::write(as_node_would_show(*u)) : std::string("failure");
}

TEST(UrlParse, AgreesWithNodeOnTheCaseTable) {
  const auto table = json::read(read_file(kCasesPath));
  ASSERT_TRUE(table) << "cannot read " << kCasesPath;
  const auto& cases = table->as_object().at("cases").as_array();
  ASSERT_GE(cases.size(), 60u);

  const std::string oracle_out = run_oracle();
  ASSERT_FALSE(oracle_out.starts_with("error:")) << oracle_out;
  const auto oracle = json::read(oracle_out);
  ASSERT_TRUE(oracle) << "the oracle's output is not JSON: " << oracle_out.substr(0, 200);
  const auto& results = oracle->as_object().at("results").as_array();
  // Node's results are matched to cases by position, so the counts must agree.
  ASSERT_EQ(results.size(), cases.size());
  const std::string node_version(view(oracle->as_object().at("node")));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i].as_object();
    const std::string input(view(c.at("input")));
    SCOPED_TRACE("case " + std::to_string(i) + " " + json::write(c.at("input")) + ": " +
                 std::string(view(c.at("why"))));
    const auto ours = parse(input);
    const auto& theirs = results[i];

    // For a listed difference our result must match the "ours" entry: null means the parse must
    // fail, otherwise our href must equal its text.
    if (const auto* differs = c.if_contains("differs")) {
      // A known difference: we hold to the standard (or refuse), Node does something else.
      const auto& expected = differs->as_object().at("ours");
      if (expected.is_null()) {
        EXPECT_FALSE(ours) << "expected failure, got " << describe(ours);
      } else {
        ASSERT_TRUE(ours) << "expected " << json::write(expected);
        EXPECT_EQ(ours->href, view(expected));
      }
      // Node agrees when both fail or when its fields equal ours; this is only reported and never
      // fails the test.
      const bool node_agrees = ours ? (!theirs.is_null() && theirs.as_object() == as_node_would_show(*ours))
                                    : theirs.is_null();
      if (node_agrees) {
        std::cout << "note: Node " << node_version << " now agrees on " << json::write(c.at("input"))
                  << "; its 'differs' entry can go\n";
      }
      continue;
    }

    if (theirs.is_null()) {
      EXPECT_FALSE(ours) << "Node fails, we give " << describe(ours);
      continue;
    }
    ASSERT_TRUE(ours) << "we fail, Node " << node_version << " gives " << json::write(theirs);
    // Both sides are written with sorted keys, so member order cannot cause a mismatch.
    EXPECT_EQ(json::write(as_node_would_show(*ours), json::KeyOrder::Sorted),
              json::write(theirs, json::KeyOrder::Sorted));
  }
}

TEST(UrlParse, SerialisationReadsBackToItself) {
  // The standard's idempotence goal: a parsed URL's href parses to the same URL.
  const auto table = json::read(read_file(kCasesPath));
  ASSERT_TRUE(table);
  for (const auto& c : table->as_object().at("cases").as_array()) {
    const auto first = parse(view(c.as_object().at("input")));
    if (!first) continue;
    const auto second = parse(first->href);
    ASSERT_TRUE(second) << first->href;
    EXPECT_EQ(describe(second), describe(first));
    // Query and fragment are compared directly because search and hash hide the difference between
    // empty and absent.
    EXPECT_EQ(second->query, first->query) << first->href;
    EXPECT_EQ(second->fragment, first->fragment) << first->href;
  }
}

TEST(UrlParse, SplitsTheAppPageUrl) {
  const auto u = parse("vremo://localhost/vremo.html");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href, "vremo://localhost/vremo.html");
  EXPECT_EQ(u->scheme, "vremo");
  EXPECT_EQ(u->host, "localhost");
  EXPECT_EQ(u->port, std::nullopt);
  EXPECT_EQ(u->path, "/vremo.html");
  EXPECT_FALSE(u->opaque_path);
  EXPECT_EQ(u->query, std::nullopt);
  EXPECT_EQ(u->fragment, std::nullopt);
  // A non-special scheme such as vremo gives an opaque origin, which is written as "null".
  EXPECT_EQ(origin(*u), "null");
}

TEST(UrlParse, KeepsNoneApartFromEmpty) {
  // Node's search and hash hide the difference; the app page test needs "no query" exactly.
  const auto empty = parse("vremo://localhost/vremo.html?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
  // A scheme followed by one slash has no host at all, while three slashes give an empty host.
  const auto no_host = parse("vremo:/vremo.html");
  ASSERT_TRUE(no_host);
  EXPECT_EQ(no_host->host, std::nullopt);
  const auto empty_host = parse("vremo:///vremo.html");
  ASSERT_TRUE(empty_host);
  EXPECT_EQ(empty_host->host, "");
  const auto opaque = parse("mailto:a@b");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_EQ(opaque->path, "a@b");
}

TEST(UrlParse, SplitsALoopbackUrl) {
  const auto u = parse("http://127.0.0.1:5173/a/b.html?x=1#y");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "127.0.0.1");
  EXPECT_EQ(u->port, 5173);
  EXPECT_EQ(u->path, "/a/b.html");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "y");
  EXPECT_EQ(origin(*u), "http://127.0.0.1:5173");
}

TEST(UrlParse, RefusesTextThatIsNotUtf8) {
  // Node only ever sees valid strings, so these stay out of the shared table.
  for (const std::string bad : {"http://h/\xff", "http://h/\xc3", "http://h/\xc0\xaf", "http://h/\xed\xa0\x80",
                                "vremo:\xf4\x90\x80\x80", "http://h/?\x80", "http://h/#\xe2\x82"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  // This valid four-byte sequence shows that the refusals come from the bad bytes, not from
  // non-ASCII bytes in general.
  EXPECT_TRUE(parse("http://h/\xf0\x9f\x98\x80"));  // four-byte form, U+1F600
}

TEST(UrlParse, KnowsTheSpecialSchemes) {
  for (const auto s : {"ftp", "file", "http", "https", "ws", "wss"}) EXPECT_TRUE(is_special_scheme(s)) << s;
  // Matching is case-sensitive, so "HTTP" is not special.
  for (const auto s : {"vremo", "quillmere", "HTTP", "blob", ""}) EXPECT_FALSE(is_special_scheme(s)) << s;
}

}  // namespace
}  // namespace qm::url
