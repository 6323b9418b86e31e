/* undo_test.cpp: undo removes this run's latest pictures, newest first, and
 * only while each is the very file written; a file changed, replaced or
 * removed behind pluk's back, or one this run never wrote, is left alone;
 * and against racing writers, a file undo moved and cannot put back stays
 * in sight at NAME.~N~, never in a hidden folder where it would be lost. */
#include "capture/screen/screen.h"
#include "fixture.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const double RACE_S = 20; /* the longest the attempts may go on */
const int RACE_HITS = 5;  /* undos that met the whole race, enough to stop */

/* The visible names in the folder (hidden folders not entered) whose file is
 * the one open on fd; any hidden entry other than a file is reported in
 * *hidden. */
std::vector<std::string> names_of(int fd, std::vector<std::string> *hidden)
{
   struct stat want;
   fstat(fd, &want);
   std::vector<std::string> names;
   DIR *d = opendir(".");
   while (struct dirent *e = d ? readdir(d) : NULL) {
      struct stat st;
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || lstat(e->d_name, &st) != 0)
         continue;
      if (S_ISDIR(st.st_mode))
         hidden->push_back(e->d_name);
      else if (st.st_ino == want.st_ino && st.st_dev == want.st_dev)
         names.push_back(e->d_name);
   }
   if (d)
      closedir(d);
   std::sort(names.begin(), names.end());
   return names;
}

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

/* Two racers: one changes the picture's size and puts its time back, over
 * and over, through a descriptor that follows the file wherever undo moves
 * it; the other gives the name to a file of its own as soon as it is free.
 * Neither ever removes or replaces an entry, so every file must stay in
 * sight, and the picture may go only when undo says it removed it. */
TEST_F(Undo, ARacingWriterNeverLosesAFile)
{
   int hits = 0, attempts = 0;
   auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(RACE_S);
   while (hits < RACE_HITS && std::chrono::steady_clock::now() < end) {
      fresh_dir();
      undo_forget();
      attempts++;
      ASSERT_EQ(cut(10), "Wrote: res0.bmp\n");
      make_file("spare", "another writer's file");
      /* every other time an earlier backup holds the first numbered name */
      int backup = attempts % 2 == 0;
      if (backup)
         make_file("res0.bmp.~1~", "an earlier backup");
      std::string aside = backup ? "res0.bmp.~2~" : "res0.bmp.~1~";
      int picture = open("res0.bmp", O_RDWR);
      int spare = open("spare", O_RDONLY);
      ASSERT_GE(picture, 0);
      ASSERT_GE(spare, 0);
      struct stat st;
      fstat(picture, &st);
      std::atomic<bool> stop(false), placed(false);
      std::thread changer([&] {
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         for (off_t size = st.st_size + 1; !stop; size ^= 1) {
            if (ftruncate(picture, size) != 0 || futimens(picture, times) != 0)
               break;
         }
      });
      std::thread taker([&] {
         while (!stop && !placed)
            placed = link("spare", "res0.bmp") == 0;
      });
      std::string said = undo();
      stop = true;
      changer.join();
      taker.join();

      std::vector<std::string> hidden;
      std::vector<std::string> at = names_of(picture, &hidden);
      std::vector<std::string> spare_at = names_of(spare, &hidden);
      struct stat now;
      fstat(picture, &now);
      if (said == "Removed: res0.bmp\n")
         EXPECT_EQ(now.st_nlink, 0u) << "undo said it removed the picture";
      else if (said == "Kept: res0.bmp\n")
         EXPECT_EQ(at, std::vector<std::string>({"res0.bmp"})) << "kept, so back at its name";
      else {
         EXPECT_EQ(said, "Kept: res0.bmp as " + aside + "\n");
         EXPECT_EQ(at, std::vector<std::string>({aside})) << said;
         hits++;
      }
      if (placed) {
         EXPECT_EQ(spare_at, std::vector<std::string>({"res0.bmp", "spare"})) << said;
      }
      if (backup) {
         EXPECT_EQ(file_text("res0.bmp.~1~"), "an earlier backup") << said;
      }
      EXPECT_TRUE(hidden.empty()) << said << "a folder is left: " << hidden[0];
      EXPECT_EQ(undo(), "none");
      close(picture);
      close(spare);
      if (HasFailure())
         break;
   }
   printf("%d of %d undos met the whole race\n", hits, attempts);
   if (!HasFailure() && hits == 0)
      GTEST_SKIP() << "the race was never met in " << RACE_S << " s";
}

} // namespace
