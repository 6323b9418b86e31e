/* entry.h: what the formats of the index of cuts share: the entry, the
 * meta of the sheet and one row per format (json.cpp, csv.cpp), for
 * index.cpp, which keeps the entries and picks the row. */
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

/* What a format's parse finds wrong with a text. */
enum { INDEX_BROKEN = 1, INDEX_DEEP = 2 };

/* One format of FILE: the extension that picks it; parse, which puts the
 * entries of text into *entries, in order and each name once, with the
 * meta.image it names, if any, into *image, and returns 0, INDEX_BROKEN
 * when text is no whole index of the format, or INDEX_DEEP when it nests
 * deeper than any reader should follow, in time linear in text; it throws
 * only without memory; and text, the whole index for entries,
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
