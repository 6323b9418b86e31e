/* gif.cpp: GIF sheets and pictures, through giflib, as one more file type of
 * the library's (register_bitmap_file_type), so that loading, the child that
 * reads untrusted files and the writers treat GIF as they treat the others.
 * A sheet is the logical screen with the first frame on it; a later frame of
 * an animation is never read. A picture is one frame with the whole palette
 * and the sheet's transparent index, when it has one. */
#include "capture.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>

static const int gif_pass_start[4] = {0, 4, 2, 1}; /* the rows of an interlaced */
static const int gif_pass_step[4] = {8, 8, 4, 2};  /* frame come in four passes */

/* The transparent index of a graphic control block, -1 for none; ext is the
 * block as giflib gives it, its length first. */
static int gif_transparent(const GifByteType *ext)
{
   return ext[0] >= 4 && (ext[1] & 1) ? ext[4] : -1;
}

/* Reads up to the first frame's rows; NULL on any error of the file. */
static BITMAP *gif_read(GifFileType *gif, RGB *pal)
{
   int transparent = -1;
   GifRecordType type;
   do {
      if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE)
         return NULL;
      if (type == EXTENSION_RECORD_TYPE) {
         int code;
         GifByteType *ext;
         if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
            return NULL;
         if (code == GRAPHICS_EXT_FUNC_CODE && ext)
            transparent = gif_transparent(ext);
         while (ext) {
            if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
               return NULL;
         }
      }
   } while (type != IMAGE_DESC_RECORD_TYPE);
   if (DGifGetImageDesc(gif) == GIF_ERROR)
      return NULL;

   const GifImageDesc *frame = &gif->Image;
   const ColorMapObject *map = frame->ColorMap ? frame->ColorMap : gif->SColorMap;
   if (!map || gif->SWidth < 1 || gif->SHeight < 1 || gif->SWidth > LOAD_MAX_SIDE
       || gif->SHeight > LOAD_MAX_SIDE || frame->Width < 1 || frame->Height < 1)
      return NULL;
   BITMAP *bmp = create_bitmap_ex(8, gif->SWidth, gif->SHeight);
   GifPixelType *line = (GifPixelType *)malloc((size_t)frame->Width);
   if (!bmp || !line) {
      free(line);
      if (bmp)
         destroy_bitmap(bmp);
      return NULL;
   }
   /* what the frame leaves uncovered shows through, as other readers have it */
   clear_to_color(bmp, transparent >= 0 ? transparent : 0);
   int passes = frame->Interlace ? 4 : 1;
   int failed = 0;
   for (int pass = 0; pass < passes && !failed; pass++) {
      int start = frame->Interlace ? gif_pass_start[pass] : 0;
      int step = frame->Interlace ? gif_pass_step[pass] : 1;
      for (int row = start; row < frame->Height && !failed; row += step) {
         failed = DGifGetLine(gif, line, frame->Width) == GIF_ERROR;
         int y = frame->Top + row;
         if (failed || y >= bmp->h)
            continue;
         /* a frame may reach past the screen, which cuts it */
         for (int x = 0; x < frame->Width && frame->Left + x < bmp->w; x++)
            bmp->line[y][frame->Left + x] = line[x];
      }
   }
   free(line);
   if (failed) {
      destroy_bitmap(bmp);
      return NULL;
   }
   for (int i = 0; i < PAL_SIZE; i++) {
      const GifColorType *c = i < map->ColorCount ? &map->Colors[i] : NULL;
      pal[i].r = c ? c->Red >> 2 : 0;
      pal[i].g = c ? c->Green >> 2 : 0;
      pal[i].b = c ? c->Blue >> 2 : 0;
      pal[i].filler = 0;
   }
   return bmp;
}

BITMAP *load_gif(const char *path, RGB *pal)
{
   int error;
   GifFileType *gif = DGifOpenFileName(path, &error);
   if (!gif)
      return NULL;
   BITMAP *bmp = gif_read(gif, pal);
   DGifCloseFile(gif, &error);
   return bmp;
}

int save_gif(const char *path, BITMAP *bmp, const RGB *pal)
{
   if (bitmap_color_depth(bmp) != 8)
      return 1;
   GifColorType colours[PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++) {
      colours[i].Red = (GifByteType)_rgb_scale_6[pal[i].r & 63];
      colours[i].Green = (GifByteType)_rgb_scale_6[pal[i].g & 63];
      colours[i].Blue = (GifByteType)_rgb_scale_6[pal[i].b & 63];
   }
   ColorMapObject *map = GifMakeMapObject(PAL_SIZE, colours);
   int error;
   GifFileType *gif = map ? EGifOpenFileName(path, false, &error) : NULL;
   if (!gif) {
      GifFreeMapObject(map);
      return 1;
   }
   int transparent = palette_transparent_index();
   /* the graphic control block is of the 89a form */
   EGifSetGifVersion(gif, transparent >= 0);
   int failed = EGifPutScreenDesc(gif, bmp->w, bmp->h, 8, 0, map) == GIF_ERROR;
   if (!failed && transparent >= 0) {
      GifByteType control[4] = {1, 0, 0, (GifByteType)transparent};
      failed = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_ERROR;
   }
   if (!failed)
      failed = EGifPutImageDesc(gif, 0, 0, bmp->w, bmp->h, false, NULL) == GIF_ERROR;
   for (int y = 0; y < bmp->h && !failed; y++)
      failed = EGifPutLine(gif, bmp->line[y], bmp->w) == GIF_ERROR;
   /* closing writes what giflib still holds, where a full disk shows */
   if (EGifCloseFile(gif, &error) == GIF_ERROR)
      failed = 1;
   GifFreeMapObject(map);
   return failed;
}
