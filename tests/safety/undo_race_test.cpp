/* undo_race_test.cpp: an undo that races another writer never loses a file:
 * the picture is removed only while it is the file written, and a file that
 * undo moved and cannot put back is left at NAME.~N~, with a line that says
 * so, at the first such name free, never in a hidden folder where a signal
 * or a sweep would delete it. */
#include "capture/platform/platform.h"
#include "capture/screen/screen.h"
#include "fixture.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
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

class UndoRace : public PictureTest {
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
};

/* Two racers: one changes the picture's size and puts its time back, over
 * and over, through a descriptor that follows the file wherever undo moves
 * it; the other gives the name to a file of its own as soon as it is free.
 * Neither ever removes or replaces an entry, so every file must stay in
 * sight, and the picture may go only when undo says it removed it. */
TEST_F(UndoRace, AFileMovedAndNotPutBackStaysInSight)
{
   int hits = 0, attempts = 0;
   auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(RACE_S);
   while (hits < RACE_HITS && std::chrono::steady_clock::now() < end) {
      fresh_dir();
      undo_forget();
      attempts++;
      CaptureStdout();
      ASSERT_EQ(clip_save(0, 0, 9, 4), 0);
      ASSERT_EQ(GetCapturedStdout(), "Wrote: res0.bmp\n");
      const PICTURE *written = picture_last();
      ASSERT_NE(written, nullptr);
      undo_note(written); /* as the screen's run does after every cut */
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
      CaptureStdout();
      char removed[NAME_SIZE];
      int result = undo_last(removed);
      std::string said = GetCapturedStdout();
      stop = true;
      changer.join();
      taker.join();
      EXPECT_EQ(result, 0);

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
      EXPECT_EQ(undo_last(removed), 0);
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
