/* entry.h: what the formats of the index of cuts share: the entry, the
 * meta of the sheet and one row per format (json.cpp, csv.cpp,
 * json_array.cpp, aseprite.cpp, libgdx.cpp, godot.cpp) with the pieces they
 * share (engines.cpp), for index.cpp, which keeps the entries and picks the
 * row. */
#ifndef PLUK_INDEX_ENTRY_H
#define PLUK_INDEX_ENTRY_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/* --- what the formats share ------------------------------------------------ */

#define INDEX_VALUE_MAX 999999999L /* more digits than any coordinate has */

/* One picture's entry: its name and box, and its JSON: for an entry read
 * from a JSON FILE the whole entry as it stood there, with whatever else a
 * tool put in it, so that it is written back as it was; else as pluk makes
 * it, null until first written. What a format holds besides follows: the
 * picture it duplicates, the animation, and the pivot a new entry is
 * written with. Last, its text in the JSON hash and in CSV, each made the
 * first time the entry is written in that form and kept: an entry does not
 * change once made or read, so a rewrite only joins the kept texts. */
struct INDEX_ENTRY {
   std::string name;
   int x, y, w, h;
   nlohmann::ordered_json json;
   std::string same = ""; /* the picture this one duplicates; empty for itself */
   std::string anim = ""; /* the animation it belongs to; empty for none */
   int frame = 0;         /* its place in anim, from 0 */
   int pivot = 0;         /* whether px, py hold a pivot */
   double px = 0, py = 0; /* the pivot, as fractions of the frame's size */
   std::string text = ""; /* its part of the JSON hash's text, once made */
   std::string line = ""; /* its CSV record up to h, once made */
};

/* What the text of an index says besides its entries. */
struct INDEX_META {
   std::string image; /* the atlas image's path from FILE's folder: meta.image */
   int w, h;          /* its size */
   int fps = 10;      /* frames a second of every animation */
};

/* What a format's parse finds wrong with a text. */
enum { INDEX_BROKEN = 1, INDEX_DEEP = 2 };

/* One format of FILE: the name --meta-format gives it and the extension
 * that picks it without (NULL for none); parse, which puts the entries of
 * text into *entries, in order and each name once, with the meta.image it
 * names, if any, into *image, and returns 0, INDEX_BROKEN when text is no
 * whole index of the format, or INDEX_DEEP when it nests deeper than any
 * reader should follow, in time linear in text; it throws only without
 * memory; NULL for a format that cannot hold what merging needs, whose FILE
 * must not exist yet; text, the whole index for entries,
 * which are lent to it and given back as they were (a JSON form may be
 * filled in), which throws for a name it cannot hold or without memory; and
 * the line that says which names it cannot hold. */
struct INDEX_FORMAT {
   const char *name;
   const char *ext;
   int (*parse)(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image);
   std::string (*text)(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);
   const char *cannot;
};

/* One animation: its name and its entries' places in the list, in frame order. */
struct INDEX_ANIM {
   std::string name;         /* as the entries name it */
   std::vector<size_t> cuts; /* indices into the entries, by frame then by list order */
};

/* json_parse, json_text: the JSON hash form engines load as an atlas; the
 * text makes each entry's part once (text), and later rewrites only join
 * the parts (json.cpp, json_read.cpp). */
int json_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image);
std::string json_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);

/* csv_parse, csv_text: a header of name,x,y,w,h and one record an entry;
 * name,x,y,w,h,duplicateOf when an entry names the picture it duplicates. */
int csv_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image);
std::string csv_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);

/* json_array_parse, json_array_text: frames as a list, each with its
 * filename, and the animations beside them. */
int json_array_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries,
                     std::string *image);
std::string json_array_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);

/* aseprite_parse, aseprite_text: Aseprite's array, frames named by number,
 * each animation's frames together and a meta.frameTags range. */
int aseprite_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image);
std::string aseprite_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);

/* libgdx_text: libGDX's atlas, one page and one region a cut; it holds no
 * picture names, so it has no parse. */
std::string libgdx_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);

/* godot_parse, godot_text: a Godot 3 SpriteFrames resource of
 * AtlasTextures named by their pictures, read back only as pluk writes it. */
int godot_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image);
std::string godot_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);

/* --- what the formats share (engines.cpp) ----------------------------------- */

/* engine_anims: the animations of entries, in the order of their first
 * entry, each with its entries sorted by frame (ties in list order). */
std::vector<INDEX_ANIM> engine_anims(const std::vector<INDEX_ENTRY> &entries);

/* engine_frame_json: the JSON object of a new entry as the JSON forms write
 * it: frame, rotated, trimmed, spriteSourceSize, sourceSize, then pivot and
 * anchor when it has a pivot and duplicateOf when it duplicates. */
nlohmann::ordered_json engine_frame_json(const INDEX_ENTRY &entry);

/* engine_frame_read: fills entry's box and duplicate from a JSON entry and
 * takes the whole object over as its json (the name is the caller's).
 * Returns 0, or 1 when the object has no whole-number box. */
int engine_frame_read(nlohmann::ordered_json &object, INDEX_ENTRY *entry);

/* engine_animations_json: {"name": [picture, ...], ...} for the hash and
 * the array, or null when no entry has an animation. */
nlohmann::ordered_json engine_animations_json(const std::vector<INDEX_ENTRY> &entries);

/* engine_animations_read: sets anim and frame of the entries that the JSON
 * animations object names; a name it gives that no entry has is passed
 * over. Returns 0, or 1 when anims is not an object of lists of strings. */
int engine_animations_read(const nlohmann::ordered_json &anims, std::vector<INDEX_ENTRY> *entries);

/* engine_meta_json: the meta object the JSON forms share: app, version,
 * image, format, size and scale. */
nlohmann::ordered_json engine_meta_json(const char *app, const INDEX_META &meta);

/* engine_json_dump: the whole JSON text of doc as every JSON form lays it
 * out; throws for a string that is not UTF-8. */
std::string engine_json_dump(const nlohmann::ordered_json &doc);

/* engine_json_dump_lent: the text of doc with the JSON of the entries, in
 * order, as the list doc["frames"]: lent to it and given back, thrown or
 * not. */
std::string engine_json_dump_lent(nlohmann::ordered_json &doc, std::vector<INDEX_ENTRY> &entries,
                                  const std::vector<size_t> &order);

/* engine_json_meta_read: the image that doc's meta names into *image.
 * Returns 0, or 1 when doc is no object with a meta.image string that
 * could name a file. */
int engine_json_meta_read(const nlohmann::ordered_json &doc, std::string *image);

/* engine_json_parse: text into *doc, bounded as the hash's reader is: 256
 * levels deep and 256 keys an object, but for the animations. Returns 0,
 * INDEX_BROKEN or INDEX_DEEP, as a format's parse does; throws only without
 * memory. */
int engine_json_parse(const std::string &text, nlohmann::ordered_json *doc);

/* engine_json_list_parse: as engine_json_parse, for a form whose frames are
 * a list: one with a meta.image, given into *image, and frames a list. */
int engine_json_list_parse(const std::string &text, nlohmann::ordered_json *doc,
                           std::string *image);

/* engine_pivot_parse: reads tl, tc, c, bc, br or X,Y (fractions from 0 to 1)
 * into *px, *py. Returns 0, or 1 for anything else. */
int engine_pivot_parse(const char *text, double *px, double *py);

/* engine_duration: one frame's time in whole milliseconds at fps (>= 1). */
int engine_duration(int fps);

#endif
