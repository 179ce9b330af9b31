// The XDG desktop portal's FileChooser.OpenFile over libdbus: the answer
// comes as a Response signal on a request object whose path is known before
// the call (from the handle token), so the match is added first and no
// answer is missed.
#include "platform/desktop_chooser.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// Owns a private connection, which libdbus wants closed before its last reference is dropped. A
// shared connection must not be closed this way, so `bus` may only come from
// dbus_connection_open_private.
struct Connection {
  DBusConnection* bus = nullptr;
  ~Connection() {
    if (bus != nullptr) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
  }
};

// Holds one reference to a message and drops it at the end of the scope. In the answer loop that
// covers the `continue` and the returns as well.
struct Message {
  DBusMessage* message = nullptr;
  ~Message() {
    if (message != nullptr) dbus_message_unref(message);
  }
};

// A DBusError must be initialised before libdbus gets its address. Its message text is freed with
// this object, so it has to be used before the function ends.
struct Error {
  DBusError error;
  Error() { dbus_error_init(&error); }
  ~Error() { dbus_error_free(&error); }
  bool set() const { return dbus_error_is_set(&error); }
};

// Appends one key with a variant holding one basic value. `value` is the address of the value, so
// a string is passed as the address of its char pointer, and `signature` must name the same type
// as `type`. Containers close in the reverse order of opening.
void AppendDictEntry(DBusMessageIter* dict, const char* key, int type, const char* signature,
                     const void* value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// The "uris" of a Response's results: the first one.
std::string FirstUri(DBusMessageIter* results) {
  // `results` must stand on the a{sv} array. An entry that doesn't fit the expected types is
  // skipped, not treated as an error.
  DBusMessageIter dict;
  dbus_message_iter_recurse(results, &dict);
  while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry, variant, array;
    dbus_message_iter_recurse(&dict, &entry);
    const char* key = nullptr;
    if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      if (key != nullptr && std::strcmp(key, "uris") == 0 &&
          dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY) {
          dbus_message_iter_recurse(&variant, &array);
          // An empty array has no string here, so the search goes on and ends with an empty
          // result.
          if (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
            const char* uri = nullptr;
            dbus_message_iter_get_basic(&array, &uri);
            // The text belongs to the message; the returned string is a copy that outlives it.
            return uri != nullptr ? uri : "";
          }
        }
      }
    }
    dbus_message_iter_next(&dict);
  }
  return {};
}

}  // namespace

// Blocks the calling thread until the dialog is answered, `stop` becomes true or the bus goes
// away. Failures up to the portal's reply fill `problem` and leave `outcome` at its default; later
// endings set `outcome`. With a null `stop` nothing but an answer or a lost bus ends the wait.
ChooserAnswer ChooseWithDesktop(const ChooserRequest& request, const std::atomic<bool>* stop) {
  ChooserAnswer answer;
  // Only a bus the session names: never one started on the display's behalf.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') {
    answer.problem = "no session bus";
    return answer;
  }
  // Declared before the connection and the messages, so destruction runs the other way: messages
  // first, then the bus, then the error.
  Error error;
  Connection connection;
  // A connection of its own lets the loop below pop and discard messages without taking them from
  // other users of the bus in this process.
  connection.bus = dbus_connection_open_private(address, &error.error);
  // Opening only connects. Registering says hello to the bus and obtains the unique name that the
  // request path is built from.
  if (connection.bus == nullptr || !dbus_bus_register(connection.bus, &error.error)) {
    answer.problem = error.set() ? error.error.message : "the session bus cannot be reached";
    return answer;
  }
  // With this setting on, libdbus ends the whole process when the bus disconnects. Here the loop
  // must see that and return.
  dbus_connection_set_exit_on_disconnect(connection.bus, false);

  // The request's object path: the sender's unique name without ":" and
  // with "." as "_", then the token.
  std::string sender = dbus_bus_get_unique_name(connection.bus);
  // For example, ":1.42" becomes "1_42", and with process id 4321 the path ends in
  // "/request/1_42/corvane4321".
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  // The token repeats on a later call in the same process, but the new connection has another
  // unique name, so the paths still differ.
  const std::string token = "corvane" + std::to_string(::getpid());
  const std::string request_path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  const std::string match = "type='signal',interface='" + std::string(kRequest) +
                            "',member='Response',path='" + request_path + "'";
  // Passing an error makes this call wait for the bus's reply, so the match is in force before
  // OpenFile is sent.
  dbus_bus_add_match(connection.bus, match.c_str(), &error.error);
  if (error.set()) {
    answer.problem = error.error.message;
    return answer;
  }

  Message call;
  call.message = dbus_message_new_method_call(kPortal, kPortalPath, kFileChooser, "OpenFile");
  if (call.message == nullptr) {
    answer.problem = "out of memory";
    return answer;
  }
  DBusMessageIter args, dict;
  dbus_message_iter_init_append(call.message, &args);
  const char* parent = "";
  const char* title = request.title.c_str();
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
  const char* token_text = token.c_str();
  AppendDictEntry(&dict, "handle_token", DBUS_TYPE_STRING, "s", &token_text);
  // D-Bus booleans are 32 bits wide in libdbus; the address of a C++ bool would make it read too
  // many bytes.
  const dbus_bool_t yes = TRUE, no = FALSE;
  AppendDictEntry(&dict, "directory", DBUS_TYPE_BOOLEAN, "b", request.folder ? &yes : &no);
  AppendDictEntry(&dict, "multiple", DBUS_TYPE_BOOLEAN, "b", &no);
  AppendDictEntry(&dict, "modal", DBUS_TYPE_BOOLEAN, "b", &yes);
  if (!request.filter_pattern.empty()) {
    // filters a(sa(us)): one filter of one glob (kind 0).
    DBusMessageIter entry, variant, filters, filter, patterns, pattern;
    // Built by hand because AppendDictEntry can only put a single basic value in the variant. The
    // closing calls below must mirror the opening ones exactly.
    const char* key = "filters";
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
    dbus_message_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr, &filter);
    const char* name = request.filter_name.c_str();
    dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
    dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
    const dbus_uint32_t glob = 0;
    const char* glob_text = request.filter_pattern.c_str();
    dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &glob);
    dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &glob_text);
    dbus_message_iter_close_container(&patterns, &pattern);
    dbus_message_iter_close_container(&filter, &patterns);
    dbus_message_iter_close_container(&filters, &filter);
    dbus_message_iter_close_container(&variant, &filters);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
  }
  if (!request.start_in.empty()) {
    // current_folder ay: the path's bytes with a closing zero.
    DBusMessageIter entry, variant, bytes;
    const char* key = "current_folder";
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &bytes);
    const std::string& folder = request.start_in.native();
    const char* data = folder.c_str();
    // The call takes the address of the data pointer. The extra byte is the zero that c_str()
    // guarantees, so "/home" goes out as 6 bytes.
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data,
                                         static_cast<int>(folder.size() + 1));
    dbus_message_iter_close_container(&variant, &bytes);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
  }
  dbus_message_iter_close_container(&args, &dict);

  Message reply;
  // The 10 seconds cover only the portal's acceptance of the request, not the time the player
  // takes. A Response that arrives during this wait stays queued on the connection for the loop
  // below.
  reply.message =
      dbus_connection_send_with_reply_and_block(connection.bus, call.message, 10000, &error.error);
  if (reply.message == nullptr) {
    answer.problem = error.set() ? error.error.message : "the portal did not answer";
    return answer;
  }

  // The player's answer, however long it takes, unless the launcher closes.
  while (stop == nullptr || !stop->load()) {
    // Waits at most 100 ms, so `stop` is looked at about ten times a second. False means the
    // connection is gone and no answer can come.
    if (!dbus_connection_read_write(connection.bus, 100)) {
      answer.outcome = ChooserOutcome::kCancelled;
      return answer;
    }
    // One read can bring several messages, so the queue is emptied before waiting again.
    for (;;) {
      Message incoming;
      incoming.message = dbus_connection_pop_message(connection.bus);
      if (incoming.message == nullptr) break;
      // The signal test must come first: a signal has a path, while a method reply may have none,
      // and comparing a string with null is undefined.
      if (!dbus_message_is_signal(incoming.message, kRequest, "Response") ||
          request_path != dbus_message_get_path(incoming.message)) {
        continue;
      }
      DBusMessageIter response;
      // Starts as a non-zero code, so a Response without a leading number ends as cancelled.
      dbus_uint32_t code = 2;
      if (dbus_message_iter_init(incoming.message, &response) &&
          dbus_message_iter_get_arg_type(&response) == DBUS_TYPE_UINT32) {
        dbus_message_iter_get_basic(&response, &code);
        dbus_message_iter_next(&response);
      }
      // The iterator has moved past the code and now stands on the results. Code 0 is success, but
      // it still counts as cancelled if no path comes out of it.
      if (code == 0 && dbus_message_iter_get_arg_type(&response) == DBUS_TYPE_ARRAY) {
        answer.path = PathOfFileUri(FirstUri(&response));
        answer.outcome = answer.path.empty() ? ChooserOutcome::kCancelled : ChooserOutcome::kChosen;
      } else {
        answer.outcome = ChooserOutcome::kCancelled;
      }
      return answer;
    }
  }
  answer.outcome = ChooserOutcome::kCancelled;
  return answer;
}

}  // namespace platform
