/* options.h: the command line as one read-only record (options.cpp), filled
 * once by options_read and handed down by main to the run it starts. */
#ifndef PLUK_OPTIONS_H
#define PLUK_OPTIONS_H

#include "capture/cuts/cuts.h"

#include <string>
#include <vector>

enum { ASK_AT, ASK_RECT }; /* an ASK's kind */
#define BG_AUTO 256        /* --bg auto */

enum { ANIM_NONE, ANIM_ROWS, ANIM_COLS }; /* --anim */

/* One --at (w and h 1) or --rect. */
struct ASK {
   int kind, x, y, w, h;
};

struct OPTIONS {
   std::vector<ASK> asks; /* --at and --rect, in order */
   int all;               /* --all */
   int auto_cut;          /* --auto */
   GRID grid;             /* --grid, --grid-offset, --grid-gap */
   int grid_auto;         /* --grid auto: the grid found in the sheet */
   int keep_empty;        /* --keep-empty */
   int merge;             /* --merge distance, -1 for none */
   long min_pixels;       /* --min-pixels, 0 for none */
   int by_columns;        /* --order cols */
   int order_given;       /* --order at all */
   int list;              /* --list */
   int bg;                /* --bg index or BG_AUTO, -1 for the default 0 */
   int frame;             /* the frame colour M of --bg N,M, -1 for none */
   const char *meta;      /* --meta FILE, or NULL */
   int zoom;              /* --zoom, 1 to ZOOM_MAX */
   int preview;           /* --preview */

   /* the index's form */
   const char *meta_format;             /* --meta-format NAME, or NULL for FILE's extension's */
   int anim;                            /* --anim: ANIM_* */
   std::vector<std::string> anim_names; /* --anim-names, in order */
   int fps;                             /* --fps, 1 to FPS_MAX; 10 unless given */
   int fps_given;                       /* --fps at all */
   int pivot;                           /* --pivot at all */
   double pivot_x, pivot_y;             /* --pivot, as fractions of the frame */

   /* the pictures */
   int transparent;   /* --transparent */
   const char *atlas; /* --atlas FILE.png, or NULL */
   const char *name;  /* --name TEMPLATE, or NULL */
   const char *names; /* --names FILE, or NULL */
   int dedupe;        /* --dedupe */
};

/* options_read: reads the options wherever they stand in argv into *out,
 * starting from the defaults, and gathers argv[0] and the positional
 * arguments, in order, into *positional. Returns 0 to go on, 1 once --help
 * or --version has been answered, or -1 after one line on stderr naming the
 * option that is wrong. */
int options_read(int argc, char **argv, OPTIONS *out, std::vector<char *> *positional);

/* options_names: fills result_prefix and result_type from the positional
 * arguments (argv[0] first). Returns 0, or -1 after one line on stderr when
 * one does not fit. */
int options_names(int argc, char **argv);

/* options_batch: non-zero when a cut option of o asks for a run with no
 * display. */
int options_batch(const OPTIONS *o);

/* options_index_style: what the options ask of the index of cuts. */
struct INDEX_STYLE options_index_style(const OPTIONS *o);

/* options_usage: the three usage lines, on stdout. */
void options_usage(void);

#endif
