/* engines.cpp: what the index formats share: the animations in frame order,
 * one entry as a JSON object and back, pivots and frame times. */
#include "capture/index/entry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

using nlohmann::ordered_json;

#define ENGINE_DEPTH_MAX                                                                           \
   256 /* arrays and objects inside each other, as the hash's reader takes                         \
        */
#define ENGINE_KEYS_MAX                                                                            \
   256 /* keys of one object but the animations, as the hash's reader takes                        \
        */

std::vector<INDEX_ANIM> engine_anims(const std::vector<INDEX_ENTRY> &entries)
{
   std::vector<INDEX_ANIM> anims;
   std::unordered_map<std::string, size_t> place; /* animation name -> its place in anims */
   for (size_t i = 0; i < entries.size(); i++) {
      const std::string &name = entries[i].anim;
      if (name.empty())
         continue;
      auto found = place.find(name);
      if (found == place.end()) {
         found = place.emplace(name, anims.size()).first;
         anims.push_back(INDEX_ANIM{name, {}});
      }
      anims[found->second].cuts.push_back(i);
   }
   for (INDEX_ANIM &anim : anims)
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

ordered_json engine_frame_json(const INDEX_ENTRY &entry)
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
   return object;
}

/* Whether value is a whole number within [low, INDEX_VALUE_MAX]. */
static int engine_number_ok(const ordered_json &value, long long low)
{
   if (!value.is_number_integer())
      return 0;
   long long v = value.is_number_unsigned() ? (long long)value.get<unsigned long long>()
                                            : value.get<long long>();
   return v >= low && v <= INDEX_VALUE_MAX;
}

int engine_frame_read(ordered_json &object, INDEX_ENTRY *entry)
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
   /* what else it holds, a pivot among it, is written back as it stands */
   entry->same.clear();
   if (object.contains("duplicateOf") && object["duplicateOf"].is_string())
      entry->same = object["duplicateOf"].get<std::string>();
   entry->json = std::move(object);
   return 0;
}

ordered_json engine_animations_json(const std::vector<INDEX_ENTRY> &entries)
{
   std::vector<INDEX_ANIM> anims = engine_anims(entries);
   if (anims.empty())
      return nullptr;
   ordered_json out = ordered_json::object();
   for (const INDEX_ANIM &anim : anims) {
      ordered_json names = ordered_json::array();
      for (size_t i : anim.cuts)
         names.push_back(entries[i].name);
      out[anim.name] = names;
   }
   return out;
}

int engine_animations_read(const ordered_json &anims, std::vector<INDEX_ENTRY> *entries)
{
   if (!anims.is_object())
      return 1;
   std::unordered_map<std::string, size_t> place; /* picture name -> its entry */
   for (size_t i = 0; i < entries->size(); i++)
      place.emplace((*entries)[i].name, i);
   /* the animations in their order, each a name and its list of pictures */
   for (const auto &anim : anims.get_ref<const ordered_json::object_t &>()) {
      if (!anim.second.is_array() || anim.first.empty())
         return 1;
      int frame = 0;
      for (const ordered_json &name : anim.second) {
         if (!name.is_string())
            return 1;
         auto found = place.find(name.get<std::string>());
         if (found == place.end())
            continue;
         (*entries)[found->second].anim = anim.first;
         (*entries)[found->second].frame = frame++;
      }
   }
   return 0;
}

ordered_json engine_meta_json(const char *app, const INDEX_META &sheet)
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

std::string engine_json_dump(const ordered_json &doc)
{
   return doc.dump(1, '\t') + "\n";
}

std::string engine_json_dump_lent(ordered_json &doc, std::vector<INDEX_ENTRY> &entries,
                                  const std::vector<size_t> &order)
{
   /* lent, since a copy of every entry would cost more than the text */
   ordered_json::array_t &frames = doc["frames"].get_ref<ordered_json::array_t &>();
   frames.reserve(order.size());
   for (size_t i : order)
      frames.push_back(std::move(entries[i].json));
   std::string text;
   try {
      text = engine_json_dump(doc);
   } catch (...) {
      for (size_t n = 0; n < order.size(); n++)
         entries[order[n]].json = std::move(frames[n]);
      throw;
   }
   for (size_t n = 0; n < order.size(); n++)
      entries[order[n]].json = std::move(frames[n]);
   return text;
}

int engine_json_meta_read(const ordered_json &doc, std::string *image)
{
   if (!doc.is_object() || !doc.contains("meta") || !doc["meta"].is_object())
      return 1;
   const ordered_json &meta = doc["meta"];
   if (!meta.contains("image") || !meta["image"].is_string())
      return 1;
   *image = meta["image"].get<std::string>();
   /* a name with a NUL in it names no file */
   return image->empty() || image->find('\0') != std::string::npos;
}

int engine_json_parse(const std::string &text, ordered_json *doc)
{
   using event_t = ordered_json::parse_event_t;
   /* Nothing past the depth bound is ever built, so nothing deep is copied
    * or freed by recursion; an object's keys are looked through on each
    * insertion, so only the animations, named by the user, may be many. */
   int refused = 0;
   std::string top_key;
   std::vector<int> keys; /* the keys so far of each object open, innermost last */
   auto take = [&](int depth, event_t event, ordered_json &parsed) {
      if (event == event_t::object_start || event == event_t::array_start) {
         refused = refused ? refused : depth >= ENGINE_DEPTH_MAX ? INDEX_DEEP : 0;
         if (event == event_t::object_start)
            keys.push_back(0);
      }
      else if (event == event_t::object_end)
         keys.pop_back();
      else if (event == event_t::key) {
         if (depth == 1)
            top_key = parsed.get<std::string>();
         if (++keys.back() > ENGINE_KEYS_MAX && !(depth == 2 && top_key == "animations"))
            refused = refused ? refused : INDEX_BROKEN;
      }
      return !refused;
   };
   *doc = ordered_json::parse(text, take, false);
   return refused ? refused : doc->is_discarded() ? INDEX_BROKEN : 0;
}

int engine_json_list_parse(const std::string &text, ordered_json *doc, std::string *image)
{
   int parsed = engine_json_parse(text, doc);
   if (parsed)
      return parsed;
   if (engine_json_meta_read(*doc, image) || !doc->contains("frames")
       || !(*doc)["frames"].is_array())
      return INDEX_BROKEN;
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
