/* json.cpp: the index of cuts in the JSON hash form that engines load as an
 * atlas, read and written through nlohmann-json. */
#include "capture/index/entry.h"

#include <charconv>
#include <unordered_set>

using nlohmann::ordered_json;

#define JSON_DEPTH_MAX 256 /* arrays and objects inside each other, as deep as jq reads */
#define JSON_KEYS_MAX                                                                              \
   256 /* keys of one object, frames aside: each is looked for among the rest                      \
        */

/* Whether the object v holds the given keys in that order, each with the
 * whole number given; n of them. */
static int json_numbers_are(const ordered_json &v, const char *const *keys, const int *values,
                            size_t n)
{
   if (!v.is_object() || v.size() != n)
      return 0;
   size_t i = 0;
   for (auto &item : v.get_ref<const ordered_json::object_t &>()) {
      if (item.first != keys[i] || !item.second.is_number_integer() || item.second != values[i])
         return 0;
      i++;
   }
   return 1;
}

/* Forgets the JSON of an entry read from FILE that is just what pluk
 * makes for its box (json_own_text), so that it is written as pluk's own, without a
 * document built for it; looked at in place, as making the entry to
 * compare would cost as much as reading it. */
static void json_own_forget(INDEX_ENTRY *e)
{
   static const char *const names[5] = {"frame", "rotated", "trimmed", "spriteSourceSize",
                                        "sourceSize"};
   static const char *const box[4] = {"x", "y", "w", "h"};
   const ordered_json &j = e->json;
   if (!j.is_object() || j.size() != 5)
      return;
   auto o = j.get_ref<const ordered_json::object_t &>().begin();
   for (size_t i = 0; i < 5; i++)
      if (o[i].first != names[i])
         return;
   int frame[4] = {e->x, e->y, e->w, e->h}, source[4] = {0, 0, e->w, e->h};
   if (json_numbers_are(o[0].second, box, frame, 4) && o[1].second == false
       && o[1].second.is_boolean() && o[2].second == false && o[2].second.is_boolean()
       && json_numbers_are(o[3].second, box, source, 4)
       && json_numbers_are(o[4].second, box + 2, source + 2, 2))
      e->json = nullptr;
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
         json_own_forget(&e);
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

/* text with every line after its first indented by depth more tabs, as the
 * dump of a document indents what sits depth levels inside it. A dump has
 * no line break but between its parts: one inside a string is escaped. */
static void json_indented(std::string *out, const std::string &text, int depth)
{
   size_t from = 0, at;
   while ((at = text.find('\n', from)) != std::string::npos) {
      out->append(text, from, at + 1 - from);
      out->append((size_t)depth, '\t');
      from = at + 1;
   }
   out->append(text, from, std::string::npos);
}

/* Appends the number v and the line's end. */
static void json_number_line(std::string *out, const char *key, int v, const char *end)
{
   char digits[16];
   char *last = std::to_chars(digits, digits + sizeof(digits), v).ptr;
   out->append("\t\t\t\t\"").append(key).append("\": ");
   out->append(digits, (size_t)(last - digits)).append(end).append("\n");
}

/* Appends name as a JSON string: as it is when no byte of it needs a
 * thought, else as the library writes it, which refuses what is not UTF-8. */
static void json_name(std::string *out, const std::string &name)
{
   for (unsigned char c : name) {
      if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
         out->append(ordered_json(name).dump());
         return;
      }
   }
   out->append("\"").append(name).append("\"");
}

/* The entry pluk makes for e (engine_frame_json) when it has no pivot and
 * duplicates nothing, as a dump of the whole index lays it out two levels
 * deep: every entry's text is made in time of its own size, with no
 * document built around it. */
static void json_own_text(std::string *out, const INDEX_ENTRY &e)
{
   out->append("{\n\t\t\t\"frame\": {\n");
   json_number_line(out, "x", e.x, ",");
   json_number_line(out, "y", e.y, ",");
   json_number_line(out, "w", e.w, ",");
   json_number_line(out, "h", e.h, "");
   out->append("\t\t\t},\n\t\t\t\"rotated\": false,\n\t\t\t\"trimmed\": false,\n"
               "\t\t\t\"spriteSourceSize\": {\n");
   json_number_line(out, "x", 0, ",");
   json_number_line(out, "y", 0, ",");
   json_number_line(out, "w", e.w, ",");
   json_number_line(out, "h", e.h, "");
   out->append("\t\t\t},\n\t\t\t\"sourceSize\": {\n");
   json_number_line(out, "w", e.w, ",");
   json_number_line(out, "h", e.h, "");
   out->append("\t\t\t}\n\t\t}");
}

std::string json_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta)
{
   /* The text is laid out exactly as the dump of the whole document with
    * one tab a level, but each part is dumped alone: building the document
    * would move every entry in and out, and its dump would go through all
    * of them again. */
   std::string text = "{\n\t\"frames\": {";
   text.reserve(entries.size() * 320 + 256);
   for (size_t i = 0; i < entries.size(); i++) {
      const INDEX_ENTRY &e = entries[i];
      text.append("\n\t\t");
      json_name(&text, e.name);
      text.append(": ");
      if (!e.json.is_null())
         json_indented(&text, e.json.dump(1, '\t'), 2);
      else if (!e.pivot && e.same.empty())
         json_own_text(&text, e);
      else
         json_indented(&text, engine_frame_json(e).dump(1, '\t'), 2);
      if (i + 1 < entries.size())
         text.append(",");
   }
   text.append(entries.empty() ? "}" : "\n\t}");
   /* PixiJS's AnimatedSprite takes these lists as they stand */
   ordered_json anims = engine_animations_json(entries);
   if (!anims.is_null()) {
      text.append(",\n\t\"animations\": ");
      json_indented(&text, anims.dump(1, '\t'), 1);
   }
   text.append(",\n\t\"meta\": ");
   json_indented(&text, engine_meta_json("pluk", meta).dump(1, '\t'), 1);
   text.append("\n}\n");
   return text;
}
