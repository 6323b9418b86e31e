/* picture.cpp: picture output: the first free numbered name, the write with
 * the source palette, and the status line that reports it. */
#include "capture.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#define MAX_PICTURES 1000

static int batch_next = -1;            /* in a batch: the number after the last written, else -1 */
static char batch_staged[STAGED_SIZE]; /* in a batch: the staged path kept for the next, or "" */

void picture_name(char *name, int n)
{
   snprintf(name, NAME_SIZE, "%s%d.%s", result_prefix, n, result_type);
}

/* The lowest number from n on whose name has no directory entry, or -1. */
static int picture_next_free(int n, char *name)
{
   for (; n < MAX_PICTURES; n++) {
      picture_name(name, n);
      if (!platform_entry_exists(name))
         return n;
   }
   return -1;
}

static void picture_status(const char *name)
{
   int y = SCREEN_H - text_height(font);
   int x = text_length(font, "Wrote: ");
   textout_ex(screen, font, "Wrote: ", 0, y, MARK_COLOR, 0);
   textout_ex(screen, font, name, x, y, MARK_COLOR, 0);
   /* blanks the tail of a longer name shown before */
   textout_ex(screen, font, "       ", x + text_length(font, name), y, MARK_COLOR, 0);
}

void picture_batch(int on)
{
   if (batch_staged[0])
      platform_unstage(batch_staged);
   batch_staged[0] = '\0';
   batch_next = on ? 0 : -1;
}

int save_picture(BITMAP *clip)
{
   char name[NAME_SIZE];
   char staged[STAGED_SIZE];
   /* in a batch the next number is nearly always free, and the link that
    * publishes the picture finds out as surely as a test would */
   int n;
   if (batch_next > 0 && batch_next < MAX_PICTURES) {
      n = batch_next;
      picture_name(name, n);
   }
   else
      n = picture_next_free(batch_next > 0 ? batch_next : 0, name);
   if (n < 0) {
      fprintf(stderr, "You have too damn many pictures\n");
      return -1;
   }
   show_mouse(NULL);

   /* The picture is written in private and only then given its name, so a
    * name never holds half a picture and never points anywhere else. */
   int crowded = 0; /* the last names went to another pluk meanwhile */
   /* A batch stages every picture in one private directory: making and
    * removing one per picture would cost more than the picture. */
   int result = 0;
   if (batch_staged[0])
      memcpy(staged, batch_staged, sizeof(staged));
   else
      result = platform_stage(name, staged, sizeof(staged));
   if (result == 0) {
      *allegro_errno = 0;
      result = save_bitmap(staged, clip, source_palette);
      /* The writer ignores its last flush, where a full disk shows for a
       * picture smaller than the library's buffer; the error stays set. */
      if (result == 0 && *allegro_errno)
         result = *allegro_errno;
      if (result == 0)
         result = palette_patch(staged);
      while (result == 0) {
         int taken = platform_publish(staged, name);
         if (taken != EEXIST) {
            result = taken;
            break;
         }
         /* someone else took the name since it was tested */
         n = picture_next_free(n + 1, name);
         if (n < 0) {
            fprintf(stderr, "You have too damn many pictures\n");
            result = -1;
            crowded = 1;
         }
      }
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
      if (batch_next >= 0)
         batch_next = n + 1;
      picture_status(name);
      /* the screen's line is often painted over at once; this one stays */
      printf("Wrote: %s\n", name);
      fflush(stdout);
   }
   /* the library's writer fails with -1 too, so the flag tells them apart */
   else if (!crowded)
      fprintf(stderr, "Could not write picture\n");
   view_draw(screen);
   show_mouse(screen);
   return result;
}

int clip_save(int left, int top, int right, int bottom)
{
   BITMAP *clip = create_sub_bitmap(source_bitmap, left, top, right - left + 1, bottom - top + 1);
   if (!clip) {
      fprintf(stderr, "Not enough memory for clipping bitmap\n");
      return 1;
   }
   int result = save_picture(clip);
   destroy_bitmap(clip);
   return result;
}
