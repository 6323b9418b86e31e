/* json.cpp: the index of cuts in the JSON hash form that engines load as an
 * atlas, read and written through nlohmann-json. */
#include "capture/index/entry.h"

#include <unordered_set>

using nlohmann::ordered_json;

#define JSON_DEPTH_MAX 256 /* arrays and objects inside each other, as deep as jq reads */
#define JSON_KEYS_MAX                                                                              \
   256 /* keys of one object, frames aside: each is looked for among the rest                      \
        */

static ordered_json json_box(int x, int y, int w, int h)
{
   ordered_json box = ordered_json::object();
   box["x"] = x;
   box["y"] = y;
   box["w"] = w;
   box["h"] = h;
   return box;
}

/* One picture's entry; each picture is its own box of the sheet, so nothing
 * is trimmed or rotated. */
static ordered_json json_entry(const INDEX_ENTRY &e)
{
   ordered_json entry = ordered_json::object();
   entry["frame"] = json_box(e.x, e.y, e.w, e.h);
   entry["rotated"] = false;
   entry["trimmed"] = false;
   entry["spriteSourceSize"] = json_box(0, 0, e.w, e.h);
   ordered_json size = ordered_json::object();
   size["w"] = e.w;
   size["h"] = e.h;
   entry["sourceSize"] = size;
   return entry;
}

/* Whether value is a whole number within [low, INDEX_VALUE_MAX]. */
static int json_number_ok(const ordered_json &value, long low)
{
   if (!value.is_number_integer())
      return 0;
   long long v = value.is_number_unsigned() ? (long long)value.get<unsigned long long>()
                                            : value.get<long long>();
   return v >= low && v <= INDEX_VALUE_MAX;
}

/* The box of an entry into *e; 0 when it has one. */
static int json_entry_box(const ordered_json &entry, INDEX_ENTRY *e)
{
   static const char *const keys[4] = {"x", "y", "w", "h"};
   int *box[4] = {&e->x, &e->y, &e->w, &e->h};
   if (!entry.is_object() || !entry.contains("frame") || !entry["frame"].is_object())
      return 1;
   const ordered_json &frame = entry["frame"];
   for (int i = 0; i < 4; i++) {
      if (!frame.contains(keys[i]) || !json_number_ok(frame[keys[i]], i < 2 ? 0 : 1))
         return 1;
      *box[i] = frame[keys[i]].get<int>();
   }
   return 0;
}

int json_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image)
{
   using event_t = ordered_json::parse_event_t;
   /* The parser hands each part here as it reads it. Each entry of frames is
    * taken out whole as soon as it is read, in its order, so the frames
    * object itself stays empty: set there, every name would first be looked
    * for among all the names before it. Nothing past the depth bound is
    * ever built, so nothing deep is copied or freed by recursion. */
   int refused = 0, frames_seen = 0;
   std::string top_key, name;
   std::unordered_set<std::string> names;
   std::vector<int> keys; /* the keys so far of each object open, innermost last */
   auto take = [&](int depth, event_t event, ordered_json &parsed) {
      int in_frames = depth == 2 && top_key == "frames";
      if (refused)
         return false;
      if (event == event_t::object_start || event == event_t::array_start) {
         if (depth >= JSON_DEPTH_MAX) {
            refused = INDEX_DEEP;
            return false;
         }
         if (event == event_t::object_start)
            keys.push_back(0);
         return true;
      }
      if (event == event_t::key) {
         /* an object's keys are looked through on each insertion; frames
          * is spared that, as its entries are taken out */
         if (++keys.back() > JSON_KEYS_MAX && !in_frames)
            refused = INDEX_BROKEN;
         else if (depth == 1) {
            top_key = parsed.get<std::string>();
            if (top_key == "frames" && frames_seen++)
               refused = INDEX_BROKEN;
         }
         else if (in_frames) {
            name = parsed.get<std::string>();
            /* a name given twice is no index this program wrote */
            if (!names.insert(name).second)
               refused = INDEX_BROKEN;
         }
         return !refused;
      }
      if (event == event_t::object_end)
         keys.pop_back();
      if (!in_frames)
         return true;
      INDEX_ENTRY e;
      if (event != event_t::object_end || json_entry_box(parsed, &e))
         refused = INDEX_BROKEN;
      else {
         e.name = name;
         /* entries keep whatever else a tool put in them */
         e.json = std::move(parsed);
         entries->push_back(std::move(e));
      }
      return false;
   };
   ordered_json doc = ordered_json::parse(text, take, false);
   if (refused)
      return refused;
   if (doc.is_discarded() || !doc.is_object() || !doc.contains("frames")
       || !doc["frames"].is_object() || !doc.contains("meta") || !doc["meta"].is_object())
      return INDEX_BROKEN;
   const ordered_json &meta = doc["meta"];
   if (!meta.contains("image") || !meta["image"].is_string())
      return INDEX_BROKEN;
   *image = meta["image"].get<std::string>();
   /* a name with a NUL in it names no file */
   return image->empty() || image->find('\0') != std::string::npos ? INDEX_BROKEN : 0;
}

/* Gives each entry's JSON back from the frames it was lent to. */
static void json_return(std::vector<INDEX_ENTRY> &entries, ordered_json &frames)
{
   size_t i = 0;
   for (auto &item : frames.get_ref<ordered_json::object_t &>())
      entries[i++].json = std::move(item.second);
}

std::string json_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta)
{
   ordered_json frames = ordered_json::object();
   /* The names are known to differ, so each entry goes straight to the end
    * of the object, where setting it by name would first search them all;
    * the entries are lent to it, since a copy would cost more than the
    * text. */
   ordered_json::object_t &object = frames.get_ref<ordered_json::object_t &>();
   object.reserve(entries.size());
   for (INDEX_ENTRY &e : entries) {
      if (e.json.is_null())
         e.json = json_entry(e);
      object.emplace_back(e.name, std::move(e.json));
   }
   ordered_json about = ordered_json::object();
   about["app"] = "pluk";
   about["version"] = PLUK_VERSION;
   about["image"] = meta.image;
   about["format"] = "I8";
   ordered_json size = ordered_json::object();
   size["w"] = meta.w;
   size["h"] = meta.h;
   about["size"] = size;
   about["scale"] = "1";
   ordered_json doc = ordered_json::object();
   doc["frames"] = std::move(frames);
   doc["meta"] = std::move(about);
   std::string text;
   try {
      text = doc.dump(1, '\t') + "\n";
   } catch (...) {
      json_return(entries, doc["frames"]);
      throw;
   }
   json_return(entries, doc["frames"]);
   return text;
}
