/* floors.cpp: the read pass that stands for the least any work must do
 * when it looks at every pixel: the bytes ORed together in the widest
 * vectors the machine has, chosen when the bench runs, so that no floor is
 * slower than the memory allows. */
#include "bench.h"

#include <immintrin.h>

/* The bytes past the last whole vector, one word and then one byte at a
 * time. */
static uint64_t floor_tail(const unsigned char *pixels, size_t from, size_t n)
{
   uint64_t a = 0;
   for (; from + 8 <= n; from += 8) {
      uint64_t v;
      __builtin_memcpy(&v, pixels + from, 8);
      a |= v;
   }
   for (; from < n; from++)
      a |= pixels[from];
   return a;
}

__attribute__((target("avx512f"))) static uint64_t floor_pass512(const unsigned char *pixels,
                                                                 size_t n)
{
   __m512i a = _mm512_setzero_si512(), b = a, c = a, d = a;
   size_t i = 0;
   for (; i + 256 <= n; i += 256) {
      a = _mm512_or_si512(a, _mm512_loadu_si512(pixels + i));
      b = _mm512_or_si512(b, _mm512_loadu_si512(pixels + i + 64));
      c = _mm512_or_si512(c, _mm512_loadu_si512(pixels + i + 128));
      d = _mm512_or_si512(d, _mm512_loadu_si512(pixels + i + 192));
   }
   a = _mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(c, d));
   alignas(64) uint64_t lanes[8];
   _mm512_store_si512(lanes, a);
   uint64_t r = floor_tail(pixels, i, n);
   for (uint64_t lane : lanes)
      r |= lane;
   return r;
}

__attribute__((target("avx2"))) static uint64_t floor_pass256(const unsigned char *pixels, size_t n)
{
   __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
   size_t i = 0;
   for (; i + 128 <= n; i += 128) {
      a = _mm256_or_si256(a, _mm256_loadu_si256((const __m256i *)(pixels + i)));
      b = _mm256_or_si256(b, _mm256_loadu_si256((const __m256i *)(pixels + i + 32)));
      c = _mm256_or_si256(c, _mm256_loadu_si256((const __m256i *)(pixels + i + 64)));
      d = _mm256_or_si256(d, _mm256_loadu_si256((const __m256i *)(pixels + i + 96)));
   }
   a = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
   alignas(32) uint64_t lanes[4];
   _mm256_store_si256((__m256i *)lanes, a);
   uint64_t r = floor_tail(pixels, i, n);
   for (uint64_t lane : lanes)
      r |= lane;
   return r;
}

static uint64_t floor_pass64(const unsigned char *pixels, size_t n)
{
   uint64_t a = 0, b = 0, c = 0, d = 0;
   size_t i = 0;
   for (; i + 32 <= n; i += 32) {
      uint64_t v[4];
      __builtin_memcpy(v, pixels + i, 32);
      a |= v[0];
      b |= v[1];
      c |= v[2];
      d |= v[3];
   }
   return a | b | c | d | floor_tail(pixels, i, n);
}

const char *bench_read_unit(void)
{
   if (__builtin_cpu_supports("avx512f"))
      return "AVX-512";
   return __builtin_cpu_supports("avx2") ? "AVX2" : "64-bit words";
}

uint64_t bench_read_pass(const unsigned char *pixels, size_t n)
{
   if (__builtin_cpu_supports("avx512f"))
      return floor_pass512(pixels, n);
   if (__builtin_cpu_supports("avx2"))
      return floor_pass256(pixels, n);
   return floor_pass64(pixels, n);
}
