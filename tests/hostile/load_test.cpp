/* load_test.cpp: crafted files are refused, valid ones open with exactly the
 * pixels and palette the library gives, and the child that reads them can
 * crash, hang or run wild without harm to pluk. */
#include "capture/capture.h"
#include "capture/platform/platform.h"
#include "capture/sheet/sheet.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#ifndef HOSTILE_FILES
#error "HOSTILE_FILES must name the folder that craft.py wrote"
#endif

namespace {

std::vector<std::string> files_of(const char *kind)
{
   std::vector<std::string> names;
   std::string dir = std::string(HOSTILE_FILES) + "/" + kind;
   if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d)) {
         if (e->d_name[0] != '.')
            names.push_back(dir + "/" + e->d_name);
      }
      closedir(d);
   }
   std::sort(names.begin(), names.end());
   return names;
}

std::string test_name(const testing::TestParamInfo<std::string> &info)
{
   std::string name = info.param.substr(info.param.rfind('/') + 1);
   for (char &c : name)
      c = isalnum((unsigned char)c) ? c : '_';
   return name;
}

class LoadFile : public testing::TestWithParam<std::string> {
 protected:
   void SetUp() override
   {
      source_bitmap = NULL;
      memset(source_palette, 0x55, sizeof(source_palette));
   }
   void TearDown() override
   {
      if (source_bitmap)
         destroy_bitmap(source_bitmap);
      source_bitmap = NULL;
   }
   /* the size load_check declares for the file */
   void declared(int *w, int *h)
   {
      FILE *f = fopen(GetParam().c_str(), "rb");
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(load_check(f, strrchr(GetParam().c_str(), '.') + 1, w, h), 0);
      fclose(f);
   }
};

class ValidFile : public LoadFile {};
class HostileFile : public LoadFile {};
class OverrunFile : public LoadFile {};

TEST_P(ValidFile, OpensWithTheLibrarysPixelsAndPalette)
{
   const char *path = GetParam().c_str();
   PALETTE direct;
   memset(direct, 0, sizeof(direct));
   BITMAP *expected = load_bitmap(path, direct);
   ASSERT_NE(expected, nullptr);

   ASSERT_EQ(load_source(path, NULL), 0);
   ASSERT_NE(source_bitmap, nullptr);
   EXPECT_EQ(bitmap_color_depth(source_bitmap), 8);
   ASSERT_EQ(source_bitmap->w, expected->w);
   ASSERT_EQ(source_bitmap->h, expected->h);
   for (int y = 0; y < expected->h; y++)
      ASSERT_EQ(memcmp(source_bitmap->line[y], expected->line[y], expected->w), 0) << "row " << y;
   for (int i = 0; i < PAL_SIZE; i++) {
      EXPECT_EQ(source_palette[i].r, direct[i].r) << "entry " << i;
      EXPECT_EQ(source_palette[i].g, direct[i].g) << "entry " << i;
      EXPECT_EQ(source_palette[i].b, direct[i].b) << "entry " << i;
   }
   /* entries the file leaves out are zero, not whatever was there before */
   if (GetParam().find("-sparse") != std::string::npos) {
      EXPECT_EQ(source_palette[255].r | source_palette[255].g | source_palette[255].b, 0);
   }
   destroy_bitmap(expected);

   /* the writer indexes tables with every entry; run under valgrind */
   char name[] = "/tmp/pluk-hostile-XXXXXX";
   int fd = mkstemp(name);
   ASSERT_GE(fd, 0);
   close(fd);
   for (const char *type : {"bmp", "pcx", "tga", "gif"}) {
      std::string out = std::string(name) + "." + type;
      EXPECT_EQ(save_bitmap(out.c_str(), source_bitmap, source_palette), 0) << type;
      unlink(out.c_str());
   }
   unlink(name);
}

TEST_P(HostileFile, IsRefused)
{
   EXPECT_NE(load_source(GetParam().c_str(), NULL), 0);
   EXPECT_EQ(source_bitmap, nullptr);
}

/* The library writes past a row on these valid files. They open when the
 * child survives it and are refused whole when it does not. */
TEST_P(OverrunFile, OpensAtItsSizeOrIsRefused)
{
   int w, h;
   declared(&w, &h);
   if (load_source(GetParam().c_str(), NULL) == 0) {
      ASSERT_NE(source_bitmap, nullptr);
      EXPECT_EQ(source_bitmap->w, w);
      EXPECT_EQ(source_bitmap->h, h);
   }
   else
      EXPECT_EQ(source_bitmap, nullptr);
}

/* The forms the library refuses or misreads (a top-down BMP, a v4 or v5
 * header, an LBM colour map of odd length, a palette PNG with tRNS) open as
 * their twins do, palette and exact palette too. */
class TwinFile : public LoadFile {};

/* The twin's name: the file's without its forms ("-v5", "-top", ...). */
std::string twin_of(std::string path)
{
   size_t dot = path.rfind('.');
   for (bool changed = true; changed;) {
      changed = false;
      for (const char *form : {"-v4", "-v5", "-top", "-odd", "-trns"}) {
         size_t n = strlen(form);
         if (dot >= n && path.compare(dot - n, n, form) == 0) {
            path.erase(dot - n, n);
            dot -= n;
            changed = true;
         }
      }
   }
   return path;
}

TEST_P(TwinFile, OpensAsItsTwin)
{
   std::string path = GetParam(), twin = twin_of(path);
   ASSERT_EQ(load_source(twin.c_str(), NULL), 0) << twin;
   BITMAP *expected = source_bitmap;
   PALETTE pal;
   memcpy(pal, source_palette, sizeof(pal));
   int exact = palette_learn(twin.c_str(), source_palette);
   unsigned char rgb[PAL_SIZE * 3];
   memcpy(rgb, exact_palette, sizeof(rgb));
   source_bitmap = NULL;
   ASSERT_EQ(load_source(path.c_str(), NULL), 0);
   ASSERT_EQ(source_bitmap->w, expected->w);
   ASSERT_EQ(source_bitmap->h, expected->h);
   for (int y = 0; y < expected->h; y++)
      ASSERT_EQ(memcmp(source_bitmap->line[y], expected->line[y], expected->w), 0) << "row " << y;
   EXPECT_EQ(memcmp(source_palette, pal, sizeof(pal)), 0);
   EXPECT_EQ(palette_learn(path.c_str(), source_palette), exact);
   if (exact == 0) {
      EXPECT_EQ(memcmp(exact_palette, rgb, sizeof(rgb)), 0);
   }
   destroy_bitmap(expected);
}

/* craft.py's pattern(w, h) at (x, y) */
int crafted_pattern(int w, int x, int y)
{
   if (y % 5 == 0)
      return 0;
   if (x < w / 3)
      return y * 7 % 256;
   return (x * 13 + y * 31 + x * y % 7) % 256;
}

/* A GIF sheet is its logical screen with the first frame on it. */
TEST(GifSheet, IsTheScreenWithTheFirstFrameOnIt)
{
   const struct {
      const char *file;
      int w, h;           /* the logical screen */
      int fx, fy, fw, fh; /* the frame drawn on it */
      int uncovered;      /* what shows where it is not */
   } cases[] = {
       {"gif8.gif", 37, 23, 0, 0, 37, 23, 0},
       {"gif8-interlaced.gif", 37, 23, 0, 0, 37, 23, 0},
       {"gif8-two-frames.gif", 37, 23, 0, 0, 37, 23, 0},
       {"gif8-frame-inside.gif", 40, 30, 5, 7, 20, 10, 3},
       {"gif8-frame-past-screen.gif", 30, 20, 10, 9, 25, 15, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      ASSERT_EQ(load_source((std::string(HOSTILE_FILES) + "/valid/" + c.file).c_str(), NULL), 0);
      ASSERT_EQ(source_bitmap->w, c.w);
      ASSERT_EQ(source_bitmap->h, c.h);
      for (int y = 0; y < c.h; y++) {
         for (int x = 0; x < c.w; x++) {
            int inside = x >= c.fx && x < c.fx + c.fw && y >= c.fy && y < c.fy + c.fh;
            int want = inside ? crafted_pattern(c.fw, x - c.fx, y - c.fy) : c.uncovered;
            ASSERT_EQ(_getpixel(source_bitmap, x, y), want) << x << "," << y;
         }
      }
      destroy_bitmap(source_bitmap);
      source_bitmap = NULL;
   }
}

INSTANTIATE_TEST_SUITE_P(Crafted, ValidFile, testing::ValuesIn(files_of("valid")), test_name);
INSTANTIATE_TEST_SUITE_P(Crafted, HostileFile, testing::ValuesIn(files_of("hostile")), test_name);
INSTANTIATE_TEST_SUITE_P(Crafted, OverrunFile, testing::ValuesIn(files_of("overrun")), test_name);
/* the files of twins/ that have a twin there */
std::vector<std::string> forms_of_twins(void)
{
   std::vector<std::string> forms;
   for (const std::string &path : files_of("twins")) {
      if (twin_of(path) != path)
         forms.push_back(path);
   }
   return forms;
}

INSTANTIATE_TEST_SUITE_P(Crafted, TwinFile, testing::ValuesIn(forms_of_twins()), test_name);

/* --- the limits of the header checks -------------------------------------- */

typedef std::vector<unsigned char> bytes;

void put16le(bytes &b, unsigned v)
{
   b.push_back(v & 0xff);
   b.push_back(v >> 8 & 0xff);
}
void put32le(bytes &b, unsigned long v)
{
   put16le(b, v & 0xffff);
   put16le(b, v >> 16 & 0xffff);
}
void put32be(bytes &b, unsigned long v)
{
   for (int s = 24; s >= 0; s -= 8)
      b.push_back(v >> s & 0xff);
}
void put(bytes &b, const char *text, size_t n)
{
   b.insert(b.end(), text, text + n);
}

/* An 8-bit run-length BMP whose data is the end escape alone, so any size
 * takes a handful of bytes, after a palette of one entry; past moves the
 * pixel offset on from where the data starts. */
bytes bmp_rle(unsigned long w, unsigned long h, long past = 0)
{
   bytes b;
   put(b, "BM", 2);
   put32le(b, 60);
   put32le(b, 0);
   put32le(b, 58 + past);
   put32le(b, 40);
   put32le(b, w);
   put32le(b, h);
   put16le(b, 1);
   put16le(b, 8);
   put32le(b, 1);
   for (int i = 0; i < 5; i++)
      put32le(b, 0);
   put32le(b, 0x00ffffff);
   put(b, "\0\1", 2);
   return b;
}

/* A 1 x 1 colour-mapped TGA with a map of n 24-bit entries. */
bytes tga_map(unsigned n)
{
   bytes b = {0, 1, 1, 0, 0};
   put16le(b, n);
   b.push_back(24);
   put32le(b, 0);
   put16le(b, 1);
   put16le(b, 1);
   b.push_back(8);
   b.push_back(0);
   b.insert(b.end(), n * 3 + 1, 0);
   return b;
}

/* A 1 x 1 PBM with a CMAP of length bytes and an unpacked body. */
bytes lbm_cmap(unsigned long length)
{
   bytes form;
   put(form, "PBM BMHD", 8);
   put32be(form, 20);
   unsigned char bmhd[20] = {0, 1, 0, 1, 0, 0, 0, 0, 8};
   form.insert(form.end(), bmhd, bmhd + 20);
   put(form, "CMAP", 4);
   put32be(form, length);
   form.insert(form.end(), length + (length & 1), 0);
   put(form, "BODY", 4);
   put32be(form, 2);
   form.insert(form.end(), 2, 0);
   bytes b;
   put(b, "FORM", 4);
   put32be(b, form.size());
   b.insert(b.end(), form.begin(), form.end());
   return b;
}

/* A w x h 8-bit PCX stored as literal bytes, lines long, less short bytes at
 * the end: large enough to cross the checks' buffer many times. */
bytes pcx_literal(unsigned w, unsigned h, size_t short_by = 0)
{
   bytes b = {10, 5, 1, 8};
   for (unsigned v : {0u, 0u, w - 1, h - 1, 72u, 72u})
      put16le(b, v);
   b.resize(65, 0);
   b.push_back(1);
   put16le(b, w);
   b.resize(128, 0);
   for (unsigned y = 0; y < h; y++) {
      for (unsigned x = 0; x < w; x++)
         b.push_back((x * 7 + y) % 0xc0);
   }
   b.resize(b.size() - short_by);
   return b;
}

struct CheckCase {
   const char *name;
   const char *ext;
   bytes file;
   int result, w, h;
};

void PrintTo(const CheckCase &c, std::ostream *os)
{
   *os << c.name;
}

class LoadCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(LoadCheck, DeclaresTheSizeOrRefuses)
{
   const CheckCase &c = GetParam();
   bytes data = c.file;
   data.push_back(0); /* fmemopen needs room for at least one byte */
   FILE *f = fmemopen(data.data(), c.file.size() ? c.file.size() : 1, "rb");
   ASSERT_NE(f, nullptr);
   int w = -1, h = -1;
   EXPECT_EQ(load_check(f, c.ext, &w, &h), c.result);
   fclose(f);
   EXPECT_EQ(w, c.w);
   EXPECT_EQ(h, c.h);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LoadCheck,
    testing::Values(CheckCase{"smallest", "bmp", bmp_rle(1, 1), 0, 1, 1},
                    CheckCase{"widest", "bmp", bmp_rle(32767, 1), 0, 32767, 1},
                    CheckCase{"too_wide", "bmp", bmp_rle(32768, 1), 1, 0, 0},
                    CheckCase{"tallest", "bmp", bmp_rle(1, 32767), 0, 1, 32767},
                    CheckCase{"too_tall", "bmp", bmp_rle(1, 32768), 1, 0, 0},
                    CheckCase{"most_pixels", "bmp", bmp_rle(16384, 16384), 0, 16384, 16384},
                    CheckCase{"too_many_pixels", "bmp", bmp_rle(16384, 16385), 1, 0, 0},
                    CheckCase{"no_width", "bmp", bmp_rle(0, 5), 1, 0, 0},
                    CheckCase{"any_case", "BmP", bmp_rle(32768, 1), 1, 0, 0},
                    CheckCase{"offset_past_end", "bmp", bmp_rle(2, 2, 3), 1, 0, 0},
                    CheckCase{"map_of_256", "tga", tga_map(256), 0, 1, 1},
                    CheckCase{"map_of_257", "tga", tga_map(257), 1, 0, 0},
                    CheckCase{"cmap_of_768", "lbm", lbm_cmap(768), 0, 1, 1},
                    CheckCase{"cmap_of_771", "lbm", lbm_cmap(771), 1, 0, 0},
                    CheckCase{"empty", "tga", bytes(), 1, 0, 0},
                    CheckCase{"across_buffers", "pcx", pcx_literal(1000, 300), 0, 1000, 300},
                    CheckCase{"across_buffers_short", "pcx", pcx_literal(1000, 300, 1), 1, 0, 0},
                    CheckCase{"left_to_the_library", "jpg", bmp_rle(32768, 1), 0, 0, 0}),
    [](const testing::TestParamInfo<CheckCase> &p) { return std::string(p.param.name); });

/* --- one file, one reading ------------------------------------------------ */

class Sheet : public testing::Test {
 protected:
   char dir[32] = "/tmp/pluk-sheet-XXXXXX";
   void SetUp() override
   {
      ASSERT_NE(mkdtemp(dir), nullptr);
      source_bitmap = NULL;
   }
   void TearDown() override
   {
      if (source_bitmap)
         destroy_bitmap(source_bitmap);
      source_bitmap = NULL;
      if (DIR *d = opendir(dir)) {
         while (dirent *e = readdir(d)) {
            std::string name = std::string(dir) + "/" + e->d_name;
            if (e->d_name[0] != '.')
               remove(name.c_str());
         }
         closedir(d);
      }
      rmdir(dir);
   }
   std::string path(const char *name) { return std::string(dir) + "/" + name; }
   /* a 16 x 8 sheet whose palette entries are all seed + i */
   void write(const std::string &name, int seed)
   {
      BITMAP *bmp = create_bitmap_ex(8, 16, 8);
      clear_to_color(bmp, 1);
      PALETTE pal;
      for (int i = 0; i < PAL_SIZE; i++)
         pal[i].r = pal[i].g = pal[i].b = (unsigned char)((seed + i) % 64);
      ASSERT_EQ(save_bitmap(name.c_str(), bmp, pal), 0);
      destroy_bitmap(bmp);
   }
};

/* The palette is read from the file the image came from, even when another
 * file has taken its name since; it would not agree with the image. */
TEST_F(Sheet, PaletteComesFromTheFileThatWasLoaded)
{
   write(path("sheet.bmp"), 0);
   write(path("other.bmp"), 17);
   ASSERT_EQ(load_source(path("sheet.bmp").c_str(), NULL), 0);
   ASSERT_EQ(rename(path("other.bmp").c_str(), path("sheet.bmp").c_str()), 0);
   EXPECT_EQ(palette_learn(path("sheet.bmp").c_str(), source_palette), 0);
   EXPECT_EQ(exact_palette_known, 1);
}

/* Nothing that is not a regular file is opened for reading, and nothing
 * waits: a FIFO nobody writes to would block an ordinary open for ever. */
TEST_F(Sheet, OnlyRegularFilesAreRead)
{
   ASSERT_EQ(mkfifo(path("fifo.bmp").c_str(), 0600), 0);
   ASSERT_EQ(mkdir(path("folder.bmp").c_str(), 0700), 0);
   int server = socket(AF_UNIX, SOCK_STREAM, 0);
   sockaddr_un at = {};
   at.sun_family = AF_UNIX;
   snprintf(at.sun_path, sizeof(at.sun_path), "%s", path("socket.bmp").c_str());
   ASSERT_EQ(bind(server, (sockaddr *)&at, sizeof(at)), 0);
   ASSERT_EQ(symlink("/dev/zero", path("zero.bmp").c_str()), 0);
   for (const char *name : {"fifo.bmp", "folder.bmp", "socket.bmp", "zero.bmp"}) {
      SCOPED_TRACE(name);
      auto began = std::chrono::steady_clock::now();
      EXPECT_NE(load_source(path(name).c_str(), NULL), 0);
      EXPECT_EQ(load_stream(path(name).c_str(), NULL), nullptr);
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
   }
   close(server);
}

/* --- the child ------------------------------------------------------------ */

struct ChildCase {
   const char *name;
   void (*work)(int fd); /* what the child does; it must leave, never return */
   size_t expect;        /* bytes pluk asks for */
   int received, ended;  /* what receive and end return */
};

void PrintTo(const ChildCase &c, std::ostream *os)
{
   *os << c.name;
}

class Child : public testing::TestWithParam<ChildCase> {};

TEST_P(Child, FailsCleanly)
{
   const ChildCase &c = GetParam();
   int fd;
   int child = platform_child_start(2, 500, &fd);
   ASSERT_GE(child, 0);
   if (child == 0)
      c.work(fd);
   char got[16];
   int received = platform_child_receive(fd, got, c.expect);
   EXPECT_EQ(received, c.received);
   if (received)
      platform_child_stop(fd);
   else
      EXPECT_EQ(platform_child_end(fd), c.ended);
}

INSTANTIATE_TEST_SUITE_P(
    Behaviours, Child,
    testing::Values(
        ChildCase{"sends_and_leaves",
                  [](int fd) { platform_child_leave(platform_child_send(fd, "four", 4)); }, 4, 0,
                  0},
        ChildCase{"leaves_with_failure",
                  [](int fd) {
                     platform_child_send(fd, "four", 4);
                     platform_child_leave(3);
                  },
                  4, 0, 1},
        ChildCase{"sends_too_much",
                  [](int fd) { platform_child_leave(platform_child_send(fd, "eight!!!", 8)); }, 4,
                  0, 1},
        ChildCase{"stops_halfway",
                  [](int fd) { platform_child_leave(platform_child_send(fd, "tw", 2)); }, 4, 1, 1},
        ChildCase{"crashes",
                  [](int fd) {
                     platform_child_send(fd, "tw", 2);
                     raise(SIGSEGV);
                     platform_child_leave(0);
                  },
                  4, 1, 1},
        ChildCase{"crashes_after_sending",
                  [](int fd) {
                     platform_child_send(fd, "four", 4);
                     abort();
                  },
                  4, 0, 1},
        ChildCase{"hangs",
                  [](int) {
                     for (;;)
                        pause();
                  },
                  4, 1, 1},
        ChildCase{"spins_after_sending",
                  [](int fd) {
                     platform_child_send(fd, "four", 4);
                     for (volatile int i = 0;; i++)
                        ;
                  },
                  4, 0, 1}),
    [](const testing::TestParamInfo<ChildCase> &p) { return std::string(p.param.name); });

void ignore_signal(int) {}

/* The child must not run pluk's handlers, which close the display, nor take
 * more memory or time than it is given. */
TEST(ChildLimits, AreInForce)
{
   struct sigaction mine = {}, before;
   mine.sa_handler = ignore_signal;
   sigaction(SIGSEGV, &mine, &before);
   int fd;
   int child = platform_child_start(7, 2000, &fd);
   ASSERT_GE(child, 0);
   if (child == 0) {
      struct rlimit cpu;
      getrlimit(RLIMIT_CPU, &cpu);
      struct sigaction now;
      sigaction(SIGSEGV, NULL, &now);
      /* 3 GiB is more than the child may add to what it inherits */
      void *big = malloc(3UL << 30);
      long report[3] = {(long)cpu.rlim_cur, now.sa_handler == SIG_DFL, big != NULL};
      platform_child_leave(platform_child_send(fd, report, sizeof(report)));
   }
   sigaction(SIGSEGV, &before, NULL);
   long report[3] = {0, 0, 1};
   ASSERT_EQ(platform_child_receive(fd, report, sizeof(report)), 0);
   EXPECT_EQ(platform_child_end(fd), 0);
   EXPECT_EQ(report[0], 7);
   EXPECT_EQ(report[1], 1);
   EXPECT_EQ(report[2], 0);
}

/* A sheet of many times what the pipe from the child holds, with rows that
 * are no multiple of a word, comes through whole in every format: the image
 * crosses in large blocks, each taken in several reads. */
TEST(LargeSheet, OpensWithTheLibrarysPixels)
{
   const int w = 1999, h = 1601;
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   ASSERT_NE(bmp, nullptr);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = (unsigned char)((x * 7 + y * 3) % 256 & ((x ^ y) % 5 ? 0xff : 0));
   PALETTE pal;
   for (int i = 0; i < PAL_SIZE; i++) {
      pal[i].r = i & 63;
      pal[i].g = (i >> 1) & 63;
      pal[i].b = (i >> 2) & 63;
   }
   char name[] = "/tmp/pluk-large-XXXXXX";
   int fd = mkstemp(name);
   ASSERT_GE(fd, 0);
   close(fd);
   for (const char *type : {"bmp", "pcx", "png"}) {
      SCOPED_TRACE(type);
      std::string path = std::string(name) + "." + type;
      ASSERT_EQ(save_bitmap(path.c_str(), bmp, pal), 0);
      source_bitmap = NULL;
      ASSERT_EQ(load_source(path.c_str(), NULL), 0);
      unlink(path.c_str());
      ASSERT_EQ(source_bitmap->w, w);
      ASSERT_EQ(source_bitmap->h, h);
      for (int y = 0; y < h; y++)
         ASSERT_EQ(memcmp(source_bitmap->line[y], bmp->line[y], w), 0) << "row " << y;
      for (int i = 0; i < PAL_SIZE; i++)
         ASSERT_EQ(source_palette[i].g, pal[i].g) << "entry " << i;
      destroy_bitmap(source_bitmap);
      source_bitmap = NULL;
   }
   unlink(name);
   destroy_bitmap(bmp);
}

} // namespace
