/* open_floors.cpp: the least that opening a sheet can cost, to set pluk's
 * opening against: the file's bytes read into fresh memory, on the pages
 * pluk's sheets get, and for the compressed formats the plain decode as
 * well, PCX's runs in one pass over those bytes and PNG through libpng's
 * own reader. Memory already touched would leave out the faults any reader
 * pays; leaving out the decode would leave out the work of the format. */
#include "capture/platform/platform.h"

#include "bench.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Fresh memory of size bytes, as pluk's sheets are mapped. */
static unsigned char *floor_fresh(size_t size)
{
   unsigned char *p = (unsigned char *)malloc(size ? size : 1);
   if (p)
      platform_memory_large(p, size);
   return p;
}

/* The whole file at path in fresh memory, its size in *size; NULL when it
 * cannot be read. */
static unsigned char *floor_file(const char *path, size_t *size)
{
   int fd = open(path, O_RDONLY);
   struct stat st;
   if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0)
         close(fd);
      return NULL;
   }
   unsigned char *bytes = floor_fresh((size_t)st.st_size);
   ssize_t got = bytes ? read(fd, bytes, (size_t)st.st_size) : -1;
   close(fd);
   if (got != st.st_size) {
      free(bytes);
      return NULL;
   }
   *size = (size_t)st.st_size;
   return bytes;
}

static int floor_u16(const unsigned char *p)
{
   return p[0] | p[1] << 8;
}

/* The runs of an 8-bit, one-plane PCX, in one pass: a byte with its two top
 * bits set counts the byte after it. */
static unsigned char *floor_pcx(const unsigned char *file, size_t size, int *w, int *h)
{
   if (size < 128 + 769 || file[3] != 8 || file[65] != 1)
      return NULL;
   *w = floor_u16(file + 8) - floor_u16(file + 4) + 1;
   *h = floor_u16(file + 10) - floor_u16(file + 6) + 1;
   const size_t line = (size_t)floor_u16(file + 66), total = line * *h;
   unsigned char *out = floor_fresh(total);
   if (!out)
      return NULL;
   const unsigned char *src = file + 128, *end = file + size - 769;
   size_t at = 0;
   while (at < total && src < end) {
      unsigned char c = *src++;
      if ((c & 0xc0) != 0xc0) {
         out[at++] = c;
         continue;
      }
      size_t n = c & 0x3f;
      if (n > total - at)
         n = total - at;
      memset(out + at, src < end ? *src : 0, n);
      src++;
      at += n;
   }
   /* rows are line bytes apart; the pixels are the first w of each */
   for (int y = 1; y < *h && line != (size_t)*w; y++)
      memmove(out + (size_t)y * *w, out + (size_t)y * line, (size_t)*w);
   return out;
}

/* libpng's own decode of the file at path, no transforms, into fresh
 * memory. */
static unsigned char *floor_png(const char *path, int *w, int *h)
{
   FILE *f = fopen(path, "rb");
   if (!f)
      return NULL;
   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png ? png_create_info_struct(png) : NULL;
   unsigned char *volatile out = NULL;
   png_bytep *volatile rows = NULL;
   if (!info || setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, info ? &info : NULL, NULL);
      free(rows);
      free(out);
      fclose(f);
      return NULL;
   }
   png_init_io(png, f);
   png_read_info(png, info);
   *w = (int)png_get_image_width(png, info);
   *h = (int)png_get_image_height(png, info);
   size_t line = png_get_rowbytes(png, info);
   out = floor_fresh(line * *h);
   rows = (png_bytep *)malloc(sizeof(png_bytep) * *h);
   if (!out || !rows)
      png_error(png, "no memory");
   for (int y = 0; y < *h; y++)
      rows[y] = out + line * y;
   png_read_image(png, rows);
   png_read_end(png, NULL);
   png_destroy_read_struct(&png, &info, NULL);
   free(rows);
   fclose(f);
   return out;
}

int bench_open_floor(const char *path, std::vector<unsigned char> *pixels)
{
   const char *dot = strrchr(path, '.');
   const char *ext = dot ? dot + 1 : "";
   int w = 0, h = 0;
   unsigned char *image = NULL;
   if (!strcmp(ext, "png"))
      image = floor_png(path, &w, &h);
   else {
      size_t size = 0;
      unsigned char *file = floor_file(path, &size);
      if (!file)
         return 1;
      if (!strcmp(ext, "pcx")) {
         image = floor_pcx(file, size, &w, &h);
         free(file);
      }
      else
         image = file; /* an uncompressed sheet's bytes are its pixels */
      if (image == file)
         w = h = 0;
   }
   if (!image)
      return 1;
   if (pixels)
      pixels->assign(image, image + (size_t)w * h);
   free(image);
   return 0;
}
