/* label_strips_test.cpp: the labelling in strips on threads gives exactly
 * the cuts of the single sweep, in the same order, whatever the number of
 * strips: on random images whose regions cross the seams in every way, and
 * on the benchmark's own images. */
#include "fixture.h"

#include "benchmark/bench.h"

#include <random>

namespace {

const int strip_counts[] = {1, 2, 3, 7}; /* 1 runs the strips' code on one strip */

/* Whether every number of strips gives the single sweep's cuts on
 * shape_bitmap. */
testing::AssertionResult strips_match_single(void)
{
   std::vector<CUT> want;
   if (label_regions_in(&want, 1))
      return testing::AssertionFailure() << "the single sweep failed";
   for (int n : strip_counts) {
      std::vector<CUT> got = {{{4, 5, 6, 7}, 8, 1, 2, 3, 4}}; /* anything there is replaced */
      if (label_regions_in(&got, n))
         return testing::AssertionFailure() << n << " strips failed";
      if (n > 1 && !cuts_same(got, want))
         return testing::AssertionFailure() << n << " strips gave\n"
                                            << cuts_text(got) << "the single sweep\n"
                                            << cuts_text(want);
   }
   return testing::AssertionSuccess();
}

class LabelStrips : public SourceTest {};

/* Tall thin images cut into strips of a few rows, so that regions cross one
 * seam, several, or start right on one; with rows that repeat across a
 * seam, as a sprite's straight sides make them. */
TEST_F(LabelStrips, RandomImagesGiveTheSingleSweepsCuts)
{
   std::mt19937 rng(20261226);
   for (int image = 0; image < 400; image++) {
      BITMAP *bmp = image_random_runs(rng, 150, 90, 60);
      source_use(bmp);
      ASSERT_TRUE(strips_match_single())
          << "image " << image << " (" << bmp->w << "x" << bmp->h << ")";
   }
}

/* Shapes whose join across a seam the single sweep makes in a particular
 * way: a U whose arms meet only below a seam, a diagonal step over a seam,
 * and a region whose column-order first pixel lies in a lower strip. */
TEST_F(LabelStrips, ShapesThatMeetOnlyBelowASeam)
{
   const std::vector<std::vector<const char *>> images = {
       {"#....#", "#....#", "#....#", "#....#", "#....#", "######"},
       {"#.....", ".#....", "..#...", "...#..", "....#.", ".....#"},
       {"....##", "...#..", "..#...", ".#....", "#.....", "#....."},
       {"#.#.#.", ".#.#.#", "#.#.#.", ".#.#.#", "#.#.#.", ".#.#.#"},
   };
   for (size_t i = 0; i < images.size(); i++) {
      SCOPED_TRACE(i);
      source_use(image_from_rows(images[i]));
      EXPECT_TRUE(strips_match_single());
   }
}

TEST_F(LabelStrips, TheBenchmarksImagesGiveTheSingleSweepsCuts)
{
   const int w = 301, h = 257; /* strips and words of uneven sizes */
   BITMAP *(*const draw[])(int, int, int) = {image_full,   image_serpentine, image_noise,
                                             image_specks, image_dots,       image_sheet,
                                             image_sparse};
   for (size_t i = 0; i < sizeof(draw) / sizeof(draw[0]); i++) {
      SCOPED_TRACE(i);
      source_use(draw[i](w, h, IMAGE_PAGES_PLAIN));
      EXPECT_TRUE(strips_match_single());
   }
   source_use(image_sprites(IMAGE_PAGES_PLAIN));
   EXPECT_TRUE(strips_match_single());
}

} // namespace
