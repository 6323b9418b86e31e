/* picture.cpp: picture output: the first free numbered name, the write with
 * the source palette into a file pluk writes and closes itself, and the
 * status line that reports it; what was written is handed to the run
 * (picture_last), which decides what follows. */
#include "capture/capture.h"
#include "capture/formats/formats.h"
#include "capture/platform/platform.h"
#include "capture/screen/screen.h"
#include "capture/sheet/sheet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#define OUT_BUFFER (1L << 20) /* bytes gathered before each write */

static int out_fd = -1;                   /* the staged file the writer fills */
static int out_error;                     /* the first error number of a write to it */
static unsigned char out_buf[OUT_BUFFER]; /* what is not written yet */
static size_t out_len;                    /* how much of out_buf is used */
static int out_flushed;                   /* whether a part of the file has left out_buf */

static int batch_next = -1;            /* in a batch: the number after the last written, else -1 */
static char batch_staged[STAGED_SIZE]; /* in a batch: the staged path kept for the next, or "" */
static PICTURE picture_written;        /* what the latest save_picture wrote */
static int picture_fresh;              /* whether picture_written is yet to be handed out */
static const char *picture_fixed;      /* the name the save under way must take, or NULL */

void picture_name(char *name, int n)
{
   /* numbers stay below MAX_PICTURES, which the field has room for */
   snprintf(name, NAME_SIZE, "%s%u.%s", result_prefix, (unsigned)n % MAX_PICTURES, result_type);
}

int picture_next_free(int n, char *name)
{
   for (; n < MAX_PICTURES; n++) {
      picture_name(name, n);
      if (!platform_entry_exists(name))
         return n;
   }
   return -1;
}

/* The status line: label and name on the bottom text row, then seven
 * blanks, and blanks on to the end of the longest line shown before, so no
 * tail of an earlier, longer line is left. */
static void picture_status(const char *label, const char *name)
{
   static int status_end = 0; /* where the longest status line so far ended */
   if (!screen)
      return; /* a run with no display */
   int y = SCREEN_H - text_height(font);
   int x = text_length(font, label);
   textout_ex(screen, font, label, 0, y, MARK_COLOR, 0);
   textout_ex(screen, font, name, x, y, MARK_COLOR, 0);
   /* blanks the tail of a longer name shown before */
   x += text_length(font, name);
   textout_ex(screen, font, "       ", x, y, MARK_COLOR, 0);
   x += text_length(font, "       ");
   if (x < status_end)
      rectfill(screen, x, y, status_end - 1, SCREEN_H - 1, 0);
   status_end = MAX(status_end, x);
}

void picture_report(const char *label, const char *name)
{
   picture_status(label, name);
   /* the screen's line is often painted over at once; this one stays */
   printf("%s%s\n", label, name);
   fflush(stdout);
}

/* --- writing through pluk's own file --------------------------------------- */

/* The library's writers report a failed write with numbers it may change on
 * its way out, and not at all for their last flush. So they write into a
 * packfile whose bytes pluk puts into the file itself, and the error number
 * of pluk's own writes and close is the one that counts. */

static int out_flush(void)
{
   /* a long write is where a signal most often finds pluk */
   platform_signal_serve();
   if (out_len && !out_error) {
      out_error = platform_file_write(out_fd, out_buf, out_len);
      out_flushed = 1;
   }
   out_len = 0;
   return out_error;
}

static long out_fwrite(const void *p, long n, void *)
{
   const unsigned char *from = (const unsigned char *)p;
   long done = 0;
   while (done < n) {
      if (out_len == sizeof(out_buf) && out_flush())
         break;
      size_t part = MIN((size_t)(n - done), sizeof(out_buf) - out_len);
      memcpy(out_buf + out_len, from + done, part);
      out_len += part;
      done += (long)part;
   }
   return done;
}

static int out_putc(int c, void *)
{
   /* the BMP writer puts every pixel through here, one byte a call */
   if (out_len == sizeof(out_buf) && out_flush())
      return EOF;
   out_buf[out_len++] = (unsigned char)c;
   return (unsigned char)c;
}

static int out_ferror(void *)
{
   return out_error != 0;
}

/* a picture is only written: nothing to read, seek or close here */
static int out_none(void *)
{
   return 0;
}
static int out_getc(void *)
{
   return EOF;
}
static int out_ungetc(int, void *)
{
   return EOF;
}
static long out_fread(void *, long, void *)
{
   return 0;
}
static int out_fseek(void *, int)
{
   return -1;
}

static const PACKFILE_VTABLE out_vtable = {out_none,   out_getc,  out_ungetc, out_fread, out_putc,
                                           out_fwrite, out_fseek, out_none,   out_ferror};

/* The PNG and GIF writers take only a name: they write into a file in
 * memory, which pluk then puts into the new file staged itself. Returns as
 * picture_write. */
static int picture_write_named(const char *staged, BITMAP *clip,
                               int (*save)(const char *, BITMAP *, const RGB *), int *patched)
{
   char memory[64];
   int err;
   int mem = platform_file_memory(memory, sizeof(memory), &err);
   if (mem < 0)
      return err;
   int result = save(memory, clip, source_palette);
   /* the palette is put right while the picture is still in memory */
   if (result == 0) {
      result = palette_patch_as(memory, result_type);
      *patched = 1;
   }
   if (result == 0) {
      int fd = platform_file_create(staged, &err);
      if (fd < 0)
         result = err;
      else {
         result = platform_file_copy(mem, fd);
         err = platform_file_close(fd);
         if (!result)
            result = err;
      }
   }
   platform_file_close(mem);
   return result;
}

/* Writes the picture made ahead, bytes, into the new file staged, with the
 * exact palette put in first. Returns as picture_write. */
static int picture_write_made(const char *staged, std::vector<unsigned char> *bytes, int *patched)
{
   int err;
   int result = palette_patch_memory(bytes->data(), bytes->size(), result_type);
   *patched = 1;
   int fd = platform_file_create(staged, &err);
   if (fd < 0)
      return err;
   /* as out_flush does before each write */
   platform_signal_serve();
   err = platform_file_write(fd, bytes->data(), bytes->size());
   int closed = platform_file_close(fd);
   return err ? err : closed ? closed : result;
}

/* Writes clip with the source palette into the new file staged, in the
 * format of result_type, with the exact palette put in when the whole file
 * fits in the buffer (*patched is then set; else the caller puts it into the
 * file). Returns 0, the error number of a failed write or close, else the
 * writer's non-zero result. */
static int picture_write(const char *staged, BITMAP *clip, int *patched)
{
   const FORMAT *format = format_find(result_type);
   *patched = 0;
   if (format && format->write_named)
      return picture_write_named(staged, clip, format->write_named, patched);
   int (*save)(PACKFILE *, BITMAP *, const RGB *) = format ? format->write : NULL;
   if (!save) {
      /* a writer that takes only a name writes the file itself */
      *allegro_errno = 0;
      int result = save_bitmap(staged, clip, source_palette);
      /* The writer ignores its last flush, where a full disk shows for a
       * picture smaller than the library's buffer; the error stays set. */
      return result == 0 && *allegro_errno ? *allegro_errno : result;
   }
   std::vector<unsigned char> made;
   if (ahead_take(clip, &made))
      return picture_write_made(staged, &made, patched);
   int err;
   out_fd = platform_file_create(staged, &err);
   if (out_fd < 0)
      return err;
   out_error = 0;
   out_len = 0;
   out_flushed = 0;
   PACKFILE *pf = pack_fopen_vtable(&out_vtable, NULL);
   int result = pf ? save(pf, clip, source_palette) : ENOMEM;
   if (pf)
      pack_fclose(pf);
   /* a small picture is still all in the buffer: its palette is put right
    * there, which saves opening the file a second time */
   if (result == 0 && !out_flushed && !out_error) {
      result = palette_patch_memory(out_buf, out_len, result_type);
      *patched = 1;
   }
   err = out_flush();
   int closed = platform_file_close(out_fd);
   out_fd = -1;
   return err ? err : closed ? closed : result;
}

/* --- the picture ---------------------------------------------------------- */

void picture_batch(int on)
{
   if (batch_staged[0])
      platform_unstage(batch_staged);
   batch_staged[0] = '\0';
   batch_next = on ? 0 : -1;
}

const PICTURE *picture_last(void)
{
   if (!picture_fresh)
      return NULL;
   picture_fresh = 0;
   return &picture_written;
}

/* The name to try first: in a batch the next number is nearly always free,
 * and the link that publishes the picture finds out as surely as a test
 * would. Returns its number, or -1 after one line when all are taken. */
static int picture_first_name(char *name)
{
   int n;
   if (picture_fixed) {
      snprintf(name, PICTURE_NAME_SIZE, "%s", picture_fixed);
      return 0;
   }
   if (batch_next > 0 && batch_next < MAX_PICTURES) {
      n = batch_next;
      picture_name(name, n);
   }
   else
      n = picture_next_free(batch_next > 0 ? batch_next : 0, name);
   if (n < 0)
      fprintf(stderr, "You have too damn many pictures\n");
   return n;
}

/* Writes clip into staged and publishes it under name, the next free one
 * whenever another process takes it first; *n follows the name, and
 * *crowded is set when the names ran out meanwhile. Returns 0 or the
 * failure's status. */
static int picture_publish(BITMAP *clip, const char *staged, char *name, int *n, int *crowded)
{
   int patched;
   int result = picture_write(staged, clip, &patched);
   if (result == 0 && !patched)
      result = palette_patch(staged);
   while (result == 0) {
      int taken = platform_publish(staged, name);
      if (taken != EEXIST)
         return taken;
      if (picture_fixed) {
         fprintf(stderr, "Name taken: %s\n", name);
         *crowded = 1;
         return -1;
      }
      /* someone else took the name since it was tested */
      *n = picture_next_free(*n + 1, name);
      if (*n < 0) {
         fprintf(stderr, "You have too damn many pictures\n");
         *crowded = 1;
         return -1;
      }
   }
   return result;
}

/* The identity of the picture just published under name from staged. The
 * staged entry is the picture's own inode until it is unstaged; the name
 * may already lead elsewhere. Where the picture was moved to its name
 * rather than linked, staged is gone and the name is all there is to go
 * by. */
static void picture_identify(PICTURE *picture, const char *staged)
{
   picture->id_known = platform_identify(staged, picture->id) == 0
                       || platform_identify(picture->name, picture->id) == 0;
}

int save_picture(BITMAP *clip)
{
   PICTURE *picture = &picture_written;
   picture_fresh = 0;
   int n = picture_first_name(picture->name);
   if (n < 0)
      return -1;
   if (screen)
      show_mouse(NULL);

   /* The picture is written in private and only then given its name, so a
    * name never holds half a picture and never points anywhere else. */
   int crowded = 0; /* the last names went to another pluk meanwhile */
   /* A batch stages every picture in one private directory: making and
    * removing one per picture would cost more than the picture. */
   char staged[STAGED_SIZE];
   int result = 0;
   if (batch_staged[0])
      memcpy(staged, batch_staged, sizeof(staged));
   else
      result = platform_stage(picture->name, staged, sizeof(staged));
   if (result == 0) {
      result = picture_publish(clip, staged, picture->name, &n, &crowded);
      /* undo, or an index entry that cannot be written, takes a picture
       * back only while it is this very file */
      picture->id_known = 0;
      if (result == 0)
         picture_identify(picture, staged);
      if (batch_next >= 0 && result == 0) {
         platform_unstage_file(staged);
         memcpy(batch_staged, staged, sizeof(staged));
      }
      else {
         platform_unstage(staged);
         batch_staged[0] = '\0';
      }
   }

   if (result == 0) {
      /* every number below was seen taken or is this one */
      if (batch_next >= 0 && !picture_fixed)
         batch_next = n + 1;
      picture->x = clip->x_ofs;
      picture->y = clip->y_ofs;
      picture->w = clip->w;
      picture->h = clip->h;
      picture_fresh = 1;
      picture_report("Wrote: ", picture->name);
   }
   /* the library's writer fails with -1 too, so the flag tells them apart */
   else if (!crowded)
      fprintf(stderr, "Could not write picture\n");
   if (screen) {
      view_draw(screen);
      show_mouse(screen);
   }
   return result;
}

int save_picture_as(BITMAP *clip, const char *name)
{
   picture_fixed = name;
   int result = save_picture(clip);
   picture_fixed = NULL;
   return result;
}

int picture_skip(char *name)
{
   int n = picture_next_free(batch_next > 0 ? batch_next : 0, name);
   if (n < 0) {
      fprintf(stderr, "You have too damn many pictures\n");
      return -1;
   }
   if (batch_next >= 0)
      batch_next = n + 1;
   return 0;
}

int clip_save_as(int left, int top, int right, int bottom, const char *name)
{
   BITMAP *clip = create_sub_bitmap(source_bitmap, left, top, right - left + 1, bottom - top + 1);
   if (!clip) {
      fprintf(stderr, "Not enough memory for clipping bitmap\n");
      return 1;
   }
   int result = name ? save_picture_as(clip, name) : save_picture(clip);
   destroy_bitmap(clip);
   return result;
}

int clip_save(int left, int top, int right, int bottom)
{
   return clip_save_as(left, top, right, bottom, NULL);
}
