/*
 * Turns manifest text into write requests, or into one message saying what is wrong. CheckManifest
 * reads the file and passes text and folder to ParseManifest, which checks the outer form and then
 * gives the list's elements in order to CheckEntry. CheckEntry has CheckKeys compare names and
 * types with the table in Keys before it reads the other values, because those reads rely on the
 * types. The first mistake ends the check, and no entries come back then.
 */
#include "cli/Manifest.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace zantor::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

enum class Kind { Text, Integer, Boolean };
struct Key {
  Kind kind;
  std::optional<Generation> only;  // a key of one generation's entries
};

// A new key needs a row here and a read in CheckEntry: with the row alone it is accepted and
// ignored, with the read alone CheckKeys refuses it as unknown.
const std::map<std::string, Key>& Keys() {
  static const std::map<std::string, Key> keys{
      {"generation", {Kind::Text, {}}}, {"channel", {Kind::Text, {}}},  {"medium", {Kind::Text, {}}},
      {"number", {Kind::Integer, {}}},  {"fill", {Kind::Text, {}}},     {"alpha", {Kind::Text, {}}},
      {"wipe", {Kind::Text, {}}},       {"tga", {Kind::Text, Generation::Plus}},
      {"raw", {Kind::Text, Generation::Plus}}, {"cut", {Kind::Integer, Generation::Plus}},
      {"loop", {Kind::Boolean, {}}},    {"comment", {Kind::Text, Generation::Hd}},
      {"timecode", {Kind::Boolean, Generation::Hd}},
  };
  return keys;
}

const char* KindText(Kind kind) {
  switch (kind) {
    case Kind::Text: return "text";
    case Kind::Integer: return "an integer";
    case Kind::Boolean: return "true or false";
  }
  return "";
}

// A number written 5.0 is parsed as floating point and so is no integer here.
bool HasKind(const json& value, Kind kind) {
  switch (kind) {
    case Kind::Text: return value.is_string();
    case Kind::Integer: return value.is_number_integer();
    case Kind::Boolean: return value.is_boolean();
  }
  return false;
}

// Checks one entry's keys and types; the reason, naming the key, when one is wrong.
std::optional<std::string> CheckKeys(const json& item, Generation generation) {
  // items() runs in the sorted order of the names, so of several wrong keys the first by name is
  // reported, whatever their order in the text.
  for (const auto& [name, value] : item.items()) {
    const auto key = Keys().find(name);
    if (key == Keys().end()) return "unknown key \"" + name + "\"";
    if (!HasKind(value, key->second.kind))
      return "\"" + name + "\" must be " + KindText(key->second.kind) + " (not " + value.dump() + ")";
    if (key->second.only && *key->second.only != generation)
      return "\"" + name + "\" is for " + std::string(GenerationName(*key->second.only)) + " entries only";
  }
  if (item.contains("channel") && item.contains("medium")) return "\"channel\" and \"medium\" name the same; give one";
  return std::nullopt;
}

std::optional<std::string> CheckEntry(const json& item, const fs::path& folder, ManifestEntry& e) {
  if (!item.is_object()) return std::string("not an object");
  // contains comes first because operator[] on a const object needs the key to exist. The
  // generation is settled before the other keys, since CheckKeys judges them by it.
  if (!item.contains("generation") || !item["generation"].is_string() ||
      (item["generation"] != "hd" && item["generation"] != "plus"))
    return std::string("\"generation\" must be \"hd\" or \"plus\"");
  e.generation = item["generation"] == "hd" ? Generation::Hd : Generation::Plus;
  // Past this point a key that is present has its listed type, so the value and get calls below
  // cannot throw over a wrong type.
  if (auto wrong = CheckKeys(item, e.generation)) return wrong;
  const std::string slotName = item.contains("channel") ? item.value("channel", "") : item.value("medium", "");
  const auto slot = ParseSlotName(slotName);
  if (!slot) return "unknown channel \"" + slotName + "\": use one of " + SlotNameList();
  WriteRequest& r = e.request;
  r.slot = *slot;
  if (!item.contains("number")) return std::string("\"number\" is missing");
  const auto number = item["number"].get<long long>();
  // Compared as long long, before the narrowing: 4294967297 cast to a 32-bit int first would come
  // out as 1 and pass.
  if (number < 1 || number > 100) return "\"number\" must be 1 .. 100 (not " + std::to_string(number) + ")";
  r.number = static_cast<int>(number);
  // An absent or empty key gives an empty path, which the checks below take as not given. With
  // folder /show, "a/../b.avi" becomes /show/b.avi; an absolute value replaces the folder.
  const auto path = [&](const char* key) {
    const std::string value = item.value(key, "");
    return value.empty() ? fs::path() : (folder / value).lexically_normal();
  };
  r.fill = path("fill");
  r.alpha = path("alpha");
  r.wipe = path("wipe");
  r.tga = path("tga");
  r.raw = path("raw");
  if (item.contains("loop")) r.loop = item["loop"].get<bool>();
  if (item.contains("comment")) r.comment = item["comment"].get<std::string>();
  if (item.contains("cut")) {
    const auto cut = item["cut"].get<long long>();
    if (cut < 0 || cut > 1'000'000) return "\"cut\" must be a frame number >= 0 (not " + std::to_string(cut) + ")";
    r.cut = static_cast<int>(cut);
  }
  r.timecode = item.value("timecode", false);
  if (r.fill.empty() && r.tga.empty() && r.raw.empty()) return std::string("\"fill\", \"tga\" or \"raw\" is missing");
  for (const auto& [key, p] : {std::pair{"fill", &r.fill}, {"alpha", &r.alpha}, {"wipe", &r.wipe}, {"raw", &r.raw}})
    if (!p->empty() && !fs::is_regular_file(*p)) return "\"" + std::string(key) + "\": " + p->string() + ": no such file";
  if (!r.tga.empty() && !fs::is_directory(r.tga)) return "\"tga\": " + r.tga.string() + ": no such folder";
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<ManifestEntry>> ParseManifest(const std::string& text, const fs::path& folder,
                                                        std::string& error) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    error = "the manifest is not JSON";
    return std::nullopt;
  }
  if (doc.is_object()) {
    for (const auto& [name, value] : doc.items())
      if (name != "clips") {
        error = "manifest: unknown key \"" + name + "\" (the manifest holds \"clips\")";
        return std::nullopt;
      }
  }
  // The conditional yields a temporary (a copy when the document is the list itself), which this
  // reference keeps alive to the end of the function. An object without "clips" gives null and
  // fails the next test.
  const json& list = doc.is_array() ? doc : doc.value("clips", json());
  if (!list.is_array()) {
    error = "the manifest holds no \"clips\" list";
    return std::nullopt;
  }
  std::vector<ManifestEntry> entries;
  // (generation, slot, number) -> the entry that names it first.
  std::map<std::tuple<int, int, int>, int> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    ManifestEntry e;
    e.position = static_cast<int>(i + 1);
    const std::string where = "manifest entry " + std::to_string(i + 1) + ": ";
    if (auto wrong = CheckEntry(list[i], folder, e)) {
      error = where + *wrong;
      return std::nullopt;
    }
    // CheckEntry has set the number by now. If entries 2 and 5 both name number 7 on Clip 1 of one
    // generation, the second emplace adds nothing and `at` still holds 2, the position the message
    // gives. The same number in the other generation is a different key.
    const auto key = std::tuple{static_cast<int>(e.generation), e.request.slot, *e.request.number};
    if (const auto [at, added] = seen.emplace(key, e.position); !added) {
      error = where + "number " + std::to_string(*e.request.number) + " on " + SlotName(e.generation, e.request.slot) +
              " is given by entry " + std::to_string(at->second) + " already";
      return std::nullopt;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Only the verdict is kept; the parsed entries are dropped. A bare name such as show.json has an
// empty parent, so the paths in it stay relative to the working directory.
bool CheckManifest(const fs::path& manifest, std::string& error) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) {
    error = manifest.string() + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const auto entries = ParseManifest(text.str(), manifest.parent_path(), error);
  if (!entries) error = manifest.string() + ": " + error;
  return entries.has_value();
}

}  // namespace zantor::cli
