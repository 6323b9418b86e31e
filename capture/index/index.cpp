/* index.cpp: the index of cuts (--meta FILE): every picture's name and box in
 * the sheet, in one of the formats of index_formats, picked by FILE's
 * extension.
 *
 * The index is rewritten whole: the rewrite takes the lock beside FILE, reads
 * the entries FILE holds now (unless it is still what this pluk wrote last),
 * adds or drops entries and renames a new file over FILE (platform.cpp). So
 * FILE is never half-written, and pluks sharing one FILE merge their entries
 * instead of overwriting each other's. FILE is rewritten after every
 * picture, unless the run holds its entries (index_hold): then after its
 * first picture, once the hold has passed, and at its end; or unless a
 * thread rewrites it for the run (index_write_behind, writer.cpp). A FILE that is not an
 * index of its format, or one made for another sheet, is never written over: at start-up it is
 * refused before anything is cut; later, the run ends. */
#include "capture/capture.h"
#include "capture/index/index.h"
#include "capture/index/entry.h"
#include "capture/index/list.h"
#include "capture/index/writer.h"
#include "capture/platform/platform.h"

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

/* how reading FILE went; READ_UNMERGED: it holds an index of a format that
 * cannot be read back */
enum {
   READ_OK,
   READ_BROKEN,
   READ_FOREIGN,
   READ_FAILED,
   READ_DEEP,
   READ_LARGE,
   READ_MEMORY,
   READ_UNMERGED
};
#define INDEX_SIZE_MAX (64L << 20) /* bytes of the largest FILE read, far above any pluk writes */

#define INDEX_NOT_UTF8 "Names and paths in a JSON index must be UTF-8: %s\n"

/* Adding a format adds a file and a row; the first is the default. */
static const INDEX_FORMAT index_formats[] = {
    {"json", ".json", json_parse, json_text, INDEX_NOT_UTF8},
    {"csv", ".csv", csv_parse, csv_text, INDEX_NOT_UTF8},
    {"json-array", NULL, json_array_parse, json_array_text, INDEX_NOT_UTF8},
    {"aseprite", NULL, aseprite_parse, aseprite_text, INDEX_NOT_UTF8},
    {"libgdx", ".atlas", NULL, libgdx_text,
     "Names and paths in a libGDX atlas must be UTF-8 lines without a colon: %s\n"},
    {"godot", ".tres", godot_parse, godot_text,
     "Names and paths in a Godot resource must be UTF-8: %s\n"},
};

static std::string index_path;                 /* --meta FILE; empty without an index */
static std::string index_lock;                 /* the lock file beside FILE */
static const INDEX_FORMAT *index_format;       /* FILE's format */
static fs::path index_sheet;                   /* the sheet, its folder resolved */
static std::string index_image;                /* the sheet's path from FILE's folder: meta.image */
static int index_errno = 0;                    /* the error number of the last READ_FAILED */
static INDEX_LIST index_known;                 /* the entries FILE held when last read or written */
static long long index_known_id[FILE_ID_SIZE]; /* FILE's identity then */
static int index_known_valid = 0;              /* whether the two above hold */
static INDEX_STYLE index_style;                /* what the run asks of every entry */
static int index_held = 0;                     /* a batch: entries wait in index_pending */
static std::vector<INDEX_ENTRY> index_pending; /* entries added and not yet written */
static long index_hold_ms;                     /* the longest held entries wait */
static int index_writes;                       /* rewrites since index_open */
static std::chrono::steady_clock::time_point index_written_at; /* when FILE was last written */
static std::vector<PICTURE> index_held_pictures; /* the pictures whose entries are held */
static int index_exit_set = 0;                   /* whether index_exit runs at exit */

/* path with its folder resolved and its own name kept, so that a link under
 * the sheet's name still names the link. */
static fs::path index_place(const fs::path &path)
{
   std::error_code ec;
   fs::path dir = path.parent_path();
   fs::path real = fs::weakly_canonical(fs::absolute(dir.empty() ? "." : dir, ec), ec);
   return (ec ? fs::absolute(dir, ec) : real) / path.filename();
}

/* The format whose extension path ends in, in any case, or NULL. */
static const INDEX_FORMAT *index_format_of(const char *path)
{
   const char *slash = strrchr(path, '/');
   const char *dot = strrchr(slash ? slash + 1 : path, '.');
   if (!dot)
      return NULL;
   for (const INDEX_FORMAT &format : index_formats)
      if (format.ext && !strcasecmp(dot, format.ext))
         return &format;
   return NULL;
}

/* The format --meta-format calls name, or NULL. */
static const INDEX_FORMAT *index_format_named(const char *name)
{
   for (const INDEX_FORMAT &format : index_formats)
      if (!strcmp(name, format.name))
         return &format;
   return NULL;
}

static INDEX_ENTRY index_entry_make(const char *name, int x, int y, int w, int h);

/* --- reading and rewriting FILE -------------------------------------------- */

/* Whether meta.image, from FILE's folder, names the sheet: however its path
 * is written, or a link to it. */
static int index_names_sheet(const std::string &image)
{
   fs::path named = index_place(index_place(index_path).parent_path() / image);
   std::error_code ec;
   return named == index_sheet || fs::equivalent(named, index_sheet, ec);
}

/* Parses text, FILE's whole content, into *list. Returns READ_*. */
static int index_parse(const std::string &text, INDEX_LIST *list)
{
   std::vector<INDEX_ENTRY> entries;
   std::string image;
   if (!index_format->parse)
      return READ_UNMERGED;
   int parsed;
   try {
      parsed = index_format->parse(text, &entries, &image);
      if (!parsed && !image.empty() && !index_names_sheet(image))
         return READ_FOREIGN;
      if (!parsed)
         index_list_fill(list, std::move(entries));
   } catch (const std::bad_alloc &) {
      return READ_MEMORY;
   }
   return parsed == INDEX_DEEP ? READ_DEEP : parsed ? READ_BROKEN : READ_OK;
}

/* Reads the entries FILE holds into *list: none when FILE is missing or
 * empty. Returns READ_* (index_errno set for READ_FAILED). */
static int index_read(INDEX_LIST *list)
{
   index_list_clear(list);
   /* a FIFO or a device under the name would keep pluk waiting, lock held */
   int fd;
   FILE *f = platform_regular_open(index_path.c_str(), &fd);
   if (!f) {
      if (errno == ENOENT)
         return READ_OK;
      index_errno = errno;
      return READ_FAILED;
   }
   /* never more than the bound, however large a (sparse) FILE claims to be */
   std::string text;
   char block[65536];
   size_t got;
   int large = 0, short_of_memory = 0;
   try {
      while (!large && (got = fread(block, 1, sizeof(block), f)) > 0) {
         large = text.size() + got > (size_t)INDEX_SIZE_MAX;
         if (!large)
            text.append(block, got);
      }
   } catch (const std::bad_alloc &) {
      short_of_memory = 1;
   }
   int failed = ferror(f);
   index_errno = failed ? (errno ? errno : EIO) : 0;
   fclose(f);
   if (failed || large || short_of_memory)
      return failed ? READ_FAILED : large ? READ_LARGE : READ_MEMORY;
   if (text.empty())
      return READ_OK;
   return index_parse(text, list);
}

/* The whole index text for entries; 0, or 1 when it cannot be made. */
static int index_text(std::vector<INDEX_ENTRY> &entries, std::string *text)
{
   INDEX_META meta = {index_image, source_bitmap ? source_bitmap->w : 0,
                      source_bitmap ? source_bitmap->h : 0, index_style.fps};
   try {
      *text = index_format->text(entries, meta);
   } catch (const std::exception &) {
      return 1; /* a name or path that is not UTF-8, or no memory */
   }
   return 0;
}

/* The entries of FILE as they stand, into *list: as this pluk last left it
 * needs no reading, since parsing it again for every picture would cost
 * more than all the pictures. Returns 0 or the failure's status. */
static int index_current(INDEX_LIST *list)
{
   long long id[FILE_ID_SIZE];
   int same = index_known_valid && platform_identify(index_path.c_str(), id) == 0
              && !memcmp(id, index_known_id, sizeof(id));
   if (same) {
      std::swap(*list, index_known);
      return 0;
   }
   int read = index_read(list);
   return read == READ_FAILED   ? index_errno
          : read == READ_MEMORY ? ENOMEM
          : read == READ_LARGE  ? EFBIG
          : read != READ_OK     ? 1
                                : 0;
}

/* One locked read, merge and rename: changes applied in their order, each
 * add in place of an entry of its name, each drop taking its name's entry
 * out. Nothing is written when nothing changes. Returns 0 or the failure's
 * status; the line that says it is index_say's. */
int index_rewrite_changes(std::vector<INDEX_CHANGE> &changes)
{
   int fd;
   int result = platform_lock(index_lock.c_str(), &fd);
   if (result == 0) {
      INDEX_LIST list;
      result = index_current(&list);
      int change = 0;
      if (result == 0) {
         try {
            /* a number used again is a new picture: its entry moves to the end */
            for (INDEX_CHANGE &c : changes) {
               if (c.drop)
                  change |= index_list_erase(&list, c.entry.name);
               else {
                  index_list_put(&list, std::move(c.entry));
                  change = 1;
               }
            }
            index_list_pack(&list);
         } catch (const std::exception &) {
            result = ENOMEM;
         }
      }
      std::string text;
      if (result == 0 && change && index_text(list.entries, &text))
         result = 1;
      if (result == 0 && change)
         result = platform_replace(index_path.c_str(), text.data(), text.size());
      /* what FILE holds now, unless another pluk renames over it meanwhile,
       * which changes its identity */
      index_known_valid = result == 0 && platform_identify(index_path.c_str(), index_known_id) == 0;
      if (index_known_valid)
         std::swap(index_known, list);
      platform_unlock(fd);
   }
   changes.clear();
   return result;
}

void index_say(int result)
{
   if (result == ETIMEDOUT)
      fprintf(stderr, "Index locked by another process: %s\n", index_lock.c_str());
   else if (result)
      fprintf(stderr, "Could not write index\n");
}

/* index_rewrite_changes for the entries of adds, then the entry of drop
 * (NULL for none); non-zero after one line. */
static int index_rewrite(std::vector<INDEX_ENTRY> &adds, const char *drop)
{
   std::vector<INDEX_CHANGE> changes;
   int result = 0;
   try {
      changes.reserve(adds.size() + 1);
      for (INDEX_ENTRY &e : adds)
         changes.push_back(INDEX_CHANGE{std::move(e), 0});
      if (drop)
         changes.push_back(INDEX_CHANGE{index_entry_make(drop, 0, 0, 0, 0), 1});
   } catch (const std::exception &) {
      result = ENOMEM;
   }
   adds.clear();
   if (result == 0)
      result = index_rewrite_changes(changes);
   index_writes++;
   index_written_at = std::chrono::steady_clock::now();
   index_say(result);
   return result;
}

/* Whether held entries are due: the first picture's at once, so that a
 * FILE that cannot be written stops the batch before a second picture; then
 * once the hold has passed, so that a kill loses little while the rewrites,
 * each with its two flushes to the disk, stay few. */
static int index_due(void)
{
   if (index_writes == 0)
      return 1;
   auto waited = std::chrono::steady_clock::now() - index_written_at;
   return waited >= std::chrono::milliseconds(index_hold_ms);
}

/* Takes back the pictures whose held entries were never written, each
 * while it is still the very file written, as a failed rewrite of one
 * picture's entry takes that picture back. */
static void index_take_back(void)
{
   for (const PICTURE &picture : index_held_pictures)
      index_take_back_one(&picture);
   index_held_pictures.clear();
}

/* After a rewrite of the held entries: their pictures have their entries
 * now, or, when it failed, are taken back. */
static void index_settle(int result)
{
   if (!index_pending.empty())
      return;
   if (result)
      index_take_back();
   index_held_pictures.clear();
   platform_pending_forget();
}

/* A signal ends pluk through exit(): pictures whose entries are still held
 * go, so that every picture left has its entry. */
static void index_exit(void)
{
   index_take_back();
   platform_pending_forget();
}

/* --- the module's entry points ---------------------------------------------- */

int index_format_known(const char *name)
{
   return index_format_named(name) != NULL;
}

/* A new entry of the picture name cut from the box, with the style's pivot. */
static INDEX_ENTRY index_entry_make(const char *name, int x, int y, int w, int h)
{
   INDEX_ENTRY entry = {name, x, y, w, h, nullptr};
   entry.pivot = index_style.pivot;
   entry.px = index_style.px;
   entry.py = index_style.py;
   return entry;
}

INDEX_ENTRY index_entry_cut(const char *name, int x, int y, int w, int h, const INDEX_CUT &cut)
{
   INDEX_ENTRY entry = index_entry_make(name, x, y, w, h);
   entry.anim = cut.anim;
   entry.frame = cut.frame;
   entry.same = cut.same;
   return entry;
}

/* Puts the entry of a cut among those to be written, and writes them when
 * write is set. */
static int index_put(const char *name, int x, int y, int w, int h, const INDEX_CUT &cut, int write)
{
   try {
      index_pending.push_back(index_entry_cut(name, x, y, w, h, cut));
   } catch (const std::exception &) {
      index_pending.clear();
      fprintf(stderr, "Could not write index\n");
      return ENOMEM;
   }
   return write ? index_rewrite(index_pending, NULL) : 0;
}

/* index_keep_cut for a batch that holds its entries: the picture is taken
 * back with its entry, and one line of the record of pictures without their
 * entries names it to the next pluk should this one be killed outright. */
static int index_keep_held(const PICTURE *picture, const INDEX_CUT &cut)
{
   int result = 0;
   try {
      index_held_pictures.push_back(*picture);
   } catch (const std::exception &) {
      result = ENOMEM;
      index_pending.clear();
      fprintf(stderr, "Could not write index\n");
   }
   /* a rewrite may block past the time a signal waits for: then the
    * signal's own clean-up takes back the picture it was noted for */
   int due = index_due();
   int noted = result == 0 && picture->id_known && due;
   if (noted)
      platform_pending_note(picture->name, picture->id);
   else if (result == 0)
      platform_pending_add(picture->name);
   if (result == 0)
      result = index_put(picture->name, picture->x, picture->y, picture->w, picture->h, cut, due);
   index_settle(result);
   return result;
}

int index_open(const char *meta, const char *sheet_path)
{
   return index_open_as(meta, sheet_path, NULL);
}

/* The refusal of FILE as read, or NULL to go on. */
static const char *index_refusal(int read)
{
   switch (read) {
      case READ_FAILED: return "Could not read index: %s\n";
      case READ_BROKEN: return "Not an index of cuts: %s\n";
      case READ_FOREIGN: return "Index of another sheet: %s\n";
      case READ_DEEP: return "Index nested too deep: %s\n";
      case READ_LARGE: return "Index larger than 64 MiB: %s\n";
      case READ_MEMORY: return "Not enough memory for the index: %s\n";
      case READ_UNMERGED: return "Index in a format that cannot be added to: %s\n";
   }
   return NULL;
}

int index_open_as(const char *meta, const char *sheet_path, const INDEX_STYLE *style)
{
   index_close();
   if (!meta)
      return 0;
   if (style)
      index_style = *style;
   const INDEX_FORMAT *format =
       index_style.format ? index_format_named(index_style.format) : index_format_of(meta);
   if (!format) {
      fprintf(stderr, "Option --meta needs a file ending in .json, .csv, .atlas or .tres\n");
      return -1;
   }
   /* through a link, the file behind it is the index: read, locked and
    * replaced there, while the link stays */
   char real[PATH_MAX];
   if (platform_resolve(meta, real, sizeof(real))) {
      fprintf(stderr, "Could not read index: %s\n", meta);
      return -1;
   }
   std::error_code ec;
   fs::path place = index_place(real);
   if (!fs::is_directory(place.parent_path(), ec)) {
      fprintf(stderr, "No folder for the index: %s\n", meta);
      return -1;
   }
   index_format = format;
   index_path = real;
   std::string base = fs::path(real).filename().string();
   index_lock = index_path.substr(0, index_path.size() - base.size()) + "." + base + ".lock";
   /* an index of an atlas image names it, and is refused for another */
   index_sheet = index_place(index_style.image ? index_style.image : sheet_path);
   /* a loader resolves meta.image from the index's folder */
   fs::path image = index_sheet.lexically_relative(place.parent_path());
   index_image = (image.empty() ? index_sheet : image).string();

   /* what is read now serves the first rewrite too, while FILE stays the
    * very file read: parsing it again would cost as much as reading it */
   long long before[FILE_ID_SIZE];
   int identified = platform_identify(index_path.c_str(), before) == 0;
   int read = index_read(&index_known);
   index_known_valid = read == READ_OK && identified
                       && platform_identify(index_path.c_str(), index_known_id) == 0
                       && !memcmp(before, index_known_id, sizeof(before));
   const char *refusal = index_refusal(read);
   /* a format may not hold every name: a prefix, type, path or animation it
    * cannot would otherwise fail at the first picture */
   char name[NAME_SIZE];
   picture_name(name, 0);
   std::string text;
   std::vector<INDEX_ENTRY> probe = {index_entry_make(name, 0, 0, 1, 1)};
   for (const std::string &anim : index_style.anims) {
      probe.push_back(probe[0]);
      probe.back().name += "/" + anim; /* names differ in every form */
      probe.back().anim = anim;
   }
   if (!refusal && index_text(probe, &text))
      refusal = format->cannot;
   if (refusal) {
      fprintf(stderr, refusal, meta);
      index_close();
      return -1;
   }
   return 0;
}

int index_add(const char *name, int x, int y, int w, int h)
{
   if (index_path.empty())
      return 0;
   return index_put(name, x, y, w, h, INDEX_CUT(), !index_held || index_due());
}

/* A picture whose entry cannot be written goes, so that every picture left
 * has its entry; one changed meanwhile is no longer pluk's to remove. */
void index_take_back_one(const PICTURE *picture)
{
   char kept[STAGED_SIZE];
   if (picture->id_known
       && platform_remove_same(picture->name, picture->id, kept, sizeof(kept)) == REMOVE_DONE)
      picture_report("Removed: ", picture->name);
}

int index_keep(const PICTURE *picture)
{
   return index_keep_cut(picture, INDEX_CUT());
}

int index_keep_cut(const PICTURE *picture, const INDEX_CUT &cut)
{
   if (index_path.empty())
      return 0;
   if (index_held)
      return index_keep_held(picture, cut);
   /* published before its entry is written: a signal meanwhile takes it
    * back, and should pluk be killed, the next pluk names it */
   if (picture->id_known)
      platform_pending_note(picture->name, picture->id);
   int result = index_put(picture->name, picture->x, picture->y, picture->w, picture->h, cut, 1);
   platform_pending_forget();
   if (result)
      index_take_back_one(picture);
   return result;
}

int index_add_cut(const char *name, int x, int y, int w, int h, const INDEX_CUT &cut)
{
   if (index_path.empty())
      return 0;
   return index_put(name, x, y, w, h, cut, !index_held || index_due());
}

void index_hold(long ms)
{
   index_held = 1;
   index_hold_ms = ms;
   if (!index_exit_set)
      index_exit_set = atexit(index_exit) == 0;
}

int index_flush(void)
{
   if (index_path.empty() || index_pending.empty())
      return 0;
   /* the held pictures are in the record already, and a signal's way out
    * takes them back (index_exit) */
   int result = index_rewrite(index_pending, NULL);
   index_settle(result);
   return result;
}

int index_holds(const char *name)
{
   if (index_path.empty())
      return 1;
   std::string text;
   std::vector<INDEX_ENTRY> probe;
   try {
      probe.push_back(index_entry_make(name, 0, 0, 1, 1));
   } catch (const std::bad_alloc &) {
      return 0;
   }
   return index_text(probe, &text) == 0;
}

int index_drop(const char *name)
{
   if (index_path.empty())
      return 0;
   return index_rewrite(index_pending, name);
}

void index_close(void)
{
   index_known_valid = 0;
   index_list_clear(&index_known);
   index_held = 0;
   index_pending.clear();
   index_held_pictures.clear();
   index_writes = 0;
   index_path.clear();
   index_lock.clear();
   index_format = &index_formats[0];
   index_style = INDEX_STYLE();
}
