/* json.cpp: the index of cuts in the JSON hash form that engines load as an
 * atlas, read and written through nlohmann-json. */
#include "capture/index/entry.h"

using nlohmann::ordered_json;

int json_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image)
{
   ordered_json doc = ordered_json::parse(text, nullptr, false);
   if (doc.is_discarded() || engine_json_meta_read(doc, image) || !doc.contains("frames")
       || !doc["frames"].is_object())
      return 1;
   /* a name given twice is already one entry: the parser keeps the first
    * place and the last value */
   for (auto &item : doc["frames"].items()) {
      INDEX_ENTRY e;
      /* entries keep whatever else a tool put in them */
      if (engine_frame_read(item.value(), &e))
         return 1;
      e.name = item.key();
      entries->push_back(std::move(e));
   }
   /* animations another tool wrote wrong are left out, as they were before
    * pluk wrote any */
   if (doc.contains("animations") && engine_animations_read(doc["animations"], entries))
      for (INDEX_ENTRY &e : *entries)
         e.anim.clear();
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
         e.json = engine_frame_json(e);
      object.emplace_back(e.name, std::move(e.json));
   }
   ordered_json doc = ordered_json::object();
   doc["frames"] = std::move(frames);
   /* PixiJS's AnimatedSprite takes these lists as they stand */
   ordered_json anims = engine_animations_json(entries);
   if (!anims.is_null())
      doc["animations"] = std::move(anims);
   doc["meta"] = engine_meta_json("pluk", meta);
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
