/* index.cpp: the index of cuts (--meta FILE): every picture's name and box in
 * the sheet, in the JSON hash form that engines load as an atlas or in CSV.
 *
 * The index is rewritten whole after every picture: the rewrite takes the
 * lock beside FILE, reads the entries FILE holds now, adds or drops the one
 * entry and renames a new file over FILE (platform.cpp). So FILE is never
 * half-written, and pluks sharing one FILE merge their entries instead of
 * overwriting each other's. A FILE that is not an index of its format, or one
 * made for another sheet, is never written over: at start-up it is refused
 * before anything is cut; later, the run ends. */
#include "capture.h"
#include "platform.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

enum { READ_OK, READ_BROKEN, READ_FOREIGN, READ_FAILED }; /* how reading FILE went */
#define INDEX_VALUE_MAX 999999999L                        /* more digits than any coordinate has */

static std::string index_path;  /* --meta FILE; empty without an index */
static std::string index_lock;  /* the lock file beside FILE */
static int index_csv = 0;       /* FILE is CSV rather than JSON */
static fs::path index_sheet;    /* the sheet, its folder resolved */
static std::string index_image; /* the sheet's path from FILE's folder: meta.image */
static int index_errno = 0;     /* the error number of the last READ_FAILED */
static ordered_json index_known;                /* the entries FILE held when last read or written */
static long long index_known_id[FILE_ID_SIZE];  /* FILE's identity then */
static int index_known_valid = 0;               /* whether the two above hold */

/* path with its folder resolved and its own name kept, so that a link under
 * the sheet's name still names the link. */
static fs::path index_place(const fs::path &path)
{
   std::error_code ec;
   fs::path dir = path.parent_path();
   fs::path real = fs::weakly_canonical(fs::absolute(dir.empty() ? "." : dir, ec), ec);
   return (ec ? fs::absolute(dir, ec) : real) / path.filename();
}

/* 0 for .json, 1 for .csv, in any case; -1 for anything else. */
static int index_format(const char *path)
{
   const char *slash = strrchr(path, '/');
   const char *dot = strrchr(slash ? slash + 1 : path, '.');
   if (!dot)
      return -1;
   if (!strcasecmp(dot, ".json"))
      return 0;
   return !strcasecmp(dot, ".csv") ? 1 : -1;
}

/* --- JSON ----------------------------------------------------------------- */

static ordered_json index_box(int x, int y, int w, int h)
{
   ordered_json box = ordered_json::object();
   box["x"] = x;
   box["y"] = y;
   box["w"] = w;
   box["h"] = h;
   return box;
}

/* One picture's entry; each picture is its own box of the sheet, so nothing
 * is trimmed or rotated. */
static ordered_json index_entry(const int *box)
{
   ordered_json entry = ordered_json::object();
   entry["frame"] = index_box(box[0], box[1], box[2], box[3]);
   entry["rotated"] = false;
   entry["trimmed"] = false;
   entry["spriteSourceSize"] = index_box(0, 0, box[2], box[3]);
   ordered_json size = ordered_json::object();
   size["w"] = box[2];
   size["h"] = box[3];
   entry["sourceSize"] = size;
   return entry;
}

/* Whether value is a whole number within [low, INDEX_VALUE_MAX]. */
static int index_number_ok(const ordered_json &value, long low)
{
   if (!value.is_number_integer())
      return 0;
   long long v = value.is_number_unsigned() ? (long long)value.get<unsigned long long>()
                                            : value.get<long long>();
   return v >= low && v <= INDEX_VALUE_MAX;
}

/* The box of an entry of either format, as x, y, w and h; 0 when it has one. */
static int index_entry_box(const ordered_json &entry, int *box)
{
   static const char *const keys[4] = {"x", "y", "w", "h"};
   if (!entry.is_object() || !entry.contains("frame") || !entry["frame"].is_object())
      return 1;
   const ordered_json &frame = entry["frame"];
   for (int i = 0; i < 4; i++) {
      if (!frame.contains(keys[i]) || !index_number_ok(frame[keys[i]], i < 2 ? 0 : 1))
         return 1;
      box[i] = frame[keys[i]].get<int>();
   }
   return 0;
}

static int index_parse_json(const std::string &text, ordered_json *frames)
{
   ordered_json doc = ordered_json::parse(text, nullptr, false);
   if (doc.is_discarded() || !doc.is_object() || !doc.contains("frames")
       || !doc["frames"].is_object() || !doc.contains("meta") || !doc["meta"].is_object())
      return READ_BROKEN;
   const ordered_json &meta = doc["meta"];
   if (!meta.contains("image") || !meta["image"].is_string()
       || meta["image"].get<std::string>().empty())
      return READ_BROKEN;
   int box[4];
   for (const auto &item : doc["frames"].items())
      if (index_entry_box(item.value(), box))
         return READ_BROKEN;
   /* the same sheet however its path is written, or a link to it */
   fs::path named =
       index_place(index_place(index_path).parent_path() / meta["image"].get<std::string>());
   std::error_code ec;
   if (named != index_sheet && !fs::equivalent(named, index_sheet, ec))
      return READ_FOREIGN;
   /* entries keep whatever else a tool put in them */
   *frames = doc["frames"];
   return READ_OK;
}

/* The whole JSON index for frames, which are lent to it and given back
 * unchanged, since a copy would cost more than the text; throws for a name
 * that is not UTF-8. */
static std::string index_json(ordered_json &frames)
{
   ordered_json meta = ordered_json::object();
   meta["app"] = "pluk";
   meta["version"] = PLUK_VERSION;
   meta["image"] = index_image;
   meta["format"] = "I8";
   ordered_json size = ordered_json::object();
   size["w"] = source_bitmap ? source_bitmap->w : 0;
   size["h"] = source_bitmap ? source_bitmap->h : 0;
   meta["size"] = size;
   meta["scale"] = "1";
   ordered_json doc = ordered_json::object();
   doc["frames"] = std::move(frames);
   doc["meta"] = std::move(meta);
   std::string text;
   try {
      text = doc.dump(1, '\t') + "\n";
   } catch (...) {
      frames = std::move(doc["frames"]);
      throw;
   }
   frames = std::move(doc["frames"]);
   return text;
}

/* --- CSV ------------------------------------------------------------------ */

/* Splits text into records of fields, quoted fields with doubled quotes and
 * line breaks inside; lines end in LF or CRLF, the last one perhaps in
 * neither. Returns 0, or 1 when the text is not CSV. */
static int csv_split(const std::string &text, std::vector<std::vector<std::string>> *records)
{
   size_t i = 0, n = text.size();
   while (i < n) {
      std::vector<std::string> record;
      for (;;) {
         std::string field;
         if (i < n && text[i] == '"') {
            for (i++;; i++) {
               if (i >= n)
                  return 1; /* a quote left open */
               if (text[i] == '"') {
                  if (i + 1 < n && text[i + 1] == '"')
                     i++;
                  else
                     break;
               }
               field += text[i];
            }
            i++;
         }
         else {
            while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
               if (text[i] == '"')
                  return 1;
               field += text[i++];
            }
         }
         record.push_back(field);
         if (i < n && text[i] == ',') {
            i++;
            continue;
         }
         if (i < n && text[i] == '\r')
            i++;
         if (i < n && text[i] != '\n')
            return 1;
         i++;
         break;
      }
      records->push_back(record);
   }
   return 0;
}

/* A field of digits only, within [low, INDEX_VALUE_MAX]; -1 otherwise. */
static long csv_number(const std::string &field, long low)
{
   if (field.empty() || field.size() > 9)
      return -1;
   long v = 0;
   for (char c : field) {
      if (c < '0' || c > '9')
         return -1;
      v = v * 10 + (c - '0');
   }
   return v < low ? -1 : v;
}

static int index_parse_csv(const std::string &text, ordered_json *frames)
{
   std::vector<std::vector<std::string>> records;
   if (csv_split(text, &records))
      return READ_BROKEN;
   if (records.empty())
      return READ_BROKEN;
   static const char *const header[5] = {"name", "x", "y", "w", "h"};
   for (size_t r = 0; r < records.size(); r++) {
      const std::vector<std::string> &f = records[r];
      if (f.size() != 5)
         return READ_BROKEN;
      if (r == 0) {
         for (int i = 0; i < 5; i++)
            if (f[i] != header[i])
               return READ_BROKEN;
         continue;
      }
      int box[4];
      for (int i = 0; i < 4; i++) {
         long v = csv_number(f[i + 1], i < 2 ? 0 : 1);
         if (v < 0)
            return READ_BROKEN;
         box[i] = (int)v;
      }
      /* a name given twice is no index this program wrote */
      if (f[0].empty() || frames->contains(f[0]))
         return READ_BROKEN;
      (*frames)[f[0]] = index_entry(box);
   }
   return READ_OK;
}

/* A field as RFC 4180 wants it: quoted, inner quotes doubled, when it holds
 * a quote, a comma or a line break. */
static std::string csv_field(const std::string &field)
{
   if (field.find_first_of("\",\r\n") == std::string::npos)
      return field;
   std::string out = "\"";
   for (char c : field) {
      out += c;
      if (c == '"')
         out += '"';
   }
   return out + "\"";
}

static std::string index_csv_text(const ordered_json &frames)
{
   std::string out = "name,x,y,w,h\n";
   for (const auto &item : frames.items()) {
      int box[4] = {0, 0, 0, 0};
      index_entry_box(item.value(), box);
      out += csv_field(item.key());
      for (int v : box)
         out += "," + std::to_string(v);
      out += "\n";
   }
   return out;
}

/* --- reading and rewriting FILE -------------------------------------------- */

/* Reads the entries FILE holds into *frames: none when FILE is missing or
 * empty. Returns READ_* (index_errno set for READ_FAILED). */
static int index_read(ordered_json *frames)
{
   *frames = ordered_json::object();
   /* a FIFO or a device under the name would keep pluk waiting, lock held */
   int fd;
   FILE *f = platform_regular_open(index_path.c_str(), &fd);
   if (!f) {
      if (errno == ENOENT)
         return READ_OK;
      index_errno = errno;
      return READ_FAILED;
   }
   std::string text;
   char block[65536];
   size_t got;
   while ((got = fread(block, 1, sizeof(block), f)) > 0)
      text.append(block, got);
   int failed = ferror(f);
   index_errno = failed ? (errno ? errno : EIO) : 0;
   fclose(f);
   if (failed)
      return READ_FAILED;
   if (text.empty())
      return READ_OK;
   return index_csv ? index_parse_csv(text, frames) : index_parse_json(text, frames);
}

/* The whole index text for frames; 0, or 1 when it cannot be made. */
static int index_text(ordered_json &frames, std::string *text)
{
   try {
      *text = index_csv ? index_csv_text(frames) : index_json(frames);
   } catch (const std::exception &) {
      return 1; /* a name or path that is not UTF-8, or no memory */
   }
   return 0;
}

/* One locked read, merge and rename: the entry for name set to box, or
 * dropped when box is NULL. Returns 0, or non-zero after one line. */
static int index_rewrite(const char *name, const int *box)
{
   int fd;
   int result = platform_lock(index_lock.c_str(), &fd);
   if (result == 0) {
      /* FILE as this pluk last left it needs no reading: parsing it again
       * for every picture would cost more than all the pictures */
      long long id[FILE_ID_SIZE];
      int same = index_known_valid && platform_identify(index_path.c_str(), id) == 0
                 && !memcmp(id, index_known_id, sizeof(id));
      ordered_json frames;
      int read = READ_OK;
      if (same)
         frames.swap(index_known);
      else
         read = index_read(&frames);
      result = read == READ_FAILED ? index_errno : read != READ_OK ? 1 : 0;
      int change = 1;
      if (result == 0) {
         try {
            /* a number used again is a new picture: its entry moves to the end */
            change = (int)frames.erase(name);
            if (box) {
               frames[name] = index_entry(box);
               change = 1;
            }
         } catch (const std::exception &) {
            result = ENOMEM;
         }
      }
      std::string text;
      if (result == 0 && change && index_text(frames, &text))
         result = 1;
      if (result == 0 && change)
         result = platform_replace(index_path.c_str(), text.data(), text.size());
      /* what FILE holds now, unless another pluk renames over it meanwhile,
       * which changes its identity */
      index_known_valid = result == 0 && platform_identify(index_path.c_str(), index_known_id) == 0;
      if (index_known_valid)
         index_known.swap(frames);
      platform_unlock(fd);
   }
   if (result == ETIMEDOUT)
      fprintf(stderr, "Index locked by another process: %s\n", index_lock.c_str());
   else if (result)
      fprintf(stderr, "Could not write index\n");
   return result;
}

/* --- the module's entry points ---------------------------------------------- */

int index_open(const char *sheet_path)
{
   index_close();
   if (!option_meta)
      return 0;
   int format = index_format(option_meta);
   if (format < 0) {
      fprintf(stderr, "Option --meta needs a file ending in .json or .csv\n");
      return -1;
   }
   /* through a link, the file behind it is the index: read, locked and
    * replaced there, while the link stays */
   char real[PATH_MAX];
   if (platform_resolve(option_meta, real, sizeof(real))) {
      fprintf(stderr, "Could not read index: %s\n", option_meta);
      return -1;
   }
   std::error_code ec;
   fs::path place = index_place(real);
   if (!fs::is_directory(place.parent_path(), ec)) {
      fprintf(stderr, "No folder for the index: %s\n", option_meta);
      return -1;
   }
   index_csv = format;
   index_path = real;
   std::string base = fs::path(real).filename().string();
   index_lock = index_path.substr(0, index_path.size() - base.size()) + "." + base + ".lock";
   index_sheet = index_place(sheet_path);
   /* a loader resolves meta.image from the index's folder */
   fs::path image = index_sheet.lexically_relative(place.parent_path());
   index_image = (image.empty() ? index_sheet : image).string();

   ordered_json frames;
   int read = index_read(&frames);
   const char *refusal = read == READ_FAILED    ? "Could not read index: %s\n"
                         : read == READ_BROKEN  ? "Not an index of cuts: %s\n"
                         : read == READ_FOREIGN ? "Index of another sheet: %s\n"
                                                : NULL;
   /* JSON holds UTF-8 only: a prefix, type or path that is not would
    * otherwise fail at the first picture */
   char name[NAME_SIZE];
   picture_name(name, 0);
   std::string text;
   static const int one[4] = {0, 0, 1, 1};
   ordered_json probe = ordered_json::object();
   probe[name] = index_entry(one);
   if (!refusal && index_text(probe, &text))
      refusal = "Names and paths in a JSON index must be UTF-8: %s\n";
   if (refusal) {
      fprintf(stderr, refusal, option_meta);
      index_close();
      return -1;
   }
   return 0;
}

int index_add(const char *name, int x, int y, int w, int h)
{
   if (index_path.empty() || picture_dry_run)
      return 0;
   int box[4] = {x, y, w, h};
   return index_rewrite(name, box);
}

int index_drop(const char *name)
{
   if (index_path.empty() || picture_dry_run)
      return 0;
   return index_rewrite(name, NULL);
}

void index_close(void)
{
   index_known_valid = 0;
   index_known = ordered_json();
   index_path.clear();
   index_lock.clear();
   index_csv = 0;
}
