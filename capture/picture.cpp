/* picture.cpp: picture output: the first free numbered name, the write with
 * the source palette, and the status line that reports it. */
#include "capture.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>

#define MAX_PICTURES 1000

int picture_dry_run = 0;    /* --list: names and boxes are printed, nothing is written */
static int dry_last = -1;   /* the number the last listed picture would take */

void picture_name(char *name, int n)
{
   /* numbers stay below MAX_PICTURES, which the field has room for */
   snprintf(name, NAME_SIZE, "%s%u.%s", result_prefix, (unsigned)n % MAX_PICTURES, result_type);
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

int save_picture(BITMAP *clip)
{
   char name[NAME_SIZE];
   char staged[STAGED_SIZE];
   /* A listed picture is not written, so the next one would take a later
    * number: every number below a free one is taken. */
   int n = picture_next_free(picture_dry_run ? dry_last + 1 : 0, name);
   if (n < 0) {
      fprintf(stderr, "You have too damn many pictures\n");
      return -1;
   }
   if (picture_dry_run) {
      dry_last = n;
      printf("%s %d %d %d %d\n", name, clip->x_ofs, clip->y_ofs, clip->w, clip->h);
      return 0;
   }
   if (screen)
      show_mouse(NULL);

   /* The picture is written in private and only then given its name, so a
    * name never holds half a picture and never points anywhere else. */
   int crowded = 0; /* the last names went to another pluk meanwhile */
   int result = platform_stage(name, staged, sizeof(staged));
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
      platform_unstage(staged);
   }

   if (result == 0) {
      undo_note(name);
      picture_report("Wrote: ", name);
   }
   /* the library's writer fails with -1 too, so the flag tells them apart */
   else if (!crowded)
      fprintf(stderr, "Could not write picture\n");
   if (result == 0)
      result = index_add(name, clip->x_ofs, clip->y_ofs, clip->w, clip->h);
   if (screen) {
      view_draw(screen);
      show_mouse(screen);
   }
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
