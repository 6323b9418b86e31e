/* region.cpp: region capture: the 8-connected picture under a click.
 *
 * The region is grown from a work list, never by recursion. Long runs of
 * pixels are taken as runs and searched with the scans of scan.h; the short
 * runs of thin or noisy pictures are taken a 64-pixel word of the table at a
 * time, with the neighbours of all of a word's runs found in a few bit
 * operations. Either way a run is always taken whole, so one clear bit means
 * a whole run still to take. The table is cleared only where the last capture
 * marked it, so a click costs the size of the picture, not of the sheet. */
#include "capture/capture.h"
#include "capture/scan.h"
#include "capture/sheet/sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

uint64_t *processed = NULL; /* one bit per source pixel, set when taken by this capture */
BOX clip_box;               /* inclusive box of the selection being captured */

/* A taken run whose neighbours are still to be looked at: its row and
 * pixels, the step from the row it was found from to its own, and the run
 * it was found from there (from_left > from_right when that is not a run). */
enum { RUN_Y, RUN_LEFT, RUN_RIGHT, RUN_STEP, RUN_FROM_LEFT, RUN_FROM_RIGHT, RUN_SIZE };

/* The same for the runs of one row within one word of the table, none of
 * which goes on past the word's edges: where they are (row, word, step),
 * which pixels they are, and which pixels of the word are non-zero in their
 * own row and in the row they were found from. */
enum { WORD_PLACE, WORD_TAKEN, WORD_PIXELS, WORD_BACK, WORD_SIZE };

#define CORRIDOR_ROWS 2  /* straight steps of one pixel before a corridor is walked */
#define PREFETCH_RUN 512 /* pixels of a run whose row ahead is asked for early */
#define PREFETCH_ROWS 3  /* how many rows ahead: the next is needed at once */

static int table_words;                 /* words per row of processed */
static BOX marked = {0, 0, -1, -1};     /* holds every bit set since the last clear */
static int marked_whole = 0;            /* those bits are the whole region of marked */
static std::vector<int> runs;           /* room for the runs to grow from */
static size_t runs_top;                 /* ints of runs in use, RUN_SIZE a run */
static std::vector<uint64_t> words;     /* room for the words to grow from */
static size_t words_top;                /* entries of words in use, WORD_SIZE a word */
static std::vector<uint64_t> column;    /* per row, the non-zero pixels of word column_word */
static std::vector<uint32_t> column_at; /* per row, column_mark when column holds that row */
static uint32_t column_mark;            /* marks the rows column holds now */
static int column_word = -1;            /* the word of every row that column is of, -1: none */

size_t processed_size(int w, int h)
{
   return (size_t)((w + 63) / 64) * (size_t)h * sizeof(uint64_t);
}

void processed_forget(void)
{
   table_words = (shape_bitmap->w + 63) / 64;
   marked_whole = 0;
   marked = {0, 0, -1, -1};
}

static inline uint64_t *row_bits(int y)
{
   return processed + (size_t)y * table_words;
}

static inline int bit_test(const uint64_t *bits, int x)
{
   return (bits[x >> 6] >> (x & 63)) & 1;
}

static void bits_set(uint64_t *bits, int l, int r)
{
   int wl = l >> 6, wr = r >> 6;
   uint64_t head = ~0ULL << (l & 63);
   uint64_t tail = ~0ULL >> (63 - (r & 63));
   if (wl == wr) {
      bits[wl] |= head & tail;
      return;
   }
   bits[wl] |= head;
   for (int w = wl + 1; w < wr; w++)
      bits[w] = ~0ULL;
   bits[wr] |= tail;
}

/* The runs of set bits of m that hold a bit of seeds, given seeds within m.
 * Adding the seeds carries through each run from its lowest seed upward; the
 * way down takes six steps, each letting the fill go twice as far. */
static inline uint64_t bits_fill(uint64_t seeds, uint64_t m)
{
   uint64_t up = (m & ~(m + seeds)) | seeds;
   if (!(m & ~seeds & (seeds >> 1)))
      return up; /* no seed has a pixel of m below it that the fill could add */
   uint64_t down = seeds, pass = m;
   for (int shift = 1; shift < 64; shift *= 2) {
      down |= pass & (down >> shift);
      pass &= pass >> shift;
   }
   return up | down;
}

/* Clears what the previous capture marked, which is all that can be set. */
static void processed_clear(void)
{
   if (marked.right < marked.left)
      return;
   int wl = marked.left >> 6;
   size_t bytes = (size_t)((marked.right >> 6) - wl + 1) * sizeof(uint64_t);
   if (bytes == table_words * sizeof(uint64_t)) /* whole rows lie end to end: one clear */
      memset(row_bits(marked.top), 0, bytes * (size_t)(marked.bottom - marked.top + 1));
   else
      for (int y = marked.top; y <= marked.bottom; y++)
         memset(row_bits(y) + wl, 0, bytes);
   marked.right = -1;
}

static inline void box_widen(int y, int l, int r)
{
   if (l < clip_box.left)
      clip_box.left = l;
   if (r > clip_box.right)
      clip_box.right = r;
   if (y < clip_box.top)
      clip_box.top = y;
   if (y > clip_box.bottom)
      clip_box.bottom = y;
}

/* Marks the run l..r of row y, widens the box and queues the run, found from
 * row y - step, where the run from_left..from_right was taken. */
static void take_run(int y, int l, int r, int step, int from_left, int from_right)
{
   bits_set(row_bits(y), l, r);
   box_widen(y, l, r);
   /* a long run is grown into the rows ahead soon after */
   int ahead = y + PREFETCH_ROWS * step;
   if (r - l >= PREFETCH_RUN && ahead >= 0 && ahead < shape_bitmap->h) {
      scan_prefetch(shape_bitmap->line[ahead] + l, r - l + 1);
      scan_prefetch(row_bits(ahead) + (l >> 6), ((r >> 6) - (l >> 6) + 1) * sizeof(uint64_t));
   }
   if (runs_top + RUN_SIZE > runs.size())
      runs.resize(2 * runs.size() + 64 * RUN_SIZE);
   int *run = &runs[runs_top];
   runs_top += RUN_SIZE;
   run[RUN_Y] = y;
   run[RUN_LEFT] = l;
   run[RUN_RIGHT] = r;
   run[RUN_STEP] = step;
   run[RUN_FROM_LEFT] = from_left;
   run[RUN_FROM_RIGHT] = from_right;
}

/* Of the runs of row y whose pixels in word k are f, takes those that go on
 * past the word's edges whole, as runs found from row y - step (from the run
 * from_left..from_right there, if it is one). Returns the others; *next
 * becomes the column after which row y may hold runs not yet looked at. */
static uint64_t take_crossing(int y, int k, uint64_t f, int step, int from_left, int from_right,
                              int *next)
{
   const unsigned char *row = shape_bitmap->line[y];
   const int w = shape_bitmap->w, base = k * 64;
   *next = base + 64;
   if ((f & 1) && base > 0 && row[base - 1]) {
      uint64_t low = f & ~(f + 1); /* the run from the word's first pixel */
      int r = (~low) ? base + __builtin_ctzll(~low) - 1 : scan_find_zero(row, base + 64, w) - 1;
      take_run(y, scan_run_start(row, base), r, step, from_left, from_right);
      f &= ~low;
      *next = MAX(*next, r + 2);
   }
   if ((f >> 63) && base + 64 < w && row[base + 64]) {
      int ones = (~f) ? __builtin_clzll(~f) : 64; /* the run to the word's last pixel */
      int r = scan_find_zero(row, base + 64, w) - 1;
      take_run(y, base + 64 - ones, r, step, from_left, from_right);
      f = ones < 64 ? f & (~0ULL >> ones) : 0;
      *next = r + 2;
   }
   return f;
}

/* Marks the pixels f of word k of row y and widens the box. */
static inline void take_bits(int y, int k, uint64_t f)
{
   row_bits(y)[k] |= f;
   box_widen(y, k * 64 + __builtin_ctzll(f), k * 64 + 63 - __builtin_clzll(f));
}

/* Queues the taken runs f of word k of row y, found from row y - step;
 * pixels and back are the word's non-zero pixels in those two rows. */
static void word_push(int y, int k, int step, uint64_t f, uint64_t pixels, uint64_t back)
{
   if (words_top + WORD_SIZE > words.size())
      words.resize(2 * words.size() + 64 * WORD_SIZE);
   uint64_t *word = &words[words_top];
   words_top += WORD_SIZE;
   word[WORD_PLACE] = (uint64_t)y << 32 | (uint32_t)k << 1 | (step > 0);
   word[WORD_TAKEN] = f;
   word[WORD_PIXELS] = pixels;
   word[WORD_BACK] = back;
}

/* Takes every untaken run of row y that has a pixel in lo..hi, found from the
 * run from_left..from_right of row from_y. */
static void scan_row(int y, int lo, int hi, int from_y, int from_left, int from_right)
{
   const unsigned char *row = shape_bitmap->line[y];
   const uint64_t *bits = row_bits(y);
   const int w = shape_bitmap->w;
   int x = lo;
   while (x <= hi) {
      int k = x >> 6, base = k * 64;
      uint64_t want = ~bits[k] & (~0ULL << (x & 63));
      if (hi - base < 63)
         want &= ~0ULL >> (63 - (hi - base));
      uint64_t pixels = want ? scan_nonzero_bits(row, base, w) : 0;
      uint64_t open = pixels & ~bits[k];
      if (!(want & open)) {
         x = base + 64;
         continue;
      }
      uint64_t f =
          take_crossing(y, k, bits_fill(want & open, open), y - from_y, from_left, from_right, &x);
      if (f) {
         take_bits(y, k, f);
         word_push(y, k, y - from_y, f, pixels,
                   scan_nonzero_bits(shape_bitmap->line[from_y], base, w));
      }
   }
}

/* Looks at the neighbours of a run. Those in the row it was found from are,
 * within the run it was found from and one pixel either side, that run and
 * zeros: only the rest of that row needs a look. */
static void grow_run(int y, int l, int r, int step, int from_left, int from_right)
{
   const int w = shape_bitmap->w, h = shape_bitmap->h;
   /* a diagonal neighbour makes a run one pixel wider on each side */
   int lo = l > 0 ? l - 1 : 0;
   int hi = r + 1 < w ? r + 1 : w - 1;
   int ahead = y + step, back = y - step;
   if (ahead >= 0 && ahead < h)
      scan_row(ahead, lo, hi, y, l, r);
   if (back < 0 || back >= h)
      return;
   if (from_left > from_right) {
      scan_row(back, lo, hi, y, l, r);
      return;
   }
   if (lo <= from_left - 2)
      scan_row(back, lo, MIN(hi, from_left - 2), y, l, r);
   if (from_right + 2 <= hi)
      scan_row(back, MAX(lo, from_right + 2), hi, y, l, r);
}

/* Takes the run through pixel x of row y unless it is zero or taken. */
static inline void grow_pixel(int y, int x, int from_y)
{
   if (shape_bitmap->line[y][x] && !bit_test(row_bits(y), x))
      scan_row(y, x, x, from_y, 1, 0);
}

/* Starts the column of word k afresh, as every row's pixels were read for
 * another word, or another capture. */
static void column_use(int k)
{
   const size_t h = (size_t)shape_bitmap->h;
   if (column.size() < h) {
      column.resize(h);
      column_at.resize(h);
   }
   if (++column_mark == 0) {
      std::fill(column_at.begin(), column_at.end(), 0);
      column_mark = 1;
   }
   column_word = k;
}

/* The non-zero pixels of word column_word of row y, read from the sheet
 * once per capture. */
static inline uint64_t column_pixels(int y)
{
   if (column_at[y] != column_mark) {
      column[y] = scan_nonzero_bits(shape_bitmap->line[y], column_word * 64, shape_bitmap->w);
      column_at[y] = column_mark;
   }
   return column[y];
}

/* Takes pixel x of row after row from row y on, in the direction of step,
 * while it is non-zero and untaken and both its sides are zero: a corridor
 * one pixel wide, which needs no other look. Returns the first row it did
 * not take. x is neither the first nor the last pixel of its word.
 *
 * Each row's pixel is on a line of its own, and corridors side by side in
 * one word read the same lines: the word's pixels are kept per row, eight
 * rows to a line, and read from the sheet only by the first corridor. */
static int walk_corridor(int y, int x, int step)
{
   const int h = shape_bitmap->h, k = x >> 6, left = (x & 63) - 1;
   const uint64_t bit = 1ULL << (x & 63);
   if (column_word != k)
      column_use(k);
   for (; y >= 0 && y < h; y += step) {
      uint64_t *bits = row_bits(y) + k;
      if (((column_pixels(y) >> left) & 7) != 2 || (*bits & bit))
         break;
      *bits |= bit;
   }
   return y;
}

/* Looks at the neighbours of a word's runs: in the row they were found from,
 * then in the next row on, and goes on from there with what it takes in the
 * same word, so that a thin picture is followed down the word's column
 * without the work list. Neighbours over the word's edges are pixels of the
 * next words. */
static void grow_word(int y, int k, int step, uint64_t f, uint64_t pixels, uint64_t back)
{
   const int w = shape_bitmap->w, h = shape_bitmap->h, base = k * 64;
   int next;         /* unused: a word's neighbours lie within a few columns */
   int straight = 0; /* rows in a row that took one pixel right ahead of the last */
   for (;;) {
      uint64_t near = f | f << 1 | f >> 1;
      int row = y - step;
      uint64_t open = back & ~row_bits(row)[k];
      if (near & open) {
         uint64_t g = take_crossing(row, k, bits_fill(near & open, open), -step, 1, 0, &next);
         if (g) {
            take_bits(row, k, g);
            word_push(row, k, -step, g, back, pixels);
         }
      }
      if ((f & 1) && base > 0)
         grow_pixel(row, base - 1, y);
      if ((f >> 63) && base + 64 < w)
         grow_pixel(row, base + 64, y);

      row = y + step;
      if (row < 0 || row >= h)
         return;
      /* a lone pixel that came straight on from the rows before leads a
       * corridor down or up: the straight part is taken a pixel a row, and
       * what ends it the usual way; noise rarely goes straight that long */
      if (straight >= CORRIDOR_ROWS && f != 1 && (f >> 63) == 0
          && base + 64 - __builtin_clzll(f) < w) {
         int x = base + __builtin_ctzll(f);
         int end = walk_corridor(row, x, step);
         if (end != row) {
            y = end - step;
            box_widen(y, x, x);
            if (end < 0 || end >= h)
               return;
            const unsigned char *p = shape_bitmap->line[end] + x;
            if (p[0] && !p[-1] && !p[1])
               return; /* the corridor met its own taken pixels */
            pixels = scan_nonzero_bits(shape_bitmap->line[y], base, w);
            back = scan_nonzero_bits(shape_bitmap->line[y - step], base, w);
            continue;
         }
      }
      if ((f & 1) && base > 0)
         grow_pixel(row, base - 1, y);
      if ((f >> 63) && base + 64 < w)
         grow_pixel(row, base + 64, y);
      if (!(near & ~row_bits(row)[k]))
         return;
      uint64_t ahead = scan_nonzero_bits(shape_bitmap->line[row], base, w);
      open = ahead & ~row_bits(row)[k];
      if (!(near & open))
         return;
      uint64_t g = take_crossing(row, k, bits_fill(near & open, open), step, 1, 0, &next);
      if (!g)
         return;
      take_bits(row, k, g);
      straight = g == f && !(g & (g - 1)) ? straight + 1 : 0;
      y = row;
      f = g;
      back = pixels;
      pixels = ahead;
   }
}

void grow_region(int x, int y)
{
   int w = shape_bitmap->w, h = shape_bitmap->h;
   if (x < 0 || y < 0 || x >= w || y >= h)
      return;
   const unsigned char *row = shape_bitmap->line[y];
   if (!row[x] || bit_test(row_bits(y), x))
      return;
   runs_top = words_top = 0;
   column_word = -1; /* the sheet may have changed since */
   /* the first run was found from nothing: both its rows get a full look */
   take_run(y, scan_run_start(row, x), scan_find_zero(row, x + 1, w) - 1, 1, 1, 0);
   /* Any order takes the same pixels. An entry is read before growing from
    * it, which may reuse its room or move the list. */
   for (;;) {
      if (words_top) {
         words_top -= WORD_SIZE;
         const uint64_t *word = &words[words_top];
         uint64_t place = word[WORD_PLACE];
         grow_word((int)(place >> 32), (int)(place & 0xffffffffu) >> 1, place & 1 ? 1 : -1,
                   word[WORD_TAKEN], word[WORD_PIXELS], word[WORD_BACK]);
      }
      else if (runs_top) {
         runs_top -= RUN_SIZE;
         const int *run = &runs[runs_top];
         grow_run(run[RUN_Y], run[RUN_LEFT], run[RUN_RIGHT], run[RUN_STEP], run[RUN_FROM_LEFT],
                  run[RUN_FROM_RIGHT]);
      }
      else
         break;
   }
   /* a noisy sheet can leave a large work list; don't hold on to it */
   if (runs.size() > (1u << 20))
      std::vector<int>().swap(runs);
   if (words.size() > (1u << 19))
      std::vector<uint64_t>().swap(words);
   if (column.size() > (1u << 16)) {
      std::vector<uint64_t>().swap(column);
      std::vector<uint32_t>().swap(column_at);
      column_word = -1;
   }
}

int region_select(int x, int y)
{
   int result = 0;
   processed_clear();
   clip_box = {x, y, x, y};
   try {
      grow_region(x, y);
   } catch (const std::bad_alloc &) {
      /* a part of a picture would be a wrong picture */
      fprintf(stderr, "Not enough memory for the region\n");
      runs_top = words_top = 0;
      result = 1;
   }
   /* every bit grow_region set lies inside the box it widened */
   marked = clip_box;
   marked_whole = result == 0;
   return result;
}

int region_holds(int x, int y, BOX *box)
{
   if (!marked_whole || marked.right < marked.left || !bit_test(row_bits(y), x))
      return 0;
   *box = marked;
   return 1;
}

int capture_region(int x, int y)
{
   /* a region the table already holds, as after a preview, is not grown again */
   BOX box;
   if (region_holds(x, y, &box))
      return clip_save(box.left, box.top, box.right, box.bottom);
   int result = region_select(x, y);
   if (result)
      return result;
   return clip_save(clip_box.left, clip_box.top, clip_box.right, clip_box.bottom);
}
