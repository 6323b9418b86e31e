/* aseprite.cpp: the index as Aseprite's JSON array, which Phaser's
 * createFromAseprite, KAPLAY, Excalibur and melonJS play: frames named by
 * their number, each with its duration, and one frame tag an animation.
 * A tag is a range of frames, so each animation's frames are written
 * together, in frame order; the picture's own name is kept beside. */
#include "capture/index/entry.h"

#include <unordered_set>

using nlohmann::ordered_json;

/* melonJS takes a meta.app holding "aseprite" for this form */
#define ASEPRITE_APP "pluk (aseprite)"

/* One frame tag of frames in [from, to] read into entries; 0, or 1 when the
 * tag is malformed. Frames of an earlier tag keep it. */
static int aseprite_tag_read(const ordered_json &tag, std::vector<INDEX_ENTRY> *entries,
                             size_t first, std::vector<char> *tagged)
{
   if (!tag.is_object() || !tag.contains("name") || !tag["name"].is_string()
       || !tag.contains("from") || !tag.contains("to") || !tag["from"].is_number_integer()
       || !tag["to"].is_number_integer())
      return 1;
   long long from = tag["from"].get<long long>(), to = tag["to"].get<long long>();
   long long count = (long long)(entries->size() - first);
   std::string name = tag["name"].get<std::string>();
   if (name.empty() || from < 0 || to < from || to >= count)
      return 1;
   for (long long i = from; i <= to; i++) {
      if ((*tagged)[i])
         continue;
      (*tagged)[i] = 1;
      (*entries)[first + i].anim = name;
      (*entries)[first + i].frame = (int)(i - from);
   }
   return 0;
}

int aseprite_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image)
{
   ordered_json doc;
   int parsed = engine_json_list_parse(text, &doc, image);
   if (parsed)
      return parsed;
   std::unordered_set<std::string> seen; /* the picture names read so far */
   size_t first = entries->size();       /* where this FILE's entries start */
   for (ordered_json &object : doc["frames"]) {
      INDEX_ENTRY entry;
      /* Aseprite itself writes no picture: its filename is the name then */
      const char *key = object.is_object() && object.contains("picture") ? "picture" : "filename";
      if (!object.is_object() || !object.contains(key) || !object[key].is_string())
         return 1;
      entry.name = object[key].get<std::string>();
      if (entry.name.empty() || !seen.insert(entry.name).second
          || engine_frame_read(object, &entry))
         return 1;
      entries->push_back(std::move(entry));
   }
   const ordered_json &meta = doc["meta"];
   if (!meta.contains("frameTags"))
      return 0;
   if (!meta["frameTags"].is_array())
      return 1;
   std::vector<char> tagged(entries->size() - first, 0); /* whether a tag has taken the frame */
   for (const ordered_json &tag : meta["frameTags"])
      if (aseprite_tag_read(tag, entries, first, &tagged))
         return 1;
   return 0;
}

/* The entry's JSON as frame number n: as it stood in FILE, renumbered, or
 * new. */
static void aseprite_frame(INDEX_ENTRY *entry, size_t n, int duration)
{
   if (entry->json.is_null()) {
      entry->json = ordered_json::object();
      entry->json["filename"] = nullptr; /* first, as Aseprite writes it */
      ordered_json made = engine_frame_json(*entry);
      for (auto &item : made.items())
         entry->json[item.key()] = std::move(item.value());
   }
   /* Phaser's createFromAseprite looks a tag's frames up by their numbers */
   entry->json["filename"] = std::to_string(n);
   if (!entry->json.contains("duration"))
      entry->json["duration"] = duration;
   entry->json["picture"] = entry->name;
}

std::string aseprite_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta)
{
   int duration = engine_duration(meta.fps);
   std::vector<size_t> order; /* the entries in the order of their frames */
   order.reserve(entries.size());
   ordered_json tags = ordered_json::array();
   for (const INDEX_ANIM &anim : engine_anims(entries)) {
      ordered_json tag = ordered_json::object();
      tag["name"] = anim.name;
      tag["from"] = order.size();
      order.insert(order.end(), anim.cuts.begin(), anim.cuts.end());
      tag["to"] = order.size() - 1;
      tag["direction"] = "forward";
      tag["color"] = "#000000ff";
      tags.push_back(std::move(tag));
   }
   for (size_t i = 0; i < entries.size(); i++)
      if (entries[i].anim.empty())
         order.push_back(i);
   for (size_t n = 0; n < order.size(); n++)
      aseprite_frame(&entries[order[n]], n, duration);
   ordered_json about = engine_meta_json(ASEPRITE_APP, meta);
   /* readers walk these lists without asking whether they are there */
   about["frameTags"] = std::move(tags);
   about["layers"] = ordered_json::array();
   about["slices"] = ordered_json::array();
   ordered_json doc = ordered_json::object();
   doc["frames"] = ordered_json::array();
   doc["meta"] = std::move(about);
   return engine_json_dump_lent(doc, entries, order);
}
