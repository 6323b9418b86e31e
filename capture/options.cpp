/* options.cpp: the command line, read into one OPTIONS record, and the
 * names of the pictures. One table holds every option with its help line,
 * so the parser and --help cannot drift apart. Options are read the
 * GNU way, before or after the positional arguments, and every value is
 * checked before anything is opened, so a bad one costs nothing. */
#include "capture/capture.h"
#include "capture/index/entry.h"
#include "capture/index/index.h"
#include "capture/options.h"
#include "capture/screen/screen.h"
#include "capture/sheet/sheet.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Both stay empty until options_names fills them, which is why main calls it before platform_sweep
// reads the prefix.
char result_prefix[PREFIX_SIZE]; /* "res" unless given */
char result_type[TYPE_SIZE];     /* "bmp" unless given */

// Bounds each number on its own. The sum of a position and a size can therefore reach 32767 +
// 32767 = 65534, which still fits an int.
#define COORD_MAX 32767
#define MIN_PIXELS_MAX (1L << 28)
#define FPS_MAX 1000

// The ids start at 256 so that none can equal a character code or getopt's own returns 1, '?' and
// ':'. Help is the exception: it is 'h', so -h and --help arrive as the same id.
enum {
   OPT_HELP = 'h',
   OPT_AT = 256,
   OPT_RECT,
   OPT_ALL,
   OPT_AUTO,
   OPT_GRID,
   OPT_GRID_OFFSET,
   OPT_GRID_GAP,
   OPT_KEEP_EMPTY,
   OPT_MERGE,
   OPT_MIN_PIXELS,
   OPT_ORDER,
   OPT_LIST,
   OPT_BG,
   OPT_META,
   OPT_META_FORMAT,
   OPT_ANIM,
   OPT_ANIM_NAMES,
   OPT_FPS,
   OPT_PIVOT,
   OPT_ZOOM,
   OPT_PREVIEW,
   OPT_TRANSPARENT,
   OPT_ATLAS,
   OPT_NAME,
   OPT_NAMES,
   OPT_DEDUPE,
   OPT_VERSION
};

// A new option needs a row here, an id above, a default in options_defaults and a case that takes
// it: in options_read when it has no value, in option_take or option_take_index when it has one. A
// valued option without a case ends in option_take_index's final return 1 and is reported as a bad
// value.
static const struct {
   const char *name;
   int has_arg;
   int id;
   const char *value; /* how the value is written in the help */
   const char *help;
} option_table[] = {
    // clang-format off
   {"at", required_argument, OPT_AT, "X,Y", "cut what a left click on sheet pixel X,Y takes (repeatable)"},
   {"rect", required_argument, OPT_RECT, "X,Y,W,H", "cut the box shrunk to its content, as a drag does (repeatable)"},
   {"all", no_argument, OPT_ALL, NULL, "cut every region, each as its bounding box"},
   {"auto", no_argument, OPT_AUTO, NULL, "cut every sprite as the sheet lays them out (also --grid auto; --bg N,M: frame M)"},
   {"grid", required_argument, OPT_GRID, "WxH", "cut every whole WxH cell of a grid"},
   {"grid-offset", required_argument, OPT_GRID_OFFSET, "X,Y", "where the grid's first cell starts (default 0,0)"},
   {"grid-gap", required_argument, OPT_GRID_GAP, "X,Y", "the space between grid cells (default 0,0)"},
   {"keep-empty", no_argument, OPT_KEEP_EMPTY, NULL, "write grid cells that hold only background too"},
   {"merge", required_argument, OPT_MERGE, "D", "join --all boxes at most D pixels apart across and down"},
   {"min-pixels", required_argument, OPT_MIN_PIXELS, "N", "skip --all cuts of fewer than N pixels"},
   {"order", required_argument, OPT_ORDER, "rows|cols", "reading order of --all and --grid cuts (default rows)"},
   {"list", no_argument, OPT_LIST, NULL, "write nothing; print NAME X Y W H for every cut"},
   {"bg", required_argument, OPT_BG, "N|auto", "background index 0 to 255, or guessed from the sheet"},
   {"meta", required_argument, OPT_META, "FILE", "keep an index of every cut in FILE (.json, .csv, .atlas, .tres)"},
   {"meta-format", required_argument, OPT_META_FORMAT, "NAME", "index as json, json-array, aseprite, csv, libgdx or godot"},
   {"anim", required_argument, OPT_ANIM, "rows|cols", "one animation in the index a row (column) of cuts"},
   {"anim-names", required_argument, OPT_ANIM_NAMES, "A,B,...", "the animations' names, in order (default row0, row1...)"},
   {"fps", required_argument, OPT_FPS, "N", "frames a second of every animation (default 10)"},
   {"pivot", required_argument, OPT_PIVOT, "P", "every frame's pivot: tl, tc, c, bc, br or X,Y fractions"},
   {"transparent", no_argument, OPT_TRANSPARENT, NULL, "write the background index fully transparent (PNG, GIF)"},
   {"atlas", required_argument, OPT_ATLAS, "FILE.png", "write the sheet as a PNG too; the index names it"},
   {"name", required_argument, OPT_NAME, "TEMPLATE", "name each cut by TEMPLATE, as 'hero_{row}_{col:02}'"},
   {"names", required_argument, OPT_NAMES, "FILE", "name the cuts in order by the lines of FILE"},
   {"dedupe", no_argument, OPT_DEDUPE, NULL, "write a picture cut twice once; the index names it"},
   {"zoom", required_argument, OPT_ZOOM, "N", "start the screen at zoom N, 1 to 8"},
   {"preview", no_argument, OPT_PREVIEW, NULL, "start with the preview of a click's box on"},
   {"help", no_argument, OPT_HELP, NULL, "print this help"},
   {"version", no_argument, OPT_VERSION, NULL, "print the version"},
    // clang-format on
};
#define OPTION_COUNT (int)(sizeof(option_table) / sizeof(option_table[0]))

// Printed by main when no sheet is named, and as the head of --help.
void options_usage(void)
{
   printf("Usage: pluk bitmap [result prefix] [result type]\n");
   printf("       If you want to specify a new file type (default is bmp)\n");
   printf("       you must specify a prefix, in the order above.\n");
}

static void options_help(void)
{
   options_usage();
   printf("\nOptions, before or after the arguments:\n");
   for (int i = 0; i < OPTION_COUNT; i++) {
      // Name and value are joined first so that the pair can be padded as one column of 24, as in
      // "--grid WxH". snprintf would cut a pair longer than 39 characters, and one longer than 24
      // pushes its help text to the right.
      char left[40];
      snprintf(left, sizeof(left), "--%s%s%s", option_table[i].name,
               option_table[i].value ? " " : "",
               option_table[i].value ? option_table[i].value : "");
      printf("  %-24s %s\n", left, option_table[i].help);
   }
   options_help_keys();
}

// Turns the id that getopt leaves in optopt, or the one just read, back into the spelling used in
// messages. An id without a row gives "?", so the result can always be printed.
static const char *option_name(int id)
{
   for (int i = 0; i < OPTION_COUNT; i++)
      if (option_table[i].id == id)
         return option_table[i].name;
   return "?";
}

/* Reads count whole numbers separated by sep into values, each within
 * [low[i], high]; 0 when the text is exactly that. */
static int numbers_read(const char *text, char sep, int count, const long *low, long high,
                        int *values)
{
   for (int i = 0; i < count; i++) {
      // Each number must begin with a digit, so signs, blanks and empty parts are refused: "-1", "
      // 5" and "12," all fail here.
      if (*text < '0' || *text > '9')
         return 1;
      long v = 0;
      while (*text >= '0' && *text <= '9') {
         v = v * 10 + (*text++ - '0');
         // Tested after each digit, so a long run of digits is refused as soon as it passes high
         // instead of being read to its end.
         if (v > high)
            return 1;
      }
      if (v < low[i])
         return 1;
      values[i] = (int)v;
      // The separator is consumed only between numbers. "16x24" with 'x' reads 16, steps over the
      // x and reads 24. With a count of 1 sep is never looked at, so callers pass 0.
      if (i + 1 < count && *text++ != sep)
         return 1;
   }
   // Anything left over is an error, so "12px" fails although 12 was read. On failure values may
   // already be partly overwritten.
   return *text != '\0';
}

/* Splits text at its commas into *names; 0, or 1 for an empty name or one
 * given twice, which would run two rows into one animation. */
static int options_anim_names(const char *text, std::vector<std::string> *names)
{
   names->clear();
   // Cuts one name off the front of rest in each round. "walk,run" gives walk, then run, where no
   // comma is found and substr takes the whole remainder. A trailing comma leaves an empty rest,
   // which the next round refuses as an empty name.
   std::string rest = text;
   for (;;) {
      size_t comma = rest.find(',');
      std::string name = rest.substr(0, comma);
      if (name.empty() || std::find(names->begin(), names->end(), name) != names->end())
         return 1;
      names->push_back(name);
      if (comma == std::string::npos)
         return 0;
      rest.erase(0, comma + 1);
   }
}

/* Takes the value of an option of the index's form; 0, or 1 when it is not
 * one. */
static int option_take_index(int id, const char *value, OPTIONS *o)
{
   // The lowest frame rate accepted is 1, so --fps 0 is a bad value.
   static const long one[1] = {1};
   int v[1];
   switch (id) {
      case OPT_META_FORMAT:
         if (!index_format_known(value))
            return 1;
         o->meta_format = value;
         return 0;
      case OPT_ANIM:
         if (strcmp(value, "rows") && strcmp(value, "cols"))
            return 1;
         o->anim = !strcmp(value, "rows") ? ANIM_ROWS : ANIM_COLS;
         return 0;
      case OPT_ANIM_NAMES: return options_anim_names(value, &o->anim_names);
      case OPT_FPS: {
         if (numbers_read(value, 0, 1, one, FPS_MAX, v))
            return 1;
         o->fps = v[0];
         // The default is 10 as well, so the value alone cannot show whether --fps was given;
         // options_agree needs to know that to ask for --meta.
         o->fps_given = 1;
         return 0;
      }
      // The parser's result is passed straight back, so non-zero becomes the "Bad value" message
      // and ends the reading.
      case OPT_PIVOT: o->pivot = 1; return engine_pivot_parse(value, &o->pivot_x, &o->pivot_y);
   }
   return 1;
}

/* Takes the value of option id; 0, or 1 when it is not one. */
/* Takes --bg: N, auto, or N,M, which names the frame colour too; 0, or 1
 * when it is none of them. */
static int option_take_bg(const char *value, OPTIONS *o)
{
   static const long zeros[2] = {0, 0};
   int v[2];
   if (!strcmp(value, "auto")) {
      o->bg = BG_AUTO;
      return 0;
   }
   // A single number is tried first and the pair only when that fails. "12,40" stops the first
   // read at the comma, and the second then fills v[0] = 12 and v[1] = 40.
   if (numbers_read(value, 0, 1, zeros, 255, v) && numbers_read(value, ',', 2, zeros, 255, v))
      return 1;
   o->bg = v[0];
   // The comma tells which of the two reads succeeded, since v[1] is unset after a single number.
   // A later plain --bg N thus also drops the frame colour of an earlier N,M.
   o->frame = strchr(value, ',') ? v[1] : -1;
   return 0;
}

static int option_take(int id, const char *value, OPTIONS *o)
{
   static const long zeros[4] = {0, 0, 0, 0};
   // Lower bounds in the order X,Y,W,H: a position may be 0, a size must be at least 1. --at reads
   // two numbers and so uses only the first two bounds.
   static const long point_box[4] = {0, 0, 1, 1};
   static const long sizes[2] = {1, 1};
   int v[4];
   switch (id) {
      case OPT_AT:
      case OPT_RECT: {
         int n = id == OPT_AT ? 2 : 4;
         if (numbers_read(value, ',', n, point_box, COORD_MAX, v))
            return 1;
         // A point is stored as a 1x1 box: --at 5,9 becomes ASK_AT with 5,9,1,1. Points and boxes
         // share one list, which keeps their order on the command line.
         ASK ask = {id == OPT_AT ? ASK_AT : ASK_RECT, v[0], v[1], n == 4 ? v[2] : 1,
                    n == 4 ? v[3] : 1};
         o->asks.push_back(ask);
         return 0;
      }
      case OPT_GRID:
         // Only the flag is set and grid.w is left alone, so code asking whether there is a grid
         // at all must test both grid.w > 0 and grid_auto.
         if (!strcmp(value, "auto")) {
            o->grid_auto = 1;
            return 0;
         }
         // Sizes start at 1 because a grid.w of 0 means that no grid was given.
         if (numbers_read(value, 'x', 2, sizes, COORD_MAX, v))
            return 1;
         o->grid.w = v[0];
         o->grid.h = v[1];
         return 0;
      case OPT_GRID_OFFSET:
      case OPT_GRID_GAP:
         if (numbers_read(value, ',', 2, zeros, COORD_MAX, v))
            return 1;
         *(id == OPT_GRID_OFFSET ? &o->grid.offset_x : &o->grid.gap_x) = v[0];
         *(id == OPT_GRID_OFFSET ? &o->grid.offset_y : &o->grid.gap_y) = v[1];
         return 0;
      case OPT_MERGE:
         // Zero is a valid distance here, which is why the unset state is -1 and options_agree
         // tests merge >= 0.
         if (numbers_read(value, 0, 1, zeros, COORD_MAX, v))
            return 1;
         o->merge = v[0];
         return 0;
      case OPT_MIN_PIXELS: {
         // Starts at 1 because 0 stands for no limit given, as the test min_pixels > 0 in
         // options_agree relies on.
         static const long one[1] = {1};
         if (numbers_read(value, 0, 1, one, MIN_PIXELS_MAX, v))
            return 1;
         o->min_pixels = v[0];
         return 0;
      }
      case OPT_ORDER:
         if (strcmp(value, "rows") && strcmp(value, "cols"))
            return 1;
         o->by_columns = !strcmp(value, "cols");
         // Rows is also the default, so this flag is what lets options_agree notice an explicit
         // --order rows without anything to order.
         o->order_given = 1;
         return 0;
      case OPT_BG: return option_take_bg(value, o);
      case OPT_META:
      case OPT_ATLAS:
      case OPT_NAME:
      case OPT_NAMES:
         // An empty value is refused here. Otherwise the pointer is stored without copying the
         // text, so the argument strings must outlive the record.
         if (!*value)
            return 1;
         *(id == OPT_META    ? &o->meta
           : id == OPT_ATLAS ? &o->atlas
           : id == OPT_NAME  ? &o->name
                             : &o->names) = value;
         return 0;
      case OPT_ZOOM: {
         static const long one[1] = {1};
         if (numbers_read(value, 0, 1, one, ZOOM_MAX, v))
            return 1;
         o->zoom = v[0];
         return 0;
      }
   }
   // Ids without a case above belong to the index, or to nothing, in which case the call returns
   // 1.
   return option_take_index(id, value, o);
}

/* What goes with the layout found in the sheet and what does not; returns
 * 0, or -1 after one line naming them. */
static int options_agree_auto(const OPTIONS *o, int seen_grid_extra)
{
   // The layout found by --auto already decides the cuts, so neither --all nor either form of
   // --grid may be added. When both are present the message names --all.
   if (o->auto_cut && (o->all || o->grid.w > 0 || o->grid_auto)) {
      fprintf(stderr, "Options --auto and --%s cannot go together\n", o->all ? "all" : "grid");
      return -1;
   }
   // An automatic grid leaves no room for an offset or gap given by hand. The message names
   // whichever of the two came last.
   if (o->grid_auto && seen_grid_extra) {
      fprintf(stderr, "Option --%s cannot go with --grid auto\n",
              seen_grid_extra == OPT_GRID_OFFSET ? "grid-offset" : "grid-gap");
      return -1;
   }
   // A frame of -1 means that --bg named no frame colour; 0 is a real index, hence the test >= 0.
   if (o->frame >= 0 && !o->auto_cut && !o->grid_auto) {
      fprintf(stderr, "Option --bg N,M needs --auto or --grid auto\n");
      return -1;
   }
   return 0;
}

/* The pairs that cannot go together and the options that need another;
 * returns 0, or -1 after one line naming them. */
static int options_agree(const OPTIONS *o, int seen_grid_extra)
{
   // The chain below fills what and needs in its first matching branch, and one fprintf at the end
   // reports them, so a command line with several such mistakes names only the first. --merge 4
   // without --all gives "Option --merge needs --all".
   const char *needs = NULL, *what = NULL;
   int grid = o->grid.w > 0 || o->grid_auto;
   if (o->all && grid) {
      fprintf(stderr, "Options --all and --grid cannot go together\n");
      return -1;
   }
   if (options_agree_auto(o, seen_grid_extra))
      return -1;
   if (o->name && o->names) {
      fprintf(stderr, "Options --name and --names cannot go together\n");
      return -1;
   }
   // The length is tested first because the comparison steps back four characters from the end.
   // Case is ignored, so SHEET.PNG passes.
   if (o->atlas && (strlen(o->atlas) < 4 || strcasecmp(o->atlas + strlen(o->atlas) - 4, ".png"))) {
      fprintf(stderr, "Option --atlas needs a file ending in .png\n");
      return -1;
   }
   if (o->name && names_check(o->name))
      return -1;
   // A single --at or --rect is enough to refuse such a template, even beside --all or --grid,
   // because a point or box given by hand has no row or column.
   if (o->name && names_uses_place(o->name) && !o->asks.empty()) {
      fprintf(stderr, "Option --name: the fields of rows need --all or --grid alone\n");
      return -1;
   }
   // These two concern only the screen, which a batch run never opens. An explicit --zoom 1 equals
   // the default and passes unnoticed.
   if ((o->zoom != 1 || o->preview) && options_batch(o)) {
      fprintf(stderr, "Option --%s cannot go with a cut option\n", o->preview ? "preview" : "zoom");
      return -1;
   }
   // The comma operator sets both strings in one statement, which keeps the branches free of
   // braces; a semicolon in its place would break the else chain.
   if (o->keep_empty && !grid)
      what = "keep-empty", needs = "--grid";
   else if (seen_grid_extra && !grid)
      what = seen_grid_extra == OPT_GRID_OFFSET ? "grid-offset" : "grid-gap", needs = "--grid";
   else if (o->merge >= 0 && !o->all)
      what = "merge", needs = "--all";
   else if (o->min_pixels > 0 && !o->all)
      what = "min-pixels", needs = "--all";
   else if (o->order_given && !o->all && !grid && !o->auto_cut)
      what = "order", needs = "--all or --grid";
   else if (o->list && !options_batch(o))
      what = "list", needs = "--at, --rect, --all or --grid";
   else if (!o->meta && (o->meta_format || o->anim || o->fps_given || o->pivot))
      what = o->meta_format ? "meta-format"
             : o->anim      ? "anim"
             : o->pivot     ? "pivot"
                            : "fps",
      needs = "--meta";
   /* an animation is a row or column of a whole sheet's cuts */
   else if (o->anim && !o->all && !grid && !o->auto_cut)
      what = "anim", needs = "--all, --grid or --auto";
   else if (!o->anim_names.empty() && !o->anim)
      what = "anim-names", needs = "--anim";
   else if ((o->atlas || o->name || o->names || o->dedupe) && !options_batch(o))
      what = o->atlas   ? "atlas"
             : o->name  ? "name"
             : o->names ? "names"
                        : "dedupe",
      needs = "--at, --rect, --all or --grid";
   if (what) {
      fprintf(stderr, "Option --%s needs %s\n", what, needs);
      return -1;
   }
   return 0;
}

// Gathers what the index needs from the record. The choice between rows and columns in o->anim is
// not part of it.
INDEX_STYLE options_index_style(const OPTIONS *o)
{
   INDEX_STYLE style;
   style.format = o->meta_format;
   style.fps = o->fps;
   style.pivot = o->pivot;
   style.px = o->pivot_x;
   style.py = o->pivot_y;
   style.anims = o->anim_names;
   return style;
}

// Main chooses between batch_run and session_run by this, and options_agree uses it to sort screen
// options from cut options. A new option that makes cuts must be added here, or the sheet opens on
// the screen instead. --list does not count, as it only changes what a cut does.
int options_batch(const OPTIONS *o)
{
   return !o->asks.empty() || o->all || o->grid.w > 0 || o->grid_auto || o->auto_cut;
}

/* Puts every option of o back to its default. */
static void options_defaults(OPTIONS *o)
{
   o->asks.clear();
   o->all = o->auto_cut = o->grid_auto = o->keep_empty = o->by_columns = o->order_given = o->list =
       0;
   o->grid = GRID{0, 0, 0, 0, 0, 0};
   // -1 marks these as not given, since 0 is a valid merge distance and a valid palette index.
   o->merge = o->bg = o->frame = -1;
   o->min_pixels = 0;
   o->meta = o->meta_format = o->atlas = o->name = o->names = NULL;
   o->anim = ANIM_NONE;
   o->anim_names.clear();
   // The help text of --fps states this default too, so the two must change together.
   o->fps = 10;
   o->fps_given = o->pivot = 0;
   o->pivot_x = o->pivot_y = 0;
   o->zoom = 1;
   o->preview = o->transparent = o->dedupe = 0;
}

// Returns 0 to go on, 1 when help or the version was printed and the program should end with
// success, and -1 after an error message. main relies on the sign to choose the exit status.
int options_read(int argc, char **argv, OPTIONS *o, std::vector<char *> *positional)
{
   struct option longs[OPTION_COUNT + 1];
   for (int i = 0; i < OPTION_COUNT; i++)
      longs[i] = {option_table[i].name, option_table[i].has_arg, NULL, option_table[i].id};
   // getopt_long finds the end of the list by this all-zero entry, which is why the array has one
   // element more than the table.
   longs[OPTION_COUNT] = {NULL, 0, NULL, 0};

   /* every read starts from the defaults, so a second one sees no leftovers */
   options_defaults(o);

   // The program name goes first so that positions match argv: 1 is the sheet, 2 the prefix, 3 the
   // type. It also makes size() > 1 mean that the sheet has been read.
   positional->assign(1, argv[0]);
   int seen_grid_extra = 0;
   // Silences getopt's own messages, as the branches below print theirs.
   opterr = 0;
   optind = 1;
   /* "-" hands the positional arguments over in their place; ":" tells a
    * missing value from an unknown option */
   for (;;) {
      /* Once the sheet is named, a word with one dash is a prefix or a type,
       * as it always was (-sp writes -sp0.bmp); options after the sheet are
       * the long ones. */
      const char *word = optind < argc ? argv[optind] : NULL;
      // Because of this -h is help only before the sheet; after it, it is a prefix. A lone "-" and
      // words starting with "--" still go to getopt. The word looked at is never an option's
      // value, since getopt takes that in the same call as its option.
      if (positional->size() > 1 && word && word[0] == '-' && word[1] && word[1] != '-') {
         positional->push_back(argv[optind++]);
         continue;
      }
      int id = getopt_long(argc, argv, "-:h", longs, NULL);
      // Reached at the end of the arguments or at a "--", which getopt steps over; the loop after
      // this one collects what follows it.
      if (id == -1)
         break;
      if (id == 1) {
         positional->push_back(optarg);
         continue;
      }
      if (id == '?') {
         const char *bad = argv[optind - 1];
         // For a long option, optopt is set only when it exists but was given a value it does not
         // take, as in --all=1. An unknown long option leaves it 0 and is printed as typed.
         if (optopt && !strncmp(bad, "--", 2))
            fprintf(stderr, "Option --%s takes no value\n", option_name(optopt));
         else if (optopt)
            fprintf(stderr, "Unknown option: -%c\n", optopt);
         else
            fprintf(stderr, "Unknown option: %s\n", bad);
         return -1;
      }
      if (id == ':') {
         fprintf(stderr, "Option --%s needs a value\n", option_name(optopt));
         return -1;
      }
      switch (id) {
         case OPT_HELP: options_help(); return 1;
         case OPT_VERSION: printf("pluk " PLUK_VERSION "\n"); return 1;
         case OPT_ALL: o->all = 1; break;
         case OPT_AUTO: o->auto_cut = 1; break;
         case OPT_KEEP_EMPTY: o->keep_empty = 1; break;
         case OPT_LIST: o->list = 1; break;
         case OPT_PREVIEW: o->preview = 1; break;
         case OPT_TRANSPARENT: o->transparent = 1; break;
         case OPT_DEDUPE: o->dedupe = 1; break;
         default:
            // Remembers that an offset or gap was given, and which, since a value of 0,0 leaves
            // the grid just as the defaults do.
            if (id == OPT_GRID_OFFSET || id == OPT_GRID_GAP)
               seen_grid_extra = id;
            if (option_take(id, optarg, o)) {
               fprintf(stderr, "Bad value for --%s: %s\n", option_name(id), optarg);
               return -1;
            }
      }
   }
   // Words after "--" are taken as they stand, so a sheet whose name begins with a dash can be
   // given there.
   for (int i = optind; i < argc; i++)
      positional->push_back(argv[i]);
   // Pairs are checked only after the whole line is read, so the order in which options were typed
   // does not matter.
   return options_agree(o, seen_grid_extra);
}

/* Copies arg into a field of size bytes; non-zero when it does not fit. */
static int options_copy(char *field, size_t size, const char *arg)
{
   // A length equal to size is refused as well, because the terminating zero needs a place.
   if (strlen(arg) >= size)
      return 1;
   strcpy(field, arg);
   return 0;
}

// Takes the positional list that options_read built, not the raw command line, so argc counts the
// program name and the sheet: a prefix is present from 3 on, a type from 4 on.
int options_names(int argc, char **argv)
{
   /* a name cut short would silently differ from the one asked for */
   if (options_copy(result_prefix, sizeof(result_prefix), argc >= 3 ? argv[2] : "res")) {
      fprintf(stderr, "Result prefix is longer than 7 characters\n");
      return -1;
   }
   if (options_copy(result_type, sizeof(result_type), argc >= 4 ? argv[3] : "bmp")) {
      fprintf(stderr, "Result type is longer than 3 characters\n");
      return -1;
   }
   return 0;
}
