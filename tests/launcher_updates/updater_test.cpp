/*
 * Runs the updater end to end against a local server: it downloads a release archive, checks it
 * against a SHA-256 and installs it over a small program folder. The fixture makes that folder,
 * the archive and its digest anew for each test. A test calls Serve, builds a Release from the
 * server's links and hands it to Update::Start. The work goes on beside the test, which polls
 * Status and then looks at the state, the reason, the message and the files left on disk.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "launcher/updates/updater.h"
#include "platform/sha256.h"
#include "release_server.h"
#include "zip_writer.h"

namespace launcher {
namespace {

using namespace launcher::testing;
using nlohmann::json;

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("updater");
    program_ = root_ / "program";
    WriteText(program_ / "corvane-launcher", "launcher v1");
    WriteText(program_ / "corvane", "game v1");
    // The archive holds an options file of the same name with other text, so an install that
    // overwrote the user's settings would show.
    WriteText(program_ / "tamba_options.toml", "keep me");
    server_ = std::make_unique<ReleaseServer>(root_ / "server");
    archive_ = root_ / "Corvane-0.3.0.zip";
    tools::WriteZipFile(tools::Archive({tools::Entry("Corvane/corvane-launcher", "launcher v2"),
                                        tools::Entry("Corvane/corvane", "game v2"),
                                        tools::Entry("Corvane/tamba_options.toml", "not me")}),
                        archive_);
    // Taken from the file on disk, so it is the digest of the very bytes that /release.zip serves.
    digest_ = platform::ToHex(*platform::Sha256File(archive_));
  }
  void TearDown() override {
    // The server was given a folder below root_, so it goes before that folder is removed.
    server_.reset();
    fs::remove_all(root_);
  }

  void Serve(json routes) {
    routes["/release.zip"] = {{"body_file", archive_.string()}};
    // The cancel and destruction tests need a transfer that is still under way when they act:
    // 2,000,000 bytes in chunks of 4096 make 489 chunks.
    routes["/slow.zip"] = {{"body", std::string(2000000, 's')}, {"chunk", 4096}, {"delay", 0.01}};
    ASSERT_TRUE(server_->Start(routes));
  }

  // The tests call Serve first, so the links come from a started server. With no checksum_path the
  // release has no checksum_link, and an empty sha256 stands for a release without a digest of its
  // own.
  Release MakeRelease(const std::string& sha256, const std::string& checksum_path = "") const {
    Release r;
    r.tag = "v0.3.0";
    r.version = ParseVersion(r.tag);
    r.archive_name = "Corvane-0.3.0.zip";
    r.archive_link = server_->Url("/release.zip");
    r.archive_size = fs::file_size(archive_);
    r.sha256 = sha256;
    if (!checksum_path.empty()) r.checksum_link = server_->Url(checksum_path);
    return r;
  }

  static UpdateStatus WaitForEnd(const Update& update) {
    for (int i = 0; i < 3000; ++i) {
      const UpdateStatus s = update.Status();
      // Relies on the order of the enum: the states where the work has ended must not come before
      // kDone. After 3000 waits of 10 ms, about 30 seconds, the current status is returned, so a
      // stuck update fails its test instead of hanging it.
      if (s.state >= UpdateStatus::kDone) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return update.Status();
  }

  fs::path root_;
  fs::path program_;
  fs::path archive_;
  std::string digest_;
  std::unique_ptr<ReleaseServer> server_;
};

TEST_F(Updater, InstallsAVerifiedRelease) {
  Serve({});
  Update update(HttpSettings{server_->ca()});
  EXPECT_EQ(update.Status().state, UpdateStatus::kIdle);
  update.Start(MakeRelease(digest_), program_);
  const UpdateStatus s = WaitForEnd(update);
  ASSERT_EQ(s.state, UpdateStatus::kDone) << s.message;
  EXPECT_EQ(s.done, fs::file_size(archive_));
  EXPECT_EQ(s.total, fs::file_size(archive_));
  EXPECT_EQ(ReadText(program_ / "corvane-launcher"), "launcher v2");
  EXPECT_EQ(ReadText(program_ / "corvane"), "game v2");
  EXPECT_EQ(ReadText(program_ / "tamba_options.toml"), "keep me");
  // A finished install leaves neither its working folder nor the replaced program behind.
  EXPECT_FALSE(fs::exists(program_ / "update"));
  EXPECT_FALSE(fs::exists(program_ / "corvane.old-update"));
}

TEST_F(Updater, ChecksumCases) {
  // Digits in upper case with a file name after them must be accepted just like the bare
  // lower-case digest.
  std::string upper = digest_;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Serve({{"/upper.sha256", {{"body", upper + "  Corvane-0.3.0.zip\n"}}},
         {"/short.sha256", {{"body", digest_.substr(0, 63)}}},
         {"/wrong.sha256", {{"body", std::string(64, 'a')}}}});
  struct Case {
    const char* name;
    Release release;
    int32_t state;
    int32_t reason;
    const char* message;
  };
  const Case cases[] = {
      {"no digest, checksum answers 404", MakeRelease("", "/missing.sha256"), UpdateStatus::kFailed,
       UpdateStatus::kNoChecksum, "the release gives no SHA-256 for its archive"},
      {"no digest and no checksum file", MakeRelease(""), UpdateStatus::kFailed,
       UpdateStatus::kNoChecksum, "the release gives no SHA-256 for its archive"},
      {"63 digits", MakeRelease("", "/short.sha256"), UpdateStatus::kFailed,
       UpdateStatus::kNoChecksum, "the release gives no SHA-256 for its archive"},
      {"mismatch", MakeRelease(std::string(64, 'b')), UpdateStatus::kFailed,
       UpdateStatus::kChecksumMismatch, "the download does not match its SHA-256"},
      // The release's own digest wins: the checksum file is not fetched.
      {"digest beats checksum file", MakeRelease(digest_, "/wrong.sha256"), UpdateStatus::kDone,
       UpdateStatus::kPlain, ""},
      {"upper-case checksum file with a name", MakeRelease("", "/upper.sha256"),
       UpdateStatus::kDone, UpdateStatus::kPlain, ""},
  };
  // One Update runs all the cases in turn, so a start must also work after a failure and after a
  // finished install.
  Update update(HttpSettings{server_->ca()});
  for (const Case& c : cases) {
    // Put back before each case: the last two both install, and without this the last would find
    // "game v2" even if it had installed nothing.
    WriteText(program_ / "corvane", "game v1");
    update.Start(c.release, program_);
    const UpdateStatus s = WaitForEnd(update);
    EXPECT_EQ(s.state, c.state) << c.name << ": " << s.message;
    EXPECT_EQ(s.reason, c.reason) << c.name;
    EXPECT_EQ(s.message, c.message) << c.name;
    EXPECT_EQ(ReadText(program_ / "corvane"),
              c.state == UpdateStatus::kDone ? "game v2" : "game v1")
        << c.name;
    EXPECT_FALSE(fs::exists(program_ / "update")) << c.name;
  }
  // The server's request list covers the whole loop, so one look afterwards shows whether the
  // ignored checksum file was ever asked for.
  bool fetched_wrong = false;
  for (const json& r : server_->Requests())
    fetched_wrong |= r["path"] == "/wrong.sha256";
  EXPECT_FALSE(fetched_wrong);
}

TEST_F(Updater, RefusedBeforeDownloading) {
  Serve({});
  Update update(HttpSettings{server_->ca()});
  Release no_link = MakeRelease(digest_);
  no_link.archive_link.clear();
  // The archive name must be a plain file name: "../x.zip" would climb out of its folder, and
  // "C:x.zip" names a drive on Windows.
  Release unsafe = MakeRelease(digest_);
  unsafe.archive_name = "../x.zip";
  Release colon = MakeRelease(digest_);
  colon.archive_name = "C:x.zip";
  for (const Release& r : {no_link, unsafe, colon}) {
    update.Start(r, program_);
    const UpdateStatus s = WaitForEnd(update);
    EXPECT_EQ(s.state, UpdateStatus::kFailed);
    EXPECT_EQ(s.message, "the release has no archive");
  }
  Release plain = MakeRelease(digest_);
  plain.archive_link = "http://127.0.0.1:" + std::to_string(server_->port()) + "/release.zip";
  update.Start(plain, program_);
  EXPECT_EQ(WaitForEnd(update).message, "not an https address: " + plain.archive_link);
  // Must come before the 404 case below, which does reach the server. Until here the list has to
  // be empty, as the four releases above are refused without a request.
  EXPECT_TRUE(server_->Requests().empty());

  Release missing = MakeRelease(digest_);
  missing.archive_link = server_->Url("/nothing.zip");
  update.Start(missing, program_);
  UpdateStatus s = WaitForEnd(update);
  EXPECT_EQ(s.message, "HTTP 404");
  EXPECT_EQ(s.reason, UpdateStatus::kPlain);

  // A new start after a failure begins clean.
  update.Start(MakeRelease(digest_), program_);
  // The work may already have moved on when this is read, so any state from kDownloading onwards
  // is accepted; only a failure may carry a message.
  s = update.Status();
  EXPECT_TRUE(s.state == UpdateStatus::kDownloading || s.state > UpdateStatus::kDownloading);
  EXPECT_TRUE(s.message.empty() || s.state == UpdateStatus::kFailed);
  EXPECT_EQ(WaitForEnd(update).state, UpdateStatus::kDone);
}

TEST_F(Updater, CancelStopsTheDownloadAndLeavesNothing) {
  Serve({});
  Release slow = MakeRelease(digest_);
  slow.archive_link = server_->Url("/slow.zip");
  slow.archive_size = 2000000;
  Update update(HttpSettings{server_->ca()});
  update.Start(slow, program_);
  // Waits up to 5 seconds for the first bytes, so that the cancel meets a running download and not
  // one that has yet to begin.
  for (int i = 0; i < 500 && update.Status().done == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  update.Cancel();
  // Read at once, without WaitForEnd: when Cancel returns, the state must be final and the working
  // folder gone.
  const UpdateStatus s = update.Status();
  EXPECT_EQ(s.state, UpdateStatus::kCancelled);
  EXPECT_TRUE(s.message.empty());
  EXPECT_FALSE(fs::exists(program_ / "update"));
  EXPECT_EQ(ReadText(program_ / "corvane"), "game v1");
}

TEST_F(Updater, DestructionDuringADownloadStopsIt) {
  Serve({});
  Release slow = MakeRelease(digest_);
  slow.archive_link = server_->Url("/slow.zip");
  {
    Update update(HttpSettings{server_->ca()});
    update.Start(slow, program_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Looked at after the inner block, so the destructor itself has to end the work and clear the
  // folder.
  EXPECT_FALSE(fs::exists(program_ / "update"));
}

}  // namespace
}  // namespace launcher
