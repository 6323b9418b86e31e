/* noflick.cpp: double buffer with dirty-rectangle bookkeeping. A frame
 * restores last frame's backgrounds, registers new marks and then copies only
 * what changed to the screen. */
#include "noflick.h"

#include <cstdio>
#include <cstdlib>

BITMAP *noflick_buffer = NULL; /* screen-sized drawing surface */
DIRTY_RECT *old_rects = NULL;  /* previous frame, whose backgrounds restore puts back */
DIRTY_RECT *new_rects = NULL;  /* current frame, copied to the screen at update */
int dirty_area = 0;            /* summed areas, compared with one full copy */

int noflick_init(int width, int height)
{
   noflick_buffer = create_bitmap(width, height);
   if (!noflick_buffer) {
      fprintf(stderr, "Not enough memory for double buffer.\n");
      return 1;
   }
   clear_bitmap(noflick_buffer);
   return noflick_reset();
}

void noflick_exit(void)
{
   if (noflick_buffer) {
      destroy_bitmap(noflick_buffer);
      noflick_buffer = NULL;
   }
   rect_drop_all();
}

void noflick_forget(void)
{
   rect_drop_all();
   dirty_area = 0;
}

int noflick_show(void)
{
   blit(noflick_buffer, screen, 0, 0, 0, 0, noflick_buffer->w, noflick_buffer->h);
   return 0;
}

int noflick_reset(void)
{
   old_rects = NULL;
   new_rects = NULL;
   dirty_area = 0;
   return 0;
}

DIRTY_RECT *rect_push(DIRTY_RECT **list)
{
   DIRTY_RECT *node = (DIRTY_RECT *)malloc(sizeof(DIRTY_RECT));
   if (!node) {
      fprintf(stderr, "Not enough memory for dirty rectangle.\n");
      return NULL;
   }
   node->background = NULL;
   node->next = *list;
   *list = node;
   return node;
}

DIRTY_RECT *rect_pop(DIRTY_RECT **list)
{
   DIRTY_RECT *node = *list;
   if (node) {
      *list = node->next;
      node->next = NULL;
   }
   return node;
}

void rect_drop(DIRTY_RECT **list)
{
   DIRTY_RECT *node = rect_pop(list);
   if (!node)
      return;
   if (node->background)
      destroy_bitmap(node->background);
   free(node);
}

void rect_drop_all(void)
{
   while (old_rects)
      rect_drop(&old_rects);
   while (new_rects)
      rect_drop(&new_rects);
}

int noflick_add(int x, int y, int w, int h)
{
   DIRTY_RECT *node = rect_push(&new_rects);
   if (!node)
      return 1;
   node->background = create_bitmap(w, h);
   if (!node->background) {
      fprintf(stderr, "Not enough memory for background bitmap on dirty rect.\n");
      rect_drop(&new_rects);
      return 1;
   }
   node->x = x;
   node->y = y;
   blit(noflick_buffer, node->background, x, y, 0, 0, w, h);
   dirty_area += w * h;
   return 0;
}

int noflick_restore(void)
{
   for (DIRTY_RECT *node = old_rects; node; node = node->next) {
      BITMAP *bg = node->background;
      blit(bg, noflick_buffer, 0, 0, node->x, node->y, bg->w, bg->h);
      dirty_area += bg->w * bg->h;
   }
   return 0;
}

int noflick_update(void)
{
   if (dirty_area > noflick_buffer->w * noflick_buffer->h) {
      noflick_show();
      while (old_rects)
         rect_drop(&old_rects);
   }
   else {
      /* Where a mark was removed the buffer already holds the restored
       * background, so copying the buffer area erases the mark on screen. */
      while (old_rects) {
         DIRTY_RECT *node = old_rects;
         blit(noflick_buffer, screen, node->x, node->y, node->x, node->y, node->background->w,
              node->background->h);
         rect_drop(&old_rects);
      }
      for (DIRTY_RECT *node = new_rects; node; node = node->next)
         blit(noflick_buffer, screen, node->x, node->y, node->x, node->y, node->background->w,
              node->background->h);
   }
   old_rects = new_rects;
   new_rects = NULL;
   dirty_area = 0;
   return 0;
}
