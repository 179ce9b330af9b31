// A stand-in for the desktop portal's file chooser on a private session bus:
// it takes the name org.freedesktop.portal.Desktop, answers every
// FileChooser.OpenFile at once with the path given on its command line (or
// a cancel when that is "-"), and writes each request it got, one line of
// "title|directory", to the file given second.  It writes "ready" to that
// file's name + ".ready" once it holds the name.
//   fake_portal <answer path or -> <requests file>
#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Builds the a{sv} results argument of the Response signal: one entry, "uris", whose variant holds
// an array of strings. Each iterator writes inside the one opened before it, so the nesting order
// is the type's order. With an empty `uri` the entry is still there, but its array has no
// elements.
void AddUris(DBusMessageIter* results, const std::string& uri) {
  DBusMessageIter dict, entry, variant, array;
  dbus_message_iter_open_container(results, DBUS_TYPE_ARRAY, "{sv}", &dict);
  dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  const char* key = "uris";
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
  if (!uri.empty()) {
    const char* text = uri.c_str();
    dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &text);
  }
  // Containers close innermost first; a parent may not be used again while its child is open.
  dbus_message_iter_close_container(&variant, &array);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(&dict, &entry);
  dbus_message_iter_close_container(results, &dict);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string answer = argv[1];
  const std::string requests = argv[2];
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (bus == nullptr) return 3;
  // Without queueing, a name that is already owned fails at once with exit code 4 instead of
  // leaving this process waiting behind the owner.
  if (dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                            &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    return 4;
  }
  std::ofstream(requests + ".ready") << "ready\n";
  // Blocks with no time limit until there is traffic, and gives false once the connection is
  // closed. One read can bring several messages, so the inner loop empties the queue before the
  // next wait.
  while (dbus_connection_read_write(bus, -1)) {
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      if (!dbus_message_is_method_call(message, "org.freedesktop.portal.FileChooser", "OpenFile")) {
        dbus_message_unref(message);
        continue;
      }
      DBusMessageIter args, dict;
      const char* parent = "";
      const char* title = "";
      std::string token;
      bool directory = false;
      dbus_message_iter_init(message, &args);
      // The strings read here point into `message`, so they hold only until its unref at the end
      // of the pass. `parent` is read but not used.
      dbus_message_iter_get_basic(&args, &parent);
      dbus_message_iter_next(&args);
      dbus_message_iter_get_basic(&args, &title);
      dbus_message_iter_next(&args);
      dbus_message_iter_recurse(&args, &dict);
      while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        if (std::strcmp(key, "handle_token") == 0) {
          const char* value = nullptr;
          dbus_message_iter_get_basic(&variant, &value);
          token = value;
        } else if (std::strcmp(key, "directory") == 0) {
          // D-Bus booleans are 32 bits wide; reading straight into a `bool` would write past it.
          dbus_bool_t value = FALSE;
          dbus_message_iter_get_basic(&variant, &value);
          directory = value;
        }
        dbus_message_iter_next(&dict);
      }
      std::ofstream(requests, std::ios::app) << title << "|" << (directory ? 1 : 0) << "\n";
      // The request path comes from the caller's unique name and its token, so the caller can work
      // it out before the reply: ":1.42" with token "t7" ends in "/1_42/t7". Dots are not allowed
      // in an object path.
      std::string sender = dbus_message_get_sender(message);
      sender.erase(0, 1);
      for (char& c : sender)
        if (c == '.') c = '_';
      const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
      DBusMessage* reply = dbus_message_new_method_return(message);
      const char* path_text = path.c_str();
      dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path_text, DBUS_TYPE_INVALID);
      dbus_connection_send(bus, reply, nullptr);
      dbus_message_unref(reply);

      DBusMessage* response =
          dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
      // Addressed to the caller alone rather than broadcast.
      dbus_message_set_destination(response, dbus_message_get_sender(message));
      DBusMessageIter out;
      dbus_message_iter_init_append(response, &out);
      const dbus_uint32_t code = answer == "-" ? 1 : 0;
      dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &code);
      AddUris(&out, answer == "-" ? std::string() : "file://" + answer);
      dbus_connection_send(bus, response, nullptr);
      dbus_connection_flush(bus);
      dbus_message_unref(response);
      dbus_message_unref(message);
    }
  }
  return 0;
}
