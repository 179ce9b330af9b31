/*
 * Creates, deletes, looks up and saves player profiles, each a folder under the store's root with
 * its own profile.toml. The store passed in is the working copy: lookups scan its list, and
 * creating or deleting changes both that list and the disk. Creating first tests that store.toml
 * can be rewritten, then writes the profile's folder, then the index, and touches the caller's
 * store last. Deleting makes the same test before the folder goes to the trash. The text helpers
 * at the end trim names and count characters rather than bytes.
 */
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/trash.h"
#include "profile_store/profile_store.h"
#include "store_internal.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// Counted in UTF-8 characters by Utf8Prefix, so the name can take more than 15 bytes.
constexpr size_t kNameLength = 15;
constexpr size_t kShowcaseLength = 3;

int64_t NowSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

// Bytes 0x80 to 0xBF continue a character; any other byte starts one, so counting the bytes that
// pass counts characters.
bool IsUtf8Lead(unsigned char c) {
  return c < 0x80 || c > 0xBF;
}

}  // namespace

const PlayerProfile* FindProfile(const ProfileStore& store, std::string_view id) {
  for (const PlayerProfile& p : store.profiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Shares the const search. The cast is sound because the store came in as non-const, so its
// profiles may be changed.
PlayerProfile* FindProfile(ProfileStore& store, std::string_view id) {
  return const_cast<PlayerProfile*>(FindProfile(std::as_const(store), id));
}

const PlayerProfile* FindCurrentProfile(const ProfileStore& store) {
  return FindProfile(store, store.current);
}

PlayerProfile* FindCurrentProfile(ProfileStore& store) {
  return FindProfile(store, store.current);
}

// Oldest first. Profiles with the same created time may end up in either order, as std::sort does
// not keep ties in place.
void SortProfiles(std::vector<PlayerProfile>& profiles) {
  std::sort(profiles.begin(), profiles.end(),
            [](const PlayerProfile& a, const PlayerProfile& b) { return a.created < b.created; });
}

bool WriteProfileToml(const ProfileStore& store, const PlayerProfile& profile) {
  // A store from a newer schema is not written to, and a profile without a folder has no file to
  // write.
  if (store.newer_schema || profile.folder.empty()) return false;
  const auto values = [&](const toml::table& current) {
    std::string showcase = "[";
    const size_t pins = std::min(profile.showcase.size(), kShowcaseLength);
    for (size_t i = 0; i < pins; ++i) {
      if (i > 0) showcase += ", ";
      showcase += AppendTomlString(profile.showcase[i]);
    }
    // Pins past the third are another launcher's: they follow as they were.
    if (const auto* held = current.get_as<toml::array>("showcase")) {
      // Counts the file's own strings up to the third; entries met until then are dropped, as the
      // profile's pins take their place. With ["a", 5, "b", "c", "d"] in the file, only "d"
      // follows the new pins.
      size_t strings = 0;
      for (const toml::node& entry : *held) {
        if (strings < kShowcaseLength) {
          strings += entry.is_string() ? 1 : 0;
          continue;
        }
        std::string text;
        if (const auto* pin = entry.as_string()) {
          text = AppendTomlString(pin->get());
        } else {
          // An entry that is not a string is printed back as TOML, so it survives the rewrite too.
          std::ostringstream out;
          entry.visit([&](const auto& value) { out << value; });
          text = out.str();
        }
        // A size above 1 means something already stands after the opening bracket, so a comma is
        // needed.
        showcase += (showcase.size() > 1 ? ", " : "") + text;
      }
    }
    showcase += "]";
    return std::vector<store_internal::KnownValue>{
        {"name", AppendTomlString(profile.name)},
        {"motto", AppendTomlString(profile.motto)},
        {"avatar", AppendTomlString(profile.avatar)},
        {"color", std::to_string(profile.color)},
        {"created", std::to_string(profile.created)},
        {"last_used", std::to_string(profile.last_used)},
        {"showcase", showcase},
    };
  };
  return store_internal::RewriteStoreFile(profile.folder / "profile.toml", "", values, nullptr);
}

PlayerProfile* CreateProfile(ProfileStore& store, std::string_view name, std::string_view avatar,
                             int32_t color, std::string_view writer, std::string* error) {
  // The store file names the new profile as current: when it cannot be
  // rewritten, nothing is made (a profile made anyway would come back at
  // every load, one more for each attempt).
  if (!CanWriteStoreToml(store, error)) return nullptr;

  std::random_device device;
  const uint64_t high = device();
  const uint64_t low = device();
  std::mt19937_64 random(((high << 32) | (low & 0xFFFFFFFFu)) ^
                         static_cast<uint64_t>(NowSeconds()));
  const fs::path profiles = store.root / "profiles";
  std::string id;
  // Draws 16 hex digits until the name is free. The link itself is tested, so a dangling link also
  // counts as taken, and an error ends the loop instead of letting it spin.
  for (;;) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(random()));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(profiles / digits, ec)) || ec) {
      id = digits;
      break;
    }
  }

  PlayerProfile profile;
  profile.id = id;
  profile.name = Utf8Prefix(TrimSpaces(name), kNameLength);
  profile.avatar = std::string(avatar);
  profile.color = color;
  profile.created = profile.last_used = NowSeconds();
  profile.folder = profiles / id;

  std::error_code ec;
  fs::create_directories(profile.folder, ec);
  if (ec || !fs::is_directory(profile.folder, ec)) {
    if (error != nullptr) *error = "cannot make " + PathToUtf8(profile.folder);
    return nullptr;
  }
  const auto undo_folder = [&] {
    // The folder is this call's own, made a moment ago with a fresh id.
    std::error_code remove_ec;
    fs::remove_all(profile.folder, remove_ec);
  };
  if (!WriteProfileToml(store, profile)) {
    if (error != nullptr) *error = "cannot write " + PathToUtf8(profile.folder / "profile.toml");
    undo_folder();
    return nullptr;
  }

  // The index is written from a copy, so a failed write leaves the caller's current profile as it
  // was.
  ProfileStore updated_index = store;
  updated_index.current = id;
  if (!WriteStoreToml(updated_index, writer, error)) {
    // Checked above, yet it failed (the disk filled, another launcher wrote
    // a file this code cannot read): the new profile goes again.
    undo_folder();
    return nullptr;
  }
  // Adding may move the whole list in memory: pointers to profiles taken before this call no
  // longer hold, and the one returned lasts until the list next changes.
  store.profiles.push_back(std::move(profile));
  store.current = id;
  store.exists = true;
  return &store.profiles.back();
}

bool DeleteProfile(ProfileStore& store, std::string_view id, std::string_view writer,
                   std::string* error) {
  // The last profile cannot be deleted. This refusal and an unknown id return false without
  // setting error.
  if (store.profiles.size() < 2) return false;
  const auto it = std::find_if(store.profiles.begin(), store.profiles.end(),
                               [&](const PlayerProfile& p) { return p.id == id; });
  if (it == store.profiles.end()) return false;
  // The store file may have to name another current profile: when it cannot
  // be rewritten, the profile stays where it is.
  if (!CanWriteStoreToml(store, error)) return false;
  // To the trash, so a profile deleted by mistake can still be restored.
  if (const platform::FileResult moved = platform::MoveToTrash(it->folder); !moved.ok) {
    if (error != nullptr) *error = moved.message;
    return false;
  }

  // Read before the erase, which makes the iterator invalid.
  const bool was_current = it->id == store.current;
  store.profiles.erase(it);
  if (was_current) {
    // The profile used last takes over; on a tie the earlier one in the list stays. With last_used
    // 50, 90, 90 the second is chosen.
    const PlayerProfile* latest = &store.profiles.front();
    for (const PlayerProfile& p : store.profiles) {
      if (p.last_used > latest->last_used) latest = &p;
    }
    store.current = latest->id;
  }
  // False here comes after the profile has already left the disk folder and the list; just the
  // index was not updated.
  return WriteStoreToml(store, writer, error);
}

std::string TrimSpaces(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpaces);
  // Empty text, or text of nothing but spaces, gives an empty string.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kSpaces);
  return std::string(text.substr(first, last - first + 1));
}

// Cuts where character count + 1 would start, so a character is never split. For "aéb" and 2, the
// bytes of é are 1 and 2, and the cut falls at byte 3.
std::string Utf8Prefix(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsUtf8Lead(static_cast<unsigned char>(text[i]))) continue;
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

size_t Utf8Length(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return IsUtf8Lead(static_cast<unsigned char>(c)); }));
}

}  // namespace launcher
