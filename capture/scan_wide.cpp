/* scan_wide.cpp: the long searches of scan.h in the widest vectors the
 * machine has. One binary runs on any x86-64: AVX-512 or AVX2 is taken where
 * the processor offers it, chosen once at start-up, and SSE2 or words
 * elsewhere. Every form gives the same answers and reads nothing outside the
 * part of the row it was given; only this file knows the vector units. */
#include "capture/scan.h"

#if SCAN_SSE2 && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SCAN_WIDE 1
#define SCAN_AVX2 __attribute__((target("avx2")))
#define SCAN_AVX512 __attribute__((target("avx512f,avx512bw")))
#else
#define SCAN_WIDE 0
#endif

static int scan_unit = scan_unit_best(); /* the unit the long searches use */

int scan_unit_best(void)
{
#if SCAN_WIDE
   __builtin_cpu_init(); /* this may run before the library's own constructors */
   if (__builtin_cpu_supports("avx512bw"))
      return SCAN_UNIT_AVX512;
   if (__builtin_cpu_supports("avx2"))
      return SCAN_UNIT_AVX2;
#endif
   return SCAN_UNIT_PLAIN;
}

int scan_unit_use(int unit)
{
   if (unit < SCAN_UNIT_PLAIN || unit > scan_unit_best())
      return 1;
   scan_unit = unit;
   return 0;
}

/* --- the plain form: SSE2 blocks of 16, or words of 8 --------------------- */

#if SCAN_SSE2
/* Bit i set when p[i] is what is looked for, for i < 16: zero, or non-zero
 * when nonzero is set. */
static inline unsigned plain_mask16(const unsigned char *p, int nonzero)
{
   unsigned z = scan_zero_mask16(p);
   return nonzero ? ~z & 0xffff : z;
}

/* Whether p[0..63] holds what is looked for. */
static inline int plain_in64(const unsigned char *p, int nonzero)
{
   return nonzero ? scan_nonzero_in64(p) : scan_zero_in64(p);
}
#endif

/* Bits in every byte of the word at p that is what is looked for, and in no
 * other byte. */
static inline uint64_t plain_word(const unsigned char *p, int nonzero)
{
   uint64_t v = scan_load(p);
   return nonzero ? v : scan_zero_bytes(v);
}

/* The first i in [x, end) with row[i] what is looked for, or end. */
static int plain_forward(const unsigned char *row, int x, int end, int nonzero)
{
#if SCAN_SSE2
   while (x + 64 <= end && !plain_in64(row + x, nonzero))
      x += 64;
   for (; x + 16 <= end; x += 16) {
      unsigned m = plain_mask16(row + x, nonzero);
      if (m)
         return x + __builtin_ctz(m);
   }
#endif
   for (; SCAN_WORDS && x + 8 <= end; x += 8) {
      uint64_t m = plain_word(row + x, nonzero);
      if (m)
         return x + __builtin_ctzll(m) / 8;
   }
   for (; x < end; x++)
      if ((row[x] != 0) == (nonzero != 0))
         return x;
   return end;
}

/* The last i in [lo, end) with row[i] what is looked for, or lo - 1. */
static int plain_backward(const unsigned char *row, int lo, int end, int nonzero)
{
#if SCAN_SSE2
   while (end - 64 >= lo && !plain_in64(row + end - 64, nonzero))
      end -= 64;
   for (; end - 16 >= lo; end -= 16) {
      unsigned m = plain_mask16(row + end - 16, nonzero);
      if (m)
         return end - 16 + (31 - __builtin_clz(m));
   }
#endif
   for (; SCAN_WORDS && end - 8 >= lo; end -= 8) {
      uint64_t m = plain_word(row + end - 8, nonzero);
      if (m)
         return end - 8 + (63 - __builtin_clzll(m)) / 8;
   }
   for (; end > lo; end--)
      if ((row[end - 1] != 0) == (nonzero != 0))
         return end - 1;
   return lo - 1;
}

#if SCAN_WIDE
/* --- AVX2: blocks of 64 as two vectors of 32 ------------------------------ */

/* Bit i set when p[i] is what is looked for, for i < 64. */
SCAN_AVX2 static inline uint64_t avx2_mask64(const unsigned char *p, int nonzero)
{
   const __m256i zero = _mm256_setzero_si256();
   uint32_t a = (uint32_t)_mm256_movemask_epi8(
       _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)p), zero));
   uint32_t b = (uint32_t)_mm256_movemask_epi8(
       _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(p + 32)), zero));
   uint64_t z = (uint64_t)b << 32 | a;
   return nonzero ? ~z : z;
}

/* Whether p[0..127] holds what is looked for, in one test of four vectors. */
SCAN_AVX2 static inline int avx2_in128(const unsigned char *p, int nonzero)
{
   __m256i a = _mm256_loadu_si256((const __m256i *)p);
   __m256i b = _mm256_loadu_si256((const __m256i *)(p + 32));
   __m256i c = _mm256_loadu_si256((const __m256i *)(p + 64));
   __m256i d = _mm256_loadu_si256((const __m256i *)(p + 96));
   __m256i m = nonzero ? _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))
                       : _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
   uint32_t z = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_setzero_si256()));
   return nonzero ? z != 0xffffffffu : z != 0;
}

SCAN_AVX2 static int avx2_forward(const unsigned char *row, int x, int end, int nonzero)
{
   while (x + 128 <= end && !avx2_in128(row + x, nonzero))
      x += 128;
   for (; x + 64 <= end; x += 64) {
      uint64_t m = avx2_mask64(row + x, nonzero);
      if (m)
         return x + __builtin_ctzll(m);
   }
   return plain_forward(row, x, end, nonzero);
}

SCAN_AVX2 static int avx2_backward(const unsigned char *row, int lo, int end, int nonzero)
{
   while (end - 128 >= lo && !avx2_in128(row + end - 128, nonzero))
      end -= 128;
   for (; end - 64 >= lo; end -= 64) {
      uint64_t m = avx2_mask64(row + end - 64, nonzero);
      if (m)
         return end - 64 + (63 - __builtin_clzll(m));
   }
   return plain_backward(row, lo, end, nonzero);
}

/* --- AVX-512: a block of 64 in one vector, the ends in masked loads ------- */

/* Bit i set when byte i of v is what is looked for. */
SCAN_AVX512 static inline uint64_t avx512_mask(__m512i v, int nonzero)
{
   return nonzero ? _mm512_test_epi8_mask(v, v) : _mm512_testn_epi8_mask(v, v);
}

/* Whether p[0..255] holds what is looked for, in one test of four vectors. */
SCAN_AVX512 static inline int avx512_in256(const unsigned char *p, int nonzero)
{
   __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64);
   __m512i c = _mm512_loadu_si512(p + 128), d = _mm512_loadu_si512(p + 192);
   if (nonzero)
      return _mm512_test_epi8_mask(_mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(c, d)),
                                   _mm512_set1_epi8(-1))
             != 0;
   return _mm512_testn_epi8_mask(_mm512_min_epu8(_mm512_min_epu8(a, b), _mm512_min_epu8(c, d)),
                                 _mm512_set1_epi8(-1))
          != 0;
}

/* Bit i set when p[i] is what is looked for, for i < n < 64; the bytes from
 * p + n on are not read. */
SCAN_AVX512 static inline uint64_t avx512_part(const unsigned char *p, int n, int nonzero)
{
   __mmask64 k = n > 0 ? ~0ULL >> (64 - n) : 0;
   return avx512_mask(_mm512_maskz_loadu_epi8(k, p), nonzero) & k;
}

SCAN_AVX512 static int avx512_forward(const unsigned char *row, int x, int end, int nonzero)
{
   while (x + 256 <= end && !avx512_in256(row + x, nonzero))
      x += 256;
   for (; x + 64 <= end; x += 64) {
      uint64_t m = avx512_mask(_mm512_loadu_si512(row + x), nonzero);
      if (m)
         return x + __builtin_ctzll(m);
   }
   uint64_t m = avx512_part(row + x, end - x, nonzero);
   return m ? x + __builtin_ctzll(m) : end;
}

SCAN_AVX512 static int avx512_backward(const unsigned char *row, int lo, int end, int nonzero)
{
   while (end - 256 >= lo && !avx512_in256(row + end - 256, nonzero))
      end -= 256;
   for (; end - 64 >= lo; end -= 64) {
      uint64_t m = avx512_mask(_mm512_loadu_si512(row + end - 64), nonzero);
      if (m)
         return end - 64 + (63 - __builtin_clzll(m));
   }
   uint64_t m = avx512_part(row + lo, end - lo, nonzero);
   return m ? lo + (63 - __builtin_clzll(m)) : lo - 1;
}
#endif

/* --- the searches, in the unit chosen ------------------------------------- */

static int scan_forward(const unsigned char *row, int x, int end, int nonzero)
{
#if SCAN_WIDE
   if (scan_unit == SCAN_UNIT_AVX512)
      return avx512_forward(row, x, end, nonzero);
   if (scan_unit == SCAN_UNIT_AVX2)
      return avx2_forward(row, x, end, nonzero);
#endif
   return plain_forward(row, x, end, nonzero);
}

static int scan_backward(const unsigned char *row, int lo, int end, int nonzero)
{
#if SCAN_WIDE
   if (scan_unit == SCAN_UNIT_AVX512)
      return avx512_backward(row, lo, end, nonzero);
   if (scan_unit == SCAN_UNIT_AVX2)
      return avx2_backward(row, lo, end, nonzero);
#endif
   return plain_backward(row, lo, end, nonzero);
}

int scan_find_zero_far(const unsigned char *row, int x, int end)
{
   return x < end ? scan_forward(row, x, end, 0) : end;
}

int scan_find_nonzero_far(const unsigned char *row, int x, int end)
{
   return x < end ? scan_forward(row, x, end, 1) : x;
}

int scan_run_start_far(const unsigned char *row, int x)
{
   return x > 0 ? scan_backward(row, 0, x, 0) + 1 : x;
}

int scan_find_last_nonzero_far(const unsigned char *row, int x1, int x2)
{
   return x1 <= x2 ? scan_backward(row, x1, x2 + 1, 1) : x1 - 1;
}
