/* json.cpp: the index of cuts in the JSON hash form that engines load as an
 * atlas, read and written through nlohmann-json. */
#include "capture/index/entry.h"

using nlohmann::ordered_json;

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
   ordered_json doc = ordered_json::parse(text, nullptr, false);
   if (doc.is_discarded() || !doc.is_object() || !doc.contains("frames")
       || !doc["frames"].is_object() || !doc.contains("meta") || !doc["meta"].is_object())
      return 1;
   const ordered_json &meta = doc["meta"];
   if (!meta.contains("image") || !meta["image"].is_string()
       || meta["image"].get<std::string>().empty())
      return 1;
   *image = meta["image"].get<std::string>();
   /* a name given twice is already one entry: the parser keeps the first
    * place and the last value */
   for (auto &item : doc["frames"].items()) {
      INDEX_ENTRY e;
      if (json_entry_box(item.value(), &e))
         return 1;
      e.name = item.key();
      /* entries keep whatever else a tool put in them */
      e.json = std::move(item.value());
      entries->push_back(std::move(e));
   }
   return 0;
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
