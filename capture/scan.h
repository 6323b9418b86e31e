/* scan.h: searches along one row of 8-bit pixels, eight pixels at a time, for
 * the first or last pixel that is zero or non-zero. Rows come from the
 * library's line table, so every index stays inside the row. */
#ifndef PLUK_SCAN_H
#define PLUK_SCAN_H

#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SCAN_WORDS 1
#else
#define SCAN_WORDS 0 /* the byte order decides which end of a word is the first pixel */
#endif

static inline uint64_t scan_load(const unsigned char *p)
{
   uint64_t v;
   memcpy(&v, p, sizeof(v));
   return v;
}

/* The top bit of every byte of v that is zero, and no other bit. */
static inline uint64_t scan_zero_bytes(uint64_t v)
{
   const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
   return ~(((v & low7) + low7) | v | low7);
}

/* The first i in [x, end) with row[i] == 0, or end. */
static inline int scan_find_zero(const unsigned char *row, int x, int end)
{
   for (; SCAN_WORDS && x + 8 <= end; x += 8) {
      uint64_t z = scan_zero_bytes(scan_load(row + x));
      if (z)
         return x + __builtin_ctzll(z) / 8;
   }
   while (x < end && row[x])
      x++;
   return x < end ? x : end;
}

/* The first i in [x, end) with row[i] != 0, or a value >= end. */
static inline int scan_find_nonzero(const unsigned char *row, int x, int end)
{
   for (; SCAN_WORDS && x + 8 <= end; x += 8) {
      uint64_t v = scan_load(row + x);
      if (v)
         return x + __builtin_ctzll(v) / 8;
   }
   while (x < end && !row[x])
      x++;
   return x;
}

/* The start of the non-zero run that ends at x: the lowest s <= x with
 * row[s..x] all non-zero, given row[x] != 0. */
static inline int scan_run_start(const unsigned char *row, int x)
{
   for (; SCAN_WORDS && x >= 8; x -= 8) {
      uint64_t z = scan_zero_bytes(scan_load(row + x - 8));
      if (z)
         return x - 8 + (63 - __builtin_clzll(z)) / 8 + 1;
   }
   while (x > 0 && row[x - 1])
      x--;
   return x;
}

/* The last i in [x1, x2] with row[i] != 0, or x1 - 1. */
static inline int scan_find_last_nonzero(const unsigned char *row, int x1, int x2)
{
   int end = x2 + 1;
   for (; SCAN_WORDS && end - 8 >= x1; end -= 8) {
      uint64_t v = scan_load(row + end - 8);
      if (v)
         return end - 8 + (63 - __builtin_clzll(v)) / 8;
   }
   while (end > x1 && !row[end - 1])
      end--;
   return end - 1;
}

#endif
