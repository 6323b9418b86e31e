/* engines.h: the index of cuts in each engine's own format: the JSON array,
 * Aseprite's array with frame tags, libGDX's .atlas and Godot 3's .tres; and
 * what the JSON hash shares with them: animations, pivots and duplicates.
 * Every function here is pure: entries and the atlas in, text out. */
#ifndef PLUK_INDEX_ENGINES_H
#define PLUK_INDEX_ENGINES_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/* One cut as the index holds it. */
struct ENGINE_ENTRY {
   std::string name;               /* the picture's file name, unique in the index */
   int x = 0, y = 0, w = 1, h = 1; /* its box in the sheet */
   std::string anim;               /* the animation it belongs to; empty for none */
   int frame = 0;                  /* its place in anim, from 0 */
   int pivot = 0;                  /* whether px, py hold a pivot */
   double px = 0, py = 0;          /* the pivot, as fractions of the frame's size */
   std::string same;               /* the picture this one duplicates; empty for itself */
   nlohmann::ordered_json extra = nlohmann::ordered_json::object(); /* keys another tool put in
                                                                       a JSON entry, kept */
};

/* What every format says of the atlas. */
struct ENGINE_SHEET {
   std::string image; /* the atlas image's path from the index's folder */
   int w = 0, h = 0;  /* its size */
   int fps = 10;      /* frames a second of every animation */
};

/* One animation: its name and its entries' places in the list, in frame order. */
struct ENGINE_ANIM {
   std::string name;         /* as the entries name it */
   std::vector<size_t> cuts; /* indices into the entries, by frame then by list order */
};

/* --- what the formats share (engines.cpp) ----------------------------------- */

/* engine_anims: the animations of entries, in the order of their first
 * entry, each with its entries sorted by frame (ties in list order). */
std::vector<ENGINE_ANIM> engine_anims(const std::vector<ENGINE_ENTRY> &entries);

/* engine_frame_json: the JSON object of one entry as the hash and the array
 * write it: frame, rotated, trimmed, spriteSourceSize, sourceSize, then
 * pivot and anchor when it has a pivot, duplicateOf when it duplicates, then
 * the keys kept from another tool. */
nlohmann::ordered_json engine_frame_json(const ENGINE_ENTRY &entry);

/* engine_frame_read: fills entry's box, pivot, duplicate and kept keys from
 * a JSON entry (the name is the caller's). Returns 0, or 1 when the object
 * has no whole-number box or a malformed pivot or duplicateOf. */
int engine_frame_read(const nlohmann::ordered_json &object, ENGINE_ENTRY *entry);

/* engine_animations_json: {"name": [picture, ...], ...} for the hash and
 * the array, or null when no entry has an animation. */
nlohmann::ordered_json engine_animations_json(const std::vector<ENGINE_ENTRY> &entries);

/* engine_animations_read: sets anim and frame of the entries that the JSON
 * animations object names; a name it gives that no entry has is passed
 * over. Returns 0, or 1 when anims is not an object of lists of strings. */
int engine_animations_read(const nlohmann::ordered_json &anims, std::vector<ENGINE_ENTRY> *entries);

/* engine_meta_json: the meta object the JSON forms share: app, version,
 * image, format, size and scale. */
nlohmann::ordered_json engine_meta_json(const char *app, const ENGINE_SHEET &sheet);

/* engine_json_dump: the whole JSON text of doc as every JSON form lays it
 * out into *text. Returns 0, or 1 when a string in it is not UTF-8. */
int engine_json_dump(const nlohmann::ordered_json &doc, std::string *text);

/* engine_json_meta_read: the image that doc's meta names into *image.
 * Returns 0, or 1 when doc is no object with a meta.image string. */
int engine_json_meta_read(const nlohmann::ordered_json &doc, std::string *image);

/* engine_pivot_parse: reads tl, tc, c, bc, br or X,Y (fractions from 0 to 1)
 * into *px, *py. Returns 0, or 1 for anything else. */
int engine_pivot_parse(const char *text, double *px, double *py);

/* engine_duration: one frame's time in whole milliseconds at fps (>= 1). */
int engine_duration(int fps);

/* --- the formats: parse fills *entries and *image from FILE's text and
 * returns 0, or 1 when the text is no whole index of the format; text makes
 * the whole file and returns 0, or 1 when the entries or the image cannot be
 * written in the format (after no message: the caller says it) --------- */

/* json_array.cpp: frames as a list, each with its filename */
int json_array_parse(const std::string &text, std::vector<ENGINE_ENTRY> *entries,
                     std::string *image);
int json_array_text(const std::vector<ENGINE_ENTRY> &entries, const ENGINE_SHEET &sheet,
                    std::string *text);

/* aseprite.cpp: Aseprite's array, frames named by number, meta.frameTags */
int aseprite_parse(const std::string &text, std::vector<ENGINE_ENTRY> *entries, std::string *image);
int aseprite_text(const std::vector<ENGINE_ENTRY> &entries, const ENGINE_SHEET &sheet,
                  std::string *text);

/* libgdx.cpp: one page and one region a cut; it holds no picture names, so
 * it has no parse and an existing file is never merged */
int libgdx_text(const std::vector<ENGINE_ENTRY> &entries, const ENGINE_SHEET &sheet,
                std::string *text);

/* godot.cpp: a SpriteFrames resource of AtlasTextures; no parse either */
int godot_text(const std::vector<ENGINE_ENTRY> &entries, const ENGINE_SHEET &sheet,
               std::string *text);

#endif
