// The client manager: net_check against a real nginx, a real tinyproxy and
// the scripted server, polled the way the installer polls.
#include "net/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_server.h"
#include "net_test_util.h"
#include "support/test_support.h"
#include "ui/hl_alert.h"
#include "util/UTL_cmdline.h"
#include "util/error_codes.h"
#include "util/xtim.h"

namespace {

using nettest::FaultServer;
using nettest::fetch;
using nettest::Hold;
using nettest::Send;
using testsupport::md5sum_of;
using testsupport::read_file;
using testsupport::write_file;

struct ProxyGuard {  // restores the proxy settings whatever a test does
  ~ProxyGuard() {
    http.ProxyHost.clear();
    http.ProxyPort_int = 0;
    gProxyExclude.clear();
  }
};

size_t count_lines(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// A real nginx serving a small tree of files made here.
class HttpNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root / "empty.bin", "");
    write_file(root / "small.txt", "hello, mirror\n");
    write_file(root / "big.bin", testsupport::random_bytes(6 * 1000 * 1000 + 123, 1));
    testsupport::make_dirs(root / "Custom Scenery/My Airport");
    write_file(root / "Custom Scenery/My Airport/apt file.dat.zip", testsupport::random_bytes(70000, 2));
    write_file(root / kOddName, "odd name\n");
    nginx = std::make_unique<testsupport::Nginx>(root.path(), "access_log " + logs / "access.log" + " conn;");
  }
  // Every byte a file name may hold that a request target treats specially.
  static constexpr const char* kOddName = "100% #1?+&;='!,@[] \xC3\xA9t\xC3\xA9.zip";
  void TearDown() override {
    for (int o = 0; o < http_class::kSlots; ++o)
      EXPECT_EQ(http.down[o], nullptr) << "slot " << o << " left busy";
  }
  testsupport::TempDir root, out, logs;
  std::unique_ptr<testsupport::Nginx> nginx;
  nettest::LogCapture log;
};

TEST_F(HttpNginx, FilesOfEverySizeArriveWhole) {
  const std::vector<std::string> names = {"/empty.bin",
                                          "/small.txt",
                                          "/big.bin",
                                          "/Custom Scenery/My Airport/apt file.dat.zip",
                                          "/" + std::string(kOddName),
                                          "/small.txt",
                                          "/empty.bin",
                                          "/big.bin"};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // From the third on, the rest are announced: their requests go out
    // ahead on the connection, which by then has carried whole answers.
    if (i == 2) {
      for (size_t k = 3; k < names.size(); ++k) http.queue_next(2, nginx->host(), names[k]);
    }
    const std::string dest = out / ("download" + std::to_string(i % 2) + ".tmp");
    EXPECT_EQ(fetch(2, nginx->host(), name, dest), 1) << "a served file must download: " << name;
    EXPECT_EQ(md5sum_of(dest), md5sum_of(root / name.substr(1))) << "the file must arrive intact: " << name;
    EXPECT_EQ(http.down[2], nullptr) << "the slot is free after the result";
  }
  EXPECT_EQ(log.text().find("HTTP Error"), std::string::npos) << "successes write no dump";
  // nginx writes its line once the answer is out; the slot kept one
  // connection for all the downloads, and the announced ones came pipelined.
  std::string access;
  nettest::poll_until([&] { return count_lines(access = read_file(logs / "access.log")) >= names.size(); });
  std::set<std::string> connections;
  size_t pipelined = 0;
  for (std::istringstream lines(access); std::getline(lines, access);) {
    connections.insert(access.substr(0, access.find(' ')));
    if (access.size() > 2 && access.compare(access.size() - 2, 2, " p") == 0) ++pipelined;
  }
  EXPECT_EQ(connections.size(), 1u) << "every request on one kept connection; nginx's log:\n"
                                    << read_file(logs / "access.log");
  EXPECT_GE(pipelined, 3u) << "requests sent ahead; nginx's log:\n" << read_file(logs / "access.log");
  http.abandon(2);
}

TEST_F(HttpNginx, HostNameWithPort) {
  const std::string dest = out / "small.txt";
  EXPECT_EQ(fetch(0, "localhost:" + std::to_string(nginx->port()), "/small.txt", dest), 1)
      << "a server name is looked up and its :PORT used";
  EXPECT_EQ(read_file(dest), "hello, mirror\n");
}

// nginx listening on ::1 only: the server is named by a bracketed literal,
// with or without its port, and reached over IPv6.
TEST_F(HttpNginx, BracketedIPv6Server) {
  if (!testsupport::have_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  testsupport::Nginx v6(root.path(), "", "::1");
  ASSERT_EQ(v6.host(), "[::1]:" + std::to_string(v6.port()));
  const std::string dest = out / "big6.bin";
  EXPECT_EQ(fetch(3, v6.host(), "/big.bin", dest), 1) << "a download from [::1]:PORT must succeed";
  EXPECT_EQ(md5sum_of(dest), md5sum_of(root / "big.bin"));
  EXPECT_EQ(fetch(3, "[::1]:" + std::to_string(nginx->port()), "/small.txt", out / "no.txt"), 2)
      << "the IPv4-only server is not reached over IPv6";
  for (const char* bad : {"[::1", "[::1]:", "[::1]x80"})
    EXPECT_EQ(fetch(3, bad, "/small.txt", out / "no.txt"), 2) << "not a server name: " << bad;
}

TEST_F(HttpNginx, BackslashPathsAreSentWithSlashes) {
  const std::string dest = out / "apt.zip";
  EXPECT_EQ(fetch(1, nginx->host(), "\\Custom Scenery\\My Airport\\apt file.dat.zip", dest), 1)
      << "backslash separators must be sent as '/'";
  EXPECT_EQ(md5sum_of(dest), md5sum_of(root / "Custom Scenery/My Airport/apt file.dat.zip"));
}

TEST_F(HttpNginx, NotFoundFailsWithTheDump) {
  const std::string dest = out / "missing.zip";
  EXPECT_EQ(fetch(3, nginx->host(), "/missing.zip", dest), 2) << "a 404 is a failure";
  std::ostringstream want;
  want << "HTTP Error for " << dest << "\n"
       << "   server     =" << nginx->host() << "\n"
       << "   file       =/missing.zip\n"
       << "   IsDone     =1\n"
       << "   IsComplete =1\n"
       << "   IsErr      =0\n"
       << "   GetStat    =3\n"
       << "   GetOSErr   =0\n"
       << "   response   =Not Found (#404)\n\n";
  EXPECT_NE(log.text().find(want.str()), std::string::npos) << "the dump lines, exactly; log:\n"
                                                            << log.text();
  EXPECT_NE(read_file(dest).find("404 Not Found"), std::string::npos) << "the error body is kept in the file";
}

TEST_F(HttpNginx, SixDownloadsAtOnceThroughTheSixSlots) {
  std::vector<std::string> names, dests;
  for (int o = 0; o < 6; ++o) {
    names.push_back("/file" + std::to_string(o) + ".bin");
    write_file(root.path() + names[o].substr(1), testsupport::random_bytes(400000 * (o + 1) + o, 10 + o));
    dests.push_back(out / ("slot" + std::to_string(o) + ".tmp"));
  }
  int result[6] = {};
  int busy_together = 0;
  ASSERT_TRUE(nettest::poll_until([&] {
    int running = 0;
    for (int o = 0; o < 6; ++o) {
      if (result[o] != 0) continue;
      result[o] = http.net_check(o, nginx->host(), names[o], dests[o]);
      if (result[o] == 0) ++running;
    }
    busy_together = std::max(busy_together, running);
    return running == 0;
  }));
  EXPECT_EQ(busy_together, 6) << "all six slots must run side by side";
  for (int o = 0; o < 6; ++o) {
    EXPECT_EQ(result[o], 1) << "slot " << o;
    EXPECT_EQ(md5sum_of(dests[o]), md5sum_of(root.path() + names[o].substr(1))) << "slot " << o << " content";
  }
}

TEST_F(HttpNginx, UnknownServerFailsWithoutATimeOut) {
  xtim.real_time = 10.0f;
  int r = 0;
  ASSERT_TRUE(nettest::poll_until([&] {
    xtim.real_time = 10.0f;  // no time passes: only the look-up's answer can end it
    return (r = http.net_check(0, "no-such-host.invalid", "/serverlist9.txt", out / "s.txt")) != 0;
  }));
  xtim.advance_clock();
  EXPECT_EQ(r, 2) << "an unresolvable server fails as soon as the look-up answers";
  EXPECT_NE(log.text().find("   GetStat    =0\n   GetOSErr   =" + std::to_string(kErrNetNoServer) + "\n"),
            std::string::npos)
      << "the dump shows no socket and the not-found code";
}

// Redirects: every redirect status, absolute and relative addresses,
// another port and host name, at most five hops; a loop, a sixth hop or an
// ftp:// address fails with the Location in the dump.
TEST_F(HttpNginx, RedirectsAreFollowedUpToFiveHops) {
  testsupport::Nginx other(root.path());  // another server on another port
  const std::string there = "127.0.0.1:" + std::to_string(other.port());
  std::string conf = "absolute_redirect off;\n";
  const auto loc = [&](const std::string& path, const std::string& ret) {
    conf += "location = " + path + " { return " + ret + "; }\n";
  };
  loc("/r301", "301 http://" + there + "/small.txt");
  loc("/r302", "302 /small.txt");
  loc("/dir/r303", "303 ../small.txt");
  loc("/r307", "307 //" + there + "/dir/./x/../../small.txt");
  loc("/r308", "308 http://localhost:$server_port/100%25%20%23");  // escapes, a name, this port
  for (int h = 0; h < 5; ++h)                                      // /h0 -> /h1 -> ... -> /h5 -> /small.txt
    loc("/h" + std::to_string(h), "302 /h" + std::to_string(h + 1));
  loc("/h5", "302 /small.txt");
  loc("/loop1", "302 /loop2");
  loc("/loop2", "301 http://$http_host/loop1");
  loc("/ftp", "301 ftp://" + there + "/small.txt");
  loc("/gone", "302 /missing.zip");
  write_file(root / "100% #", "escaped name\n");
  testsupport::Nginx mirror(root.path(), conf);

  struct Case {
    const char* file;
    int result;
    const char* content;  // on success
    const char* log;      // in the log on failure
  };
  const Case cases[] = {
      {"/r301", 1, "hello, mirror\n", nullptr},
      {"/r302", 1, "hello, mirror\n", nullptr},
      {"/dir/r303", 1, "hello, mirror\n", nullptr},
      {"/r307", 1, "hello, mirror\n", nullptr},
      {"/r308", 1, "escaped name\n", nullptr},
      {"/h1", 1, "hello, mirror\n", nullptr},  // five redirects
      {"/h0", 2, nullptr, "to /small.txt not followed: more than 5 redirects\n"},
      {"/loop1", 2, nullptr, "not followed: a redirect loop\n"},
      {"/ftp", 2, nullptr,
       "to ftp://127.0.0.1:%d/small.txt not followed: only http:// and https:// addresses can be fetched\n"},
      {"/gone", 2, nullptr, "   response   =Not Found (#404)\n\n"},
  };
  for (const Case& c : cases) {
    const std::string dest = out / "redirected";
    write_file(dest, "kept");
    const size_t log_before = log.text().size();
    EXPECT_EQ(fetch(2, mirror.host(), c.file, dest), c.result) << c.file;
    const std::string logged = log.text().substr(log_before);
    if (c.content) {
      EXPECT_EQ(read_file(dest), c.content) << c.file << ": the file, without any redirect page";
      EXPECT_NE(logged.find(" redirect from " + mirror.host() + c.file + " to "), std::string::npos)
          << logged;
    } else {
      char want[512];
      std::snprintf(want, sizeof want, c.log, other.port());
      EXPECT_NE(logged.find(want), std::string::npos) << c.file << ": log:\n" << logged;
      EXPECT_NE(logged.find("   server     =" + mirror.host() + "\n   file       =" + c.file + "\n"),
                std::string::npos)
          << c.file << ": the dump names what was asked for";
    }
    if (c.result == 2 && std::string(c.file) != "/gone") {
      EXPECT_EQ(read_file(dest), "kept") << c.file << ": a redirect page is not written into the file";
      EXPECT_NE(logged.find("   location   ="), std::string::npos)
          << c.file << ": the dump names the Location";
    }
  }
}

// The request after a redirect goes to the new host and port, with the Host
// field naming them.
TEST(HttpScripted, RedirectSendsTheHostFieldOfTheNewServer) {
  FaultServer target({Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")});
  FaultServer first({Send("HTTP/1.1 302 Found\r\nLocation: http://" + target.host() +
                          "/Skyvane 9/b.zip\r\nContent-Length: 5\r\n\r\nmoved")});
  testsupport::TempDir out;
  EXPECT_EQ(fetch(3, first.host(), "/a.zip", out / "b.zip"), 1);
  EXPECT_EQ(read_file(out / "b.zip"), "abc");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0],
            "GET /Skyvane%209/b.zip HTTP/1.1\r\n"
            "Host: " +
                target.host() +
                "\r\n"
                "User-agent: Installer-LIN/a-25\r\n"
                "\r\n");
}

// A download cut part-way keeps its bytes; the next try asks for the rest
// and appends it only on a 206 that continues them. A 200 starts over, a
// 416 asks again for the whole file, a 206 from elsewhere fails and drops
// the kept bytes, an error page leaves them as they are.
TEST(HttpScripted, ACutDownloadIsResumedFromWhereItStopped) {
  using nettest::PerConnection;
  using nettest::Step;
  const std::string whole = "0123456789";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + whole;
  struct Case {
    const char* name;
    std::vector<std::vector<Step>> answers;  // to the resumed request, then to any after it
    int result;
    std::string file;  // the destination afterwards
    int64_t kept;      // last_kept after a failure
    int again;         // a second request: 0 none, 1 for the whole file, 2 for the rest again
    const char* log;   // in the log
  };
  const Case cases[] = {
      {"redirect, then 206",
       {{Send("HTTP/1.1 302 Found\r\nLocation: /b.zip\r\nContent-Length: 6\r\n\r\nmoved!")},
        {Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: "
              "6\r\n\r\n456789")}},
       1,
       whole,
       0,
       2,
       nullptr},
      {"206",
       {{Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: 6\r\n\r\n45"),
         nettest::Gate(), Send("6789")}},
       1,
       whole,
       0,
       false,
       nullptr},
      {"206 of unknown total",
       {{Send(
           "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/*\r\nContent-Length: 6\r\n\r\n456789")}},
       1,
       whole,
       0,
       false,
       nullptr},
      {"200", {{Send(ok)}}, 1, whole, 0, false, nullptr},
      {"416",
       {{Send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */3\r\nContent-Length: "
              "5\r\n\r\nrange")},
        {Send(ok)}},
       1,
       whole,
       0,
       true,
       "cannot be sent from byte 4 (#416); asking for the whole file\n"},
      {"206 from the start",
       {{Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n" +
              whole)}},
       2,
       "0123",
       0,
       false,
       "Content-Range \"bytes 0-9/10\" does not continue the 4 bytes kept"},
      {"206 short of the end",
       {{Send(
           "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-6/10\r\nContent-Length: 3\r\n\r\n456")}},
       2,
       "0123",
       0,
       false,
       "does not continue the 4 bytes kept"},
      {"206 with a length that is not the range's",
       {{Send(
           "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: 5\r\n\r\n45678")}},
       2,
       "0123",
       0,
       false,
       "does not match its Content-Range"},
      {"404",
       {{Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")}},
       2,
       "0123",
       4,
       false,
       "   response   =Not Found (#404)\n"},
      {"cut again",
       {{Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: 6\r\n\r\n45")}},
       2,
       "012345",
       6,
       false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nettest::LogCapture log;
    testsupport::TempDir out;
    const std::string dest = out / "a.zip";
    write_file(dest, "an older, longer archive of the stream");
    FaultServer first({Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123")});
    ASSERT_EQ(fetch(2, first.host(), "/a.zip", dest), 2) << "cut part-way";
    ASSERT_EQ(http.last_kept, 4) << "the bytes that arrived are kept";
    FaultServer second(PerConnection{c.answers});
    int r = 0;
    float most = 0.0f, first_known = -1.0f;
    ASSERT_TRUE(nettest::poll_until([&] {
      r = http.net_check(2, second.host(), "/a.zip", dest, -1, false, 4);
      if (r == 0 && http.down[2] && http.down[2]->mReceivedPayload >= 2 && first_known < 0.0f) {
        first_known = http.down[2]->GetPercentDone();
        second.open_gate();
      }
      if (r == 0 && http.down[2]) most = std::max(most, http.down[2]->GetPercentDone());
      return r != 0;
    }));
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(read_file(dest).substr(0, c.file.size()), c.file);
    if (r == 1) {
      EXPECT_EQ(read_file(dest), whole) << "no byte of the older file is left";
    }
    if (r == 2) {
      EXPECT_EQ(http.last_kept, c.kept);
    }
    EXPECT_LE(most, 100.0f) << "progress never passes the whole file";
    if (std::string(c.name) == "206") {
      EXPECT_FLOAT_EQ(first_known, 60.0f) << "4 kept and 2 new of 10: the kept bytes count once";
    }
    const auto requests = second.requests();
    ASSERT_EQ(requests.size(), c.again ? 2u : 1u);
    EXPECT_EQ(requests[0],
              "GET /a.zip HTTP/1.1\r\n"
              "Host: " +
                  second.host() +
                  "\r\n"
                  "Range: bytes=4-\r\n"
                  "User-agent: Installer-LIN/a-25\r\n"
                  "\r\n")
        << "the rest is asked for";
    if (c.again == 1) {
      EXPECT_EQ(requests[1].find("Range"), std::string::npos) << requests[1];
    }
    if (c.again == 2) {
      EXPECT_EQ(requests[1].find("GET /b.zip HTTP/1.1\r\n"), 0u) << requests[1];
      EXPECT_NE(requests[1].find("\r\nRange: bytes=4-\r\n"), std::string::npos) << requests[1];
    }
    if (c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }
}

// Convention mistakes at the call site end the program with a fatal alert.
TEST(HttpConventions, BadCallsRaiseTheFatalAlerts) {
  std::vector<alert_record> seen;
  alert_set_observer([&](const alert_record& r) { seen.push_back(r); });
  EXPECT_THROW(http.net_check(0, "mirror.example/", "/a.zip", "/tmp/x"), testsupport::fatal_alert_exit);
  EXPECT_THROW(http.net_check(0, "mirror.example\\", "/a.zip", "/tmp/x"), testsupport::fatal_alert_exit);
  EXPECT_THROW(http.net_check(0, "mirror.example", "a.zip", "/tmp/x"), testsupport::fatal_alert_exit);
  EXPECT_THROW(http.net_check(6, "mirror.example", "/a.zip", "/tmp/x"), testsupport::fatal_alert_exit);
  EXPECT_THROW(http.net_check(-1, "mirror.example", "/a.zip", "/tmp/x"), testsupport::fatal_alert_exit);
  alert_set_observer(nullptr);
  ASSERT_EQ(seen.size(), 5u) << "every mistake raises exactly one alert";
  EXPECT_EQ(seen[0].l1, "net_check error! You have a dirchar at the end of the server name!");
  EXPECT_EQ(seen[0].l2, "You should not!");
  EXPECT_EQ(seen[0].l3, "Our convention is that a server name is simply a server name... with no slash!");
  EXPECT_EQ(seen[0].l4, "mirror.example/") << "the fourth line names the server";
  EXPECT_EQ(seen[0].line, 247);
  EXPECT_EQ(seen[1].line, 247) << "a backslash is a separator too";
  EXPECT_EQ(seen[2].l1, "net_check error! You do not have a dirchar at the beginning of the directory name!");
  EXPECT_EQ(seen[2].l2, "You should!");
  EXPECT_EQ(seen[2].l4, "a.zip");
  EXPECT_EQ(seen[2].line, 248);
  EXPECT_EQ(seen[3].l1, "Too many download objects requested!");
  EXPECT_EQ(seen[3].line, 232);
  EXPECT_EQ(seen[4].line, 232);
  for (const auto& r : seen) {
    EXPECT_EQ(r.type, 2) << "all three end the program";
    EXPECT_EQ(r.file, "http") << "the source tag";
  }
  for (int o = 0; o < http_class::kSlots; ++o) EXPECT_EQ(http.down[o], nullptr) << "nothing was started";
}

// Each slot keeps its connection after a whole answer and sends its next
// request on it, to the same server or through the same proxy. An answer
// that says it closes, an HTTP/1.0 answer or bytes after the answer end the
// connection; a server that closed the kept connection is reached again on
// a new one without failing the download.
TEST(HttpScripted, ExactRequestBytesAndKeptConnections) {
  using nettest::NextRequest;
  using nettest::PerConnection;
  using nettest::Step;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const char* const again =
      " closed the kept connection before answering /f; sending the request again on a new connection\n";
  struct Case {
    const char* name;
    std::vector<std::vector<Step>> scripts;  // per connection
    bool proxied;     // the scripted server is the proxy; the two downloads are from two servers
    int connections;  // connections the two downloads took
    size_t requests;  // requests the server read
    const char* log;  // in the log; null: nothing about the connection; "": either
    // Between the two, /e is fetched with /f announced (queue_next): /f's
    // request goes out ahead on the kept connection.
    bool pipelined = false;
  };
  const Case cases[] = {
      {"kept", {{Send(ok), NextRequest(), Send(ok)}}, false, 1, 2, nullptr},
      {"kept through the proxy", {{Send(ok), NextRequest(), Send(ok)}}, true, 1, 2, nullptr},
      {"chunked answer, kept",
       {{Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"), NextRequest(),
         Send(ok)}},
       false,
       1,
       2,
       nullptr},
      {"closed when the next request came", {{Send(ok), NextRequest()}, {Send(ok)}}, false, 2, 3, again},
      {"reset when the next request came",
       {{Send(ok), NextRequest(), nettest::Reset()}, {Send(ok)}},
       false,
       2,
       3,
       again},
      {"the proxy closed when the next request came",
       {{Send(ok), NextRequest()}, {Send(ok)}},
       true,
       2,
       3,
       again},
      {"Connection: close",
       {{Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: Keep-Alive, Close\r\n\r\nabc"),
         NextRequest(), Send(ok)},
        {Send(ok)}},
       false,
       2,
       2,
       nullptr},
      {"HTTP/1.0",
       {{Send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc"), NextRequest(), Send(ok)}, {Send(ok)}},
       false,
       2,
       2,
       nullptr},
      {"bytes after the answer",
       {{Send(ok + "HTTP/1.1 200 OK\r\n"), NextRequest(), Send(ok)}, {Send(ok)}},
       false,
       2,
       2,
       ""},
      // The server reads both requests before it answers: /f went out ahead.
      {"pipelined, both answers in one write",
       {{Send(ok), NextRequest(), NextRequest(), Send(ok + ok)}},
       false,
       1,
       3,
       nullptr,
       true},
      {"pipelined through the proxy",
       {{Send(ok), NextRequest(), NextRequest(), Send(ok + ok)}},
       true,
       1,
       3,
       nullptr,
       true},
      {"pipelined, chunked first answer",
       {{Send(ok), NextRequest(), NextRequest(),
         Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + ok)}},
       false,
       1,
       3,
       nullptr,
       true},
      {"pipelined, closed after the first answer",
       {{Send(ok), NextRequest(), NextRequest(), Send(ok)}, {Send(ok)}},
       false,
       2,
       4,
       " closed the connection without answering /f, a request sent ahead; requests to it go one at a time "
       "from now on\n",
       true},
      {"pipelined, the first answer closes the connection",
       {{Send(ok), NextRequest(), NextRequest(),
         Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: "
              "close\r\n\r\nabc")},
        {Send(ok)}},
       false,
       2,
       4,
       " ended the connection with 1 request(s) sent ahead unanswered; they are sent again; requests to it "
       "go "
       "one at a time from now on\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyGuard guard;
    nettest::LogCapture log;
    FaultServer srv(PerConnection{c.scripts});
    testsupport::TempDir out;
    if (c.proxied) {
      http.ProxyHost = "127.0.0.1";
      http.ProxyPort_int = srv.port();
    }
    const std::string first = c.proxied ? "a.invalid" : srv.host();
    const std::string second = c.proxied ? "b.invalid:8080" : srv.host();
    EXPECT_EQ(fetch(4, first, "/Skyvane 9/directory.txt.zip", out / "d.zip"), 1);
    EXPECT_EQ(read_file(out / "d.zip"), "abc");
    if (c.pipelined) {
      http.queue_next(4, second, "/f");
      EXPECT_EQ(fetch(4, second, "/e", out / "e"), 1);
      EXPECT_EQ(read_file(out / "e"), "abc");
    }
    EXPECT_EQ(fetch(4, second, "/f", out / "f"), 1) << "the second download succeeds";
    EXPECT_EQ(read_file(out / "f"), "abc");
    EXPECT_EQ(srv.connections(), c.connections);
    const auto requests = srv.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0], "GET " + std::string(c.proxied ? "http://a.invalid" : "") +
                               "/Skyvane%209/directory.txt.zip HTTP/1.1\r\n"
                               "Host: " +
                               first +
                               "\r\n"
                               "User-agent: Installer-LIN/a-25\r\n"
                               "\r\n")
        << "the request bytes, exactly; Host carries the port";
    EXPECT_EQ(requests.back().find("GET " + std::string(c.proxied ? "http://b.invalid:8080" : "") +
                                   "/f HTTP/1.1\r\nHost: " + second + "\r\n"),
              0u)
        << requests.back();
    const std::string text = log.text();
    EXPECT_EQ(text.find("HTTP Error"), std::string::npos) << "no failure: " << text;
    if (c.log) {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("kept connection"), std::string::npos) << text;
    }
    http.abandon(4);
  }
}

// last_moved is what lets the installer's pass skip the pump's wait for
// input: true for a call that started, advanced or ended the download, false
// for one that found it waiting as before.
TEST(HttpScripted, LastMovedTellsWhetherTheCallAdvancedTheDownload) {
  FaultServer srv({Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"), nettest::Gate(), Send("cd")});
  testsupport::TempDir out;
  const std::string dest = out / "f";
  xtim.advance_clock();
  ASSERT_EQ(http.net_check(3, srv.host(), "/f", dest), 0);
  EXPECT_TRUE(http.last_moved) << "the call that starts the download";
  // Until the first body bytes are in (the first call may already have
  // taken them), every call that changed what the download has says so.
  ASSERT_TRUE(nettest::poll_until([&] {
    if (http.down[3]->mReceivedPayload == 2) return true;
    const int64_t got = http.down[3]->mReceivedPayload;
    const int32_t stat = http.down[3]->GetStat();
    EXPECT_EQ(http.net_check(3, srv.host(), "/f", dest), 0);
    if (http.down[3]->mReceivedPayload != got || http.down[3]->GetStat() != stat) {
      EXPECT_TRUE(http.last_moved) << "a call that changed what the download has";
    }
    return false;
  }));
  // The server now holds back the rest: the download waits.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    xtim.advance_clock();
    EXPECT_EQ(http.net_check(3, srv.host(), "/f", dest), 0);
    EXPECT_FALSE(http.last_moved) << "a call that found the download waiting, call " << i;
  }
  srv.open_gate();
  int r = 0;
  ASSERT_TRUE(nettest::poll_until([&] { return (r = http.net_check(3, srv.host(), "/f", dest)) != 0; }));
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(http.last_moved) << "the call that ends the download";
  EXPECT_EQ(read_file(dest), "abcd");
}

TEST(HttpScripted, StallTimesOutAfterThirtySecondsWithoutADump) {
  nettest::LogCapture log;
  testsupport::TempDir out;
  // The test owns the clock here: it moves real_time by hand.
  for (bool header_first : {true, false}) {
    FaultServer srv(
        header_first
            ? std::vector<nettest::Step>{Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"),
                                         Hold()}
            : std::vector<nettest::Step>{Hold()});
    const float t0 = 1000.0f;
    xtim.real_time = t0;
    const std::string dest = out / "stall.tmp";
    int r = 0;
    ASSERT_TRUE(nettest::poll_until([&] {
      xtim.real_time = t0;  // undo poll_until's real clock: time stands still
      r = http.net_check(5, srv.host(), "/f", dest);
      return r != 0 || (http.down[5] &&
                        (header_first ? http.down[5]->mReceivedPayload == 10 : http.down[5]->GetStat() == 6));
    }));
    ASSERT_EQ(r, 0) << "a silent server is still running";
    xtim.real_time = t0 + 29.5f;
    EXPECT_EQ(http.net_check(5, srv.host(), "/f", dest), 0) << "29.5 s of silence is not yet a stall";
    xtim.real_time = t0 + 30.5f;
    EXPECT_EQ(http.net_check(5, srv.host(), "/f", dest), 2) << "past 30 s of silence the download fails";
    EXPECT_EQ(http.down[5], nullptr) << "the stalled object is released";
  }
  EXPECT_EQ(log.text().find("HTTP Error"), std::string::npos) << "a time-out writes no dump";
  xtim.advance_clock();
}

TEST(HttpScripted, BodyArrivalRestartsTheStallClock) {
  FaultServer srv(
      {Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"), nettest::Gate(), Send("cd"), Hold()});
  testsupport::TempDir out;
  float now = 2000.0f;
  xtim.real_time = now;
  ASSERT_TRUE(nettest::poll_until([&] {
    xtim.real_time = now;
    EXPECT_EQ(http.net_check(2, srv.host(), "/f", out / "f"), 0);
    return http.down[2] && http.down[2]->mReceivedPayload == 2;
  }));
  now += 25.0f;  // some body came at 2000; more comes at 2025
  srv.open_gate();
  ASSERT_TRUE(nettest::poll_until([&] {
    xtim.real_time = now;
    int r = http.net_check(2, srv.host(), "/f", out / "f");
    if (r != 0) {
      EXPECT_EQ(r, 1) << "data within 30 s of the last data must not time out";
      return true;
    }
    return false;
  }));
  EXPECT_EQ(read_file(out / "f"), "abcd");
  xtim.advance_clock();
}

TEST(HttpScripted, AbandonEmptiesTheSlotAndKeepsThePartialFile) {
  FaultServer srv({Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"), Hold()});
  testsupport::TempDir out;
  nettest::LogCapture log;
  ASSERT_TRUE(nettest::poll_until([&] {
    EXPECT_EQ(http.net_check(4, srv.host(), "/f", out / "f"), 0);
    return http.down[4] && http.down[4]->mReceivedPayload == 2;
  }));
  http.abandon(4);
  EXPECT_EQ(http.down[4], nullptr) << "the slot is free";
  EXPECT_EQ(read_file(out / "f"), "ab") << "the file stays as far as it got, closed";
  http.abandon(4);   // an empty slot: nothing to do
  http.abandon(-1);  // outside the slots: ignored
  http.abandon(http_class::kSlots);
  EXPECT_EQ(log.text().find("HTTP Error"), std::string::npos) << "giving a download up writes no dump";
}

TEST(HttpScripted, EarlyCloseFailsAtOnceWithTheDump) {
  nettest::LogCapture log;
  FaultServer srv({Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(1000, 'z'))});
  testsupport::TempDir out;
  xtim.real_time = 50.0f;
  int r = 0;
  ASSERT_TRUE(nettest::poll_until([&] {
    xtim.real_time = 50.0f;  // no time passes: only the close can end it
    return (r = http.net_check(3, srv.host(), "/f", out / "f")) != 0;
  }));
  EXPECT_EQ(r, 2) << "a body cut short is a failure, noticed without the time-out";
  EXPECT_NE(log.text().find("   IsDone     =1\n   IsComplete =0\n"), std::string::npos) << log.text();
  xtim.advance_clock();
}

// ---------------------------------------------------------------------------
// The proxy

class Tinyproxy {
 public:
  // `extra`: more configuration lines (BasicAuth, for one).
  explicit Tinyproxy(const testsupport::TempDir& dir, const std::string& extra = "")
      : log_(dir / "tinyproxy.log"), pid_file_(dir / "tinyproxy.pid") {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {  // a free port may be taken meanwhile
      port_ = testsupport::free_port();
      const std::string conf = dir / "tinyproxy.conf";
      write_file(conf, "Port " + std::to_string(port_) +
                           "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                           "LogLevel Info\nLogFile \"" +
                           log_ + "\"\nPidFile \"" + pid_file_ + "\"\n" + extra);
      std::remove(pid_file_.c_str());
      pid_ = ::fork();
      if (pid_ == 0) {
        ::execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), (char*)nullptr);
        ::_exit(127);
      }
      for (int i = 0; i < 500 && !ready_; ++i) {
        // tinyproxy writes its pid file once it listens: a connection before
        // that may reach another process that took the port meanwhile.
        if (testsupport::file_exists(pid_file_) && PortAccepts()) {
          ready_ = true;
        } else if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      if (!ready_ && pid_ > 0) Stop();
    }
    if (!ready_) throw std::runtime_error("tinyproxy did not start; see " + log_);
  }
  ~Tinyproxy() { Stop(); }
  int port() const { return port_; }
  // Empty until tinyproxy has written its first line.
  std::string log() const { return std::filesystem::exists(log_) ? read_file(log_) : std::string(); }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool PortAccepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }
  std::string log_, pid_file_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(HttpNginx, ThroughARealProxy) {
  ProxyGuard guard;
  testsupport::TempDir pdir;
  Tinyproxy proxy(pdir);
  http.ProxyHost = "127.0.0.1";
  http.ProxyPort_int = proxy.port();
  const std::string dest = out / "via-proxy.bin";
  EXPECT_EQ(fetch(2, nginx->host(), "/big.bin", dest), 1) << "a download through the proxy must succeed";
  EXPECT_EQ(md5sum_of(dest), md5sum_of(root / "big.bin")) << "and arrive intact";
  EXPECT_NE(proxy.log().find("GET http://" + nginx->host() + "/big.bin HTTP/1.1"), std::string::npos)
      << "the request went through the proxy in absolute form; proxy log:\n"
      << proxy.log();
}

TEST(HttpProxy, ProxiedRequestBytes) {
  // The server's name needs no look-up: only the proxy is contacted. An
  // IPv6 server keeps its brackets in the request line and the Host field.
  const struct {
    const char* server;
    const char* file;
    const char* request_line;
  } cases[] = {
      {"mirror.invalid:8080", "/Skyvane 9/a b.zip",
       "GET http://mirror.invalid:8080/Skyvane%209/a%20b.zip HTTP/1.1"},
      {"[2001:db8::7]:8080", "/a.zip", "GET http://[2001:db8::7]:8080/a.zip HTTP/1.1"},
  };
  for (const auto& c : cases) {
    ProxyGuard guard;
    FaultServer proxy({Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    testsupport::TempDir out;
    http.ProxyHost = "127.0.0.1";
    http.ProxyPort_int = proxy.port();
    EXPECT_EQ(fetch(1, c.server, c.file, out / "a.zip"), 1) << c.server;
    ASSERT_EQ(proxy.requests().size(), 1u) << c.server;
    EXPECT_EQ(proxy.requests()[0], std::string(c.request_line) +
                                       "\r\n"
                                       "Host: " +
                                       c.server +
                                       "\r\n"
                                       "User-agent: Installer-LIN/a-25\r\n"
                                       "\r\n")
        << "a proxied request line carries http:// and the Host value before the path";
  }
}

TEST(HttpProxy, UseProxyRules) {
  ProxyGuard guard;
  EXPECT_FALSE(http.UseProxy("mirror.example", 80)) << "no proxy configured";
  http.ProxyHost = "proxy.lan";
  EXPECT_FALSE(http.UseProxy("mirror.example", 80)) << "port 0 means no proxy";
  http.ProxyPort_int = 3128;
  EXPECT_TRUE(http.UseProxy("mirror.example", 80));
  http.ProxyHost.clear();
  EXPECT_FALSE(http.UseProxy("mirror.example", 80)) << "an empty host means no proxy";
  http.ProxyHost = "proxy.lan";
  gProxyExclude = {".example", "a-much-longer-entry.mirror.example"};
  EXPECT_FALSE(http.UseProxy("mirror.example", 80)) << "an excluded ending goes direct";
  EXPECT_TRUE(http.UseProxy("mirror.example.org", 80)) << "only endings are excluded";
  EXPECT_TRUE(http.UseProxy("mirror.EXAMPLE", 80)) << "the comparison is exact";
}

TEST(HttpProxy, ProxyPortOutOfRangeFailsInsteadOfWrapping) {
  ProxyGuard guard;
  nettest::LogCapture log;
  FaultServer proxy({Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  testsupport::TempDir out;
  http.ProxyHost = "127.0.0.1";
  http.ProxyPort_int = proxy.port() + 65536;  // would wrap round to the live proxy's port
  EXPECT_EQ(fetch(1, "mirror.invalid", "/a.zip", out / "a.zip"), 2) << "a port that is no port must fail";
  EXPECT_EQ(proxy.connections(), 0) << "nothing may be sent to a wrapped-round port";
  EXPECT_NE(log.text().find("is not a port"), std::string::npos) << "the log says why";
}

TEST_F(HttpNginx, ExcludedHostBypassesTheProxy) {
  ProxyGuard guard;
  http.ProxyHost = "127.0.0.1";
  const testsupport::RefusingPort dead_proxy;
  http.ProxyPort_int = dead_proxy.port();
  gProxyExclude = {"127.0.0.1"};
  EXPECT_EQ(fetch(0, nginx->host(), "/small.txt", out / "s.txt"), 1)
      << "an excluded host is reached directly";
  gProxyExclude.clear();
  EXPECT_EQ(fetch(0, nginx->host(), "/small.txt", out / "s.txt"), 2)
      << "without the exclusion the dead proxy is used and the download fails";
}

// ---------------------------------------------------------------------------
// The proxy from the environment

// Sets the proxy variables of one case and clears them all afterwards.
struct ProxyEnv {
  ProxyEnv(const char* http_lower, const char* http_upper, const char* no_lower, const char* no_upper) {
    Clear();
    const std::pair<const char*, const char*> vars[] = {{"http_proxy", http_lower},
                                                        {"HTTP_PROXY", http_upper},
                                                        {"no_proxy", no_lower},
                                                        {"NO_PROXY", no_upper}};
    for (const auto& [name, value] : vars)
      if (value) ::setenv(name, value, 1);
  }
  ~ProxyEnv() { Clear(); }
  static void Clear() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) ::unsetenv(name);
  }
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HttpProxy, ProxyUrlsNoProxyListsAndCredentials) {
  struct UrlCase {
    const char* text;
    bool ok;
    const char *scheme, *user, *password, *host;
    int port;
  } urls[] = {
      {"http://proxy.lan:3128/", true, "http", "", "", "proxy.lan", 3128},
      {"proxy.lan:3128", true, "http", "", "", "proxy.lan", 3128},
      {"http://proxy.lan", true, "http", "", "", "proxy.lan", 80},
      {"HTTP://sky:v%40ne%3A9@proxy.lan:8080", true, "http", "sky", "v@ne:9", "proxy.lan", 8080},
      {"http://sky@[::1]:3128", true, "http", "sky", "", "::1", 3128},
      {" http://[fe80::1]/ ", true, "http", "", "", "fe80::1", 80},
      {"socks5://proxy.lan:1080", true, "socks5", "", "", "proxy.lan", 1080},
      {"http://proxy.lan:0", false, "", "", "", "", 0},
      {"http://proxy.lan:65536", false, "", "", "", "", 0},
      {"http://proxy.lan:", false, "", "", "", "", 0},
      {"http://:3128", false, "", "", "", "", 0},
      {"http://[::1:3128", false, "", "", "", "", 0},
      {"", false, "", "", "", "", 0},
  };
  for (const UrlCase& c : urls) {
    proxy_url u;
    ASSERT_EQ(parse_proxy_url(c.text, &u), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(u.scheme, c.scheme) << c.text;
    EXPECT_EQ(u.user, c.user) << c.text;
    EXPECT_EQ(u.password, c.password) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
  }
  struct NoProxyCase {
    const char* list;
    const char* host;
    bool direct;
  } lists[] = {
      {"", "mirror.example.com", false},
      {"*", "mirror.example.com", true},
      {"example.com", "mirror.example.com", true},
      {".example.com", "mirror.example.com", true},
      {"example.com", "example.com", true},
      {"ample.com", "mirror.example.com", false},  // a suffix counts only at a dot
      {"other.org, EXAMPLE.com", "Mirror.Example.Com", true},
      {"other.org example.com:8080", "mirror.example.com", true},
      {"localhost,127.0.0.1", "127.0.0.1", true},
      {"localhost,127.0.0.1", "127.0.0.2", false},
      {"[::1]", "::1", true},
      {"::1", "::1", true},
      {"*.example.com", "mirror.example.com", false},  // no patterns beyond "*" alone
  };
  for (const NoProxyCase& c : lists)
    EXPECT_EQ(no_proxy_matches(c.list, c.host), c.direct) << "'" << c.list << "' for " << c.host;
  EXPECT_EQ(basic_credentials("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic_credentials("a", ""), "Basic YTo=");
  EXPECT_EQ(basic_credentials("ab", "c"), "Basic YWI6Yw==");
}

// Through real tinyproxies, one open and one that wants Basic credentials;
// "dead" is a port where nothing listens, so a case that must go direct
// fails if it used that proxy.
TEST_F(HttpNginx, ProxyFromTheEnvironment) {
  ProxyGuard guard;
  testsupport::TempDir pdir, adir;
  Tinyproxy open(pdir);
  Tinyproxy locked(adir, "BasicAuth sky vane.9\n");
  const std::string o = "127.0.0.1:" + std::to_string(open.port());
  const std::string l = "127.0.0.1:" + std::to_string(locked.port());
  const testsupport::RefusingPort refusing;
  const std::string dead = "http://" + refusing.host();
  const std::string ou = "http://" + o, lu = "http://" + l, lauth = "http://sky:%76ane.9@" + l;
  const std::string lbad = "http://sky:wrong@" + l;
  enum Via { kDirect, kOpen, kLocked };
  struct Case {
    const char* what;
    const char *http_lower, *http_upper, *no_lower, *no_upper;
    bool prefs_proxy;  // the preferences name the open proxy
    int result;
    Via via;
    const char* log;  // a line the log must hold, or ""
  } cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, nullptr, false, 1, kDirect, ""},
      {"http_proxy", ou.c_str(), nullptr, nullptr, nullptr, false, 1, kOpen, "from http_proxy"},
      {"HTTP_PROXY without a scheme", nullptr, o.c_str(), nullptr, nullptr, false, 1, kOpen,
       "from HTTP_PROXY"},
      {"the lower-case name first", ou.c_str(), dead.c_str(), nullptr, nullptr, false, 1, kOpen, ""},
      {"no_proxy names the host", dead.c_str(), nullptr, "example.org, 127.0.0.1", nullptr, false, 1, kDirect,
       ""},
      {"NO_PROXY *", dead.c_str(), nullptr, nullptr, "*", false, 1, kDirect, ""},
      {"no_proxy names other hosts", ou.c_str(), nullptr, "example.org,.lan", nullptr, false, 1, kOpen, ""},
      {"the preferences' proxy wins", dead.c_str(), nullptr, nullptr, nullptr, true, 1, kOpen, ""},
      {"credentials", lauth.c_str(), nullptr, nullptr, nullptr, false, 1, kLocked,
       "with the credentials of user sky"},
      {"no credentials", lu.c_str(), nullptr, nullptr, nullptr, false, 2, kLocked,
       "answered 407 (Proxy Authentication Required): it wants credentials"},
      // tinyproxy answers a wrong password with 401, not 407 (see ProxyCredentialsRefused)
      {"wrong credentials", lbad.c_str(), nullptr, nullptr, nullptr, false, 2, kLocked, ""},
      {"a proxy of another kind", "socks5://127.0.0.1:1080", nullptr, nullptr, nullptr, false, 1, kDirect,
       "names a socks5:// proxy"},
  };
  for (const Case& c : cases) {
    ProxyEnv env(c.http_lower, c.http_upper, c.no_lower, c.no_upper);
    http.ProxyHost = c.prefs_proxy ? "127.0.0.1" : "";
    http.ProxyPort_int = c.prefs_proxy ? open.port() : 0;
    const size_t open_before = count_of(open.log(), "GET http://");
    const size_t locked_before = count_of(locked.log(), "GET http://");
    const std::string dest = out / "env.txt";
    EXPECT_EQ(fetch(2, nginx->host(), "/small.txt", dest), c.result) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(read_file(dest), "hello, mirror\n") << c.what;
    }
    EXPECT_EQ(count_of(open.log(), "GET http://") - open_before, c.via == kOpen ? 1u : 0u) << c.what;
    EXPECT_EQ(count_of(locked.log(), "GET http://") - locked_before, c.via == kLocked ? 1u : 0u) << c.what;
    if (*c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what << "; log:\n" << log.text();
    }
  }
  EXPECT_EQ(log.text().find("vane.9"), std::string::npos) << "a password never reaches the log";
}

// A proxy that refuses the credentials it was sent answers 407; the request
// carried them as Basic Proxy-Authorization.
TEST(HttpProxy, ProxyCredentialsRefused) {
  ProxyGuard guard;
  nettest::LogCapture log;
  FaultServer proxy({Send("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")});
  testsupport::TempDir out;
  ProxyEnv env(("http://Aladdin:open%20sesame@127.0.0.1:" + std::to_string(proxy.port())).c_str(), nullptr,
               nullptr, nullptr);
  EXPECT_EQ(fetch(1, "mirror.invalid", "/a.zip", out / "a.zip"), 2);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "GET http://mirror.invalid/a.zip HTTP/1.1\r\n"
            "Host: mirror.invalid\r\n"
            "User-agent: Installer-LIN/a-25\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "\r\n");
  EXPECT_NE(
      log.text().find("answered 407 (Proxy Authentication Required): it did not accept the credentials"),
      std::string::npos)
      << log.text();
}

// ---------------------------------------------------------------------------
// https:// mirrors: real nginx servers with certificates of a throw-away CA
// that SSL_CERT_FILE names.

struct EnvGuard {  // sets variables for one test and restores them
  explicit EnvGuard(std::vector<std::pair<std::string, std::string>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A TLS server that answers each connection's request for the file with a
// 200 and the first `cut` bytes, then: "close" closes without close_notify,
// "reset" resets the connection, "flip" sends one more record with a byte of
// its ciphertext changed. One connection per word, then it exits.
const char* const kCuttingTlsServer = R"PY(
import socket, ssl, struct, sys
cert, key, path, cut, modes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:]
data = open(path, "rb").read()
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(4)
srv.settimeout(60)
print(srv.getsockname()[1], flush=True)
for mode in modes:
    conn, _ = srv.accept()
    conn.settimeout(60)
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(inc, out, server_side=True)
    def send(damage=False):
        b = bytearray(out.read())
        if damage:
            b[len(b) // 2] ^= 0x20
        conn.sendall(b)
    def call(f):
        while True:
            try:
                return f()
            except ssl.SSLWantReadError:
                send()
                got = conn.recv(65536)
                if not got:
                    raise EOFError
                inc.write(got)
    call(tls.do_handshake)
    send()
    request = b""
    while b"\r\n\r\n" not in request:
        request += call(lambda: tls.read(65536))
    tls.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data))
    for at in range(0, cut, 16384):
        tls.write(data[at:min(at + 16384, cut)])
    send()
    if mode == "flip":
        tls.write(data[cut:cut + 16384])
        send(damage=True)
        try:
            conn.recv(1)  # the client gives up and closes
        except OSError:
            pass
    elif mode == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()
)PY";

TEST_F(HttpNginx, HttpsMirrorsAreVerifiedAndServeEveryFile) {
  using testsupport::TestCa;
  TestCa ca;
  EnvGuard env({{"SSL_CERT_FILE", ca.ca_file()}, {"SSL_CERT_DIR", ca.ca_file() + ".none"}});
  testsupport::TempDir tls_logs;
  const testsupport::CertFiles good = ca.issue("DNS:localhost,IP:127.0.0.1");
  testsupport::Nginx secure(root.path(), "access_log " + tls_logs / "access.log" + " conn;", "127.0.0.1",
                            good);
  const std::string port = std::to_string(secure.port());

  // Every file, by address and by name (SNI), on one kept TLS connection.
  int downloads = 0;
  for (const std::string& server : {"https://127.0.0.1:" + port, "HTTPS://localhost:" + port}) {
    for (const std::string& name :
         {std::string("/empty.bin"), std::string("/small.txt"), std::string("/big.bin"),
          std::string("/Custom Scenery/My Airport/apt file.dat.zip"), "/" + std::string(kOddName)}) {
      const std::string dest = out / "secure.tmp";
      EXPECT_EQ(fetch(3, server, name, dest), 1) << server << name << "; log:\n" << log.text();
      EXPECT_EQ(md5sum_of(dest), md5sum_of(root / name.substr(1))) << server << name;
      ++downloads;
    }
  }
  http.abandon(3);
  EXPECT_EQ(log.text().find("HTTP Error"), std::string::npos) << log.text();
  std::string access;
  nettest::poll_until([&] { return count_lines(access = read_file(tls_logs / "access.log")) >= 10; });
  std::set<std::string> connections;
  for (std::istringstream lines(access); std::getline(lines, access);)
    connections.insert(access.substr(0, access.find(' ')));
  EXPECT_EQ(connections.size(), 2u) << "one kept connection per server name; nginx's log:\n"
                                    << read_file(tls_logs / "access.log");

  // A plain http server's redirect to the https mirror is followed.
  testsupport::Nginx plain(root.path(), "location = /moved { return 301 https://localhost:" + port +
                                            "/small.txt; }\nlocation = /relative { return 302 //localhost:" +
                                            port + "/small.txt; }");
  for (const char* from : {"/moved", "/relative"}) {
    const std::string dest = out / "redirected";
    const int want = std::string(from) == "/moved" ? 1 : 2;  // a network-path address keeps http://
    EXPECT_EQ(fetch(4, plain.host(), from, dest), want) << from << "; log:\n" << log.text();
    if (want == 1) {
      EXPECT_EQ(read_file(dest), "hello, mirror\n");
      EXPECT_NE(log.text().find("redirect from " + plain.host() + "/moved to https://localhost:" + port +
                                "/small.txt"),
                std::string::npos)
          << log.text();
    }
  }

  // Certificates that must be refused, each with OpenSSL's reason in the dump.
  struct Refusal {
    const char* what;
    std::string names;
    TestCa::kind kind;
    const char* host;  // how the server is named
    const char* reason;
  } refusals[] = {
      {"another host's certificate, by name", "DNS:mirror.example", TestCa::kind::good, "localhost",
       "certificate verify failed: hostname mismatch"},
      {"another host's certificate, by address", "DNS:localhost,IP:127.0.0.2", TestCa::kind::good,
       "127.0.0.1", "certificate verify failed: IP address mismatch"},
      {"an expired certificate", "DNS:localhost,IP:127.0.0.1", TestCa::kind::expired, "127.0.0.1",
       "certificate verify failed: certificate has expired"},
      {"a self-signed certificate", "DNS:localhost,IP:127.0.0.1", TestCa::kind::self_signed, "localhost",
       "certificate verify failed: self-signed certificate"},
  };
  for (const Refusal& r : refusals) {
    testsupport::Nginx bad(root.path(), "", "127.0.0.1", ca.issue(r.names, r.kind));
    const std::string server = std::string("https://") + r.host + ":" + std::to_string(bad.port());
    const size_t before = log.text().size();
    EXPECT_EQ(fetch(1, server, "/small.txt", out / "refused.txt"), 2) << r.what;
    const std::string logged = log.text().substr(before);
    EXPECT_NE(logged.find("   server     =" + server + "\n"), std::string::npos) << r.what << ":\n" << logged;
    EXPECT_NE(logged.find("   GetOSErr   =" + std::to_string(kErrNetSecure) + "\n"), std::string::npos)
        << r.what << ":\n"
        << logged;
    EXPECT_NE(logged.find(std::string("   tls        =") + r.reason + "\n"), std::string::npos)
        << r.what << ":\n"
        << logged;
  }

  // A TLS connection cut part-way through the body (closed without
  // close_notify, reset, or a record damaged in transit): the download fails,
  // the bytes decrypted before the cut are kept and are the file's own, and
  // the rest is resumed from the real server.
  const std::string big = read_file(root / "big.bin");
  const size_t cut = 300 * 1000;  // some twenty records in
  const std::string script = out / "cutting_tls.py";
  write_file(script, kCuttingTlsServer);
  const std::string cmd = "python3 " + testsupport::shell_quote(script) + " " + good.cert + " " + good.key +
                          " " + testsupport::shell_quote(root / "big.bin") + " " + std::to_string(cut) +
                          " close reset flip";
  FILE* cutter = ::popen(cmd.c_str(), "r");
  ASSERT_NE(cutter, nullptr);
  char port_line[32] = {};
  ASSERT_NE(std::fgets(port_line, sizeof port_line, cutter), nullptr) << "the cutting server did not start";
  const std::string cutting = "https://127.0.0.1:" + std::string(port_line, std::strcspn(port_line, "\n"));
  for (const char* how : {"close", "reset", "flip"}) {
    const std::string dest = out / (std::string(how) + ".bin");
    const size_t before = log.text().size();
    ASSERT_EQ(fetch(2, cutting, "/big.bin", dest), 2) << how << "; log:\n" << log.text().substr(before);
    const int64_t kept = http.last_kept;
    const std::string got = read_file(dest);
    EXPECT_EQ(got.size(), static_cast<size_t>(kept)) << how;
    // A reset may discard what the client had not read yet.
    if (std::string(how) == "reset") {
      EXPECT_LE(kept, static_cast<int64_t>(cut)) << how;
    } else {
      EXPECT_EQ(kept, static_cast<int64_t>(cut)) << how << ": every record before the cut is kept";
    }
    EXPECT_TRUE(got == big.substr(0, got.size())) << how << ": the kept bytes are the file's";
    if (std::string(how) == "flip") {
      EXPECT_NE(log.text().find("   GetOSErr   =" + std::to_string(kErrNetSecure) + "\n", before),
                std::string::npos)
          << "a damaged record is a TLS failure:\n"
          << log.text().substr(before);
    }
    int r = 0;
    ASSERT_TRUE(nettest::poll_until([&] {
      return (r = http.net_check(2, "https://127.0.0.1:" + port, "/big.bin", dest, -1, false, kept)) != 0;
    }));
    EXPECT_EQ(r, 1) << how;
    EXPECT_TRUE(read_file(dest) == big) << how << ": resumed to the whole file";
  }
  EXPECT_EQ(::pclose(cutter), 0) << "the cutting server answered each of the three connections";
}

// Through an http proxy an https download opens a CONNECT tunnel and runs TLS
// inside it; the proxy sees no request of ours in the clear.
TEST_F(HttpNginx, HttpsThroughAProxyTunnel) {
  ProxyGuard guard;
  testsupport::TestCa ca;
  EnvGuard env({{"SSL_CERT_FILE", ca.ca_file()}});
  testsupport::Nginx secure(root.path(), "", "127.0.0.1", ca.issue("DNS:localhost,IP:127.0.0.1"));
  const std::string port = std::to_string(secure.port());
  testsupport::TempDir pdir, adir;
  Tinyproxy proxy(pdir, "ConnectPort " + port + "\n");
  Tinyproxy locked(adir, "ConnectPort " + port + "\nBasicAuth sky vane.9\n");
  const std::string p = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string l = "127.0.0.1:" + std::to_string(locked.port());
  const std::string pu = "http://" + p, lu = "http://" + l, lauth = "http://sky:vane.9@" + l;
  struct Case {
    const char* what;
    bool prefs;               // the preferences name the proxy
    const char* https_proxy;  // else the environment
    const char* HTTPS_PROXY;
    int result;
    const char* log;
  } cases[] = {
      {"the preferences' proxy", true, nullptr, nullptr, 1, ""},
      {"https_proxy", false, pu.c_str(), nullptr, 1, "from https_proxy"},
      {"HTTPS_PROXY", false, nullptr, p.c_str(), 1, "from HTTPS_PROXY"},
      {"credentials", false, lauth.c_str(), nullptr, 1, ""},
      {"no credentials", false, lu.c_str(), nullptr, 2, "answered 407"},
  };
  for (const Case& c : cases) {
    ProxyEnv::Clear();
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    if (c.https_proxy) ::setenv("https_proxy", c.https_proxy, 1);
    if (c.HTTPS_PROXY) ::setenv("HTTPS_PROXY", c.HTTPS_PROXY, 1);
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);  // for http:// only: never used here
    http.ProxyHost = c.prefs ? "127.0.0.1" : "";
    http.ProxyPort_int = c.prefs ? proxy.port() : 0;
    const std::string dest = out / "tunnelled.bin";
    const size_t before = count_of(proxy.log() + locked.log(), "CONNECT 127.0.0.1:" + port);
    EXPECT_EQ(fetch(5, "https://127.0.0.1:" + port, "/big.bin", dest), c.result) << c.what << "; log:\n"
                                                                                 << log.text();
    if (c.result == 1) {
      EXPECT_EQ(md5sum_of(dest), md5sum_of(root / "big.bin")) << c.what;
    }
    EXPECT_EQ(count_of(proxy.log() + locked.log(), "CONNECT 127.0.0.1:" + port) - before, 1u)
        << c.what << "; proxy logs:\n"
        << proxy.log() << locked.log();
    if (*c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what << "; log:\n" << log.text();
    }
    http.abandon(5);
  }
  ProxyEnv::Clear();
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  EXPECT_EQ(proxy.log().find("GET "), std::string::npos) << "requests travel inside the tunnel:\n"
                                                         << proxy.log();
}

// ---------------------------------------------------------------------------
// The rate limit

TEST(HttpRate, TheBucketSharesTokensAmongBusySlotsAndKeepsOneBucketAtMost) {
  rate_bucket b;
  EXPECT_EQ(b.allowance(2), -1) << "no rate: no limit";
  b.set_rate(96000);
  const bool busy[rate_bucket::kSlots] = {false, false, true, true, true, false};
  b.refill(10.0, busy);
  EXPECT_EQ(b.allowance(2), 0) << "the bucket starts empty";
  b.refill(10.125, busy);
  for (int o : {2, 3, 4}) EXPECT_EQ(b.allowance(o), 4000) << "an eighth of a second, shared by three";
  EXPECT_EQ(b.allowance(0), 0) << "a free slot earns nothing";
  b.spend(2, 4000);
  b.refill(10.125, busy);
  EXPECT_EQ(b.allowance(2), 0) << "no time, no tokens";
  b.refill(10.25, busy);
  EXPECT_EQ(b.allowance(2), 4000);
  EXPECT_EQ(b.allowance(3), 8000) << "unspent tokens are kept";
  b.refill(100.0, busy);
  EXPECT_EQ(b.allowance(3), b.capacity() / 3) << "idle time fills one bucket, no more";
  const bool one[rate_bucket::kSlots] = {false, false, true, false, false, false};
  b.refill(100.0, one);
  EXPECT_EQ(b.allowance(3), 0) << "a slot that was freed loses its tokens";
  b.refill(99.0, one);
  b.refill(99.5, one);
  EXPECT_EQ(b.allowance(2), b.capacity()) << "a clock that went back restarts the count";
  b.set_rate(0);
  EXPECT_EQ(b.allowance(2), -1);
}

TEST(HttpRate, CommandLineLimitReplacesThePreference) {
  struct Restore {
    ~Restore() {
      cmdline.clear();
      http.MaxRate_kb = 0;
    }
  } restore;
  http.MaxRate_kb = 300;
  EXPECT_EQ(http.MaxRateBytes(), 300 * 1024);
  cmdline.init_win("--max_rate=50");
  EXPECT_EQ(http.MaxRateBytes(), 50 * 1024) << "--max_rate wins for the run";
  cmdline.clear();
  cmdline.init_win("--max_rate=0");
  EXPECT_EQ(http.MaxRateBytes(), 0) << "0 is unlimited, whatever the preference";
  cmdline.clear();
  http.MaxRate_kb = -5;
  EXPECT_EQ(http.MaxRateBytes(), 0) << "a negative setting is no limit";
}

// Two downloads at once from nginx under a limit, the frame clock advanced by
// hand: at every moment the bytes received stay within rate x elapsed time +
// one bucket, and the downloads still complete. Not timed: the clock only
// moves when the test moves it.
TEST_F(HttpNginx, RateLimitHoldsTheBytesToTheClock) {
  uint64_t us = 5000000;
  xtim_set_clock([&us] { return us; });
  struct Restore {
    ~Restore() {
      xtim_set_clock({});
      http.MaxRate_kb = 0;
    }
  } restore;
  const std::string body = testsupport::random_bytes(700000, 7);
  write_file(root / "mid.bin", body);
  http.MaxRate_kb = 64;
  const double rate = 64 * 1024;
  rate_bucket probe;
  probe.set_rate(static_cast<int64_t>(rate));
  const double bucket = static_cast<double>(probe.capacity());
  const int slots[2] = {2, 3};
  int result[2] = {0, 0};
  auto received = [&] {
    int64_t n = 0;
    for (int i = 0; i < 2; ++i)
      n += result[i] == 1 ? static_cast<int64_t>(body.size())
                          : (http.down[slots[i]] ? http.down[slots[i]]->mReceivedPayload : 0);
    return n;
  };
  xtim.advance_clock();
  const float start = xtim.real_time;
  int steps = 0;
  for (; steps < 4000 && (result[0] == 0 || result[1] == 0); ++steps) {
    us += 50000;  // 50 ms of frame clock per step
    int idle = 0;
    for (int pass = 0; pass < 5000 && idle < 50 && (result[0] == 0 || result[1] == 0); ++pass) {
      xtim.advance_clock();
      bool moved = false;
      for (int i = 0; i < 2; ++i) {
        if (result[i] != 0) continue;
        result[i] = http.net_check(slots[i], nginx->host(), "/mid.bin", out / ("rate" + std::to_string(i)));
        moved = moved || http.last_moved;
      }
      const double elapsed = xtim.real_time - start;
      ASSERT_LE(static_cast<double>(received()), rate * elapsed + bucket)
          << "more bytes than the limit lets through after " << elapsed << " s";
      idle = moved ? 0 : idle + 1;
      if (!moved) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  EXPECT_EQ(result[0], 1);
  EXPECT_EQ(result[1], 1);
  EXPECT_EQ(read_file(out / "rate0"), body);
  EXPECT_EQ(read_file(out / "rate1"), body);
  const double seconds = steps * 0.05;
  EXPECT_GE(seconds, (2.0 * body.size() - bucket) / rate) << "the limit held the downloads back";
  EXPECT_LE(seconds, 4.0 * 2.0 * body.size() / rate) << "and still let them run near the limit";
}

}  // namespace
