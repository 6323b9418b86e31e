/* bench_process.cpp: times the real program end to end, as a build script
 * runs it, one process per run: --all on sheets of 1000 sprites of three
 * sizes against writing the very same files with open, write and close;
 * --meta at 1000 and 10,000 cuts against the same run without an index;
 * and one process per --at cut against a process that reads the sheet and
 * writes one picture. The runs of a case are timed side by side in rounds
 * (timing.h); a run that takes too long is stopped, and its case reported
 * as over its limit. bench.cpp's main calls bench_process once. */
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "bench.h"
#include "timing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

#define PROCESS_LIMIT_MS 20000.0 /* a run stopped after this is over its limit */
#define PROCESS_SLOW_MS 2000.0   /* a case whose warm-up takes longer is timed once */

/* One line of the table. */
struct PROCESS_ROW {
   std::string name;
   std::string size;
   double pluk, floor; /* ms per run; < 0: over the limit */
   int files;          /* files a run makes, for the files/s columns; 0: none shown */
   double target;      /* pluk/floor must not exceed it */
   int rounds;
};

static std::vector<PROCESS_ROW> process_rows; /* the table, in the order measured */
static int process_mismatches;                /* runs that failed or made the wrong files */
static std::string process_top;               /* the folder all cases work in */

/* --- running a process ------------------------------------------------------ */

/* Runs argv in folder dir with standard output and error on the null device
 * and no display, and waits for it, at most limit_ms. Returns its exit
 * status, -2 when it was stopped at the limit, or -1 when it could not run
 * or was killed. */
static int process_run(const std::vector<std::string> &args, const std::string &dir,
                       double limit_ms = PROCESS_LIMIT_MS)
{
   std::vector<char *> argv;
   for (const std::string &a : args)
      argv.push_back((char *)a.c_str());
   argv.push_back(NULL);
   std::vector<char *> env;
   for (char **e = environ; *e; e++)
      if (strncmp(*e, "DISPLAY=", 8))
         env.push_back(*e);
   env.push_back(NULL);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   pid_t pid;
   int failed = posix_spawn(&pid, argv[0], &actions, NULL, argv.data(), env.data());
   posix_spawn_file_actions_destroy(&actions);
   if (failed)
      return -1;
   /* the wait ends as the child does, or at the limit */
   int fd = (int)syscall(SYS_pidfd_open, pid, 0), stopped = 0;
   if (fd >= 0) {
      struct pollfd p = {fd, POLLIN, 0};
      int ready;
      while ((ready = poll(&p, 1, (int)limit_ms)) < 0 && errno == EINTR)
         continue;
      close(fd);
      if (ready == 0)
         stopped = kill(pid, SIGKILL) == 0;
   }
   int status;
   while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
      continue;
   if (stopped)
      return -2;
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* --- folders and files --------------------------------------------------- */

/* Removes everything in dir; a run stopped at its limit may have left its
 * staging folder there, which is emptied and removed too. */
static void folder_empty(const std::string &dir)
{
   DIR *d = opendir(dir.c_str());
   if (!d)
      return;
   while (struct dirent *e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
         continue;
      std::string path = dir + "/" + e->d_name;
      if (unlink(path.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) {
         folder_empty(path);
         rmdir(path.c_str());
      }
   }
   closedir(d);
}

static std::vector<std::string> folder_names(const std::string &dir)
{
   std::vector<std::string> names;
   DIR *d = opendir(dir.c_str());
   while (d && (errno = 0, true)) {
      struct dirent *e = readdir(d);
      if (!e)
         break;
      if (e->d_name[0] != '.')
         names.push_back(e->d_name);
   }
   if (d)
      closedir(d);
   std::sort(names.begin(), names.end());
   return names;
}

static std::string file_bytes(const std::string &path)
{
   std::string bytes;
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return bytes;
   char buf[1 << 16];
   size_t n;
   while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      bytes.append(buf, n);
   fclose(f);
   return bytes;
}

static std::string folder_new(const char *name)
{
   std::string dir = process_top + "/" + name;
   mkdir(dir.c_str(), 0700);
   folder_empty(dir);
   return dir;
}

/* The floor of cutting a sheet into a set of files: the sheet read whole,
 * then each file created, written whole and closed, in an empty folder. */
static void floor_write(const std::string &sheet, const std::string &dir,
                        const std::vector<std::string> &names,
                        const std::vector<std::string> &bytes)
{
   if (file_bytes(sheet).empty())
      process_mismatches++;
   for (size_t i = 0; i < names.size(); i++) {
      int fd = open((dir + "/" + names[i]).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0 || write(fd, bytes[i].data(), bytes[i].size()) != (ssize_t)bytes[i].size())
         process_mismatches++;
      if (fd >= 0)
         close(fd);
   }
}

/* A sheet of columns x rows sprites, one in each cell of a w x h sheet: a
 * disc with a square hole, as sprites with straight and round edges, two
 * pixels clear of the cell's sides; written as path. */
static void sheet_cells(const char *path, int w, int h, int columns, int rows)
{
   BITMAP *bmp = image_new(w, h, IMAGE_PAGES_PLAIN);
   const int cw = w / columns, ch = h / rows;
   for (int i = 0; i < columns * rows; i++) {
      int cx = i % columns * cw + cw / 2, cy = i / columns * ch + ch / 2;
      int rx = cw / 2 - 3, ry = ch / 2 - 3;
      ellipsefill(bmp, cx, cy, rx, ry, 1 + i % 250);
      if (rx > 8 && ry > 8)
         rectfill(bmp, cx - rx / 4, cy - ry / 4, cx + rx / 4, cy + ry / 4, 0);
   }
   PALETTE pal;
   for (int i = 0; i < PAL_SIZE; i++) {
      pal[i].r = i & 63;
      pal[i].g = (i * 3) & 63;
      pal[i].b = 63 - (i & 63);
   }
   if (save_bitmap(path, bmp, pal) != 0) {
      fprintf(stderr, "bench: cannot write %s\n", path);
      exit(2);
   }
   destroy_bitmap(bmp);
}

/* Times the contenders, each run preceded by its untimed step; a warm-up
 * run over the limit, or a failed one, leaves every figure of the case
 * < 0 and no rounds. */
static int process_time(const std::vector<TIMING_RUN> &runs, const std::vector<TIMING_RUN> &before,
                        const std::vector<int *> &statuses, double *ms)
{
   int slow = 0;
   for (size_t i = 0; i < runs.size(); i++) {
      before[i]();
      double t = timing_now_ms();
      runs[i]();
      ms[i] = timing_now_ms() - t;
      if (*statuses[i] != 0) {
         /* a run stopped at its limit is over it; any other failure is a fault */
         if (*statuses[i] != -2)
            process_mismatches++;
         for (size_t k = 0; k < runs.size(); k++)
            ms[k] = -1;
         return 0;
      }
      slow |= ms[i] > PROCESS_SLOW_MS;
   }
   return slow ? 1 : timing_interleave(runs, ms, before);
}

/* --- the cases -------------------------------------------------------------- */

/* --all on a w x h sheet of 1000 sprites, against writing the same files. */
static void process_all(const char *name, int w, int h)
{
   std::string sheet = process_top + "/" + name + ".bmp";
   sheet_cells(sheet.c_str(), w, h, 40, 25);
   std::string ours = folder_new("all"), theirs = folder_new("floor");
   int status = process_run({PLUK_PROGRAM, "--all", sheet}, ours);
   std::vector<std::string> names = folder_names(ours), bytes;
   for (const std::string &n : names)
      bytes.push_back(file_bytes(ours + "/" + n));
   if (status != 0 || names.size() != 1000) {
      fprintf(stderr, "bench: %s: pluk ended with %d and wrote %zu files\n", name, status,
              names.size());
      process_mismatches++;
   }
   double ms[2];
   int written = 0; /* the floor's failures are counted as it goes */
   int rounds = process_time({[&] {
                                 status = process_run({PLUK_PROGRAM, "--all", sheet}, ours);
                              },
                              [&] { floor_write(sheet, theirs, names, bytes); }},
                             {[&] { folder_empty(ours); }, [&] { folder_empty(theirs); }},
                             {&status, &written}, ms);
   char size[32];
   snprintf(size, sizeof(size), "%dx%d", w, h);
   process_rows.push_back({name, size, ms[0], ms[1], (int)names.size(), 3.0, rounds});
   folder_empty(ours);
   folder_empty(theirs);
   rmdir(ours.c_str());
   rmdir(theirs.c_str());
   remove(sheet.c_str());
}

/* Runs of pluk --all on the sheet, one per prefix p0, p1, ..., all into
 * the index when one is named, within PROCESS_LIMIT_MS in all. Returns 0,
 * -2 when they did not end in time, or the first failing run's status. */
static int process_batches(const std::string &sheet, const std::string &dir, int batches,
                           const char *index)
{
   double start = timing_now_ms();
   for (int b = 0; b < batches; b++) {
      std::vector<std::string> args = {PLUK_PROGRAM, "--all"};
      if (index)
         args.insert(args.end(), {"--meta", index});
      args.insert(args.end(), {sheet, "p" + std::to_string(b)});
      double left = PROCESS_LIMIT_MS - (timing_now_ms() - start);
      int status = left > 0 ? process_run(args, dir, left) : -2;
      if (status)
         return status;
   }
   return 0;
}

/* --all with an index of every cut, in JSON and in CSV, against the same
 * runs without one: batches runs of 1000 cuts each (a run names at most
 * 1000 pictures), the index growing by 1000 a run. */
static void process_meta(const char *name, int batches)
{
   std::string sheet = process_top + "/" + name + ".bmp";
   sheet_cells(sheet.c_str(), 40 * 16, 25 * 16, 40, 25);
   std::string dir = folder_new("meta");
   char size[32];
   snprintf(size, sizeof(size), "%d cuts", 1000 * batches);
   for (const char *type : {"json", "csv"}) {
      std::string index = std::string("cuts.") + type;
      int status = 0, plain = 0;
      double ms[2];
      int rounds = process_time(
          {[&] { status = process_batches(sheet, dir, batches, index.c_str()); },
           [&] { plain = process_batches(sheet, dir, batches, NULL); }},
          {[&] { folder_empty(dir); }, [&] { folder_empty(dir); }}, {&status, &plain}, ms);
      /* the last round's run with the index is checked when it came last */
      folder_empty(dir);
      if (rounds && process_batches(sheet, dir, 1, index.c_str()) == 0) {
         size_t pictures = 0;
         for (const std::string &n : folder_names(dir))
            pictures += n[0] == 'p';
         struct stat st;
         if (pictures != 1000 || stat((dir + "/" + index).c_str(), &st) != 0) {
            fprintf(stderr, "bench: %s: %zu pictures for 1000 sprites\n", name, pictures);
            process_mismatches++;
         }
      }
      process_rows.push_back({std::string(name) + "_" + type, size, ms[0], ms[1], 0, 1.5, rounds});
   }
   folder_empty(dir);
   rmdir(dir.c_str());
   remove(sheet.c_str());
}

/* One --at cut on a w x h sheet, a process of its own, against a process
 * that reads the sheet and writes a file of the picture's size. */
static void process_one_cut(int w, int h)
{
   std::string sheet = process_top + "/one.bmp";
   sheet_cells(sheet.c_str(), w, h, 40, 25);
   std::string ours = folder_new("one"), theirs = folder_new("one_floor");
   /* the left side of the disc in the middle cell, on its centre row */
   const int cw = w / 40, ch = h / 25;
   char at[32];
   snprintf(at, sizeof(at), "%d,%d", 20 * cw + 4, 12 * ch + ch / 2);
   int status = process_run({PLUK_PROGRAM, "--at", at, sheet}, ours);
   std::vector<std::string> names = folder_names(ours);
   std::string picture = names.size() == 1 ? file_bytes(ours + "/" + names[0]) : "";
   if (status != 0 || picture.empty()) {
      fprintf(stderr, "bench: one_cut: pluk ended with %d and wrote %zu files\n", status,
              names.size());
      process_mismatches++;
   }
   std::string out = theirs + "/res0.bmp", bytes = std::to_string(picture.size());
   int floor_status = 0;
   double ms[2];
   int rounds = process_time(
       {[&] {
           status = process_run({PLUK_PROGRAM, "--at", at, sheet}, ours);
        },
        [&] {
           floor_status = process_run({PLUK_ONE_CUT_FLOOR, sheet, out, bytes}, theirs);
        }},
       {[&] { folder_empty(ours); }, [&] { folder_empty(theirs); }}, {&status, &floor_status}, ms);
   char size[32];
   snprintf(size, sizeof(size), "%dx%d", w, h);
   process_rows.push_back({"one_cut", size, ms[0], ms[1], 0, 3.0, rounds});
   folder_empty(ours);
   folder_empty(theirs);
   rmdir(ours.c_str());
   rmdir(theirs.c_str());
   remove(sheet.c_str());
}

/* --- the table ------------------------------------------------------------------ */

static void process_print(void)
{
   printf("\n%-14s %-12s %10s %10s %11s %11s %10s %7s %6s\n", "process", "sheet", "pluk ms",
          "floor ms", "pluk file/s", "floor file/s", "pluk/floor", "target", "rounds");
   std::string missed;
   for (const PROCESS_ROW &r : process_rows) {
      char pluk[32], floor[32], rate[2][32], ratio[32];
      snprintf(pluk, sizeof(pluk), r.pluk < 0 ? "> %.0f" : "%.1f",
               r.pluk < 0 ? PROCESS_LIMIT_MS : r.pluk);
      snprintf(floor, sizeof(floor), r.floor < 0 ? "-" : "%.1f", r.floor);
      snprintf(rate[0], sizeof(rate[0]), r.files && r.pluk > 0 ? "%.0f" : "-",
               r.files * 1000.0 / r.pluk);
      snprintf(rate[1], sizeof(rate[1]), r.files && r.floor > 0 ? "%.0f" : "-",
               r.files * 1000.0 / r.floor);
      snprintf(ratio, sizeof(ratio), r.pluk < 0 ? "over" : "%.2f", r.pluk / r.floor);
      printf("%-14s %-12s %10s %10s %11s %11s %10s %7.1f %6d\n", r.name.c_str(), r.size.c_str(),
             pluk, floor, rate[0], rate[1], ratio, r.target, r.rounds);
      if (r.pluk < 0 || r.pluk / r.floor > r.target)
         missed += " " + r.name;
   }
   printf("targets process: pluk/floor within each row's target; missed:%s\n",
          missed.empty() ? " none" : missed.c_str());
   printf("method  process: the real program, one process per run (posix_spawn, no display,"
          " output to /dev/null), timed from the spawn to the end of its wait, in rounds;"
          " a run over %.0f s is stopped,"
          " a case whose warm-up takes over %.0f s is timed once (rounds 1);\n"
          "        all_*: pluk --all on a BMP sheet of 40x25 sprites, into an empty folder,"
          " against reading the sheet and open/write/close of the very files pluk wrote, into"
          " another empty folder;\n"
          "        meta*: pluk --all --meta cuts.json (or .csv) against pluk --all, both into an"
          " empty folder, on a 640x400 BMP sheet of 1000 sprites, one run per 1000 cuts (each"
          " with prefix p0, p1, ...);\n"
          "        one_cut: pluk --at on a BMP sheet, into an empty folder, against a process"
          " that reads the sheet with read() and writes a file of the picture's size.\n",
          PROCESS_LIMIT_MS / 1000, PROCESS_SLOW_MS / 1000);
}

int bench_process(int small)
{
   char top[] = "/tmp/pluk-bench-process-XXXXXX";
   if (!mkdtemp(top)) {
      fprintf(stderr, "bench: no folder for the process cases\n");
      return 1;
   }
   process_top = top;
   process_all("all_1k", small ? 320 : 1024, small ? 200 : 1024);
   process_all("all_4k", small ? 640 : 4096, small ? 400 : 4096);
   process_all("all_16k", small ? 1280 : 16384, small ? 800 : 16384);
   process_meta("meta1000", 1);
   if (!small)
      process_meta("meta10000", 10);
   process_one_cut(1024, 1024);
   rmdir(top);
   process_print();
   return process_mismatches;
}
