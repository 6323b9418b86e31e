/* region.cpp: region capture: the 8-connected picture under a click. The
 * region is grown run by run, and the table is cleared only where the last
 * capture marked it, so a click costs the size of the picture, not of the
 * sheet, and no region is too large for the stack. */
#include "capture.h"
#include "scan.h"

#include <cstring>
#include <vector>

uint64_t *processed = NULL; /* one bit per source pixel, set when taken by this capture */
int clip_box[4];            /* inclusive box of the selection being captured */

static int table_words;                    /* words per row of processed */
static int marked[4] = {0, 0, -1, -1};     /* holds every bit set since the last clear */
static std::vector<int> pending;           /* runs still to grow from: y, left, right */

size_t processed_size(int w, int h)
{
   return (size_t)((w + 63) / 64) * (size_t)h * sizeof(uint64_t);
}

void processed_forget(void)
{
   table_words = (source_bitmap->w + 63) / 64;
   marked[BOX_LEFT] = marked[BOX_TOP] = 0;
   marked[BOX_RIGHT] = marked[BOX_BOTTOM] = -1;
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

/* The first i in [x, end) whose bit is clear, or end. */
static int bit_find_clear(const uint64_t *bits, int x, int end)
{
   int w = x >> 6;
   uint64_t v = ~bits[w] & (~0ULL << (x & 63));
   while (!v) {
      if (++w * 64 >= end)
         return end;
      v = ~bits[w];
   }
   int i = w * 64 + __builtin_ctzll(v);
   return i < end ? i : end;
}

/* Clears what the previous capture marked, which is all that can be set. */
static void processed_clear(void)
{
   if (marked[BOX_RIGHT] < marked[BOX_LEFT])
      return;
   int wl = marked[BOX_LEFT] >> 6;
   size_t bytes = (size_t)((marked[BOX_RIGHT] >> 6) - wl + 1) * sizeof(uint64_t);
   for (int y = marked[BOX_TOP]; y <= marked[BOX_BOTTOM]; y++)
      memset(row_bits(y) + wl, 0, bytes);
   marked[BOX_RIGHT] = -1;
}

/* Marks the run l..r of row y, widens the box and queues the run. */
static void take_run(int y, int l, int r)
{
   bits_set(row_bits(y), l, r);
   if (l < clip_box[BOX_LEFT])
      clip_box[BOX_LEFT] = l;
   if (r > clip_box[BOX_RIGHT])
      clip_box[BOX_RIGHT] = r;
   if (y < clip_box[BOX_TOP])
      clip_box[BOX_TOP] = y;
   if (y > clip_box[BOX_BOTTOM])
      clip_box[BOX_BOTTOM] = y;
   pending.push_back(y);
   pending.push_back(l);
   pending.push_back(r);
}

/* Takes every untaken run of row y that has a pixel in lo..hi. Runs are
 * always taken whole, so one bit tells whether a whole run is taken. */
static void scan_row(int y, int lo, int hi)
{
   const unsigned char *row = source_bitmap->line[y];
   const uint64_t *bits = row_bits(y);
   int x = lo;
   for (;;) {
      x = scan_find_nonzero(row, x, hi + 1);
      if (x > hi)
         return;
      if (bit_test(bits, x)) {
         x = bit_find_clear(bits, x, hi + 1);
         continue;
      }
      /* only a run found at lo can reach further left; others follow a zero */
      int l = x == lo ? scan_run_start(row, x) : x;
      int r = scan_find_zero(row, x + 1, source_bitmap->w) - 1;
      take_run(y, l, r);
      x = r + 2;
   }
}

void grow_region(int x, int y)
{
   int w = source_bitmap->w, h = source_bitmap->h;
   if (x < 0 || y < 0 || x >= w || y >= h)
      return;
   const unsigned char *row = source_bitmap->line[y];
   if (!row[x] || bit_test(row_bits(y), x))
      return;
   pending.clear();
   take_run(y, scan_run_start(row, x), scan_find_zero(row, x + 1, w) - 1);
   while (!pending.empty()) {
      size_t n = pending.size();
      int ry = pending[n - 3], rl = pending[n - 2], rr = pending[n - 1];
      pending.resize(n - 3);
      /* a diagonal neighbour makes a run one pixel wider on each side */
      int lo = rl > 0 ? rl - 1 : 0;
      int hi = rr + 1 < w ? rr + 1 : w - 1;
      if (ry > 0)
         scan_row(ry - 1, lo, hi);
      if (ry + 1 < h)
         scan_row(ry + 1, lo, hi);
   }
   /* a noisy sheet can leave a large work list; don't hold on to it */
   if (pending.capacity() > (1u << 20))
      std::vector<int>().swap(pending);
}

void region_select(int x, int y)
{
   processed_clear();
   clip_box[BOX_LEFT] = clip_box[BOX_RIGHT] = x;
   clip_box[BOX_TOP] = clip_box[BOX_BOTTOM] = y;
   grow_region(x, y);
   /* every bit grow_region set lies inside the box it widened */
   memcpy(marked, clip_box, sizeof(marked));
}

int capture_region(int x, int y)
{
   region_select(x, y);
   return clip_save(clip_box[BOX_LEFT], clip_box[BOX_TOP], clip_box[BOX_RIGHT],
                    clip_box[BOX_BOTTOM]);
}
