/* load.cpp: opens the sheet without trusting it. The library's readers crash,
 * hang, allocate without bound or write out of bounds on crafted files, so
 * pluk first reads the header the way the library will and refuses what is
 * plainly malformed, then lets the library read the file in a child process
 * (platform.cpp) and takes back only an image of the size it expects.
 *
 * The sheet is opened once, by its own name, and every reading of it goes
 * through that open file: the checks, the child's reader and the exact
 * palette. So a file swapped meanwhile, or a name the library would take
 * apart (it reads "x#y" as the object y inside the datafile x), can never
 * show the reader anything the checks did not see. */
#include "capture/capture.h"
#include "capture/formats/formats.h"
#include "capture/platform/platform.h"
#include "capture/formats/bytes.h"
#include "capture/sheet/sheet.h"

#include <loadpng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

/* Work the child is given time for; generous, as slow machines read too. */
#define LOAD_BASE_MS 1500       /* start-up and a small file */
#define LOAD_BYTES_PER_MS 16384 /* a 24-bit sheet reads at about 80 MB/s */
#define LOAD_PIXELS_PER_MS 8192 /* reducing true colour to a palette */
#define LOAD_CPU_SPARE 3        /* seconds of processor time beyond that */

static FILE *load_file;     /* the sheet last loaded, kept for its palette */
static char *load_name;     /* the name it was opened by */
static CHECK load_found;    /* what its check found */
static int clear_wanted;    /* a true-colour PNG's pixels of alpha 0 are sent too */
static BITMAP *alpha_clear; /* those pixels, 1 each, from the last load, or NULL */
/* The memory a loaded bitmap's rows are in, until load_release: shared
 * with its child, or the sealed copy of a sheet read in place. */
struct LOAD_ROWS {
   unsigned char *first; /* the bitmap's first row, by which it is released */
   void *base;           /* the mapping */
   size_t size;          /* its length in bytes */
};
static std::vector<LOAD_ROWS> load_rows; /* one for each bitmap loaded and not released */

int load_check(FILE *f, const char *ext, int *w, int *h)
{
   CHECK found;
   int result = format_check(f, ext, NULL, &found);
   *w = found.w;
   *h = found.h;
   return result;
}

/* --- the reader in a child ------------------------------------------------ */

/* In the child: the checked top-down BMP in data, of found->size bytes,
 * stored bottom first. The sizes are those the checks saw, never the file's
 * bytes read again, which may have changed since. Returns 0, or 1 when they
 * no longer fit the data. */
static int load_flip(const CHECK *found, unsigned char *data)
{
   if (found->rows < 1 || found->rows_at + found->rows * found->row_bytes > found->size)
      return 1;
   unsigned long height = (unsigned long)found->rows;
   for (int i = 0; i < 4; i++)
      data[22 + i] = (unsigned char)(height >> (8 * i));
   unsigned char *top = data + found->rows_at;
   unsigned char *bottom = top + (height - 1) * found->row_bytes;
   for (; top < bottom; top += found->row_bytes, bottom -= found->row_bytes) {
      for (long i = 0; i < found->row_bytes; i++) {
         unsigned char c = top[i];
         top[i] = bottom[i];
         bottom[i] = c;
      }
   }
   return 0;
}

/* Adds change to the 32-bit number at p, stored big-endian when big. */
static void load_adjust(unsigned char *p, long change, int big)
{
   unsigned long v = (big ? get32be(p) : get32le(p)) + (unsigned long)change;
   for (int i = 0; i < 4; i++)
      p[big ? 3 - i : i] = (unsigned char)(v >> (8 * i));
}

/* In the child: the copy of the sheet, read from the file that was
 * checked, that the library can read, read by the library. */
static BITMAP *load_copy(FILE *f, const CHECK *found, RGB *pal)
{
   unsigned char *data = (unsigned char *)malloc((size_t)found->size);
   size_t got = 0;
   if (data && fseek(f, 0, SEEK_SET) == 0)
      got = fread(data, 1, (size_t)found->size, f);
   if (got != (size_t)found->size || (found->top_down && load_flip(found, data))) {
      free(data);
      return NULL;
   }
   size_t size = (size_t)found->size;
   if (found->fix != FIX_NONE) {
      memmove(data + found->cut_at, data + found->cut_at + found->cut,
              size - (size_t)(found->cut_at + found->cut));
      size -= (size_t)found->cut;
   }
   if (found->fix == FIX_LBM) {
      load_adjust(data + 4, -found->cut, 1);
      /* the map's length is its whole entries alone */
      unsigned long length = get32be(data + found->cut_field);
      load_adjust(data + found->cut_field, (long)(length / 3 * 3) - (long)length, 1);
   }
   if (found->fix == FIX_BMP) {
      load_adjust(data + 2, -found->cut, 0);
      load_adjust(data + 10, -found->cut, 0);
      load_adjust(data + 14, 40 - (long)get32le(data + 14), 0);
   }
   BITMAP *bmp = NULL;
   char copy[64];
   if (found->fix == FIX_PNG)
      bmp = load_memory_png(data, (int)size, pal);
   /* the copy's name has no extension to choose the reader by */
   else if (!platform_child_file(data, size, copy, sizeof(copy)))
      bmp = found->fix == FIX_LBM ? load_lbm(copy, pal) : load_bmp(copy, pal);
   free(data);
   return bmp;
}

/* In the child: the rows of the sheet whose rows pluk copies itself
 * (found->rows_own), from the file that was checked, straight into rows,
 * with the palette the library reads from the small copy: the library
 * would fetch every byte through its packfile, a few KiB a read, and put a
 * PNG's pixels into a bitmap of its own first. A PCX's or a PNG's data is
 * read where the checks read it, in map, or else read whole, as its runs
 * cross any block; a BMP's rows a block at a time, so the copy's pages of
 * them never join the child's resident set beside the rows. Returns 0, or
 * 1 when they cannot be read. */
static int load_own(FILE *f, const unsigned char *map, const CHECK *found, unsigned char *rows,
                    RGB *pal)
{
   int own = found->rows_own, whole = own == ROWS_PCX || own == ROWS_PNG;
   unsigned char *data = whole && !map ? (unsigned char *)malloc((size_t)found->size) : NULL;
   unsigned char *small = (unsigned char *)malloc(small_size(found));
   int failed = !small || (whole && !map && !data);
   if (!failed && whole && !map)
      failed = fseek(f, 0, SEEK_SET) != 0
               || fread(data, 1, (size_t)found->size, f) != (size_t)found->size;
   const unsigned char *bytes = map ? map : data;
   /* a BMP read in place has no rows to copy (rows NULL) */
   if (!failed && rows)
      failed = own == ROWS_PCX   ? rows_pcx(bytes, found, rows)
               : own == ROWS_PNG ? rows_png(bytes, found, rows)
                                 : rows_bmp(f, found, rows);
   size_t size = 0;
   if (!failed) {
      size = own == ROWS_PCX   ? small_pcx(bytes, found, small)
             : own == ROWS_PNG ? small_png(bytes, found, small)
                               : small_bmp(f, found, small);
      failed = !size;
   }
   BITMAP *pixel = NULL;
   char copy[64];
   if (!failed && own == ROWS_PNG)
      pixel = load_memory_png(small, (int)size, pal);
   else if (!failed && !platform_child_file(small, size, copy, sizeof(copy)))
      pixel = own == ROWS_PCX ? load_pcx(copy, pal) : load_bmp(copy, pal);
   failed = failed || !pixel || bitmap_color_depth(pixel) != 8;
   if (pixel)
      destroy_bitmap(pixel);
   free(small);
   free(data);
   return failed;
}

/* The bytes of rows the child's own decode of found can write at most, so
 * that a small file declaring a large image has no more memory put in than
 * its data could fill: two bytes of a PCX give a run of 63 pixels, and a
 * byte of a PNG's data inflates to about a thousand, of up to 8 pixels. */
static size_t load_fill_size(const CHECK *found)
{
   unsigned long long most = (unsigned long long)found->w * found->h;
   if (found->rows_own == ROWS_PCX)
      most = MIN(most, 32ULL * (unsigned long long)(found->rows_end - found->rows_at));
   if (found->rows_own == ROWS_PNG)
      most = MIN(most, 8ULL * 1032 * (unsigned long long)found->size);
   return (size_t)most;
}

/* In the child: reads the PNG with alpha at path again, with its alpha,
 * and sends a byte that says whether its pixels of alpha 0 follow, then
 * those rows, w x h, 1 where alpha is 0. The pixels already sent stay as the
 * library fits them to a palette; only the finder of layouts asks for this. */
static int load_child_clear(int fd, const char *path, const FORMAT *format, int w, int h)
{
   BITMAP *rgba = NULL;
   if (path && format && !strcmp(format->ext, "png")) {
      PALETTE pal;
      set_color_depth(32);
      set_color_conversion(COLORCONV_NONE);
      rgba = format->read(path, pal);
   }
   unsigned char sent = rgba && bitmap_color_depth(rgba) == 32 && rgba->w == w && rgba->h == h;
   int failed = platform_child_send(fd, &sent, 1);
   if (!sent || failed)
      return failed;
   /* the pipe may keep the pages it was handed until pluk reads them, so
    * they are never written again, nor freed, before the child leaves */
   static std::vector<unsigned char> pixels;
   pixels.assign((size_t)w * h, 0);
   for (int y = 0; y < h; y++) {
      const uint32_t *from = (const uint32_t *)rgba->line[y];
      for (int x = 0; x < w; x++)
         pixels[(size_t)y * w + x] = geta32(from[x]) == 0;
   }
   return platform_child_send(fd, pixels.data(), pixels.size());
}

/* In the child: the palette into the pipe, after the size the reader
 * found, then the pixels of alpha 0 when they are wanted (of the PNG at
 * path, or none when NULL), and the child's end; pluk reads the rows where
 * the child left them. The pipe may hold the very pages sent until the
 * child leaves, so they are on this frame, which never returns. */
[[noreturn]] static void load_send(int fd, int w, int h, const RGB *pal, const char *path,
                                   const FORMAT *format)
{
   int size[2] = {w, h};
   unsigned char rgb[PAL_SIZE * 3];
   for (int i = 0; i < PAL_SIZE; i++) {
      rgb[i * 3] = pal[i].r;
      rgb[i * 3 + 1] = pal[i].g;
      rgb[i * 3 + 2] = pal[i].b;
   }
   int failed = platform_child_send(fd, size, sizeof(size));
   if (!failed)
      failed = platform_child_send(fd, rgb, sizeof(rgb));
   if (!failed && clear_wanted)
      failed = load_child_clear(fd, path, format, w, h);
   platform_child_leave(failed ? 1 : 0);
}

/* In the child: reads the sheet, open as f and on sheet (and mapped at map,
 * or NULL), with the reader
 * of format (NULL for none), or the copy that found asks for, or copies
 * its rows itself, into rows, the memory pluk maps, of the declared size;
 * and sends the size it found and its palette. Never returns. */
[[noreturn]] static void load_child(int fd, FILE *f, const unsigned char *map, int sheet,
                                    const FORMAT *format, const CHECK *found, unsigned char *rows)
{
   PALETTE pal;
   /* entries the file does not define stay zero */
   memset(pal, 0, sizeof(pal));
   if (found->rows_own) {
      if (rows)
         platform_shared_fill(rows, load_fill_size(found));
      if (load_own(f, map, found, rows, pal))
         platform_child_leave(1);
      load_send(fd, found->w, found->h, pal, NULL, format);
   }
   /* the same open file, under a name that holds no '#' */
   char path[64];
   BITMAP *bmp = NULL;
   int named = 0; /* path names the sheet */
   if (found->top_down || found->fix)
      bmp = load_copy(f, found, pal);
   else if (format && !platform_sheet_path(sheet, path, sizeof(path))) {
      named = 1;
      bmp = format->read(path, pal);
   }
   if (!bmp || bitmap_color_depth(bmp) != 8)
      platform_child_leave(1);
   /* an image of another size is said, never copied */
   if (bmp->w == found->w && bmp->h == found->h)
      for (int y = 0; y < bmp->h; y++)
         memcpy(rows + (size_t)y * bmp->w, bmp->line[y], (size_t)bmp->w);
   load_send(fd, bmp->w, bmp->h, pal, named && found->alpha ? path : NULL, format);
}

/* In pluk: takes the pixels of alpha 0 the child sends after the palette,
 * when it sends them. */
static int load_receive_clear(int fd, int w, int h)
{
   unsigned char sent;
   if (platform_child_receive(fd, &sent, 1) || sent > 1)
      return 1;
   if (!sent)
      return 0;
   alpha_clear = create_bitmap_ex(8, w, h);
   if (!alpha_clear)
      return 1;
   for (int y = 0; y < h; y++) {
      if (platform_child_receive(fd, alpha_clear->line[y], (size_t)w))
         return 1;
      for (int x = 0; x < w; x++)
         alpha_clear->line[y][x] = alpha_clear->line[y][x] != 0;
   }
   return 0;
}

/* In pluk: takes the child's size, which must be the size the header
 * declared, and its palette, then the pixels of alpha 0 when wanted. */
static int load_receive(int fd, int w, int h, PALETTE pal)
{
   int size[2];
   if (platform_child_receive(fd, size, sizeof(size)) || size[0] != w || size[1] != h)
      return 1;
   unsigned char rgb[PAL_SIZE * 3];
   if (platform_child_receive(fd, rgb, sizeof(rgb)))
      return 1;
   for (int i = 0; i < PAL_SIZE; i++) {
      /* a larger value would index past the library's tables of 64 */
      if (rgb[i * 3] > 63 || rgb[i * 3 + 1] > 63 || rgb[i * 3 + 2] > 63)
         return 1;
      pal[i].r = rgb[i * 3];
      pal[i].g = rgb[i * 3 + 1];
      pal[i].b = rgb[i * 3 + 2];
      pal[i].filler = 0;
   }
   return clear_wanted ? load_receive_clear(fd, w, h) : 0;
}

/* A memory bitmap of w by h whose row y is at first + y * step, or NULL.
 * The library's own memory for it is given back at once, so nothing is
 * copied; with none of its own, destroy_bitmap frees only the record. */
static BITMAP *load_bitmap_over(unsigned char *first, int w, int h, long step)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp)
      return NULL;
   /* the library allocates bitmaps with malloc, untouched this far */
   free(bmp->dat);
   bmp->dat = NULL;
   for (int y = 0; y < h; y++)
      bmp->line[y] = first + y * step;
   return bmp;
}

/* Whether the checked BMP found, whose sealed copy of size bytes is mapped
 * at map, is read in place: its rows, whole in the copy, become the
 * bitmap's own, so the sheet is in memory once and is never copied. */
static int load_in_place(const CHECK *found, const unsigned char *map, size_t size)
{
   return map && found->rows_own == ROWS_BMP && (long)size == found->size && found->rows == found->h
          && found->row_bytes >= found->w && found->rows_at >= 0
          && found->rows_at + found->rows * found->row_bytes <= found->size;
}

/* In pluk: the child's size and palette, then its end; 0, or 1 after it
 * was stopped or failed. */
static int load_wait(int fd, int w, int h, PALETTE pal, const volatile char *give_up)
{
   platform_child_watch(give_up);
   int result = load_receive(fd, w, h, pal);
   if (result)
      platform_child_stop(fd);
   else
      result = platform_child_end(fd);
   platform_child_watch(NULL);
   return result;
}

/* The bitmap over the rows the child left in rows, or, with rows NULL,
 * over those of the BMP read in place in its sealed copy at map, kept for
 * load_release; or NULL. */
static BITMAP *load_keep(const CHECK *found, const unsigned char *map, size_t map_size,
                         unsigned char *rows)
{
   BITMAP *bmp;
   if (rows)
      bmp = load_bitmap_over(rows, found->w, found->h, found->w);
   else {
      /* a BMP read in place is stored bottom first, unless its height was
       * negative; the mapping lets nothing write its rows */
      long top_row = found->top_down ? 0 : found->h - 1; /* stored */
      unsigned char *top = (unsigned char *)map + found->rows_at + top_row * found->row_bytes;
      bmp = load_bitmap_over(top, found->w, found->h,
                             found->top_down ? found->row_bytes : -found->row_bytes);
   }
   if (!bmp)
      return NULL;
   try {
      if (rows)
         load_rows.push_back(LOAD_ROWS{rows, rows, (size_t)found->w * found->h});
      else
         load_rows.push_back(LOAD_ROWS{bmp->line[0], (void *)map, map_size});
   } catch (const std::exception &) {
      destroy_bitmap(bmp);
      return NULL;
   }
   if (!rows)
      platform_sheet_populate(map, map_size);
   return bmp;
}

void load_release(unsigned char *rows)
{
   for (size_t i = 0; i < load_rows.size(); i++) {
      if (load_rows[i].first == rows) {
         platform_shared_release(load_rows[i].base, load_rows[i].size);
         load_rows.erase(load_rows.begin() + (long)i);
         return;
      }
   }
}

void load_want_clear(int on)
{
   clear_wanted = on;
}

BITMAP *load_take_clear(void)
{
   BITMAP *taken = alpha_clear;
   alpha_clear = NULL;
   return taken;
}

/* Closes the sheet kept from the last load, if any. */
static void load_forget(void)
{
   if (load_file)
      fclose(load_file);
   free(load_name);
   load_file = NULL;
   load_name = NULL;
}

int load_source(const char *path, const volatile char *give_up)
{
   int sheet;
   CHECK found;
   load_forget();
   if (alpha_clear)
      destroy_bitmap(alpha_clear);
   alpha_clear = NULL;
   FILE *f = platform_sheet_open(path, &sheet);
   if (!f)
      return 1;
   const char *ext = file_extension(path);
   /* the checks and the child read the sealed copy in place */
   size_t map_size = 0;
   const unsigned char *map = platform_sheet_map(sheet, &map_size);
   int result = format_check_mapped(f, map, (long)map_size, ext, give_up, &found);
   if (result) {
      platform_sheet_unmap(map, map_size);
      fclose(f);
      return result;
   }

   /* the rows go straight into memory pluk maps: no copy through a pipe,
    * and one image in memory, not the child's and pluk's; an uncompressed
    * BMP's are where the checks read them */
   int in_place = load_in_place(&found, map, map_size);
   size_t rows_size = (size_t)found.w * found.h;
   unsigned char *rows =
       rows_size && !in_place ? (unsigned char *)platform_shared_memory(rows_size) : NULL;
   if (!rows && !in_place) {
      platform_sheet_unmap(map, map_size);
      fclose(f);
      return 1;
   }
   long wall_ms =
       LOAD_BASE_MS + found.size / LOAD_BYTES_PER_MS + (long)found.w * found.h / LOAD_PIXELS_PER_MS;
   int fd;
   int child = platform_child_start((int)(wall_ms / 1000) + LOAD_CPU_SPARE, wall_ms, &fd);
   if (child == 0)
      load_child(fd, f, (long)map_size == found.size ? map : NULL, sheet, format_find(ext), &found,
                 rows);

   BITMAP *bmp = NULL;
   PALETTE pal;
   result = child < 0 || load_wait(fd, found.w, found.h, pal, give_up);
   if (!in_place)
      platform_sheet_unmap(map, map_size);
   if (!result) {
      bmp = load_keep(&found, map, map_size, rows);
      result = !bmp;
   }
   if (result) {
      if (in_place)
         platform_sheet_unmap(map, map_size);
      else
         platform_shared_release(rows, rows_size);
      if (alpha_clear)
         destroy_bitmap(alpha_clear);
      alpha_clear = NULL;
      fclose(f);
      return result;
   }
   source_bitmap = bmp;
   memcpy(source_palette, pal, sizeof(PALETTE));
   load_file = f;
   load_name = strdup(path);
   load_found = found;
   return 0;
}

FILE *load_stream(const char *path, CHECK *found)
{
   if (load_file && load_name && !strcmp(path, load_name)) {
      FILE *f = load_file;
      load_file = NULL;
      load_forget();
      if (found)
         *found = load_found;
      return f;
   }
   int fd;
   FILE *f = platform_regular_open(path, &fd);
   CHECK checked;
   /* a file not loaded is checked as it is opened, for what a learner needs */
   if (f && format_check(f, file_extension(path), NULL, found ? found : &checked)) {
      fclose(f);
      return NULL;
   }
   return f;
}
