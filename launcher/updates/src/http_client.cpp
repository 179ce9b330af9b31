/*
 * Fetches over HTTPS in two ways: a short answer gathered in memory under a caller's cap, and a
 * large file streamed to disk. Both start from the same request helper and give platform::HttpsGet
 * one callback for the head and one for body pieces, where returning false ends the transfer. The
 * callbacks leave what they saw in locals, and once HttpsGet returns, these and its outcome are
 * turned into a status, an error text or a plain success.
 */
#include "launcher/updates/http_client.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace launcher {
namespace {

constexpr size_t kDownloadChunk = 1u << 20;

platform::HttpsRequest MakeRequest(std::string_view url, const char* accept,
                                   const HttpSettings& settings) {
  platform::HttpsRequest request;
  request.url = std::string(url);
  request.user_agent = UserAgent();
  request.headers.push_back("X-GitHub-Api-Version: 2022-11-28");
  // With a null accept no Accept header is added; the checksum file is fetched that way.
  if (accept != nullptr) request.headers.push_back(std::string("Accept: ") + accept);
  request.settings = settings;
  return request;
}

// A 403 can also be a plain refusal, so the status counts only together with a remaining count of
// zero: 403 with "0" is rate limiting, 403 with "12" or without the header is not.
bool RateLimited(const platform::HttpsHead& head) {
  if ((head.status != 403 && head.status != 429) || !head.rate_limit_remaining) return false;
  return std::strtoull(head.rate_limit_remaining->c_str(), nullptr, 10) == 0;
}

// Closes the file on early exits. DownloadToFile takes the pointer back before its own fclose,
// because it needs that call's result.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

std::string UserAgent() {
  std::string agent(kLauncherDisplayName);
  // A space would split the name into separate tokens of the header, so "My App" at version 1.2 is
  // sent as "My-App/1.2".
  for (char& c : agent) {
    if (c == ' ') c = '-';
  }
  return agent + "/" + std::string(kLauncherVersion);
}

// The status is filled in only when the body arrived whole, so a caller that tests for 200 does
// not act on a partial answer.
HttpResponse HttpGet(std::string_view url, const char* accept, uint64_t body_limit,
                     const HttpSettings& settings) {
  HttpResponse response;
  platform::HttpsHead head;
  // The whole body is held in memory: an answer past the cap (announced, or
  // found while it arrives) is stopped.
  bool too_large = false;
  const platform::HttpsOutcome outcome = platform::HttpsGet(
      MakeRequest(url, accept, settings),
      [&](const platform::HttpsHead& h) {
        head = h;
        // Only a 200 is turned away by its announced length. Other answers go on, so that their
        // status can be reported, and their bodies are still capped piece by piece.
        too_large = h.status == 200 && h.content_length && *h.content_length > body_limit;
        return !too_large;
      },
      [&](std::span<const uint8_t> chunk) {
        // The subtraction cannot wrap, since the body never grows past the limit: with a limit of
        // 100 and 90 bytes held, a piece of 10 fits and one of 11 stops the transfer.
        if (chunk.size() > body_limit - response.body.size()) {
          too_large = true;
          return false;
        }
        response.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      });
  if (!outcome.head_received) {
    response.error = outcome.error;
    return response;
  }
  // Set before the returns below, so the caller learns of rate limiting even when the body was too
  // large or broke off.
  response.rate_limited = RateLimited(head);
  if (too_large) {
    response.body.clear();
    response.error = "the answer is larger than " + std::to_string(body_limit) + " bytes";
    return response;
  }
  switch (outcome.end) {
    case platform::HttpsEnd::kComplete:
      response.status = head.status;
      break;
    case platform::HttpsEnd::kEndedEarly:
      response.error = "the answer ended early (" + std::to_string(response.body.size()) + " of " +
                       std::to_string(head.content_length.value_or(0)) + " bytes)";
      break;
    default:
      response.error = outcome.error.empty() ? "the answer could not be read" : outcome.error;
      break;
  }
  return response;
}

bool DownloadToFile(std::string_view url, const std::filesystem::path& path,
                    const std::function<void(uint64_t, uint64_t)>& progress,
                    const std::atomic<bool>& cancel, std::string& error,
                    const HttpSettings& settings) {
  platform::HttpsRequest request = MakeRequest(url, "application/octet-stream", settings);
  request.cancel = &cancel;

  std::unique_ptr<std::FILE, FileCloser> file;
  uint64_t total = 0;
  uint64_t written = 0;
  int status = 0;
  bool created = false;
  std::string write_error;
  std::vector<uint8_t> chunk;

  // The body arrives in small pieces; it is written in 1 MiB chunks, each
  // followed by a progress report.
  const auto flush = [&]() {
    if (chunk.empty()) return true;
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      write_error = "cannot write " + path.string() + ": " + std::generic_category().message(errno);
      return false;
    }
    written += chunk.size();
    chunk.clear();
    progress(written, total);
    return true;
  };

  const platform::HttpsOutcome outcome = platform::HttpsGet(
      request,
      [&](const platform::HttpsHead& head) {
        status = head.status;
        // Refused before the file is opened: an error page is not written to disk, and a file
        // already at the path stays as it was.
        if (status != 200) return false;
        // Zero stands for an unannounced length and turns off the length check at the end.
        total = head.content_length.value_or(0);
        file.reset(platform::OpenFile(path, "wb"));
        if (!file) {
          write_error =
              "cannot write " + path.string() + ": " + std::generic_category().message(errno);
          return false;
        }
        created = true;
        chunk.reserve(kDownloadChunk);
        return true;
      },
      [&](std::span<const uint8_t> data) {
        while (!data.empty()) {
          // A piece may straddle two chunks: with 1,000,000 bytes buffered and 100,000 arriving,
          // 48,576 fill the chunk, it is flushed, and 51,424 start the next. A full chunk is
          // flushed at once, so there is room on each pass.
          const size_t take = std::min(data.size(), kDownloadChunk - chunk.size());
          chunk.insert(chunk.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(take));
          data = data.subspan(take);
          if (chunk.size() == kDownloadChunk && !flush()) return false;
          if (cancel.load()) return false;
        }
        return true;
      });

  // The last partial chunk is still in the buffer; after an early end it also has to count in the
  // error text. If no file was opened the buffer is empty, and flush returns before it uses the
  // null handle.
  if (outcome.end == platform::HttpsEnd::kComplete ||
      outcome.end == platform::HttpsEnd::kEndedEarly) {
    flush();
  }
  // Closing writes out what stdio still buffers, so a full disk may show only here. The pointer is
  // released first, or its deleter would close the file a second time.
  if (file && std::fclose(file.release()) != 0 && write_error.empty()) {
    write_error = "cannot write " + path.string() + ": " + std::generic_category().message(errno);
  }

  bool ok = false;
  // The order matters: a write error or a refused status makes a callback return false, which
  // would otherwise pass for a cancel and leave the caller without a text.
  if (!write_error.empty()) {
    error = write_error;
  } else if (!outcome.head_received) {
    error = outcome.error;
  } else if (status != 200) {
    error = "HTTP " + std::to_string(status);
  } else if (outcome.end == platform::HttpsEnd::kFailed) {
    error = outcome.error;
  } else if (cancel.load() || outcome.end == platform::HttpsEnd::kStopped) {
    // The caller knows it cancelled: no text of our own.
  } else if (total != 0 && total != written) {
    error = "the download ended early (" + std::to_string(written) + " of " +
            std::to_string(total) + " bytes)";
  } else {
    ok = true;
  }
  // Only a file this call opened is deleted.
  if (!ok && created) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return ok;
}

}  // namespace launcher
