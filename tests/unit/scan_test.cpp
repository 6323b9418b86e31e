/* scan_test.cpp: the row searches give the answers of a plain byte-by-byte
 * look in every vector unit this machine has, on rows of every length and
 * alignment, and never take an answer from a byte outside the row. */
#include "capture/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

/* The searches as plain loops over the bytes. */
int bytes_first(const unsigned char *row, int x, int end, bool nonzero)
{
   for (; x < end; x++)
      if ((row[x] != 0) == nonzero)
         return x;
   return end;
}

int bytes_last(const unsigned char *row, int x1, int x2, bool nonzero)
{
   for (; x2 >= x1; x2--)
      if ((row[x2] != 0) == nonzero)
         return x2;
   return x1 - 1;
}

const char *unit_name(int unit)
{
   return unit == SCAN_UNIT_AVX512 ? "AVX-512" : unit == SCAN_UNIT_AVX2 ? "AVX2" : "plain";
}

class Scan : public ::testing::Test {
 protected:
   /* every unit after the test, as at start-up */
   void TearDown() override { scan_unit_use(scan_unit_best()); }

   /* The units this machine can run; the plain one always. */
   static std::vector<int> units()
   {
      std::vector<int> all;
      for (int unit = SCAN_UNIT_PLAIN; unit <= SCAN_UNIT_AVX512; unit++)
         if (scan_unit_use(unit) == 0)
            all.push_back(unit);
      return all;
   }
};

/* One byte sought (or none) among bytes of the other kind, at every place of
 * rows 0..200 long at every alignment to the widest vector, with the sought
 * kind just outside the row on both sides, where no answer may come from. */
TEST_F(Scan, LongSearchesFindEveryPlaceOnEveryLengthAndAlignment)
{
   const int most = 200, guard = 64;
   alignas(64) static unsigned char buffer[guard + 64 + most + guard];
   EXPECT_EQ(scan_unit_use(SCAN_UNIT_AVX512 + 1), 1);
   for (int unit : units()) {
      ASSERT_EQ(scan_unit_use(unit), 0);
      for (int nonzero = 0; nonzero <= 1; nonzero++) {
         const unsigned char sought = nonzero ? 9 : 0, other = nonzero ? 0 : 200;
         for (int n = 0; n <= most; n++)
            for (int align = 0; align < 64; align++) {
               unsigned char *row = buffer + guard + align;
               memset(buffer, sought, sizeof(buffer));
               memset(row, other, n);
               for (int at = -1; at < n; at++) {
                  if (at >= 0)
                     row[at] = sought;
                  int first = bytes_first(row, 0, n, nonzero),
                      last = bytes_last(row, 0, n - 1, nonzero);
                  if (nonzero) {
                     ASSERT_EQ(scan_find_nonzero_far(row, 0, n), first)
                         << unit_name(unit) << " length " << n << " alignment " << align;
                     ASSERT_EQ(scan_find_last_nonzero_far(row, 0, n - 1), last)
                         << unit_name(unit) << " length " << n << " alignment " << align;
                  }
                  else {
                     ASSERT_EQ(scan_find_zero_far(row, 0, n), first)
                         << unit_name(unit) << " length " << n << " alignment " << align;
                     ASSERT_EQ(scan_run_start_far(row, n), last + 1)
                         << unit_name(unit) << " length " << n << " alignment " << align;
                  }
                  if (at >= 0)
                     row[at] = other;
               }
            }
      }
   }
}

/* Rows of many runs, from sparse to dense and from short runs to long, each
 * searched through the functions the capture calls, from random places, so
 * that short searches and the hand-over to the long ones are both crossed. */
TEST_F(Scan, SearchesAgreeWithTheBytesOnRandomRows)
{
   std::mt19937 rng(20261226);
   std::vector<unsigned char> bytes(2048);
   for (int unit : units()) {
      ASSERT_EQ(scan_unit_use(unit), 0);
      for (int image = 0; image < 600; image++) {
         int w = std::uniform_int_distribution<int>(1, 1500)(rng);
         int mean = std::uniform_int_distribution<int>(1, 700)(rng); /* mean run length */
         const unsigned char *row = bytes.data() + rng() % 64;
         unsigned char *fill = bytes.data();
         int value = (int)(rng() % 2);
         for (size_t i = 0; i < bytes.size(); i++) {
            if (rng() % (unsigned)mean == 0)
               value = !value;
            fill[i] = value ? (unsigned char)(1 + rng() % 255) : 0;
         }
         for (int look = 0; look < 40; look++) {
            int x = (int)(rng() % w), x2 = x + (int)(rng() % (w - x));
            SCOPED_TRACE(::testing::Message() << unit_name(unit) << " row " << image << " (" << w
                                              << ") from " << x << " to " << x2);
            ASSERT_EQ(scan_find_zero(row, x, w), bytes_first(row, x, w, false));
            ASSERT_EQ(scan_find_nonzero(row, x, x2 + 1), bytes_first(row, x, x2 + 1, true));
            ASSERT_EQ(scan_find_last_nonzero(row, x, x2), bytes_last(row, x, x2, true));
            if (row[x2]) {
               ASSERT_EQ(scan_run_start(row, x2), bytes_last(row, 0, x2, false) + 1);
            }
         }
      }
   }
}

} // namespace
