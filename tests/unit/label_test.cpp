/* label_test.cpp: the labelling of a whole sheet finds every 8-connected
 * region with its box, its pixel count and its first pixels, in raster order
 * of those, exactly as a plain flood from each unvisited pixel does. */
#include "fixture.h"

#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* One flood per region, started at each untaken non-zero pixel in raster
 * order, so the regions come out in raster order of their first pixels. */
std::vector<CUT> reference_cuts(BITMAP *bmp)
{
   std::vector<char> taken((size_t)bmp->w * bmp->h, 0);
   std::vector<CUT> cuts;
   CUT cut;
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++) {
         reference_flood(bmp, x, y, &taken, &cut);
         if (cut.pixels)
            cuts.push_back(cut);
      }
   return cuts;
}

/* Whether label_regions gives exactly the reference's cuts on shape_bitmap. */
testing::AssertionResult labels_match_flood(void)
{
   std::vector<CUT> got = {{{1, 2, 3, 4}, 5, 6, 7, 8, 9}}; /* anything already there is replaced */
   if (label_regions(&got))
      return testing::AssertionFailure() << "label_regions failed";
   std::vector<CUT> want = reference_cuts(shape_bitmap);
   if (!cuts_same(got, want))
      return testing::AssertionFailure() << "got\n"
                                         << cuts_text(got) << "want\n"
                                         << cuts_text(want);
   return testing::AssertionSuccess();
}

class Label : public SourceTest {};

TEST_F(Label, EdgeShapesGiveEveryRegionWithItsFigures)
{
   const struct {
      const char *name;
      std::vector<const char *> rows;
      std::vector<CUT> cuts; /* left, top, right, bottom, pixels, row x, y, column x, y */
   } cases[] = {
       // clang-format off
       {"diagonal contact joins",
        {"#...#", ".#.#.", "..#..", ".#...", "#...."},
        {{0, 0, 4, 4, 7, 0, 0, 0, 0}}},
       {"a region that starts as two meets below; its column-order first is lower",
        {"...#.#", "..#.#.", ".#....", "#.....", "......"},
        {{0, 0, 5, 3, 6, 3, 0, 0, 3}}},
       {"a ring with a hole and a region in the hole",
        {"#####", "#...#", "#.#.#", "#...#", "#####"},
        {{0, 0, 4, 4, 16, 0, 0, 0, 0}, {2, 2, 2, 2, 1, 2, 2, 2, 2}}},
       {"a U joined at its bottom keeps the left arm's first pixel",
        {"#...#", "#...#", "#####"},
        {{0, 0, 4, 2, 9, 0, 0, 0, 0}}},
       {"a U whose right arm starts higher",
        {"....#", "#...#", "#####"},
        {{0, 0, 4, 2, 8, 4, 0, 0, 1}}},
       {"the borders do not wrap",
        {"...#", "#...", "...#"},
        {{3, 0, 3, 0, 1, 3, 0, 3, 0}, {0, 1, 0, 1, 1, 0, 1, 0, 1}, {3, 2, 3, 2, 1, 3, 2, 3, 2}}},
       {"a 1-pixel image", {"#"}, {{0, 0, 0, 0, 1, 0, 0, 0, 0}}},
       {"a 1-pixel background image", {"."}, {}},
       {"a full image", {"#####", "#####", "#####"}, {{0, 0, 4, 2, 15, 0, 0, 0, 0}}},
       {"runs past a scan word join through a long one",
        {"#.......................................................................#",
         ".#######################################################################."},
        {{0, 0, 72, 1, 73, 0, 0, 0, 0}}},
       // clang-format on
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      source_use(image_from_rows(c.rows));
      std::vector<CUT> got;
      ASSERT_EQ(label_regions(&got), 0);
      EXPECT_EQ(cuts_text(got), cuts_text(c.cuts));
      EXPECT_TRUE(labels_match_flood());
   }
}

/* Images of every width around the 64-pixel words of the scans, with runs
 * that end on, before and after a word's edge, and rows that repeat. */
TEST_F(Label, AgreesWithThePlainFloodOnRandomImages)
{
   std::mt19937 rng(20260611);
   for (int image = 0; image < 600; image++) {
      BITMAP *bmp = image_random_runs(rng, 200, 40, 80);
      source_use(bmp);
      ASSERT_TRUE(labels_match_flood())
          << "image " << image << " (" << bmp->w << "x" << bmp->h << ")";
   }
}

TEST_F(Label, BordersOfAWideSheetAndSpritesOnTheirEdges)
{
   /* a frame around a 140 x 70 sheet, and sprites across each word edge */
   BITMAP *bmp = create_bitmap(140, 70);
   clear_bitmap(bmp);
   rect(bmp, 0, 0, 139, 69, 3);
   for (int x = 62; x < 140; x += 64)
      rectfill(bmp, x, 10 + x / 8, x + 3, 20 + x / 8, 5);
   putpixel(bmp, 138, 68, 9);
   source_use(bmp);
   EXPECT_TRUE(labels_match_flood());
   std::vector<CUT> cuts;
   ASSERT_EQ(label_regions(&cuts), 0);
   /* the frame, the two sprites and the pixel touching the frame's corner */
   EXPECT_EQ(cuts.size(), 3u);
}

TEST_F(Label, AChosenBackgroundLeavesIndexZeroAPicturePixel)
{
   source_use(image_from_rows({"77777", "7.777", "777z7", "77777"}));
   ASSERT_EQ(background_use('7'), 0);
   std::vector<CUT> got;
   ASSERT_EQ(label_regions(&got), 0);
   EXPECT_EQ(cuts_text(got), cuts_text({{1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 2, 3, 2, 1, 3, 2, 3, 2}}));
}

TEST_F(Label, AFullLargeSheetIsOneRegion)
{
   BITMAP *bmp = create_bitmap(1000, 700);
   clear_to_color(bmp, 1);
   source_use(bmp);
   std::vector<CUT> got;
   ASSERT_EQ(label_regions(&got), 0);
   EXPECT_EQ(cuts_text(got), cuts_text({{0, 0, 999, 699, 700000, 0, 0, 0, 0}}));
}

/* Where the system will not promise room for the most regions there can be,
 * the lists grow as they go; where they cannot grow, the labelling fails
 * whole, with one line, and leaves no cuts. */
TEST_F(Label, LittleAddressSpaceGrowsTheListsOrFailsWhole)
{
   const int w = 2048, h = 1024;
   BITMAP *bmp = create_bitmap(w, h);
   std::mt19937 rng(3);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         _putpixel(bmp, x, y, rng() % 100 < 20 ? 4 : 0);
   source_use(bmp);
   const std::vector<CUT> want = reference_cuts(shape_bitmap);
   const struct {
      int megabytes; /* beyond what is mapped when the labelling starts */
      int result;
      const char *said;
   } cases[] = {
       {32, 0, ""},
       {1, 1, "Not enough memory for the regions\n"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.megabytes);
      int err[2];
      ASSERT_EQ(pipe(err), 0);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
         dup2(err[1], 2);
         std::vector<CUT> got = {{{7, 7, 7, 7}, 7, 7, 7, 7, 7}};
         got.reserve(want.size() + 1); /* the comparison below needs no room */
         struct rlimit was;
         int unknown = address_space_limit((rlim_t)c.megabytes << 20, &was);
         int result = label_regions(&got);
         bool right = result == 0 ? cuts_same(got, want) : got.empty();
         _exit(!unknown && result == c.result && right ? 0 : 1);
      }
      close(err[1]);
      std::string said = pipe_said(err[0]);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "the labelling aborted";
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_STREQ(said.c_str(), c.said);
   }
}

} // namespace
