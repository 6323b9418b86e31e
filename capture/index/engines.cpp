/* engines.cpp: what the index formats share: the animations in frame order,
 * one entry as a JSON object and back, pivots and frame times. */
#include "capture/index/engines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

using nlohmann::ordered_json;

#define ENGINE_VALUE_MAX 999999999LL /* more digits than any coordinate has */

/* the keys engine_frame_json writes; any other key of an entry is kept */
static const char *const engine_own_keys[] = {
    "frame",  "rotated",     "trimmed",  "spriteSourceSize", "sourceSize", "pivot",
    "anchor", "duplicateOf", "filename", "duration",         "picture"};

std::vector<ENGINE_ANIM> engine_anims(const std::vector<ENGINE_ENTRY> &entries)
{
   std::vector<ENGINE_ANIM> anims;
   std::unordered_map<std::string, size_t> place; /* animation name -> its place in anims */
   for (size_t i = 0; i < entries.size(); i++) {
      const std::string &name = entries[i].anim;
      if (name.empty())
         continue;
      auto found = place.find(name);
      if (found == place.end()) {
         found = place.emplace(name, anims.size()).first;
         anims.push_back(ENGINE_ANIM{name, {}});
      }
      anims[found->second].cuts.push_back(i);
   }
   for (ENGINE_ANIM &anim : anims)
      std::stable_sort(anim.cuts.begin(), anim.cuts.end(),
                       [&](size_t a, size_t b) { return entries[a].frame < entries[b].frame; });
   return anims;
}

static ordered_json engine_box_json(int x, int y, int w, int h)
{
   ordered_json box = ordered_json::object();
   box["x"] = x;
   box["y"] = y;
   box["w"] = w;
   box["h"] = h;
   return box;
}

static ordered_json engine_point_json(double x, double y)
{
   ordered_json point = ordered_json::object();
   point["x"] = x;
   point["y"] = y;
   return point;
}

ordered_json engine_frame_json(const ENGINE_ENTRY &entry)
{
   /* each picture is its own box of the sheet: nothing is trimmed or rotated */
   ordered_json object = ordered_json::object();
   object["frame"] = engine_box_json(entry.x, entry.y, entry.w, entry.h);
   object["rotated"] = false;
   object["trimmed"] = false;
   object["spriteSourceSize"] = engine_box_json(0, 0, entry.w, entry.h);
   ordered_json size = ordered_json::object();
   size["w"] = entry.w;
   size["h"] = entry.h;
   object["sourceSize"] = size;
   /* TexturePacker's readers take pivot, PixiJS takes anchor; Phaser either */
   if (entry.pivot) {
      object["pivot"] = engine_point_json(entry.px, entry.py);
      object["anchor"] = engine_point_json(entry.px, entry.py);
   }
   if (!entry.same.empty())
      object["duplicateOf"] = entry.same;
   for (const auto &item : entry.extra.items())
      object[item.key()] = item.value();
   return object;
}

/* Whether value is a whole number within [low, ENGINE_VALUE_MAX]. */
static int engine_number_ok(const ordered_json &value, long long low)
{
   if (!value.is_number_integer())
      return 0;
   long long v = value.is_number_unsigned() ? (long long)value.get<unsigned long long>()
                                            : value.get<long long>();
   return v >= low && v <= ENGINE_VALUE_MAX;
}

/* A point {x, y} of fractions read into *px, *py; 0, or 1 when it is not one. */
static int engine_point_read(const ordered_json &point, double *px, double *py)
{
   if (!point.is_object() || !point.contains("x") || !point.contains("y") || !point["x"].is_number()
       || !point["y"].is_number())
      return 1;
   *px = point["x"].get<double>();
   *py = point["y"].get<double>();
   return std::isfinite(*px) && std::isfinite(*py) ? 0 : 1;
}

int engine_frame_read(const ordered_json &object, ENGINE_ENTRY *entry)
{
   static const char *const keys[4] = {"x", "y", "w", "h"};
   if (!object.is_object() || !object.contains("frame") || !object["frame"].is_object())
      return 1;
   const ordered_json &frame = object["frame"];
   int *box[4] = {&entry->x, &entry->y, &entry->w, &entry->h};
   for (int i = 0; i < 4; i++) {
      if (!frame.contains(keys[i]) || !engine_number_ok(frame[keys[i]], i < 2 ? 0 : 1))
         return 1;
      *box[i] = frame[keys[i]].get<int>();
   }
   /* a reader that knows only one of the two wrote only that one */
   const char *pivot = object.contains("pivot") ? "pivot" : "anchor";
   entry->pivot = object.contains(pivot);
   if (entry->pivot && engine_point_read(object[pivot], &entry->px, &entry->py))
      return 1;
   entry->same.clear();
   if (object.contains("duplicateOf")) {
      if (!object["duplicateOf"].is_string() || object["duplicateOf"].get<std::string>().empty())
         return 1;
      entry->same = object["duplicateOf"].get<std::string>();
   }
   entry->extra = ordered_json::object();
   for (const auto &item : object.items()) {
      int own = 0;
      for (const char *key : engine_own_keys)
         own |= item.key() == key;
      if (!own)
         entry->extra[item.key()] = item.value();
   }
   return 0;
}

ordered_json engine_animations_json(const std::vector<ENGINE_ENTRY> &entries)
{
   std::vector<ENGINE_ANIM> anims = engine_anims(entries);
   if (anims.empty())
      return nullptr;
   ordered_json out = ordered_json::object();
   for (const ENGINE_ANIM &anim : anims) {
      ordered_json names = ordered_json::array();
      for (size_t i : anim.cuts)
         names.push_back(entries[i].name);
      out[anim.name] = names;
   }
   return out;
}

int engine_animations_read(const ordered_json &anims, std::vector<ENGINE_ENTRY> *entries)
{
   if (!anims.is_object())
      return 1;
   std::unordered_map<std::string, size_t> place; /* picture name -> its entry */
   for (size_t i = 0; i < entries->size(); i++)
      place.emplace((*entries)[i].name, i);
   for (const auto &item : anims.items()) {
      if (!item.value().is_array() || item.key().empty())
         return 1;
      int frame = 0;
      for (const ordered_json &name : item.value()) {
         if (!name.is_string())
            return 1;
         auto found = place.find(name.get<std::string>());
         if (found == place.end())
            continue;
         (*entries)[found->second].anim = item.key();
         (*entries)[found->second].frame = frame++;
      }
   }
   return 0;
}

ordered_json engine_meta_json(const char *app, const ENGINE_SHEET &sheet)
{
   ordered_json meta = ordered_json::object();
   meta["app"] = app;
   meta["version"] = PLUK_VERSION;
   meta["image"] = sheet.image;
   meta["format"] = "I8";
   ordered_json size = ordered_json::object();
   size["w"] = sheet.w;
   size["h"] = sheet.h;
   meta["size"] = size;
   meta["scale"] = "1";
   return meta;
}

int engine_json_dump(const ordered_json &doc, std::string *text)
{
   try {
      *text = doc.dump(1, '\t') + "\n";
   } catch (const std::exception &) {
      return 1; /* a name or path that is not UTF-8 */
   }
   return 0;
}

int engine_json_meta_read(const ordered_json &doc, std::string *image)
{
   if (!doc.is_object() || !doc.contains("meta") || !doc["meta"].is_object())
      return 1;
   const ordered_json &meta = doc["meta"];
   if (!meta.contains("image") || !meta["image"].is_string()
       || meta["image"].get<std::string>().empty())
      return 1;
   *image = meta["image"].get<std::string>();
   return 0;
}

/* A fraction from 0 to 1 that is the whole of text; 0, or 1 for anything else. */
static int engine_fraction_parse(const std::string &text, double *v)
{
   if (text.empty() || strchr("+-", text[0])
       || text.find_first_not_of("0123456789.") != std::string::npos)
      return 1;
   char *end;
   *v = strtod(text.c_str(), &end);
   return *end || !(*v >= 0 && *v <= 1);
}

int engine_pivot_parse(const char *text, double *px, double *py)
{
   static const struct {
      const char *name;
      double x, y;
   } named[] = {{"tl", 0, 0}, {"tc", 0.5, 0}, {"c", 0.5, 0.5}, {"bc", 0.5, 1}, {"br", 1, 1}};
   for (const auto &n : named)
      if (!strcmp(text, n.name)) {
         *px = n.x;
         *py = n.y;
         return 0;
      }
   std::string s = text;
   size_t comma = s.find(',');
   if (comma == std::string::npos)
      return 1;
   double x, y;
   if (engine_fraction_parse(s.substr(0, comma), &x)
       || engine_fraction_parse(s.substr(comma + 1), &y))
      return 1;
   *px = x;
   *py = y;
   return 0;
}

int engine_duration(int fps)
{
   return (int)std::lround(1000.0 / (fps < 1 ? 1 : fps));
}
