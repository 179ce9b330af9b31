// HTTPS GET with the certificate and host name checked, redirects followed
// only to https addresses, and the answer streamed to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct HttpsSettings {
  // Certificates to trust instead of the system's (a test's own authority).
  std::filesystem::path ca_file;
};

struct HttpsRequest {
  std::string url;  // must be https
  std::string user_agent;
  std::vector<std::string> headers;  // "Name: value"; no Accept header unless one is given here
  HttpsSettings settings;
  const std::atomic<bool>* cancel = nullptr;  // checked before each chunk and while waiting
};

// The head of the final answer, after redirects.
struct HttpsHead {
  int status = 0;
  std::optional<uint64_t> content_length;
  std::optional<std::string> rate_limit_remaining;  // "x-ratelimit-remaining", when sent
};

enum class HttpsEnd {
  kComplete,    // the whole body arrived
  kEndedEarly,  // the connection closed before the announced length
  kStopped,     // a callback or the cancel flag stopped the transfer
  kFailed,      // no answer, or the transfer broke; `error` says why
};

struct HttpsOutcome {
  HttpsEnd end = HttpsEnd::kFailed;
  bool head_received = false;
  std::string error;  // set for kFailed
};

// Sends the request and blocks until the transfer ends.  `on_head` runs once,
// before the first byte of the body (or at the end of an empty one); when it
// returns false the body is not read.  `on_body` gets the body in chunks and
// can stop the transfer by returning false.  Each call has its own
// connection: calls may run on any thread at once.
HttpsOutcome HttpsGet(const HttpsRequest& request,
                      const std::function<bool(const HttpsHead&)>& on_head,
                      const std::function<bool(std::span<const uint8_t>)>& on_body);

}  // namespace platform
