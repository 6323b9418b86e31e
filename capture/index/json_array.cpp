/* json_array.cpp: the index as the JSON array that TexturePacker's array
 * readers take (melonJS, KAPLAY, Phaser's atlas loader): frames as a list,
 * each named by its filename, and the animations beside them. */
#include "capture/index/engines.h"

#include <unordered_set>

using nlohmann::ordered_json;

/* melonJS picks its reader by what meta.app holds: this one reads a list */
#define JSON_ARRAY_APP "pluk (texturepacker json-array)"

int json_array_parse(const std::string &text, std::vector<ENGINE_ENTRY> *entries,
                     std::string *image)
{
   ordered_json doc = ordered_json::parse(text, nullptr, false);
   if (doc.is_discarded() || engine_json_meta_read(doc, image) || !doc.contains("frames")
       || !doc["frames"].is_array())
      return 1;
   std::unordered_set<std::string> seen; /* the filenames read so far */
   entries->clear();
   for (const ordered_json &object : doc["frames"]) {
      ENGINE_ENTRY entry;
      if (!object.is_object() || !object.contains("filename") || !object["filename"].is_string())
         return 1;
      entry.name = object["filename"].get<std::string>();
      /* a name given twice is no index this program wrote */
      if (entry.name.empty() || !seen.insert(entry.name).second
          || engine_frame_read(object, &entry))
         return 1;
      entries->push_back(std::move(entry));
   }
   if (doc.contains("animations") && engine_animations_read(doc["animations"], entries))
      return 1;
   return 0;
}

int json_array_text(const std::vector<ENGINE_ENTRY> &entries, const ENGINE_SHEET &sheet,
                    std::string *text)
{
   ordered_json frames = ordered_json::array();
   for (const ENGINE_ENTRY &entry : entries) {
      ordered_json object = ordered_json::object();
      object["filename"] = entry.name;
      ordered_json rest = engine_frame_json(entry);
      for (auto &item : rest.items())
         object[item.key()] = std::move(item.value());
      frames.push_back(std::move(object));
   }
   ordered_json doc = ordered_json::object();
   doc["frames"] = std::move(frames);
   ordered_json anims = engine_animations_json(entries);
   if (!anims.is_null())
      doc["animations"] = std::move(anims);
   doc["meta"] = engine_meta_json(JSON_ARRAY_APP, sheet);
   return engine_json_dump(doc, text);
}
