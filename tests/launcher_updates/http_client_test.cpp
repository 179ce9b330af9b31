#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "launcher/updates/http_client.h"
#include "launcher/updates/releases.h"
#include "release_server.h"

namespace launcher {
namespace {

using namespace launcher::testing;
using nlohmann::json;

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("http");
    server_ = std::make_unique<ReleaseServer>(root_ / "server");
    settings_.ca_file = server_->ca();
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(root_);
  }
  void Serve(json routes) { ASSERT_TRUE(server_->Start(routes)) << "release server did not start"; }

  fs::path root_;
  std::unique_ptr<ReleaseServer> server_;
  HttpSettings settings_;
};

TEST_F(Http, GetSendsTheLaunchersHeadersAndKeepsTheQuery) {
  Serve({{"/repos/Brakmoor/Corvane/releases?per_page=20", {{"body", "[]"}}}});
  const HttpResponse r = HttpGet(server_->Url("/repos/Brakmoor/Corvane/releases?per_page=20"),
                                 "application/vnd.github+json", kReleaseListLimit, settings_);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");
  EXPECT_TRUE(r.error.empty()) << r.error;
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& headers = requests[0]["headers"];
  EXPECT_EQ(headers["user-agent"], "Corvane-Launcher/0.2.0");
  EXPECT_EQ(headers["x-github-api-version"], "2022-11-28");
  EXPECT_EQ(headers["accept"], "application/vnd.github+json");

  // Without an accept value no Accept header goes out at all.
  HttpGet(server_->Url("/repos/Brakmoor/Corvane/releases?per_page=20"), nullptr, kReleaseListLimit,
          settings_);
  EXPECT_FALSE(server_->Requests().back()["headers"].contains("accept"));
}

TEST_F(Http, StatusesAndRateLimits) {
  Serve({
      {"/missing", {{"status", 404}, {"body", "gone"}}},
      {"/error", {{"status", 500}, {"body", "oops"}}},
      {"/limited", {{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}}}}},
      {"/limited429", {{"status", 429}, {"headers", {{"x-ratelimit-remaining", "0"}}}}},
      {"/five-left", {{"status", 403}, {"headers", {{"x-ratelimit-remaining", "5"}}}}},
      {"/forbidden", {{"status", 403}}},
      {"/ok-zero", {{"status", 200}, {"headers", {{"x-ratelimit-remaining", "0"}}}}},
  });
  struct Case {
    const char* path;
    int status;
    bool rate_limited;
    const char* body;
  };
  const Case cases[] = {
      {"/missing", 404, false, "gone"}, {"/error", 500, false, "oops"},
      {"/limited", 403, true, ""},      {"/limited429", 429, true, ""},
      {"/five-left", 403, false, ""},   {"/forbidden", 403, false, ""},
      {"/ok-zero", 200, false, ""},
  };
  for (const Case& c : cases) {
    const HttpResponse r = HttpGet(server_->Url(c.path), nullptr, kReleaseListLimit, settings_);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.rate_limited, c.rate_limited) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_TRUE(r.error.empty()) << c.path << ": " << r.error;
  }
}

TEST_F(Http, RefusesWhatIsNotVerifiedHttps) {
  Serve({{"/a", {{"body", "x"}}},
         {"/to-http", {{"status", 302}, {"location", "http://127.0.0.1:{port}/a"}}}});
  // A server whose authority is not trusted.
#ifdef _WIN32
  // Met through another authority's file: Wine's Schannel does not check a
  // certificate against the system's authorities, as Windows' own does when
  // curl asks it to, so only an authority file of curl's own is checked.
  const ReleaseServer stranger(root_ / "stranger");
  HttpResponse r =
      HttpGet(server_->Url("/a"), nullptr, kReleaseListLimit, HttpSettings{stranger.ca()});
#else
  HttpResponse r = HttpGet(server_->Url("/a"), nullptr, kReleaseListLimit, HttpSettings{});
#endif
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.error.empty());
  // Plain http is never requested.
  r = HttpGet("http://127.0.0.1:" + std::to_string(server_->port()) + "/a", nullptr,
              kReleaseListLimit, settings_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error,
            "not an https address: http://127.0.0.1:" + std::to_string(server_->port()) + "/a");
  // Nor reached through a redirect.
  r = HttpGet(server_->Url("/to-http"), nullptr, kReleaseListLimit, settings_);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error.find("redirect"), std::string::npos) << "[" << r.error << "]";
  // Nothing ends in a full stop or a line break.
  EXPECT_NE(r.error.back(), '.');
}

TEST_F(Http, DownloadCases) {
  const std::string archive(3 * 1024 * 1024 + 17, 'z');
  const fs::path body = root_ / "archive.bin";
  WriteText(body, archive);
  Serve({
      {"/archive.zip", {{"body_file", body.string()}}},
      {"/redirected.zip", {{"status", 302}, {"location", "https://localhost:{port}/archive.zip"}}},
      {"/no-length.zip", {{"body_file", body.string()}, {"content_length", nullptr}}},
      {"/short.zip",
       {{"body", std::string(5000, 's')}, {"close_after", 1000}, {"content_length", 5000}}},
      {"/to-http.zip", {{"status", 302}, {"location", "http://127.0.0.1:{port}/archive.zip"}}},
      {"/slow.zip", {{"body", std::string(400000, 't')}, {"chunk", 1000}, {"delay", 0.01}}},
  });
  struct Case {
    const char* path;
    bool ok;
    std::string error;
    uint64_t reported_total;
  };
  const Case cases[] = {
      {"/archive.zip", true, "", archive.size()},
      // To another host name, as a CDN does (on Windows the server is
      // reached by this name already: see kHost).
      {"/redirected.zip", true, "", archive.size()},
      {"/missing.zip", false, "HTTP 404", 0},
  // Not on Windows, the answers that end with the connection: curl over
  // Schannel takes a connection closed without TLS's own close for a cut,
  // and Wine's Schannel does not hand that close on (the server can send
  // it, and the answer still ends in a failed receive).
#ifndef _WIN32
      {"/no-length.zip", true, "", 0},
      {"/short.zip", false, "the download ended early (1000 of 5000 bytes)", 5000},
#endif
  };
  for (const Case& c : cases) {
    const fs::path target = root_ / "download.zip";
    std::string error;
    std::atomic<bool> cancel{false};
    uint64_t last_done = 0;
    uint64_t last_total = 12345;
    int calls = 0;
    const bool ok = DownloadToFile(
        server_->Url(c.path), target,
        [&](uint64_t done, uint64_t total) {
          EXPECT_GT(done, last_done);
          last_done = done;
          last_total = total;
          ++calls;
        },
        cancel, error, settings_);
    EXPECT_EQ(ok, c.ok) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(fs::exists(target), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(ReadText(target), archive) << c.path;
      EXPECT_EQ(last_total, c.reported_total) << c.path;
      EXPECT_EQ(calls, 4) << c.path;  // 1 MiB chunks
    }
    fs::remove(target);
  }

  // An https to http redirect is refused and leaves no file.
  std::string error;
  std::atomic<bool> cancel{false};
  EXPECT_FALSE(DownloadToFile(
      server_->Url("/to-http.zip"), root_ / "x.zip", [](uint64_t, uint64_t) {}, cancel, error,
      settings_));
  EXPECT_NE(error.find("redirect"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(root_ / "x.zip"));

  // Cancelling mid-way deletes the partial file and says nothing.
  error.clear();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.store(true);
  });
  EXPECT_FALSE(DownloadToFile(
      server_->Url("/slow.zip"), root_ / "slow.zip", [](uint64_t, uint64_t) {}, cancel, error,
      settings_));
  canceller.join();
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_FALSE(fs::exists(root_ / "slow.zip"));
}

// What is read into memory has a cap: an answer past it fails, whether it
// announces its length or not, and the release list says why.
TEST_F(Http, AnswersReadIntoMemoryStopAtTheirCap) {
  const fs::path big = root_ / "big.json";
  WriteText(big, "[" + std::string(kReleaseListLimit, ' ') + "]");
  const std::string small(kChecksumFileLimit, 'c');
  Serve({
      {"/big", {{"body_file", big.string()}}},
      {"/big-no-length", {{"body_file", big.string()}, {"content_length", nullptr}}},
      {"/checksum", {{"body", small}}},
      {"/checksum-and-one", {{"body", small + "c"}, {"content_length", nullptr}}},
  });
  for (const char* path : {"/big", "/big-no-length"}) {
    const UpdateCheck check = FetchReleases(server_->Url(path), settings_);
    EXPECT_FALSE(check.ok) << path;
    EXPECT_EQ(check.error, "the answer is larger than 8388608 bytes") << path;
  }
  HttpResponse r = HttpGet(server_->Url("/checksum"), nullptr, kChecksumFileLimit, settings_);
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body.size(), kChecksumFileLimit);
  r = HttpGet(server_->Url("/checksum-and-one"), nullptr, kChecksumFileLimit, settings_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "the answer is larger than 65536 bytes");
  EXPECT_TRUE(r.body.empty());
}

TEST_F(Http, FetchReleasesAgainstTheServer) {
  const std::string path = "/repos/Brakmoor/Corvane/releases?per_page=20";
  Serve({{path, {{"body", R"([{"tag_name":"v0.3.0"},{"tag_name":"v0.2.1"}])"}}},
         {"/plain", {{"body", "hello"}}},
         {"/limited", {{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}}}}}});
  UpdateCheck check = FetchReleases(server_->Url(path), settings_);
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.releases.size(), 2u);
  check = FetchReleases(server_->Url("/plain"), settings_);
  EXPECT_EQ(check.error, "unexpected answer");
  check = FetchReleases(server_->Url("/nothing"), settings_);
  EXPECT_EQ(check.error, "HTTP 404");
  check = FetchReleases(server_->Url("/limited"), settings_);
  EXPECT_FALSE(check.ok);
  EXPECT_TRUE(check.rate_limited);
  EXPECT_EQ(check.error, "HTTP 403");
  // A release list named by a plain http address is refused outright.
  check = FetchReleases("http://127.0.0.1:1/list", settings_);
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.error, "not an https address: http://127.0.0.1:1/list");
}

}  // namespace
}  // namespace launcher
