/* aseprite.cpp: the index as Aseprite's JSON array, which Phaser's
 * createFromAseprite, KAPLAY, Excalibur and melonJS play: frames named by
 * their number, each with its duration, and one frame tag an animation.
 * A tag is a range of frames, so each animation's frames are written
 * together, in frame order; the picture's own name is kept beside. */
#include "capture/index/engines.h"

#include <unordered_set>

using nlohmann::ordered_json;

/* melonJS takes a meta.app holding "aseprite" for this form */
#define ASEPRITE_APP "pluk (aseprite)"

/* One frame tag of frames in [from, to] read into entries; 0, or 1 when the
 * tag is malformed. Frames of an earlier tag keep it. */
static int aseprite_tag_read(const ordered_json &tag, std::vector<ENGINE_ENTRY> *entries,
                             std::vector<char> *tagged)
{
   if (!tag.is_object() || !tag.contains("name") || !tag["name"].is_string()
       || !tag.contains("from") || !tag.contains("to") || !tag["from"].is_number_integer()
       || !tag["to"].is_number_integer())
      return 1;
   long long from = tag["from"].get<long long>(), to = tag["to"].get<long long>();
   std::string name = tag["name"].get<std::string>();
   if (name.empty() || from < 0 || to < from || to >= (long long)entries->size())
      return 1;
   for (long long i = from; i <= to; i++) {
      if ((*tagged)[i])
         continue;
      (*tagged)[i] = 1;
      (*entries)[i].anim = name;
      (*entries)[i].frame = (int)(i - from);
   }
   return 0;
}

int aseprite_parse(const std::string &text, std::vector<ENGINE_ENTRY> *entries, std::string *image)
{
   ordered_json doc = ordered_json::parse(text, nullptr, false);
   if (doc.is_discarded() || engine_json_meta_read(doc, image) || !doc.contains("frames")
       || !doc["frames"].is_array())
      return 1;
   std::unordered_set<std::string> seen; /* the picture names read so far */
   entries->clear();
   for (const ordered_json &object : doc["frames"]) {
      ENGINE_ENTRY entry;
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
   std::vector<char> tagged(entries->size(), 0); /* whether a tag has taken the frame */
   for (const ordered_json &tag : meta["frameTags"])
      if (aseprite_tag_read(tag, entries, &tagged))
         return 1;
   return 0;
}

/* The frame object of entry as number n. */
static ordered_json aseprite_frame(const ENGINE_ENTRY &entry, size_t n, int duration)
{
   ordered_json object = ordered_json::object();
   /* Phaser's createFromAseprite looks a tag's frames up by their numbers */
   object["filename"] = std::to_string(n);
   ordered_json rest = engine_frame_json(entry);
   for (auto &item : rest.items())
      object[item.key()] = std::move(item.value());
   object["duration"] = duration;
   object["picture"] = entry.name;
   return object;
}

int aseprite_text(const std::vector<ENGINE_ENTRY> &entries, const ENGINE_SHEET &sheet,
                  std::string *text)
{
   int duration = engine_duration(sheet.fps);
   ordered_json frames = ordered_json::array();
   ordered_json tags = ordered_json::array();
   for (const ENGINE_ANIM &anim : engine_anims(entries)) {
      ordered_json tag = ordered_json::object();
      tag["name"] = anim.name;
      tag["from"] = frames.size();
      for (size_t i : anim.cuts)
         frames.push_back(aseprite_frame(entries[i], frames.size(), duration));
      tag["to"] = frames.size() - 1;
      tag["direction"] = "forward";
      tag["color"] = "#000000ff";
      tags.push_back(std::move(tag));
   }
   for (const ENGINE_ENTRY &entry : entries)
      if (entry.anim.empty())
         frames.push_back(aseprite_frame(entry, frames.size(), duration));
   ordered_json meta = engine_meta_json(ASEPRITE_APP, sheet);
   /* readers walk these lists without asking whether they are there */
   meta["frameTags"] = std::move(tags);
   meta["layers"] = ordered_json::array();
   meta["slices"] = ordered_json::array();
   ordered_json doc = ordered_json::object();
   doc["frames"] = std::move(frames);
   doc["meta"] = std::move(meta);
   return engine_json_dump(doc, text);
}
