/* noflick_test.cpp: the double buffer's bookkeeping: which areas an update
 * copies to the screen, the order of the lists, restore, and release. The
 * screen is a memory bitmap painted in a colour the buffer never holds, so
 * every pixel an update copied shows. */
#include "overlay/noflick.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <malloc.h>
#include <vector>

namespace {

const int W = 32, H = 24; /* buffer and screen size */
const int UNCOPIED = 255; /* screen colour where no update copied anything */

struct AREA {
   int x, y, w, h;
};

/* Bytes the heap holds, to see that what was taken was given back. */
size_t heap_in_use()
{
   struct mallinfo2 m = mallinfo2();
   return m.uordblks + m.hblkhd;
}

/* Blocks freed into the allocator's per-thread cache still count as held;
 * CTest runs the tests with that cache off, so the count is exact there. */
bool heap_count_exact()
{
   size_t before = heap_in_use();
   void *volatile block = malloc(40);
   free(block);
   return heap_in_use() == before;
}

#define SKIP_UNLESS_HEAP_COUNT_EXACT()                                                             \
   if (!heap_count_exact())                                                                        \
   GTEST_SKIP() << "freed blocks stay cached; run with GLIBC_TUNABLES=glibc.malloc.tcache_count=0"

class Noflick : public testing::Test {
 protected:
   void SetUp() override
   {
      saved_screen = screen;
      screen = create_bitmap(W, H);
      clear_to_color(screen, UNCOPIED);
      ASSERT_EQ(noflick_init(W, H), 0);
      for (int y = 0; y < H; y++)
         for (int x = 0; x < W; x++)
            _putpixel(noflick_buffer, x, y, pattern(x, y));
   }
   void TearDown() override
   {
      noflick_exit();
      destroy_bitmap(screen);
      screen = saved_screen;
   }
   static int pattern(int x, int y) { return 1 + (x + 5 * y) % 200; }

   /* Whether exactly the pixels inside one of areas (or all, for full) were
    * copied from the buffer, and nothing else; then paints the screen over. */
   static testing::AssertionResult copied_exactly(const std::vector<AREA> &areas, bool full)
   {
      testing::AssertionResult result = testing::AssertionSuccess();
      for (int y = 0; result && y < H; y++)
         for (int x = 0; result && x < W; x++) {
            bool inside = full;
            for (const AREA &a : areas)
               inside |= x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h;
            int want = inside ? _getpixel(noflick_buffer, x, y) : UNCOPIED;
            if (_getpixel(screen, x, y) != want)
               result = testing::AssertionFailure()
                        << (inside ? "not copied" : "copied") << " at " << x << "," << y;
         }
      clear_to_color(screen, UNCOPIED);
      return result;
   }

   BITMAP *saved_screen = NULL;
};

TEST_F(Noflick, UpdateCopiesTheFramesAreasOrOneFullCopyBeyondTheBufferArea)
{
   const struct {
      const char *name;
      std::vector<AREA> before; /* registered in the frame before */
      std::vector<AREA> now;    /* registered after restoring those */
      bool full;
   } cases[] = {
       {"both lists empty", {}, {}, false},
       {"one small mark", {}, {{2, 3, 5, 4}}, false},
       {"removed and drawn marks", {{0, 0, 4, 4}}, {{10, 10, 4, 4}}, false},
       {"equal to the buffer within a frame", {}, {{0, 0, 16, 24}, {0, 0, 16, 24}}, false},
       {"equal to the buffer, restore included", {{0, 0, 16, 24}}, {{0, 0, 16, 24}}, false},
       {"one pixel more within a frame", {}, {{0, 0, 16, 24}, {0, 0, 16, 24}, {0, 0, 1, 1}}, true},
       {"one pixel more, restore included", {{0, 0, 16, 24}}, {{0, 0, 16, 24}, {0, 0, 1, 1}}, true},
       {"first frame with the whole buffer", {}, {{0, 0, W, H}}, false},
       {"whole buffer restored and drawn", {{0, 0, W, H}}, {{0, 0, W, H}}, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      noflick_exit();
      ASSERT_EQ(noflick_init(W, H), 0);
      for (const AREA &a : c.before)
         ASSERT_EQ(noflick_add(a.x, a.y, a.w, a.h), 0);
      noflick_update();
      clear_to_color(screen, UNCOPIED);

      noflick_restore();
      for (const AREA &a : c.now)
         ASSERT_EQ(noflick_add(a.x, a.y, a.w, a.h), 0);
      DIRTY_RECT *drawn = new_rects;
      ASSERT_EQ(noflick_update(), 0);
      std::vector<AREA> areas = c.before;
      areas.insert(areas.end(), c.now.begin(), c.now.end());
      EXPECT_TRUE(copied_exactly(areas, c.full));
      /* the frame's marks are what the next frame restores */
      EXPECT_EQ(old_rects, drawn);
      EXPECT_EQ(new_rects, nullptr);
      EXPECT_EQ(dirty_area, 0);
   }
}

TEST_F(Noflick, ListsAreStacksWithTheMostRecentFirst)
{
   ASSERT_EQ(noflick_add(1, 2, 3, 4), 0);
   ASSERT_EQ(noflick_add(5, 6, 7, 8), 0);
   ASSERT_EQ(noflick_add(9, 10, 11, 12), 0);
   EXPECT_EQ(dirty_area, 3 * 4 + 7 * 8 + 11 * 12);
   const AREA want[] = {{9, 10, 11, 12}, {5, 6, 7, 8}, {1, 2, 3, 4}};
   DIRTY_RECT *node = new_rects;
   for (const AREA &a : want) {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->x, a.x);
      EXPECT_EQ(node->y, a.y);
      ASSERT_EQ(node->background->w, a.w);
      ASSERT_EQ(node->background->h, a.h);
      for (int y = 0; y < a.h; y++)
         for (int x = 0; x < a.w; x++)
            ASSERT_EQ(_getpixel(node->background, x, y), pattern(a.x + x, a.y + y));
      node = node->next;
   }
   EXPECT_EQ(node, nullptr);

   /* an update keeps the order when the list becomes the old one */
   DIRTY_RECT *head = new_rects;
   noflick_update();
   EXPECT_EQ(old_rects, head);
   EXPECT_EQ(old_rects->next->next->x, 1);
}

TEST_F(Noflick, RestorePutsOverlappingBackgroundsBack)
{
   /* The second mark's background holds part of the first mark; only
    * restoring the most recent first brings back the picture. */
   ASSERT_EQ(noflick_add(2, 2, 10, 8), 0);
   rectfill(noflick_buffer, 2, 2, 11, 9, 250);
   ASSERT_EQ(noflick_add(6, 5, 12, 12), 0);
   rectfill(noflick_buffer, 6, 5, 17, 16, 251);
   noflick_update();
   DIRTY_RECT *marks = old_rects;

   ASSERT_EQ(noflick_restore(), 0);
   for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
         ASSERT_EQ(_getpixel(noflick_buffer, x, y), pattern(x, y)) << x << "," << y;
   EXPECT_EQ(dirty_area, 10 * 8 + 12 * 12);
   /* the nodes stay until the update */
   EXPECT_EQ(old_rects, marks);
   EXPECT_EQ(new_rects, nullptr);
}

TEST_F(Noflick, ListPrimitivesLinkUnlinkAndRelease)
{
   SKIP_UNLESS_HEAP_COUNT_EXACT();
   size_t before = heap_in_use();
   DIRTY_RECT *list = NULL;
   EXPECT_EQ(rect_pop(&list), nullptr);
   rect_drop(&list); /* harmless on an empty list */

   DIRTY_RECT *a = rect_push(&list), *b = rect_push(&list), *c = rect_push(&list);
   ASSERT_TRUE(a && b && c);
   EXPECT_EQ(list, c);
   EXPECT_EQ(c->next, b);
   EXPECT_EQ(b->next, a);
   EXPECT_EQ(a->next, nullptr);
   EXPECT_EQ(c->background, nullptr);

   EXPECT_EQ(rect_pop(&list), c);
   EXPECT_EQ(c->next, nullptr);
   EXPECT_EQ(list, b);
   free(c);

   b->background = create_bitmap(16, 16);
   rect_drop(&list);
   EXPECT_EQ(list, a);
   rect_drop(&list);
   EXPECT_EQ(list, nullptr);
   EXPECT_EQ(heap_in_use(), before);
}

TEST_F(Noflick, ExitReleasesTheBufferAndNodesLeftInBothLists)
{
   SKIP_UNLESS_HEAP_COUNT_EXACT();
   noflick_exit();
   size_t before = heap_in_use();
   ASSERT_EQ(noflick_init(W, H), 0);
   ASSERT_EQ(noflick_add(0, 0, 8, 8), 0);
   ASSERT_EQ(noflick_add(4, 4, 20, 12), 0);
   noflick_update();
   noflick_restore();
   ASSERT_EQ(noflick_add(1, 1, 3, 3), 0);
   ASSERT_NE(old_rects, nullptr);
   ASSERT_NE(new_rects, nullptr);

   noflick_exit();
   EXPECT_EQ(noflick_buffer, nullptr);
   EXPECT_EQ(old_rects, nullptr);
   EXPECT_EQ(new_rects, nullptr);
   EXPECT_EQ(heap_in_use(), before);
}

TEST_F(Noflick, ForgetReleasesEveryNodeSoNothingOldIsPutBack)
{
   SKIP_UNLESS_HEAP_COUNT_EXACT();
   size_t before = heap_in_use();
   ASSERT_EQ(noflick_add(0, 0, 8, 8), 0);
   noflick_update();
   ASSERT_EQ(noflick_add(4, 4, 6, 6), 0);
   ASSERT_NE(old_rects, nullptr);
   ASSERT_NE(new_rects, nullptr);
   noflick_forget();
   EXPECT_EQ(old_rects, nullptr);
   EXPECT_EQ(new_rects, nullptr);
   EXPECT_EQ(heap_in_use(), before);
   /* a buffer redrawn since keeps its new pixels through the next frame */
   clear_to_color(noflick_buffer, 7);
   noflick_restore();
   EXPECT_EQ(_getpixel(noflick_buffer, 2, 2), 7);
   clear_to_color(screen, UNCOPIED);
   noflick_update();
   EXPECT_EQ(_getpixel(screen, 2, 2), UNCOPIED); /* and copies nothing */
}

} // namespace
