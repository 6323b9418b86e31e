/* scan.h: searches along one row of 8-bit pixels for the first or last pixel
 * that is zero or non-zero, and the non-zero pixels of 64 as one word, sixteen
 * pixels at a time with SSE2 and eight at a time in portable code. A search
 * that has crossed a few blocks of 64 hands the rest to the long searches of
 * scan_wide.cpp, in the widest vectors the machine has. Rows come from the
 * library's line table, so no search reads past the part of its row that it
 * was given. */
#ifndef PLUK_SCAN_H
#define PLUK_SCAN_H

#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SCAN_WORDS 1
#else
#define SCAN_WORDS 0 /* the byte order decides which end of a word is the first pixel */
#endif

/* SCAN_PORTABLE forces the word code, so that it can be tested on x86 too. */
#if defined(__SSE2__) && !defined(SCAN_PORTABLE)
#include <emmintrin.h>
#define SCAN_SSE2 1
#else
#define SCAN_SSE2 0
#endif

#define SCAN_UNIT_PLAIN 0  /* SSE2 blocks of 16, or words of 8 */
#define SCAN_UNIT_AVX2 1   /* blocks of 64 in two AVX2 vectors */
#define SCAN_UNIT_AVX512 2 /* blocks of 64 in one AVX-512 vector */

/* scan_unit_best: the widest unit this machine has, which the long searches
 * use from start-up on. */
int scan_unit_best(void);

/* scan_unit_use: makes the long searches use unit, so that every form can be
 * set against the others. Returns 0, or 1 when the machine lacks it. */
int scan_unit_use(int unit);

#define SCAN_NEAR 256 /* pixels past the first block crossed here before a search is long */

/* The long searches, each answering as its namesake below does, over the
 * whole of the part of the row it is given. */
int scan_find_zero_far(const unsigned char *row, int x, int end);
int scan_find_nonzero_far(const unsigned char *row, int x, int end);
int scan_run_start_far(const unsigned char *row, int x);
int scan_find_last_nonzero_far(const unsigned char *row, int x1, int x2);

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

#if SCAN_SSE2
static inline __m128i scan_load16(const unsigned char *p)
{
   return _mm_loadu_si128((const __m128i *)p);
}

/* Bit i set when p[i] is zero, for i < 16. */
static inline unsigned scan_zero_mask16(const unsigned char *p)
{
   return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(scan_load16(p), _mm_setzero_si128()));
}

/* Whether p[0..63] holds a zero: the smallest byte of the four blocks. */
static inline int scan_zero_in64(const unsigned char *p)
{
   __m128i m = _mm_min_epu8(_mm_min_epu8(scan_load16(p), scan_load16(p + 16)),
                            _mm_min_epu8(scan_load16(p + 32), scan_load16(p + 48)));
   return _mm_movemask_epi8(_mm_cmpeq_epi8(m, _mm_setzero_si128())) != 0;
}

/* Whether p[0..63] holds a non-zero byte: the four blocks ORed. */
static inline int scan_nonzero_in64(const unsigned char *p)
{
   __m128i m = _mm_or_si128(_mm_or_si128(scan_load16(p), scan_load16(p + 16)),
                            _mm_or_si128(scan_load16(p + 32), scan_load16(p + 48)));
   return _mm_movemask_epi8(_mm_cmpeq_epi8(m, _mm_setzero_si128())) != 0xffff;
}
#endif

/* The first i in [x, end) with row[i] == 0, or end. */
static inline int scan_find_zero(const unsigned char *row, int x, int end)
{
#if SCAN_SSE2
   /* one block answers for a short run, a few more for a sprite's; a long
    * one goes to the widest vectors */
   if (x + 16 <= end) {
      unsigned z = scan_zero_mask16(row + x);
      if (z)
         return x + __builtin_ctz(z);
      for (int wide_at = (x += 16) + SCAN_NEAR; x + 64 <= end && !scan_zero_in64(row + x);)
         if ((x += 64) >= wide_at)
            return scan_find_zero_far(row, x, end);
      for (; x + 16 <= end; x += 16)
         if ((z = scan_zero_mask16(row + x)) != 0)
            return x + __builtin_ctz(z);
   }
#endif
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
#if SCAN_SSE2
   if (x + 16 <= end) {
      unsigned v = ~scan_zero_mask16(row + x) & 0xffff;
      if (v)
         return x + __builtin_ctz(v);
      for (int wide_at = (x += 16) + SCAN_NEAR; x + 64 <= end && !scan_nonzero_in64(row + x);)
         if ((x += 64) >= wide_at)
            return scan_find_nonzero_far(row, x, end);
      for (; x + 16 <= end; x += 16)
         if ((v = ~scan_zero_mask16(row + x) & 0xffff) != 0)
            return x + __builtin_ctz(v);
   }
#endif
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
#if SCAN_SSE2
   if (x >= 16) {
      unsigned z = scan_zero_mask16(row + x - 16);
      if (z)
         return x - 16 + (31 - __builtin_clz(z)) + 1;
      for (int wide_at = (x -= 16) - SCAN_NEAR; x >= 64 && !scan_zero_in64(row + x - 64);)
         if ((x -= 64) <= wide_at)
            return scan_run_start_far(row, x);
      for (; x >= 16; x -= 16)
         if ((z = scan_zero_mask16(row + x - 16)) != 0)
            return x - 16 + (31 - __builtin_clz(z)) + 1;
   }
#endif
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
#if SCAN_SSE2
   if (end - 16 >= x1) {
      unsigned v = ~scan_zero_mask16(row + end - 16) & 0xffff;
      if (v)
         return end - 16 + (31 - __builtin_clz(v));
      for (int wide_at = (end -= 16) - SCAN_NEAR;
           end - 64 >= x1 && !scan_nonzero_in64(row + end - 64);)
         if ((end -= 64) <= wide_at)
            return scan_find_last_nonzero_far(row, x1, end - 1);
      for (; end - 16 >= x1; end -= 16)
         if ((v = ~scan_zero_mask16(row + end - 16) & 0xffff) != 0)
            return end - 16 + (31 - __builtin_clz(v));
   }
#endif
   for (; SCAN_WORDS && end - 8 >= x1; end -= 8) {
      uint64_t v = scan_load(row + end - 8);
      if (v)
         return end - 8 + (63 - __builtin_clzll(v)) / 8;
   }
   while (end > x1 && !row[end - 1])
      end--;
   return end - 1;
}

/* Asks for the bytes p[0..n) to be brought into the cache, a line at a time,
 * ahead of a search that will cross them: a row's start would otherwise
 * wait on the memory. */
static inline void scan_prefetch(const void *p, size_t n)
{
   for (size_t i = 0; i < n; i += 64)
      __builtin_prefetch((const char *)p + i);
}

/* Bit i set when x + i < end and row[x + i] != 0, for i < 64: one word of
 * pixels in the layout of the table of processed elements. */
static inline uint64_t scan_nonzero_bits(const unsigned char *row, int x, int end)
{
   uint64_t bits = 0;
   int i = 0;
#if SCAN_SSE2
   if (x + 64 <= end)
      return ~((uint64_t)scan_zero_mask16(row + x) | (uint64_t)scan_zero_mask16(row + x + 16) << 16
               | (uint64_t)scan_zero_mask16(row + x + 32) << 32
               | (uint64_t)scan_zero_mask16(row + x + 48) << 48);
#endif
   /* the multiply gathers the top bits of the eight bytes into one byte */
   for (; SCAN_WORDS && i < 64 && x + i + 8 <= end; i += 8) {
      uint64_t zero = scan_zero_bytes(scan_load(row + x + i)) >> 7;
      bits |= (~(zero * 0x0102040810204080ULL >> 56) & 0xff) << i;
   }
   for (; i < 64 && x + i < end; i++)
      bits |= (uint64_t)(row[x + i] != 0) << i;
   return bits;
}

#endif
