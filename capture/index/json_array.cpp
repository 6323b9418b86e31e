/* json_array.cpp: the index as the JSON array that TexturePacker's array
 * readers take (melonJS, KAPLAY, Phaser's atlas loader): frames as a list,
 * each named by its filename, and the animations beside them. */
#include "capture/index/entry.h"

#include <unordered_set>

using nlohmann::ordered_json;

/* melonJS picks its reader by what meta.app holds: this one reads a list */
#define JSON_ARRAY_APP "pluk (texturepacker json-array)"

int json_array_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image)
{
   ordered_json doc;
   int parsed = engine_json_list_parse(text, &doc, image);
   if (parsed)
      return parsed;
   std::unordered_set<std::string> seen; /* the filenames read so far */
   for (ordered_json &object : doc["frames"]) {
      INDEX_ENTRY entry;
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

std::string json_array_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta)
{
   std::vector<size_t> order(entries.size());
   for (size_t i = 0; i < entries.size(); i++) {
      order[i] = i;
      INDEX_ENTRY &entry = entries[i];
      /* an entry read from FILE is written back as it stood there */
      if (entry.json.is_null()) {
         entry.json = ordered_json::object();
         entry.json["filename"] = entry.name;
         ordered_json made = engine_frame_json(entry);
         for (auto &item : made.items())
            entry.json[item.key()] = std::move(item.value());
      }
   }
   ordered_json doc = ordered_json::object();
   doc["frames"] = ordered_json::array();
   ordered_json anims = engine_animations_json(entries);
   if (!anims.is_null())
      doc["animations"] = std::move(anims);
   doc["meta"] = engine_meta_json(JSON_ARRAY_APP, meta);
   return engine_json_dump_lent(doc, entries, order);
}
