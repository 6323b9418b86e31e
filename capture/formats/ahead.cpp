/* ahead.cpp: a batch's BMP pictures made in memory ahead of their turn, a
 * window at a time, by the library's own writer on every core, so that the
 * pictures are then staged, named and reported one by one as before with
 * their bytes ready. The library's BMP writer keeps no state of its own but
 * its error number, which it only clears while the workers run and this
 * thread waits for them. */
#include "capture/capture.h"
#include "capture/formats/formats.h"
#include "capture/platform/threads.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#define AHEAD_PICTURE_MAX (4L << 20)    /* pixels of the largest picture made ahead */
#define AHEAD_WINDOW_PIXELS (32L << 20) /* pixels of a window, which bounds its memory */
#define AHEAD_PER_CORE 16               /* pictures of a window per core, at most */
#define AHEAD_THREAD_PIXELS (1L << 18)  /* pixels that make a thread worth starting */

/* One picture of the window: its box, its part of the sheet while it is
 * made, the file the writer gave, and whether that is whole. */
struct AHEAD {
   BOX box;
   BITMAP *clip;                     /* NULL once made */
   std::vector<unsigned char> bytes; /* room for the whole file, reserved first */
   int result;                       /* the writer's result; -1 until made */
   int over;                         /* the writer gave more than there was room for */
};

static std::vector<AHEAD> ahead;       /* the window, in the order the pictures are cut */
static size_t ahead_next;              /* the next of them to be written */
static std::atomic<size_t> ahead_free; /* the next of them for a worker to make */

/* --- the writer's packfile over a picture's memory ------------------------- */

static int ahead_putc(int c, void *user)
{
   AHEAD *a = (AHEAD *)user;
   /* never grown here: the room is reserved before the workers start */
   if (a->bytes.size() == a->bytes.capacity()) {
      a->over = 1;
      return EOF;
   }
   a->bytes.push_back((unsigned char)c);
   return (unsigned char)c;
}

static long ahead_fwrite(const void *p, long n, void *user)
{
   const unsigned char *from = (const unsigned char *)p;
   long done = 0;
   while (done < n && ahead_putc(from[done], user) != EOF)
      done++;
   return done;
}

static int ahead_ferror(void *user)
{
   return ((AHEAD *)user)->over;
}

/* a picture is only written: nothing to read, seek or close here */
static int ahead_none(void *)
{
   return 0;
}
static int ahead_getc(void *)
{
   return EOF;
}
static int ahead_ungetc(int, void *)
{
   return EOF;
}
static long ahead_fread(void *, long, void *)
{
   return 0;
}
static int ahead_fseek(void *, int)
{
   return -1;
}

static const PACKFILE_VTABLE ahead_vtable = {ahead_none,  ahead_getc, ahead_ungetc,
                                             ahead_fread, ahead_putc, ahead_fwrite,
                                             ahead_fseek, ahead_none, ahead_ferror};

/* --- the workers ----------------------------------------------------------- */

/* Makes the pictures of the window no other worker has taken. */
static void ahead_work(int worker)
{
   if (worker)
      platform_worker_begin();
   for (size_t i; (i = ahead_free.fetch_add(1)) < ahead.size();) {
      AHEAD *a = &ahead[i];
      PACKFILE *pf = pack_fopen_vtable(&ahead_vtable, a);
      a->result = pf ? save_bmp_pf(pf, a->clip, source_palette) : -1;
      if (pf)
         pack_fclose(pf);
   }
}

/* The bytes of a BMP of w x h of 8 bits: headers, palette, padded rows. */
static long ahead_size(long w, long h)
{
   return 14 + 40 + 4 * PAL_SIZE + (w + 3) / 4 * 4 * h;
}

/* The end of the window from boxes[from] on, and its pixels. */
static size_t ahead_window(const std::vector<BOX> &boxes, size_t from, int cores, long *pixels)
{
   size_t end = from;
   *pixels = 0;
   while (end < boxes.size() && end - from < (size_t)cores * AHEAD_PER_CORE) {
      const BOX &b = boxes[end];
      long area = (long)(b.right - b.left + 1) * (b.bottom - b.top + 1);
      if (area > AHEAD_PICTURE_MAX || *pixels + area > AHEAD_WINDOW_PIXELS)
         break;
      *pixels += area;
      end++;
   }
   return end;
}

/* The pictures of the window, each given its room and its part of the
 * sheet; all of them, or 1 with none. Throws std::bad_alloc. */
static int ahead_ready(const std::vector<BOX> &boxes, size_t from, size_t end)
{
   ahead.reserve(end - from);
   for (size_t i = from; i < end; i++) {
      const BOX &b = boxes[i];
      int w = b.right - b.left + 1, h = b.bottom - b.top + 1;
      AHEAD a;
      a.box = b;
      a.result = -1;
      a.over = 0;
      a.bytes.reserve((size_t)ahead_size(w, h));
      a.clip = create_sub_bitmap(source_bitmap, b.left, b.top, w, h);
      if (!a.clip)
         return 1;
      ahead.push_back(std::move(a));
   }
   return 0;
}

size_t ahead_make(const std::vector<BOX> &boxes, size_t from)
{
   ahead_clear();
   const FORMAT *format = format_find(result_type);
   int cores = platform_cores();
   /* every other writer writes the picture as it is made */
   if (!format || format->write != save_bmp_pf || cores < 2 || from >= boxes.size())
      return boxes.size();
   long pixels;
   size_t end = ahead_window(boxes, from, cores, &pixels);
   int n = (int)std::min<long>(cores, pixels / AHEAD_THREAD_PIXELS);
   /* too little to share, or a picture too large to hold twice: made the
    * usual way */
   if (end == from || n < 2)
      return end == from ? from + 1 : end;
   int failed;
   try {
      failed = ahead_ready(boxes, from, end);
   } catch (const std::bad_alloc &) {
      failed = 1;
   }
   if (failed) {
      ahead_clear();
      return end;
   }
   platform_workers_prepare();
   ahead_free = 0;
   std::vector<std::thread> threads;
   try {
      threads.reserve((size_t)n);
      for (int t = 1; t < n; t++)
         threads.emplace_back(ahead_work, t);
   } catch (const std::system_error &) {
      /* the threads started share the work with this one */
   } catch (const std::bad_alloc &) {
   }
   ahead_work(0);
   for (std::thread &t : threads)
      t.join();
   for (AHEAD &a : ahead) {
      destroy_bitmap(a.clip);
      a.clip = NULL;
   }
   return end;
}

int ahead_take(const BITMAP *clip, std::vector<unsigned char> *bytes)
{
   if (ahead_next >= ahead.size())
      return 0;
   AHEAD *a = &ahead[ahead_next];
   if (a->box.left != clip->x_ofs || a->box.top != clip->y_ofs
       || a->box.right - a->box.left + 1 != clip->w || a->box.bottom - a->box.top + 1 != clip->h)
      return 0;
   ahead_next++;
   /* a picture the writer did not finish is made again, the usual way */
   if (a->result != 0 || a->over)
      return 0;
   bytes->swap(a->bytes);
   return 1;
}

void ahead_clear(void)
{
   for (AHEAD &a : ahead)
      if (a.clip)
         destroy_bitmap(a.clip);
   std::vector<AHEAD>().swap(ahead);
   ahead_next = 0;
}
