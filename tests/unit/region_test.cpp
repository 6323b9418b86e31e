/* region_test.cpp: region growth takes exactly the non-zero pixels
 * 8-connected to the click, whatever the image's shape or size, and leaves no
 * mark that would change the next capture. The plain flood of fixture.h is
 * the reference for the fast one. */
#include "fixture.h"

#include "benchmark/bench.h"

#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct FLOOD {
   std::vector<char> taken; /* one flag per pixel, x + y * w */
   BOX box;                 /* the box of the taken pixels, or the click alone */
};

/* The plain flood from the click alone. */
FLOOD flood_at(BITMAP *bmp, int x, int y)
{
   FLOOD f;
   f.taken.assign((size_t)bmp->w * bmp->h, 0);
   CUT cut;
   reference_flood(bmp, x, y, &f.taken, &cut);
   f.box = cut.box;
   return f;
}

int processed_bit(int x, int y)
{
   size_t words = (source_bitmap->w + 63) / 64;
   return (processed[y * words + x / 64] >> (x % 64)) & 1;
}

/* Whether the box and the marked set of the last capture are the flood's. */
testing::AssertionResult capture_matches(const FLOOD &f)
{
   const BOX &b = clip_box;
   if (b.left != f.box.left || b.top != f.box.top || b.right != f.box.right
       || b.bottom != f.box.bottom)
      return testing::AssertionFailure()
             << "box " << b.left << "," << b.top << "-" << b.right << "," << b.bottom << ", flood "
             << f.box.left << "," << f.box.top << "-" << f.box.right << "," << f.box.bottom;
   int w = source_bitmap->w;
   for (int y = 0; y < source_bitmap->h; y++)
      for (int x = 0; x < w; x++)
         if (processed_bit(x, y) != f.taken[x + (size_t)y * w])
            return testing::AssertionFailure() << "set differs at " << x << "," << y;
   return testing::AssertionSuccess();
}

testing::AssertionResult select_matches_flood(int x, int y)
{
   region_select(x, y);
   return capture_matches(flood_at(source_bitmap, x, y));
}

class Region : public SourceTest {};

TEST_F(Region, EdgeShapesGiveTheBoxOfTheConnectedPixels)
{
   const struct {
      const char *name;
      std::vector<const char *> rows;
      int x, y;
      BOX box;
   } cases[] = {
       // clang-format off
       {"diagonal contact joins",
        {"##.....", "##.....", "..##...", "..##...", "....#..", "......."}, 0, 0, {0, 0, 4, 4}},
       {"a gap of one pixel separates",
        {"##.....", "##.....", ".......", "..##...", "..##..."}, 0, 0, {0, 0, 1, 1}},
       {"the hole is kept, the island in it not taken",
        {"#####", "#...#", "#.#.#", "#...#", "#####"}, 4, 4, {0, 0, 4, 4}},
       {"the island alone",
        {"#####", "#...#", "#.#.#", "#...#", "#####"}, 2, 2, {2, 2, 2, 2}},
       {"a click in the hole",
        {"#####", "#...#", "#.#.#", "#...#", "#####"}, 1, 1, {1, 1, 1, 1}},
       {"background pixel",
        {"#.#", "...", "#.#"}, 1, 1, {1, 1, 1, 1}},
       {"the right border does not wrap to the next row",
        {"...#", "#...", "...."}, 3, 0, {3, 0, 3, 0}},
       {"the left border does not wrap to the row before",
        {"...#", "#...", "...."}, 0, 1, {0, 1, 0, 1}},
       {"all four borders",
        {"#..#", ".##.", "#..#"}, 1, 1, {0, 0, 3, 2}},
       {"runs longer than a scan word",
        {"..#...........#########",
         "...###########.........",
         "#............#........."}, 2, 0, {2, 0, 22, 2}},
       {"a 1-pixel image", {"#"}, 0, 0, {0, 0, 0, 0}},
       {"a 1-pixel background image", {"."}, 0, 0, {0, 0, 0, 0}},
       {"a full image", {"#####", "#####", "#####"}, 2, 1, {0, 0, 4, 2}},
       {"a column", {".#", ".#", ".#", ".#"}, 1, 3, {1, 0, 1, 3}},
       {"a corridor one pixel wide, followed to its turn",
        {".#...", ".#...", ".#...", ".#...", ".#...", "..#..", "..#.."}, 1, 0, {1, 0, 2, 6}},
       {"a corridor with a branch to the side halfway",
        {".#...", ".#...", ".#...", ".#...", ".##..", ".#.#.", ".#..#", ".#..."}, 1, 0,
        {1, 0, 4, 7}},
       {"a ring of corridors meets itself",
        {".###.", ".#.#.", ".#.#.", ".#.#.", ".#.#.", ".#.#.", ".###."}, 1, 3, {1, 0, 3, 6}},
       {"a corridor ends one row before another starts",
        {".#...", ".#...", ".#...", ".#...", ".....", ".#...", ".#..."}, 1, 2, {1, 0, 1, 3}},
       // clang-format on
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      source_use(image_from_rows(c.rows));
      region_select(c.x, c.y);
      EXPECT_EQ(clip_box.left, c.box.left);
      EXPECT_EQ(clip_box.top, c.box.top);
      EXPECT_EQ(clip_box.right, c.box.right);
      EXPECT_EQ(clip_box.bottom, c.box.bottom);
      EXPECT_TRUE(capture_matches(flood_at(source_bitmap, c.x, c.y)));
   }
}

TEST_F(Region, AgreesWithThePlainFloodOnRandomImages)
{
   std::mt19937 rng(20240517);
   for (int image = 0; image < 400; image++) {
      /* widths across the word sizes of the row scans and of the table */
      int w = std::uniform_int_distribution<int>(1, 150)(rng);
      int h = std::uniform_int_distribution<int>(1, 40)(rng);
      int percent = std::uniform_int_distribution<int>(20, 90)(rng);
      BITMAP *bmp = create_bitmap(w, h);
      for (int y = 0; y < h; y++)
         for (int x = 0; x < w; x++)
            _putpixel(bmp, x, y, (int)(rng() % 100) < percent ? 1 + (int)(rng() % 255) : 0);
      source_use(bmp);
      for (int click = 0; click < 12; click++) {
         int x = (int)(rng() % w), y = (int)(rng() % h);
         ASSERT_TRUE(select_matches_flood(x, y))
             << "image " << image << " (" << w << "x" << h << ") click " << x << "," << y;
      }
   }
}

/* Vertical corridors one pixel wide, long enough to be walked a pixel a row,
 * at columns that favour the table's word edges and the image's last column,
 * joined by short steps across and with pixels beside them here and there:
 * the walk must stop exactly where the plain flood turns. */
TEST_F(Region, AgreesWithThePlainFloodOnCorridors)
{
   std::mt19937 rng(20241223);
   const int edges[] = {0, 1, 2, 61, 62, 63, 64, 65, 66, 126, 127, 128};
   for (int image = 0; image < 300; image++) {
      int w = std::uniform_int_distribution<int>(3, 200)(rng);
      int h = std::uniform_int_distribution<int>(4, 90)(rng);
      BITMAP *bmp = create_bitmap(w, h);
      clear_bitmap(bmp);
      int corridors = std::uniform_int_distribution<int>(1, 40)(rng);
      for (int c = 0; c < corridors; c++) {
         int x = rng() % 3 ? (int)(rng() % w) : std::min(edges[rng() % 12], w - 1);
         if (rng() % 8 == 0)
            x = w - 1;
         int top = (int)(rng() % h), len = 1 + (int)(rng() % h);
         vline(bmp, x, top, std::min(top + len, h - 1), 1 + (int)(rng() % 255));
         /* a step across at one end, or a pixel beside the corridor */
         int y = rng() % 2 ? top : std::min(top + len, h - 1);
         if (rng() % 3 == 0)
            y = top + (int)(rng() % (len + 1));
         int dx = rng() % 2 ? 1 : -1;
         putpixel(bmp, x + dx, std::min(y + (int)(rng() % 2), h - 1), 9); /* clipped */
      }
      source_use(bmp);
      for (int click = 0; click < 10; click++) {
         int x = (int)(rng() % w), y = (int)(rng() % h);
         for (int tries = 0; tries < 50 && !_getpixel(bmp, x, y); tries++) {
            x = (int)(rng() % w);
            y = (int)(rng() % h);
         }
         ASSERT_TRUE(select_matches_flood(x, y))
             << "image " << image << " (" << w << "x" << h << ") click " << x << "," << y;
      }
   }
}

/* Corridors side by side in one word of the table read the word's pixels
 * once per capture; a capture after the sheet changed in place, or after
 * another sheet of the same size took its place, sees the new pixels. */
TEST_F(Region, CorridorsOfOneWordSeeTheSheetAsItIsNow)
{
   /* a serpentine whose corridors all lie in the second word of each row */
   const int w = 130, h = 60;
   BITMAP *serpentine = image_serpentine(60, h, IMAGE_PAGES_PLAIN);
   BITMAP *bmp = create_bitmap(w, h);
   clear_bitmap(bmp);
   blit(serpentine, bmp, 0, 0, 66, 0, 60, h);
   source_use(bmp);
   ASSERT_TRUE(select_matches_flood(90, 30));
   /* corridors cut halfway, and two joined at the middle */
   putpixel(bmp, 90, 30, 0);
   putpixel(bmp, 96, 31, 0);
   putpixel(bmp, 101, 20, 7);
   for (int x : {90, 96, 100, 102, 80})
      EXPECT_TRUE(select_matches_flood(x, 10)) << x;
   /* another sheet of the same size, cut elsewhere */
   BITMAP *other = create_bitmap(w, h);
   clear_bitmap(other);
   blit(serpentine, other, 0, 0, 66, 0, 60, h);
   for (int y = 3; y < h; y += 7)
      putpixel(other, 98, y, 0);
   destroy_bitmap(serpentine);
   source_use(other);
   for (int x : {98, 100, 120})
      EXPECT_TRUE(select_matches_flood(x, 1)) << x;
}

TEST_F(Region, ConsecutiveCapturesStartFromAClearTable)
{
   /* a large region, a small one inside its box, and the large one again */
   const int w = 300, h = 200;
   BITMAP *bmp = create_bitmap(w, h);
   clear_to_color(bmp, 9);
   rectfill(bmp, 100, 50, 200, 150, 0);
   rectfill(bmp, 140, 90, 160, 110, 4);
   source_use(bmp);
   const struct {
      int x, y;
   } clicks[] = {{0, 0}, {150, 100}, {299, 199}, {120, 60}, {299, 0}, {155, 95}, {0, 0}};
   for (const auto &c : clicks)
      EXPECT_TRUE(select_matches_flood(c.x, c.y)) << c.x << "," << c.y;

   /* a new image of another size takes a fresh table */
   source_use(image_from_rows({"#..", "..#"}));
   EXPECT_TRUE(select_matches_flood(0, 0));
   EXPECT_TRUE(select_matches_flood(2, 1));
}

TEST_F(Region, WholeImageOf4096SquareIsOneRegion)
{
   BITMAP *bmp = create_bitmap(4096, 4096);
   clear_to_color(bmp, 1);
   source_use(bmp);
   region_select(1234, 3210);
   EXPECT_EQ(clip_box.left, 0);
   EXPECT_EQ(clip_box.top, 0);
   EXPECT_EQ(clip_box.right, 4095);
   EXPECT_EQ(clip_box.bottom, 4095);
   for (size_t i = 0; i < processed_size(4096, 4096) / sizeof(uint64_t); i++)
      ASSERT_EQ(processed[i], ~0ULL) << "word " << i;
}

TEST_F(Region, SerpentineCorridorIsFollowedToItsEnd)
{
   /* Columns of one pixel, joined alternately at the bottom and the top:
    * the corridor visits every even column, and its one end is the last. */
   const int w = 4095, h = 4096;
   BITMAP *bmp = create_bitmap(w, h);
   clear_bitmap(bmp);
   for (int x = 0; x < w; x += 2) {
      vline(bmp, x, 0, h - 1, 7);
      if (x + 2 < w)
         _putpixel(bmp, x + 1, (x / 2) % 2 ? 0 : h - 1, 7);
   }
   source_use(bmp);
   region_select(0, 0);
   EXPECT_EQ(clip_box.left, 0);
   EXPECT_EQ(clip_box.top, 0);
   EXPECT_EQ(clip_box.right, w - 1);
   EXPECT_EQ(clip_box.bottom, h - 1);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         ASSERT_EQ(processed_bit(x, y), _getpixel(bmp, x, y) != 0) << x << "," << y;
}

/* A work list that outgrows the memory ends the capture with a message and
 * 1, never with an abort, and the next capture starts from a clear table. */
TEST_F(Region, WorkListBeyondTheMemoryIsAFailure)
{
   const int side = 4096;
   BITMAP *bmp = create_bitmap(side, side);
   std::mt19937 rng(7);
   for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++)
         _putpixel(bmp, x, y, rng() % 100 < 55 ? 1 : 0);
   _putpixel(bmp, 0, 0, 1);
   source_use(bmp);
   int err[2];
   ASSERT_EQ(pipe(err), 0);
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      dup2(err[1], 2);
      /* a few MiB beyond what is mapped now: far less than the work list */
      struct rlimit was;
      int unknown = address_space_limit(4 << 20, &was);
      int failed = region_select(0, 0) == 1;
      setrlimit(RLIMIT_AS, &was);
      /* what the failed capture marked is cleared by the next one */
      int sound = select_matches_flood(0, 0);
      _exit(!unknown && failed && sound ? 0 : 1);
   }
   close(err[1]);
   std::string said = pipe_said(err[0]);
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   ASSERT_TRUE(WIFEXITED(status)) << "the capture aborted";
   EXPECT_EQ(WEXITSTATUS(status), 0);
   EXPECT_STREQ(said.c_str(), "Not enough memory for the region\n");
}

class RegionCapture : public PictureTest {};

TEST_F(RegionCapture, WritesTheBoxWithWhatLiesInIt)
{
   source_use(
       image_from_rows({"#####.", "#...#.", "#.5.#.", "#...#.", "#####.", "......", "#....."}));
   /* a click on background writes that one pixel */
   EXPECT_EQ(capture_region(5, 0), 0);
   EXPECT_TRUE(picture_is("res0.bmp", 5, 0, 5, 0));
   /* the island in the hole is not taken, but lies in the box and comes along */
   EXPECT_EQ(capture_region(0, 0), 0);
   EXPECT_TRUE(picture_is("res1.bmp", 0, 0, 4, 4));
   EXPECT_EQ(_getpixel(source_bitmap, 2, 2), '5');
}

} // namespace
