/* formats.h: what pluk knows of each file format it reads and writes, in one
 * table: the header check, the library's reader, the exact-palette learner,
 * the palette patcher and the writer; and the bounded reader the checks
 * share; and a batch's pictures made in memory ahead of their turn. */
#ifndef PLUK_FORMATS_H
#define PLUK_FORMATS_H

#include "capture/capture.h"
#include "capture/formats/bytes.h"

#include <chrono>
#include <cstdio>
#include <vector>

/* Copies of the file the library can read where the file itself it cannot:
 * a BMP with a longer header, an LBM whose colour map is padded, a palette
 * PNG with transparency, which the library would turn into true colour. */
enum { FIX_NONE, FIX_BMP, FIX_LBM, FIX_PNG };

/* Sheets whose rows pluk copies itself, from the bytes the check read: an
 * uncompressed 8-bit BMP with the plain header, a one-plane 8-bit PCX, and
 * a palette PNG, which libpng decodes. The library still reads their
 * palette, from a small copy that keeps all of the file but its rows (a
 * PNG's chunks up to its data, with one pixel). */
enum { ROWS_LIBRARY, ROWS_BMP, ROWS_PCX, ROWS_PNG };

/* Where the file keeps its own palette entries: count entries of step bytes
 * from at, red, green and blue in that order or, when bgr, the other way,
 * the first of them entry first. */
struct MAP_AT {
   int found; /* the file has such entries, where the learner may look */
   long at;
   int first, count, step, bgr;
};

/* What one reading of a header found: all that loading the file and learning
 * its palette need, so that neither reads the header again. */
struct CHECK {
   long size;      /* the file's length in bytes */
   int w, h;       /* the declared size; both 0 for a format no reader is given */
   int fix;        /* how the library's copy differs from the file, a FIX_* */
   long cut_at;    /* where the copy leaves bytes out */
   long cut;       /* how many */
   long cut_field; /* LBM: where the shortened colour map keeps its length */
   int top_down;   /* a BMP whose first stored row is its top */
   long rows_at;   /* where that BMP's rows start; a PNG's first data chunk */
   long row_bytes; /* and how long each is */
   long rows;      /* and how many rows it has */
   int rows_own;   /* who copies the rows: a ROWS_* */
   long rows_end;  /* PCX: where the run-length data ends */
   MAP_AT map;     /* the palette entries, for the learner */
   int grey;       /* a grey TGA: its index is its grey */
   long alpha_at;  /* a palette PNG's transparency after the palette, or -1 */
   int alpha_count;
   int transparent; /* a GIF's transparent index before its frame, or -1 */
   int alpha;       /* a true-colour PNG with an alpha channel */
};

/* One format. A check reads the header the way the library's reader will and
 * returns 0 with its findings in the record, else 1; a learner puts the
 * file's palette entries into pal (and the opacity of the first *alpha_count
 * into alpha) from where the record says they are; a patcher puts pal (and
 * alpha) into a picture just written. */
struct FORMAT {
   const char *ext;
   int (*check)(CHECK *found);
   BITMAP *(*read)(AL_CONST char *, RGB *); /* the library's reader of this format alone */
   int (*learn)(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *alpha,
                int *alpha_count);
   int (*patch)(FILE *f, const unsigned char *pal, const unsigned char *alpha, int alpha_count);
   int (*write)(PACKFILE *, BITMAP *, const RGB *);         /* a writer into pluk's own packfile */
   int (*write_named)(const char *, BITMAP *, const RGB *); /* or one that takes a name */
};

/* format_find: the row of the format that ext names, in any case, or NULL. */
const FORMAT *format_find(const char *ext);

/* format_check: runs the check of the format that ext names over f from its
 * start, giving up (and refusing) past 4 s or while *give_up is set (give_up
 * may be NULL). Returns 0 with the findings in *found (w and h 0 for a
 * format no reader is given), else 1 with w and h 0. */
int format_check(FILE *f, const char *ext, const volatile char *give_up, CHECK *found);

/* format_check_mapped: format_check over f, whose bytes are also at map
 * (map_size of them, read-only, or map NULL): the checks read them there,
 * with no copy into a buffer of their own. */
int format_check_mapped(FILE *f, const unsigned char *map, long map_size, const char *ext,
                        const volatile char *give_up, CHECK *found);

/* format_size_fits: non-zero for a size pluk opens. */
int format_size_fits(unsigned long w, unsigned long h);

/* --- reading a header as the library reads it (reader.cpp) ---------------- */

#define CHECK_BUFFER 65536 /* bytes the checks read from the file at a time */

/* The file under check and the part of it read last. */
struct CHECK_READER {
   FILE *file;
   const unsigned char *map;        /* all its bytes, mapped, or NULL: read through file */
   long size;                       /* its length in bytes */
   long at;                         /* where the library's reader would be in it */
   unsigned char buf[CHECK_BUFFER]; /* the file's bytes from buf_at on, when not mapped */
   const unsigned char *bytes;      /* those bytes: buf, or in the map */
   long buf_at;
   long buf_len;                                   /* how many bytes there are */
   std::chrono::steady_clock::time_point deadline; /* when the checks give up */
   const volatile char *give_up;                   /* set, the checks give up; or NULL */
};
extern CHECK_READER check_reader; /* the one file under check */

/* check_start: the reader at the start of f, of size bytes, read at map
 * when that is not NULL. */
void check_start(FILE *f, const unsigned char *map, long size, const volatile char *give_up);

/* check_fill: fills the buffer from the reader's position; 1 at the end of
 * the file, on a failed read, and when the checks are to give up. */
int check_fill(void);

/* check_byte: the next byte, or -1 at the end of the file. Small enough to
 * be inlined into every check's loop, with the refill kept out of it. */
static inline int check_byte(void)
{
   unsigned long i = (unsigned long)(check_reader.at - check_reader.buf_at);
   if (i >= (unsigned long)check_reader.buf_len) {
      if (check_fill())
         return -1;
      i = 0;
   }
   check_reader.at++;
   return check_reader.bytes[i];
}

/* check_span: the bytes from the reader's position to the end of those at
 * hand, *n of them, at least one, filling first when there are none; NULL
 * where check_byte would give -1. The caller moves check_reader.at past
 * what it takes; a loop over a span is bounded as check_byte is. */
static inline const unsigned char *check_span(long *n)
{
   unsigned long i = (unsigned long)(check_reader.at - check_reader.buf_at);
   if (i >= (unsigned long)check_reader.buf_len) {
      if (check_fill())
         return NULL;
      i = 0;
   }
   *n = check_reader.buf_len - (long)i;
   return check_reader.bytes + i;
}

/* check_read: the next size bytes; 1 when the file ends before them. */
int check_read(unsigned char *buf, size_t size);

/* check_skip: passes over size bytes; 1 when the file ends before them. */
int check_skip(unsigned long long size);

/* --- the file's bytes, for learners and patchers (formats.cpp) ------------ */

/* format_read_at, format_write_at: size bytes at offset (from the end when
 * offset < 0); 0 on success. */
int format_read_at(FILE *f, long offset, unsigned char *buf, size_t size);
int format_write_at(FILE *f, long offset, const unsigned char *buf, size_t size);

/* format_palette_take: copies n entries of step bytes whose red, green and
 * blue sit at r, g, b from src into pal. */
void format_palette_take(unsigned char *pal, const unsigned char *src, int n, int step, int r,
                         int g, int b);

/* format_palette_give: lays the n entries of pal out in dst, step bytes
 * apart with red, green and blue at r, g, b; other bytes stay as they are. */
void format_palette_give(unsigned char *dst, const unsigned char *pal, int n, int step, int r,
                         int g, int b);

/* format_learn_map: takes the entries found->map says the file keeps.
 * Returns 0, or 1 when there are none or they cannot be read. */
int format_learn_map(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *alpha,
                     int *alpha_count);

/* --- the formats (one file each) ------------------------------------------ */

int check_bmp(CHECK *found);
int patch_bmp(FILE *f, const unsigned char *pal, const unsigned char *alpha, int alpha_count);

/* rows_bmp, rows_pcx: in the child, the rows of the checked file, f or its
 * whole data of found->size bytes, into rows, found->w bytes a row, top row
 * first, for all found->h rows, exactly as the library's reader lays them
 * out. Return 0, or 1 when the file no longer holds them. */
int rows_bmp(FILE *f, const CHECK *found, unsigned char *rows);
int rows_pcx(const unsigned char *data, const CHECK *found, unsigned char *rows);

/* rows_png: in the child, a palette PNG's indices, from its whole data of
 * found->size bytes less the part the library's copy leaves out, into rows
 * as rows_pcx; libpng decodes them with the transforms the library asks
 * for. Returns 0, or 1 on any error libpng meets. */
int rows_png(const unsigned char *data, const CHECK *found, unsigned char *rows);

/* small_size, small_bmp, small_pcx: the copy of the checked file whose
 * picture is one pixel, into out (of small_size bytes), from f or from the
 * file's whole data; the library reads the same palette from it as from
 * the file. Return its length, 0 when f cannot be read. */
size_t small_size(const CHECK *found);
size_t small_bmp(FILE *f, const CHECK *found, unsigned char *out);
size_t small_pcx(const unsigned char *data, const CHECK *found, unsigned char *out);
size_t small_png(const unsigned char *data, const CHECK *found, unsigned char *out);

int check_pcx(CHECK *found);
int learn_pcx(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *alpha,
              int *alpha_count);
int patch_pcx(FILE *f, const unsigned char *pal, const unsigned char *alpha, int alpha_count);

int check_tga(CHECK *found);
int learn_tga(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *alpha,
              int *alpha_count);
int patch_tga(FILE *f, const unsigned char *pal, const unsigned char *alpha, int alpha_count);

int check_lbm(CHECK *found);

int check_png(CHECK *found);
int learn_png(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *alpha,
              int *alpha_count);
int patch_png(FILE *f, const unsigned char *pal, const unsigned char *alpha, int alpha_count);
int save_png_named(const char *path, BITMAP *bmp, const RGB *pal);

int check_gif(CHECK *found);
int learn_gif(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *alpha,
              int *alpha_count);
int patch_gif(FILE *f, const unsigned char *pal, const unsigned char *alpha, int alpha_count);

/* --- GIF --------------------------------------------------------------- */

/* load_gif: the reader for "gif" in the table of formats, of the library's
 * readers' form (and registered as one by sheet_open): an 8-bit bitmap of the logical screen with
 * the first frame on it, uncovered pixels the transparent index (else 0), and the colour table the
 * frame uses in pal, six bits a channel, entries past the table zero. Returns NULL on any error of
 * the file: truncated data, codes past the decoder's table, no frame or no colour table. */
BITMAP *load_gif(const char *path, RGB *pal);

/* save_gif: the writer for "gif", of the library's writers' form: an 8-bit bmp as one frame with
 * all 256 entries of pal, and a graphic control block with the sheet's
 * transparent index (palette_picture_transparent) when there is one. Returns
 * 0, or 1 when bmp is not 8-bit or the file cannot be written. */
int save_gif(const char *path, BITMAP *bmp, const RGB *pal);

/* --- pictures made ahead (ahead.cpp) ------------------------------------- */

/* ahead_make: in a batch that writes the pictures of boxes in their order,
 * makes those of a window from boxes[from] on in memory, on every core the
 * process may use, where the writer and the pictures are worth it; their
 * saves then take them (ahead_take). Returns the end of the window, past
 * from; pictures of the window not made, and those after it, are made as
 * they are saved. */
size_t ahead_make(const std::vector<BOX> &boxes, size_t from);

/* ahead_take: when the next picture made ahead is that of clip, moves its
 * bytes into *bytes and returns 1; else 0, and clip is to be written the
 * usual way. */
int ahead_take(const BITMAP *clip, std::vector<unsigned char> *bytes);

/* ahead_clear: lets go of the window made ahead. */
void ahead_clear(void);

#endif
