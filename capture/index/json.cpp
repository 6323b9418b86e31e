/* json.cpp: the text of the index of cuts in the JSON hash form that engines
 * load as an atlas, laid out as nlohmann-json dumps it (json_read.cpp reads
 * it). */
#include "capture/index/entry.h"

#include <charconv>
#include <cstring>

using nlohmann::ordered_json;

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

/* Copies the n bytes of piece to at; returns their end. */
static char *json_put(char *at, const char *piece, size_t n)
{
   memcpy(at, piece, n);
   return at + n;
}

#define JSON_PUT(at, literal) json_put(at, literal, sizeof(literal) - 1)

/* The digits of v at at; returns their end. */
static char *json_digits(char *at, int v)
{
   return std::to_chars(at, at + 16, v).ptr;
}

/* The entry pluk makes for e (engine_frame_json) when it has no pivot and
 * duplicates nothing, as a dump of the whole index lays it out two levels
 * deep: made in one buffer, with no document built around it. */
static void json_own_text(std::string *out, const INDEX_ENTRY &e)
{
   char text[512]; /* the layout's 330 bytes and 8 numbers of at most 10 digits */
   char *at = JSON_PUT(text, "{\n\t\t\t\"frame\": {\n\t\t\t\t\"x\": ");
   at = json_digits(at, e.x);
   at = JSON_PUT(at, ",\n\t\t\t\t\"y\": ");
   at = json_digits(at, e.y);
   at = JSON_PUT(at, ",\n\t\t\t\t\"w\": ");
   at = json_digits(at, e.w);
   at = JSON_PUT(at, ",\n\t\t\t\t\"h\": ");
   at = json_digits(at, e.h);
   at = JSON_PUT(at, "\n\t\t\t},\n\t\t\t\"rotated\": false,\n\t\t\t\"trimmed\": false,\n"
                     "\t\t\t\"spriteSourceSize\": {\n\t\t\t\t\"x\": 0,\n\t\t\t\t\"y\": 0,\n"
                     "\t\t\t\t\"w\": ");
   at = json_digits(at, e.w);
   at = JSON_PUT(at, ",\n\t\t\t\t\"h\": ");
   at = json_digits(at, e.h);
   at = JSON_PUT(at, "\n\t\t\t},\n\t\t\t\"sourceSize\": {\n\t\t\t\t\"w\": ");
   at = json_digits(at, e.w);
   at = JSON_PUT(at, ",\n\t\t\t\t\"h\": ");
   at = json_digits(at, e.h);
   at = JSON_PUT(at, "\n\t\t\t}\n\t\t}");
   out->append(text, (size_t)(at - text));
}

/* Makes e's part of the text, "name": {...}, unless it is made already: an
 * entry does not change once made or read, so every later rewrite only
 * copies it. */
static void json_entry_text(INDEX_ENTRY &e)
{
   if (!e.text.empty())
      return;
   std::string text;
   json_name(&text, e.name);
   text.append(": ");
   if (!e.json.is_null())
      json_indented(&text, e.json.dump(1, '\t'), 2);
   else if (!e.pivot && e.same.empty())
      json_own_text(&text, e);
   else
      json_indented(&text, engine_frame_json(e).dump(1, '\t'), 2);
   e.text = std::move(text);
}

std::string json_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta)
{
   /* The text is laid out exactly as the dump of the whole document with
    * one tab a level, but each part is dumped alone: building the document
    * would move every entry in and out, and its dump would go through all
    * of them again. */
   std::string tail;
   /* PixiJS's AnimatedSprite takes these lists as they stand */
   ordered_json anims = engine_animations_json(entries);
   if (!anims.is_null()) {
      tail.append(",\n\t\"animations\": ");
      json_indented(&tail, anims.dump(1, '\t'), 1);
   }
   tail.append(",\n\t\"meta\": ");
   json_indented(&tail, engine_meta_json("pluk", meta).dump(1, '\t'), 1);
   tail.append("\n}\n");
   size_t size = 32 + tail.size();
   for (INDEX_ENTRY &e : entries) {
      json_entry_text(e);
      size += e.text.size() + 4;
   }
   std::string text;
   text.reserve(size);
   text.append("{\n\t\"frames\": {");
   for (size_t i = 0; i < entries.size(); i++) {
      text.append("\n\t\t").append(entries[i].text);
      if (i + 1 < entries.size())
         text.append(",");
   }
   text.append(entries.empty() ? "}" : "\n\t}");
   text.append(tail);
   return text;
}
