/* json.cpp: the index of cuts in the JSON hash form that engines load as an
 * atlas, read and written through nlohmann-json. */
#include "capture/index/entry.h"

#include <unordered_set>

using nlohmann::ordered_json;

#define JSON_DEPTH_MAX 256 /* arrays and objects inside each other, as deep as jq reads */
#define JSON_KEYS_MAX                                                                              \
   256 /* keys of one object, frames aside: each is looked for among the rest                      \
        */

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
      /* animations are named by whoever cut the sheet, as frames are */
      int in_anims = depth == 2 && top_key == "animations";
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
         if (++keys.back() > JSON_KEYS_MAX && !in_frames && !in_anims)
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
      /* entries keep whatever else a tool put in them */
      if (event != event_t::object_end || engine_frame_read(parsed, &e))
         refused = INDEX_BROKEN;
      else {
         e.name = name;
         entries->push_back(std::move(e));
      }
      return false;
   };
   ordered_json doc = ordered_json::parse(text, take, false);
   if (refused)
      return refused;
   if (doc.is_discarded() || engine_json_meta_read(doc, image) || !doc.contains("frames")
       || !doc["frames"].is_object())
      return INDEX_BROKEN;
   /* animations another tool wrote wrong are left out, as they were before
    * pluk wrote any */
   if (doc.contains("animations") && engine_animations_read(doc["animations"], entries))
      for (INDEX_ENTRY &e : *entries)
         e.anim.clear();
   return 0;
}

/* Gives each entry's JSON back from the frames it was lent to, and empties
 * them: the library takes a large object apart with a list of its members,
 * which may fail for want of memory in a destructor, where it aborts. */
static void json_return(std::vector<INDEX_ENTRY> &entries, ordered_json &frames)
{
   size_t i = 0;
   ordered_json::object_t &object = frames.get_ref<ordered_json::object_t &>();
   for (auto &item : object)
      entries[i++].json = std::move(item.second);
   object.clear();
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
   /* Every key is in place before the frames go in: a key added after them
    * would grow the object and copy every frame, which may fail for want of
    * memory with the entries' JSON lent to it. */
   ordered_json doc = ordered_json::object();
   doc["frames"] = nullptr;
   /* PixiJS's AnimatedSprite takes these lists as they stand */
   ordered_json anims = engine_animations_json(entries);
   if (!anims.is_null())
      doc["animations"] = std::move(anims);
   doc["meta"] = engine_meta_json("pluk", meta);
   doc["frames"] = std::move(frames);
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
