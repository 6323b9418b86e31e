/* fixture.h: what the unit tests share: images drawn from text, a source
 * image with its own table, the plain flood that the fast region growth and
 * labelling are checked against, a child process short of memory, and a
 * private working directory with a memory screen for the tests that write
 * pictures. */
#ifndef PLUK_UNIT_FIXTURE_H
#define PLUK_UNIT_FIXTURE_H

#include "capture/capture.h"
#include "capture/cuts/cuts.h"
#include "capture/sheet/sheet.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

/* Writes text as the whole file name. */
inline void make_file(const std::string &name, const std::string &text = "")
{
   std::ofstream(name, std::ios::binary) << text;
}

/* The whole of the file name, or "" when it cannot be read. */
inline std::string file_text(const std::string &name)
{
   std::ifstream in(name, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), {});
}

/* An image drawn as text, one string a row: '.' is background, any other
 * character is its own (non-zero) pixel value. */
inline BITMAP *image_from_rows(const std::vector<const char *> &rows)
{
   int h = (int)rows.size(), w = (int)strlen(rows[0]);
   BITMAP *bmp = create_bitmap(w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         _putpixel(bmp, x, y, rows[y][x] == '.' ? 0 : (unsigned char)rows[y][x]);
   return bmp;
}

/* A random image for the labelling's tests, at most max_w x max_h: 3 to 97
 * percent of its pixels non-zero, in runs of about 1 to max_streak pixels,
 * and a third of its rows like the row above, as a sprite's straight sides
 * make them. */
inline BITMAP *image_random_runs(std::mt19937 &rng, int max_w, int max_h, int max_streak)
{
   int w = std::uniform_int_distribution<int>(1, max_w)(rng);
   int h = std::uniform_int_distribution<int>(1, max_h)(rng);
   int percent = std::uniform_int_distribution<int>(3, 97)(rng);
   int streak = std::uniform_int_distribution<int>(1, max_streak)(rng); /* runs' typical length */
   BITMAP *bmp = create_bitmap(w, h);
   for (int y = 0; y < h; y++) {
      if (y > 0 && rng() % 3 == 0) {
         blit(bmp, bmp, 0, y - 1, 0, y, w, 1);
         continue;
      }
      int on = 0;
      for (int x = 0; x < w; x++) {
         if ((int)(rng() % streak) == 0 || streak == 1)
            on = (int)(rng() % 100) < percent;
         _putpixel(bmp, x, y, on ? 1 + (int)(rng() % 255) : 0);
      }
   }
   return bmp;
}

/* The obvious 8-connected flood from (x0, y0), with a stack of pixels, over
 * the non-zero pixels of bmp that taken (one flag a pixel, x + y * w) does not
 * hold yet: it marks them in taken and fills cut with their box, count and
 * first pixels in reading and in column order. From a zero or already taken
 * pixel it takes nothing: the count is 0 and the box is the start alone. */
inline void reference_flood(BITMAP *bmp, int x0, int y0, std::vector<char> *taken, CUT *cut)
{
   const int w = bmp->w, h = bmp->h;
   *cut = {{x0, y0, x0, y0}, 0, x0, y0, x0, y0};
   if (!_getpixel(bmp, x0, y0) || (*taken)[x0 + (size_t)y0 * w])
      return;
   std::vector<std::pair<int, int>> stack = {{x0, y0}};
   (*taken)[x0 + (size_t)y0 * w] = 1;
   while (!stack.empty()) {
      auto [x, y] = stack.back();
      stack.pop_back();
      cut->pixels++;
      cut->box.left = std::min(cut->box.left, x);
      cut->box.right = std::max(cut->box.right, x);
      cut->box.top = std::min(cut->box.top, y);
      cut->box.bottom = std::max(cut->box.bottom, y);
      if (y < cut->row_y || (y == cut->row_y && x < cut->row_x)) {
         cut->row_x = x;
         cut->row_y = y;
      }
      if (x < cut->col_x || (x == cut->col_x && y < cut->col_y)) {
         cut->col_x = x;
         cut->col_y = y;
      }
      for (int dy = -1; dy <= 1; dy++)
         for (int dx = -1; dx <= 1; dx++) {
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !_getpixel(bmp, nx, ny)
                || (*taken)[nx + (size_t)ny * w])
               continue;
            (*taken)[nx + (size_t)ny * w] = 1;
            stack.push_back({nx, ny});
         }
   }
}

/* Whether two cuts are alike in every field. */
inline bool cut_same(const CUT &a, const CUT &b)
{
   return !memcmp(&a, &b, sizeof(CUT));
}

/* Whether the two lists hold the same cuts in the same order; it needs no
 * memory, for a child short of it. */
inline bool cuts_same(const std::vector<CUT> &a, const std::vector<CUT> &b)
{
   return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), cut_same);
}

/* The cuts as text, a line each: left, top, right, bottom, pixels, first
 * pixel in raster order, first pixel in column order. */
inline std::string cuts_text(const std::vector<CUT> &cuts)
{
   std::string s;
   for (const CUT &c : cuts) {
      const int fields[] = {c.box.left, c.box.top, c.box.right, c.box.bottom, c.pixels,
                            c.row_x,    c.row_y,   c.col_x,     c.col_y};
      for (size_t i = 0; i < std::size(fields); i++)
         s += std::to_string(fields[i]) + (i + 1 < std::size(fields) ? "," : "\n");
   }
   return s;
}

/* For a child process that must run short of memory: lets its address space
 * grow only extra bytes beyond what is mapped now, and keeps the limit it had
 * in *was, to go back to. Returns 0, or 1 where what is mapped is not known;
 * then nothing is limited. */
inline int address_space_limit(rlim_t extra, struct rlimit *was)
{
   long pages = 0;
   if (FILE *f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1)
         pages = 0;
      fclose(f);
   }
   getrlimit(RLIMIT_AS, was);
   if (pages <= 0)
      return 1;
   struct rlimit lim = *was;
   lim.rlim_cur = (rlim_t)pages * sysconf(_SC_PAGESIZE) + extra;
   setrlimit(RLIMIT_AS, &lim);
   return 0;
}

/* What was written into the pipe whose read end is fd, up to its end; fd is
 * closed. */
inline std::string pipe_said(int fd)
{
   std::string said;
   char buf[256];
   ssize_t n;
   while ((n = read(fd, buf, sizeof(buf))) > 0)
      said.append(buf, (size_t)n);
   close(fd);
   return said;
}

/* Makes bmp the source image with a fresh table, as start-up does; the
 * previous source, if any, is destroyed. */
inline void source_use(BITMAP *bmp)
{
   if (source_bitmap)
      destroy_bitmap(source_bitmap);
   free(processed);
   source_bitmap = bmp;
   background_use(0);
   processed = (uint64_t *)calloc(processed_size(bmp->w, bmp->h), 1);
   processed_forget();
}

inline void source_release(void)
{
   background_release();
   if (source_bitmap)
      destroy_bitmap(source_bitmap);
   source_bitmap = NULL;
   free(processed);
   processed = NULL;
}

/* Tests that make source images with source_use: each ends with the source
 * released, passed or not. */
class SourceTest : public testing::Test {
 protected:
   void TearDown() override { source_release(); }
};

/* Whether the picture file name holds exactly the source pixels of the
 * inclusive box and the source palette, as the library reads them back. */
inline testing::AssertionResult picture_is(const char *name, int left, int top, int right,
                                           int bottom)
{
   PALETTE pal;
   BITMAP *bmp = load_bitmap(name, pal);
   if (!bmp)
      return testing::AssertionFailure() << name << " does not load";
   testing::AssertionResult result = testing::AssertionSuccess();
   if (bmp->w != right - left + 1 || bmp->h != bottom - top + 1)
      result = testing::AssertionFailure() << name << " is " << bmp->w << "x" << bmp->h;
   for (int y = 0; result && y < bmp->h; y++)
      for (int x = 0; result && x < bmp->w; x++)
         if (_getpixel(bmp, x, y) != _getpixel(source_bitmap, left + x, top + y))
            result = testing::AssertionFailure() << name << " differs at " << x << "," << y;
   for (int i = 0; result && i < PAL_SIZE; i++)
      if (pal[i].r != source_palette[i].r || pal[i].g != source_palette[i].g
          || pal[i].b != source_palette[i].b)
         result = testing::AssertionFailure() << name << " palette differs at " << i;
   destroy_bitmap(bmp);
   return result;
}

/* Each test runs in a directory of its own, with a memory bitmap standing in
 * for the screen that save_picture draws on, and the default names. */
class PictureTest : public testing::Test {
 protected:
   void SetUp() override
   {
      ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
      char pattern[] = "/tmp/pluk-unit-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir = pattern;
      ASSERT_EQ(chdir(dir.c_str()), 0);
      saved_screen = screen;
      screen = create_bitmap(64, 64);
      strcpy(result_prefix, "res");
      strcpy(result_type, "bmp");
      exact_palette_known = 0;
      /* six-bit entries that differ from each other in every channel */
      for (int i = 0; i < PAL_SIZE; i++) {
         source_palette[i].r = i % 64;
         source_palette[i].g = (i * 7 + 3) % 64;
         source_palette[i].b = 63 - i / 4;
      }
   }
   void TearDown() override
   {
      destroy_bitmap(screen);
      screen = saved_screen;
      source_release();
      EXPECT_EQ(chdir(cwd), 0);
      EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
   }

   /* Moves into a new empty directory inside the test's own, for one case
    * of a table; TearDown removes it with the rest. */
   void fresh_dir()
   {
      std::string sub = dir + "/case" + std::to_string(++case_dirs);
      ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
      ASSERT_EQ(chdir(sub.c_str()), 0);
   }

   /* The names in a directory, sorted; hidden ones included. */
   static std::vector<std::string> entries(const char *path = ".")
   {
      std::vector<std::string> names;
      DIR *d = opendir(path);
      if (!d)
         return names;
      while (struct dirent *e = readdir(d)) {
         if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
      }
      closedir(d);
      std::sort(names.begin(), names.end());
      return names;
   }

   std::string dir;
   char cwd[4096];
   BITMAP *saved_screen = NULL;
   int case_dirs = 0; /* subdirectories made by fresh_dir */
};

#endif
