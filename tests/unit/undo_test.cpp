/* undo_test.cpp: undo removes this run's latest pictures, newest first, and
 * only while each is the very file written; a file changed, replaced or
 * removed behind pluk's back, or one this run never wrote, is left alone. */
#include "capture/screen/screen.h"
#include "fixture.h"

#include <fstream>
#include <sys/stat.h>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class Undo : public PictureTest {
 protected:
   void SetUp() override
   {
      PictureTest::SetUp();
      undo_forget();
      BITMAP *bmp = create_bitmap(20, 10);
      clear_to_color(bmp, 5);
      source_use(bmp);
   }
   void TearDown() override
   {
      undo_forget();
      PictureTest::TearDown();
   }
   /* Writes a w x h clip of the source; returns what save_picture printed. */
   static std::string cut(int w)
   {
      CaptureStdout();
      EXPECT_EQ(clip_save(0, 0, w - 1, 4), 0);
      const PICTURE *written = picture_last();
      EXPECT_NE(written, nullptr);
      if (written)
         undo_note(written); /* as the screen's run does after every cut */
      return GetCapturedStdout();
   }
   /* One undo; returns what it printed, or "none" when nothing was left. */
   static std::string undo()
   {
      CaptureStdout();
      char removed[NAME_SIZE];
      EXPECT_EQ(undo_last(removed), 0);
      std::string out = GetCapturedStdout();
      return out.empty() ? "none" : out;
   }
};

TEST_F(Undo, RemovesNewestFirstAndFreesTheNumbers)
{
   EXPECT_EQ(cut(3), "Wrote: res0.bmp\n");
   EXPECT_EQ(cut(4), "Wrote: res1.bmp\n");
   EXPECT_EQ(undo(), "Removed: res1.bmp\n");
   EXPECT_EQ(entries(), std::vector<std::string>({"res0.bmp"}));
   EXPECT_EQ(cut(5), "Wrote: res1.bmp\n"); /* the freed number is taken again */
   EXPECT_EQ(undo(), "Removed: res1.bmp\n");
   EXPECT_EQ(undo(), "Removed: res0.bmp\n");
   EXPECT_EQ(undo(), "none");
   EXPECT_TRUE(entries().empty());
}

TEST_F(Undo, KeepsWhatChangedBehindItsBack)
{
   struct {
      const char *what;
      void (*change)(const char *name);
   } cases[] = {
       {"removed", [](const char *name) { unlink(name); }},
       {"one byte longer", [](const char *name) { std::ofstream(name, std::ios::app) << 'x'; }},
       {"touched, one nanosecond on",
        [](const char *name) {
           struct stat st;
           lstat(name, &st);
           st.st_mtim.tv_nsec = (st.st_mtim.tv_nsec + 1) % 1000000000;
           struct timespec times[2] = {st.st_atim, st.st_mtim};
           utimensat(AT_FDCWD, name, times, 0);
        }},
       {"replaced by a copy of the same size and time",
        [](const char *name) {
           struct stat st;
           lstat(name, &st);
           std::ifstream in(name, std::ios::binary);
           std::ofstream("copy", std::ios::binary) << in.rdbuf();
           struct timespec times[2] = {st.st_atim, st.st_mtim};
           utimensat(AT_FDCWD, "copy", times, 0);
           rename("copy", name);
        }},
   };
   for (auto c : cases) {
      fresh_dir();
      undo_forget();
      cut(3);
      c.change("res0.bmp");
      std::vector<std::string> before = entries();
      EXPECT_EQ(undo(), "Kept: res0.bmp\n") << c.what;
      EXPECT_EQ(entries(), before) << c.what << ": nothing is removed, nothing left behind";
      EXPECT_EQ(undo(), "none") << c.what << ": the kept picture leaves the list";
   }
}

TEST_F(Undo, NeverTouchesAFileThisRunDidNotWrite)
{
   std::ofstream("res0.bmp") << "someone else's";
   EXPECT_EQ(cut(3), "Wrote: res1.bmp\n");
   EXPECT_EQ(undo(), "Removed: res1.bmp\n");
   EXPECT_EQ(undo(), "none");
   EXPECT_EQ(entries(), std::vector<std::string>({"res0.bmp"}));
}

} // namespace
