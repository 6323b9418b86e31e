/* picture_test.cpp: picture output: the first free name, never a name that
 * is taken however it is taken, never an overwrite even by a racing process,
 * and each type written with its pixels and palette or not at all. */
#include "capture/capture.h"
#include "capture/platform/platform.h"
#include "fixture.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/wait.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Looks at the entry itself, so a dangling link still counts as a link. A missing name gives
// false, because st is read only once lstat has succeeded.
bool is_link(const std::string &name)
{
   struct stat st;
   return lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every test gets a source whose pixels depend on their position and cuts the same clip from it,
// so a picture can be checked both for its content and for where it was cut.
class Picture : public PictureTest {
 protected:
   void SetUp() override
   {
      PictureTest::SetUp();
      BITMAP *bmp = create_bitmap(37, 23);
      // No two pixels of a row or of a column share a value: a step right adds 7 and a step down
      // adds 13, modulo 256. The clip's corner (5, 3) holds 35 + 39 = 74, its neighbours 81 and
      // 87, so a clip cut one pixel off is noticed.
      for (int y = 0; y < bmp->h; y++)
         for (int x = 0; x < bmp->w; x++)
            _putpixel(bmp, x, y, (x * 7 + y * 13) % 256);
      source_use(bmp);
   }
   /* Saves the odd-sized clip (5, 3)-(25, 13) of the source. */
   static int save_clip()
   {
      // Both corners are included, so the size is 25 - 5 + 1 = 21 by 13 - 3 + 1 = 11. A sub-bitmap
      // shares its parent's pixels, and destroying it leaves the source whole for the next save. A
      // BMP row of 21 bytes also needs padding to 24.
      BITMAP *clip = create_sub_bitmap(source_bitmap, 5, 3, 21, 11);
      int result = save_picture(clip);
      destroy_bitmap(clip);
      return result;
   }
};

TEST_F(Picture, NamesArePrefixNumberAndType)
{
   const struct {
      const char *prefix, *type;
      int n;
      const char *name;
   } cases[] = {
       {"res", "bmp", 0, "res0.bmp"},
       {"res", "bmp", 9, "res9.bmp"},
       {"res", "bmp", 10, "res10.bmp"},
       {"sp", "TGA", 42, "sp42.TGA"},
       {"1234567", "pcx", 999, "1234567999.pcx"},
   };
   for (const auto &c : cases) {
      // picture_name takes prefix and type from these globals, not from arguments, so both must be
      // set before the call.
      strcpy(result_prefix, c.prefix);
      strcpy(result_type, c.type);
      char name[NAME_SIZE];
      picture_name(name, c.n);
      EXPECT_STREQ(name, c.name);
   }
}

TEST_F(Picture, TakesTheFirstFreeNumberEachTime)
{
   // Each case is a set of names already there and the names that two saves in a row must choose.
   // With res0 and res2 present, the first save fills the gap at res1 and the second passes 0, 1
   // and 2 to reach res3.
   const struct {
      const char *name;
      std::vector<std::string> present;
      const char *written[2];
   } cases[] = {
       {"empty folder", {}, {"res0.bmp", "res1.bmp"}},
       {"gaps are filled first", {"res0.bmp", "res2.bmp"}, {"res1.bmp", "res3.bmp"}},
       {"no leading zeros",
        {"res0.bmp", "res1.bmp", "res2.bmp", "res3.bmp", "res4.bmp", "res5.bmp", "res6.bmp",
         "res7.bmp", "res8.bmp", "res9.bmp"},
        {"res10.bmp", "res11.bmp"}},
       {"other names do not count",
        {"res00.bmp", "res0.pcx", "res0.bmp.bak"},
        {"res0.bmp", "res1.bmp"}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      fresh_dir();
      // The text is a marker: a save that wrote over one of these files would change it, which the
      // loop after the saves would show.
      for (const std::string &name : c.present)
         make_file(name, "keep");
      for (const char *name : c.written) {
         CaptureStdout();
         EXPECT_EQ(save_clip(), 0);
         EXPECT_EQ(GetCapturedStdout(), std::string("Wrote: ") + name + "\n");
         EXPECT_TRUE(picture_is(name, 5, 3, 25, 13));
      }
      for (const std::string &name : c.present)
         EXPECT_EQ(file_text(name), "keep") << name;
      // Exactly the two new pictures were added, so a staging entry left behind by either save
      // would make the count too high.
      EXPECT_EQ(entries().size(), c.present.size() + 2);
   }
}

TEST_F(Picture, ABatchGoesOnFromItsLastNumberInOneStagingDirectory)
{
   /* a gap before the batch's start is filled; one left during it is not;
    * taken names, a dangling link among them, are passed over untouched */
   make_file("res1.bmp", "keep");
   ASSERT_EQ(symlink("nowhere", "res5.bmp"), 0);
   picture_batch(1);
   // Number 1 is a file and 5 a dangling link, so the batch gives 0, 2, 3, 4 and 6.
   const char *written[] = {"res0.bmp", "res2.bmp", "res3.bmp", "res4.bmp", "res6.bmp"};
   for (const char *name : written) {
      // Frees number 0 just before the third save. That save must still give res3, since a batch
      // goes on from its last number and does not search from 0 again.
      if (!strcmp(name, "res3.bmp")) {
         ASSERT_EQ(unlink("res0.bmp"), 0);
      }
      CaptureStdout();
      EXPECT_EQ(save_clip(), 0);
      EXPECT_EQ(GetCapturedStdout(), std::string("Wrote: ") + name + "\n");
      EXPECT_TRUE(picture_is(name, 5, 3, 25, 13));
      /* the pictures, the taken names and the one private directory, which
       * holds nothing but the file that says whose it is */
      std::vector<std::string> names = entries();
      // The listing is sorted and a dot comes before the r of the pictures, so the staging
      // directory is the first entry. It has to be there after each save, as the batch keeps it
      // until it ends.
      ASSERT_EQ(names.front().substr(0, 6), ".pluk-");
      EXPECT_EQ(entries(names.front().c_str()), std::vector<std::string>({"owner"}));
   }
   picture_batch(0);
   EXPECT_EQ(entries(), (std::vector<std::string>{"res1.bmp", "res2.bmp", "res3.bmp", "res4.bmp",
                                                  "res5.bmp", "res6.bmp"}));
   EXPECT_EQ(file_text("res1.bmp"), "keep");
   EXPECT_TRUE(is_link("res5.bmp"));
   // A write that followed the dangling link res5.bmp would have created its target.
   EXPECT_FALSE(platform_entry_exists("nowhere"));
   /* out of the batch, the first free number again */
   CaptureStdout();
   EXPECT_EQ(save_clip(), 0);
   EXPECT_EQ(GetCapturedStdout(), "Wrote: res0.bmp\n");
   // The six entries left by the batch and the new res0.bmp, whose number was free again since the
   // unlink.
   EXPECT_EQ(entries().size(), 7u);
}

TEST_F(Picture, AGivenNameIsTakenAsItIsAndNeverReplacesAnything)
{
   /* in a batch, past the thousand numbers and beside a numbered one, with
    * the batch's numbering left where it was */
   std::string long_name = std::string(251, 'n') + ".bmp";
   make_file("taken.bmp", "keep");
   ASSERT_EQ(symlink("nowhere", "link.bmp"), 0);
   picture_batch(1);
   CaptureStdout();
   // The long name has 251 + 4 = 255 characters, the usual limit for one file name on Linux, so a
   // temporary name made by adding to it would not fit.
   EXPECT_EQ(clip_save_as(5, 3, 25, 13, long_name.c_str()), 0);
   EXPECT_EQ(clip_save_as(5, 3, 25, 13, "walk_0_01.bmp"), 0);
   EXPECT_EQ(save_clip(), 0);
   EXPECT_EQ(GetCapturedStdout(),
             "Wrote: " + long_name + "\nWrote: walk_0_01.bmp\nWrote: res0.bmp\n");
   EXPECT_TRUE(picture_is(long_name.c_str(), 5, 3, 25, 13));
   EXPECT_TRUE(picture_is("walk_0_01.bmp", 5, 3, 25, 13));
   /* a name taken meanwhile, a dangling link too, is never written over */
   for (const char *name : {"taken.bmp", "link.bmp"}) {
      CaptureStdout();
      CaptureStderr();
      EXPECT_EQ(clip_save_as(5, 3, 25, 13, name), -1);
      EXPECT_EQ(GetCapturedStdout(), "");
      EXPECT_EQ(GetCapturedStderr(), std::string("Name taken: ") + name + "\n");
      // The three saves before this loop were never collected with picture_last, so null here also
      // shows that a failed save drops what an earlier one had left.
      EXPECT_EQ(picture_last(), nullptr);
   }
   picture_batch(0);
   EXPECT_EQ(file_text("taken.bmp"), "keep");
   EXPECT_TRUE(is_link("link.bmp"));
   // The file and the link made at the start, the two pictures with given names, and res0.bmp.
   EXPECT_EQ(entries().size(), 5u) << "no staging left";
}

TEST_F(Picture, ABatchThatRunsOutOfNamesStopsAndLeavesNoStaging)
{
   char name[NAME_SIZE];
   // Takes 0 to 998, so that 999, the last number allowed, is the only one left for the batch's
   // first save.
   for (int n = 0; n < 999; n++) {
      picture_name(name, n);
      make_file(name);
   }
   picture_batch(1);
   CaptureStdout();
   EXPECT_EQ(save_clip(), 0);
   EXPECT_EQ(GetCapturedStdout(), "Wrote: res999.bmp\n");
   CaptureStdout();
   CaptureStderr();
   EXPECT_EQ(save_clip(), -1);
   EXPECT_EQ(GetCapturedStderr(), "You have too damn many pictures\n");
   EXPECT_EQ(GetCapturedStdout(), "");
   picture_batch(0);
   EXPECT_EQ(entries().size(), 1000u);
   // A staging directory would sort before the pictures and stand here instead.
   EXPECT_EQ(entries().front(), "res0.bmp");
}

/* What a save wrote is handed to the run once: its name, box and, outside
 * a batch, the identity of the very file; nothing after a failed save. */
TEST_F(Picture, TheRunIsToldOnceWhatWasWritten)
{
   // With number 0 taken, the record must hold the name finally used, not the first one tried.
   make_file("res0.bmp");
   picture_last(); /* whatever an earlier test left */
   CaptureStdout();
   ASSERT_EQ(save_clip(), 0);
   GetCapturedStdout();
   const PICTURE *written = picture_last();
   ASSERT_NE(written, nullptr);
   EXPECT_STREQ(written->name, "res1.bmp");
   EXPECT_EQ(std::vector<int>({written->x, written->y, written->w, written->h}),
             std::vector<int>({5, 3, 21, 11}));
   long long id[FILE_ID_SIZE];
   // Identifies the file under its final name, so the identity in the record must still be valid
   // after publishing.
   ASSERT_EQ(platform_identify("res1.bmp", id), 0);
   EXPECT_TRUE(written->id_known);
   EXPECT_EQ(std::vector<long long>(written->id, written->id + FILE_ID_SIZE),
             std::vector<long long>(id, id + FILE_ID_SIZE));
   EXPECT_EQ(picture_last(), nullptr) << "handed out once";

   strcpy(result_type, "xyz"); /* a type no writer has */
   CaptureStdout();
   CaptureStderr();
   EXPECT_NE(save_clip(), 0);
   GetCapturedStderr();
   GetCapturedStdout();
   EXPECT_EQ(picture_last(), nullptr) << "nothing was written";
}

TEST_F(Picture, AllThousandNamesTakenWritesNothing)
{
   char name[NAME_SIZE];
   for (int n = 0; n < 1000; n++) {
      picture_name(name, n);
      make_file(name);
   }
   CaptureStdout();
   CaptureStderr();
   EXPECT_EQ(save_clip(), -1);
   EXPECT_EQ(GetCapturedStderr(), "You have too damn many pictures\n");
   EXPECT_EQ(GetCapturedStdout(), "");
   std::vector<std::string> names = entries();
   EXPECT_EQ(names.size(), 1000u);
   // The files were made empty, so any content would mean that a save had written into one of
   // them.
   for (const std::string &n : names)
      EXPECT_EQ(file_text(n), "") << n;
}

TEST_F(Picture, AnyEntryTakesTheNameAndIsNeverWrittenThrough)
{
   // Lambdas without captures convert to these plain function pointers, so they work on fixed
   // names in the current folder. An ASSERT that fails in make ends only that lambda, not the
   // test.
   const struct {
      const char *name;
      void (*make)(void);
      bool (*unchanged)(void);
   } cases[] = {
       {"dangling link", [] { ASSERT_EQ(symlink("nowhere.bmp", "res0.bmp"), 0); },
        [] { return is_link("res0.bmp") && !platform_entry_exists("nowhere.bmp"); }},
       {"link to a file",
        [] {
           make_file("victim", "keep");
           ASSERT_EQ(symlink("victim", "res0.bmp"), 0);
        },
        [] { return is_link("res0.bmp") && file_text("victim") == "keep"; }},
       {"directory", [] { ASSERT_EQ(mkdir("res0.bmp", 0777), 0); },
        [] { return entries("res0.bmp").empty(); }},
       {"empty file", [] { make_file("res0.bmp"); }, [] { return file_text("res0.bmp").empty(); }},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      fresh_dir();
      c.make();
      CaptureStdout();
      EXPECT_EQ(save_clip(), 0);
      EXPECT_EQ(GetCapturedStdout(), "Wrote: res1.bmp\n");
      EXPECT_TRUE(picture_is("res1.bmp", 5, 3, 25, 13));
      EXPECT_TRUE(c.unchanged());
   }
}

TEST_F(Picture, EntryTestDoesNotFollowLinks)
{
   make_file("file");
   ASSERT_EQ(mkdir("dir", 0777), 0);
   ASSERT_EQ(symlink("nowhere", "dangling"), 0);
   ASSERT_EQ(symlink("file", "link"), 0);
   for (const char *name : {"file", "dir", "dangling", "link"})
      EXPECT_TRUE(platform_entry_exists(name)) << name;
   // Shows that the link named dangling was found for itself and not through its target.
   EXPECT_FALSE(platform_entry_exists("nowhere"));
}

TEST_F(Picture, PublishNeverReplacesAnEntry)
{
   /* what save_picture meets when another process takes the name after the test */
   char staged[STAGED_SIZE];
   ASSERT_EQ(platform_stage("res0.bmp", staged, sizeof(staged)), 0);
   make_file(staged, "new");
   make_file("res0.bmp", "old");
   ASSERT_EQ(symlink("nowhere", "res1.bmp"), 0);

   // The error number is the return value itself, 0 meaning published.
   EXPECT_EQ(platform_publish(staged, "res0.bmp"), EEXIST);
   EXPECT_EQ(file_text("res0.bmp"), "old");
   EXPECT_EQ(platform_publish(staged, "res1.bmp"), EEXIST);
   EXPECT_FALSE(platform_entry_exists("nowhere"));
   // A refused publish leaves the staged file in place, so the same file can be offered under the
   // next name without being written again.
   EXPECT_EQ(platform_publish(staged, "res2.bmp"), 0);
   EXPECT_EQ(file_text("res2.bmp"), "new");

   platform_unstage(staged);
   EXPECT_EQ(entries(), (std::vector<std::string>{"res0.bmp", "res1.bmp", "res2.bmp"}));
}

TEST_F(Picture, RacingProcessesNeverShareANumber)
{
   /* Each process writes pictures of its own colour and logs the names it
    * was given; a shared or overwritten name shows in the logs or the files. */
   const int processes = 3, each = 80;
   // The pictures get a folder of their own, so that the logs beside it do not appear in the final
   // listing.
   ASSERT_EQ(mkdir("pics", 0777), 0);
   int go[2];
   ASSERT_EQ(pipe(go), 0);
   // Text still buffered at the fork would be copied into each child and come out in its log as a
   // line that names no picture.
   fflush(stdout);
   fflush(stderr);
   std::vector<pid_t> children;
   for (int p = 0; p < processes; p++) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         // The log is opened before chdir, so it lands beside pics. With it as descriptor 1, the
         // "Wrote:" lines of save_picture become the list of names this child was given.
         int log = open(("log" + std::to_string(p)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
         if (log < 0 || dup2(log, 1) < 0 || chdir("pics") != 0)
            _exit(2);
         clear_to_color(source_bitmap, 1 + p);
         // The pipe is the starting gate: read returns 0 only when every write end is closed. A
         // child that kept its own copy would wait for itself forever.
         close(go[1]);
         char start;
         if (read(go[0], &start, 1) != 0)
            _exit(3);
         for (int i = 0; i < each; i++)
            if (save_clip() != 0)
               _exit(1);
         // _exit does not flush stdio, so without this the last names could be missing from the
         // log. _exit is still needed, to keep the child from running on into the test framework.
         fflush(stdout);
         _exit(0);
      }
      children.push_back(pid);
   }
   close(go[0]);
   close(go[1]); /* all start at once */
   for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
   }

   std::set<std::string> given;
   for (int p = 0; p < processes; p++) {
      std::ifstream log("log" + std::to_string(p));
      std::string line;
      int lines = 0;
      while (std::getline(log, line)) {
         // Searching backwards from position 0 can match only at the start, so this is a prefix
         // test. The prefix is 7 characters long, which is what substr then cuts off.
         ASSERT_EQ(line.rfind("Wrote: ", 0), 0u) << line;
         std::string name = "pics/" + line.substr(7);
         EXPECT_TRUE(given.insert(name).second) << name << " given twice";
         PALETTE pal;
         BITMAP *bmp = load_bitmap(name.c_str(), pal);
         ASSERT_NE(bmp, nullptr) << name;
         // Child p painted its source in colour 1 + p, so another colour here means a different
         // process wrote the file under this name.
         EXPECT_EQ(getpixel(bmp, 0, 0), 1 + p) << name << " overwritten";
         destroy_bitmap(bmp);
         lines++;
      }
      EXPECT_EQ(lines, each);
   }
   std::vector<std::string> want;
   char name[NAME_SIZE];
   for (int n = 0; n < processes * each; n++) {
      picture_name(name, n);
      want.push_back(name);
   }
   // Sorted as text to match the listing, where res10.bmp comes before res2.bmp. The names must be
   // exactly 0 to 239, so a number skipped in a race fails as well as one lost.
   std::sort(want.begin(), want.end());
   EXPECT_EQ(entries("pics"), want);
}

TEST_F(Picture, EachTypeReadsBackWithItsPixelsAndPalette)
{
   // The upper-case type must select the same writer as the lower-case one, yet stay upper-case in
   // the file name.
   for (const char *type : {"bmp", "pcx", "tga", "TGA"}) {
      SCOPED_TRACE(type);
      fresh_dir();
      strcpy(result_type, type);
      EXPECT_EQ(save_clip(), 0);
      std::string name = std::string("res0.") + type;
      EXPECT_TRUE(picture_is(name.c_str(), 5, 3, 25, 13));
      EXPECT_EQ(entries(), std::vector<std::string>{name});
   }
}

TEST_F(Picture, TypeThatCannotBeWrittenLeavesNothing)
{
   // Allegro can load lbm but not save it, and xyz is no type at all. Both give 1, unlike the -1
   // returned when no name is to be had.
   for (const char *type : {"lbm", "xyz"}) {
      SCOPED_TRACE(type);
      fresh_dir();
      strcpy(result_type, type);
      CaptureStdout();
      CaptureStderr();
      EXPECT_EQ(save_clip(), 1);
      EXPECT_EQ(GetCapturedStderr(), "Could not write picture\n");
      EXPECT_EQ(GetCapturedStdout(), "");
      EXPECT_TRUE(entries().empty());
   }
}

} // namespace
