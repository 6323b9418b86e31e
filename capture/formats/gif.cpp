/* gif.cpp: GIF sheets and pictures: the header check, the palette and
 * transparent index for the learner and the patcher, and the reader and
 * writer, through giflib, with the signatures of the library's own, so that
 * the table of formats, the child that reads untrusted files and the
 * picture writer call them as they call the library's. A sheet is the
 * logical screen with the first frame on it; a later frame of an animation
 * is never read. A picture is one frame with the whole palette and the
 * sheet's transparent index, when it has one. */
#include "capture/formats/formats.h"
#include "capture/formats/bytes.h"
#include "capture/sheet/sheet.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

/* --- the header check and the palette ----------------------------------- */

/* Data sub-blocks up to their terminator, all inside the file. */
static int check_gif_blocks(void)
{
   for (;;) {
      int size = check_byte();
      if (size <= 0)
         return size < 0;
      if (check_skip((unsigned long long)size))
         return 1;
   }
}

/* A graphic control block, whose transparent index the learner keeps: the
 * last one before the frame counts. */
static int check_gif_control(CHECK *found)
{
   int size = check_byte();
   if (size <= 0)
      return size < 0;
   if (size >= 4) {
      unsigned char control[4]; /* flags, delay, index */
      if (check_read(control, 4))
         return 1;
      found->transparent = control[0] & 1 ? control[3] : -1;
      size -= 4;
   }
   return check_skip((unsigned long long)size) || check_gif_blocks();
}

/* The sheet is the logical screen; only its first frame is read, so only
 * what comes before the end of that frame must be whole. Codes past the
 * decoder's table are the reader's to refuse. */
int check_gif(CHECK *found)
{
   unsigned char head[13];
   if (check_read(head, 13) || (memcmp(head, "GIF87a", 6) && memcmp(head, "GIF89a", 6)))
      return 1;
   unsigned long width = get16le(head + 6), height = get16le(head + 8);
   if (!format_size_fits(width, height))
      return 1;
   found->w = (int)width;
   found->h = (int)height;
   int colours = head[10] & 0x80;
   if (colours) {
      found->map = MAP_AT{1, 13, 0, 2 << (head[10] & 7), 3, 0};
      if (check_skip(3ULL << ((head[10] & 7) + 1)))
         return 1;
   }
   for (;;) {
      int c = check_byte();
      if (c == 0x2c) /* an image */
         break;
      /* anything but an extension before the first image leaves no picture */
      int label = c == 0x21 ? check_byte() : -1;
      if (label < 0 || (label == 0xf9 ? check_gif_control(found) : check_gif_blocks()))
         return 1;
   }
   unsigned char frame[9];
   if (check_read(frame, 9) || !format_size_fits(get16le(frame + 4), get16le(frame + 6)))
      return 1;
   /* the frame's own table, when it has one, is the one used */
   if (frame[8] & 0x80) {
      found->map = MAP_AT{1, check_reader.at, 0, 2 << (frame[8] & 7), 3, 0};
      if (check_skip(3ULL << ((frame[8] & 7) + 1)))
         return 1;
      colours = 1;
   }
   int code_size = check_byte();
   /* a frame with no colours has nothing to show */
   if (!colours || code_size < 2 || code_size > 8)
      return 1;
   return check_gif_blocks();
}

int learn_gif(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *alpha,
              int *alpha_count)
{
   if (format_learn_map(f, found, pal, alpha, alpha_count))
      return 1;
   if (found->transparent >= 0) {
      memset(alpha, 255, PAL_SIZE);
      alpha[found->transparent] = 0;
      *alpha_count = found->transparent + 1;
   }
   return 0;
}

int patch_gif(FILE *f, const unsigned char *pal, const unsigned char *, int)
{
   unsigned char h[13], map[PAL_SIZE * 3];
   /* the writer gives every picture a global table of 256 entries */
   if (format_read_at(f, 0, h, 13) || memcmp(h, "GIF8", 4) || (h[10] & 0x87) != 0x87)
      return 1;
   format_palette_give(map, pal, PAL_SIZE, 3, 0, 1, 2);
   return format_write_at(f, 13, map, sizeof(map));
}

/* --- the reader and the writer ------------------------------------------- */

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
   int transparent = palette_picture_transparent();
   /* the graphic control block is of the 89a form */
   EGifSetGifVersion(gif, transparent >= 0);
   int failed = EGifPutScreenDesc(gif, bmp->w, bmp->h, 8, 0, map) == GIF_ERROR;
   if (!failed && transparent >= 0) {
      GifByteType control[4] = {1, 0, 0, (GifByteType)transparent};
      failed = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_ERROR;
   }
   if (!failed)
      failed = EGifPutImageDesc(gif, 0, 0, bmp->w, bmp->h, false, NULL) == GIF_ERROR;
   /* giflib masks the pixels of each line it is given in place, and a
    * picture's lines may be the sheet's own, which nothing writes: each
    * goes through a copy */
   std::vector<GifPixelType> line;
   try {
      line.resize((size_t)bmp->w);
   } catch (const std::bad_alloc &) {
      failed = 1;
   }
   for (int y = 0; y < bmp->h && !failed; y++) {
      memcpy(line.data(), bmp->line[y], (size_t)bmp->w);
      failed = EGifPutLine(gif, line.data(), bmp->w) == GIF_ERROR;
   }
   /* closing writes what giflib still holds, where a full disk shows */
   if (EGifCloseFile(gif, &error) == GIF_ERROR)
      failed = 1;
   GifFreeMapObject(map);
   return failed;
}
