/*
 * Performs one blocking HTTPS GET through libcurl and hands the answer to two callbacks, the head
 * first and then the body in pieces. The Transfer on HttpsGet's stack is the state that curl's
 * header, body and progress callbacks share: OnHeader fills in the head of the latest answer,
 * OnBody delivers that head before the first bytes, and OnProgress watches for cancellation. A
 * caller's callback that returns false, or a set cancel flag, marks the transfer as stopped, and
 * HttpsGet looks at that mark before curl's own result code when it chooses the outcome.
 */
#include "platform/https.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform {
namespace {

// Resolving the name and connecting (TLS handshake included) share one limit
// of 30 s; a transfer that moves less than one byte a second for 60 s in a
// row ends.  There is no limit on the whole transfer: archives are large.
constexpr long kConnectTimeoutMs = 30000;
constexpr long kStallSeconds = 60;

// curl's global setup must come before the first easy handle; call_once makes threads that arrive
// together wait until it is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Messages end without a line break or full stop, as every caller shows them
// inside its own sentence.
std::string CleanMessage(std::string text) {
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// Points at HttpsGet's arguments, so it is valid only while that call runs.
struct Transfer {
  const HttpsRequest* request = nullptr;
  const std::function<bool(const HttpsHead&)>* on_head = nullptr;
  const std::function<bool(std::span<const uint8_t>)>* on_body = nullptr;
  HttpsHead head;
  std::string location;  // of the latest answer, to name a refused redirect
  bool head_delivered = false;
  // The caller ended the transfer, by the flag or through a callback, so an error from curl is
  // then no failure to report.
  bool stopped = false;

  bool Cancelled() const {
    return request->cancel != nullptr && request->cancel->load(std::memory_order_relaxed);
  }

  bool DeliverHead() {
    if (head_delivered) return true;
    // Set before the call, so on_head runs at most once, even when it refuses.
    head_delivered = true;
    if (!(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// curl passes one whole header line at a time, status lines included, without a terminating null.
// Returning anything but `n` would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (StartsWithNoCase(line, "http/")) {
    // A new answer begins (the first, or the one after a redirect).
    t->head = HttpsHead{};
    t->location.clear();
    const size_t space = line.find(' ');
    // The three characters after the first space are the status: "HTTP/1.1 206 Partial Content"
    // gives 206.
    if (space != std::string_view::npos)
      t->head.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  } else if (StartsWithNoCase(line, "content-length:")) {
    const std::string value(Trim(line.substr(15)));
    char* end = nullptr;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    // Without any digits strtoull leaves `end` at the start, and the length stays as the fresh
    // head had it instead of becoming 0.
    if (end != value.c_str()) t->head.content_length = v;
  } else if (StartsWithNoCase(line, "location:")) {
    t->location = std::string(Trim(line.substr(9)));
  } else if (StartsWithNoCase(line, "x-ratelimit-remaining:")) {
    t->head.rate_limit_remaining = std::string(Trim(line.substr(22)));
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->Cancelled()) {
    t->stopped = true;
    // A count other than `n` makes curl give up with a write error.
    return 0;
  }
  if (!t->DeliverHead()) return 0;
  if (n > 0 && !(*t->on_body)({reinterpret_cast<const uint8_t*>(data), n})) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// curl calls this even while no data moves, so a cancellation is noticed during a stall too, when
// OnBody is not called; a non-zero result aborts the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->Cancelled()) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpsOutcome HttpsGet(const HttpsRequest& request,
                      const std::function<bool(const HttpsHead&)>& on_head,
                      const std::function<bool(std::span<const uint8_t>)>& on_body) {
  HttpsOutcome outcome;
  if (!StartsWithNoCase(request.url, "https://")) {
    outcome.error = "not an https address: " + request.url;
    return outcome;
  }
  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    outcome.error = "cannot start a network request";
    return outcome;
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  bool has_accept = false;
  for (const std::string& h : request.headers) {
    has_accept = has_accept || StartsWithNoCase(h, "accept:");
    // Appending to an empty list creates it; release() and reset() keep a single owner while the
    // head pointer passes through curl.
    headers.reset(curl_slist_append(headers.release(), h.c_str()));
  }
  // Without this, the client would announce "Accept: */*" on its own.
  if (!has_accept) headers.reset(curl_slist_append(headers.release(), "Accept:"));

  Transfer t;
  t.request = &request;
  t.on_head = &on_head;
  t.on_body = &on_body;

  // Zeroed so that an empty buffer after the transfer shows that curl left no detail, and the
  // general text for its code is used.
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // The check at the top covers only the first address; this holds redirects to https as well.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // curl copies the string; it takes a path in the narrow encoding.
  if (!request.settings.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.settings.ca_file.string().c_str());
  }
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // Keeps curl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this line OnProgress would not run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) t.DeliverHead();  // an empty body still has a head
  outcome.head_received = t.head_delivered;

  // Tested first, because a stop usually surfaces as a curl error, yet the code is CURLE_OK when
  // on_head refuses the head of an empty body just above.
  if (t.stopped) {
    outcome.end = HttpsEnd::kStopped;
  } else if (code == CURLE_OK) {
    outcome.end = HttpsEnd::kComplete;
  } else if (code == CURLE_PARTIAL_FILE && t.head_delivered) {
    // The caller compares what arrived with the announced length.
    outcome.end = HttpsEnd::kEndedEarly;
  } else {
    outcome.end = HttpsEnd::kFailed;
    // The first address is known to be https, so this code together with a Location header points
    // to the redirect.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !t.location.empty()) {
      outcome.error = "refused a redirect to a non-https address: " + t.location;
    } else {
      outcome.error = CleanMessage(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code));
    }
  }
  return outcome;
}

}  // namespace platform
