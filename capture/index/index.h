/* index.h: the index of cuts (--meta FILE): its entry points for the runs
 * (index.cpp) and, for the files of its formats, the entry they share and
 * one row per format (json.cpp, csv.cpp). */
#ifndef PLUK_INDEX_H
#define PLUK_INDEX_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/* --- the runs' entry points (index.cpp) ------------------------------------ */

/* index_open: with --meta FILE (meta, else NULL), reads FILE as it stands
 * before anything is cut, for the sheet at sheet_path; nothing is written. A
 * missing or empty FILE is an empty index. Returns 0 (at once for NULL), or
 * -1 after one line when FILE's extension is none of the formats' (any
 * case), its folder is missing, FILE cannot be read or is no whole index of
 * its format, its meta.image names another sheet, or a JSON index could not
 * hold the names. */
int index_open(const char *meta, const char *sheet_path);

/* index_add: puts the picture name, cut from the box x, y, w, h of the sheet,
 * into FILE, replacing an entry of that name and taking its place at the end;
 * under the lock beside FILE, the entries FILE holds now are read, merged and
 * renamed over it whole. Returns 0 (at once without an index), else the error
 * number of the failure, or 1 when FILE is no longer an index of this sheet,
 * after "Could not write index"; FILE is then as it was. */
int index_add(const char *name, int x, int y, int w, int h);

/* index_drop: takes the entry of the picture name out of FILE, in the same
 * locked rewrite; nothing is written when FILE has no such entry. Returns as
 * index_add does. */
int index_drop(const char *name);

/* index_close: forgets the index; index_add and index_drop do nothing until
 * the next index_open. */
void index_close(void);

/* --- what the formats share ------------------------------------------------ */

#define INDEX_VALUE_MAX 999999999L /* more digits than any coordinate has */

/* One picture's entry: its name and box, and its JSON: for an entry read
 * from a JSON FILE the whole entry as it stood there, with whatever else a
 * tool put in it, so that it is written back as it was; else as pluk makes
 * it, null until first written. */
struct INDEX_ENTRY {
   std::string name;
   int x, y, w, h;
   nlohmann::ordered_json json;
};

/* What the text of an index says besides its entries. */
struct INDEX_META {
   std::string image; /* the sheet's path from FILE's folder: meta.image */
   int w, h;          /* the sheet's size */
};

/* One format of FILE: the extension that picks it; parse, which puts the
 * entries of text into *entries, in order and each name once, with the
 * meta.image it names, if any, into *image, and returns 0, or 1 when text
 * is no whole index of the format; and text, the whole index for entries,
 * which are lent to it and given back as they were (a JSON form may be
 * filled in); it throws for a name it cannot hold or without memory. */
struct INDEX_FORMAT {
   const char *ext;
   int (*parse)(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image);
   std::string (*text)(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);
};

/* json_parse, json_text: the JSON hash form engines load as an atlas. */
int json_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image);
std::string json_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);

/* csv_parse, csv_text: a header of name,x,y,w,h and one record an entry. */
int csv_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image);
std::string csv_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta);

#endif
