/* load.cpp: opens the sheet without trusting it. The library's readers crash,
 * hang, allocate without bound or write out of bounds on crafted files, so
 * pluk first reads the header the way the library will and refuses what is
 * plainly malformed, then lets the library read the file in a child process
 * (platform.cpp) and takes back only an image of the size it expects.
 *
 * The sheet is opened once, by its own name, and every reading of it goes
 * through that open file: the checks, the child's reader and the exact
 * palette. So a file swapped meanwhile, or a name the library would take
 * apart (it reads "x#y" as the object y inside the datafile x), can never
 * show the reader anything the checks did not see. */
#include "capture.h"
#include "bytes.h"
#include "platform.h"

#include <loadpng.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

/* Work the child is given time for; generous, as slow machines read too. */
#define LOAD_BASE_MS 1500       /* start-up and a small file */
#define LOAD_BYTES_PER_MS 16384 /* a 24-bit sheet reads at about 80 MB/s */
#define LOAD_PIXELS_PER_MS 8192 /* reducing true colour to a palette */
#define LOAD_CPU_SPARE 3        /* seconds of processor time beyond that */

#define CHECK_BUFFER 65536     /* bytes the checks read from the file at a time */
#define CHECK_DEADLINE_MS 4000 /* so pluk, started, refuses any file within 5 s */

static FILE *check_file;                      /* the file under check */
static long check_size;                       /* its length in bytes */
static long check_at;                         /* where the library's reader would be in it */
static unsigned char check_buf[CHECK_BUFFER]; /* the file's bytes from check_buf_at on */
static long check_buf_at;                     /* the offset of check_buf[0] */
static long check_buf_len;                    /* how many bytes check_buf holds */
static std::chrono::steady_clock::time_point check_deadline; /* when the checks give up */
static int check_top_down;   /* a BMP whose first stored row is its top */
static long check_rows_at;   /* where that BMP's rows start */
static long check_row_bytes; /* and how long each is */
static long check_height;    /* and how many rows it has */
static FILE *load_file;      /* the sheet last loaded, kept for its palette */
static char *load_name;      /* the name it was opened by */
static int check_fix;        /* how the library's copy differs from the file, a FIX_* */
static long check_cut_at;    /* where the copy leaves bytes out */
static long check_cut;       /* how many */
static long check_cut_field; /* LBM: where the shortened colour map keeps its length */

/* Copies of the file the library can read where the file itself it cannot:
 * a BMP with a longer header, an LBM whose colour map is padded, a palette
 * PNG with transparency, which the library would turn into true colour. */
enum { FIX_NONE, FIX_BMP, FIX_LBM, FIX_PNG };

static int size_fits(unsigned long w, unsigned long h)
{
   return w >= 1 && h >= 1 && w <= LOAD_MAX_SIDE && h <= LOAD_MAX_SIDE && w * h <= LOAD_MAX_PIXELS;
}

/* --- reading as the library reads ----------------------------------------- */

/* Fills the buffer from check_at on. Returns 1 at the end of the file, on a
 * failed read, and when the checks are to give up: past their deadline, on
 * Escape held, or on a signal (which ends pluk here). A file whose data does
 * not hold up is thus refused in bounded time however large it claims to
 * be, and a valid one is read in blocks, not a byte at a time. */
[[gnu::noinline]] static int check_fill(void)
{
   platform_signal_serve();
   if (check_at >= check_size || key[KEY_ESC] || std::chrono::steady_clock::now() > check_deadline)
      return 1;
   long want = check_size - check_at < CHECK_BUFFER ? check_size - check_at : CHECK_BUFFER;
   if (fseek(check_file, check_at, SEEK_SET) != 0)
      return 1;
   size_t got = fread(check_buf, 1, (size_t)want, check_file);
   check_buf_at = check_at;
   check_buf_len = (long)got;
   return got == 0;
}

/* The next byte, or -1 at the end of the file. Small enough to be inlined
 * into every check's loop, with the refill kept out of it. */
static inline int check_byte(void)
{
   unsigned long i = (unsigned long)(check_at - check_buf_at);
   if (i >= (unsigned long)check_buf_len) {
      if (check_fill())
         return -1;
      i = 0;
   }
   check_at++;
   return check_buf[i];
}

/* The next size bytes; 1 when the file ends before them. */
static int check_read(unsigned char *buf, size_t size)
{
   if ((unsigned long)(check_size - check_at) < size)
      return 1;
   for (size_t i = 0; i < size; i++) {
      int c = check_byte();
      if (c < 0)
         return 1;
      buf[i] = (unsigned char)c;
   }
   return 0;
}

/* Passes over size bytes; 1 when the file ends before them. Only the
 * position moves: the bytes are read when a later check wants them. */
static int check_skip(unsigned long long size)
{
   if ((unsigned long long)(check_size - check_at) < size)
      return 1;
   check_at += (long)size;
   return 0;
}

/* --- BMP ------------------------------------------------------------------ */

enum { BMP_RGB, BMP_RLE8, BMP_RLE4, BMP_BITFIELDS };

/* Walks the run-length data as the library decodes it. A row may run into
 * the padding of its stored row, as some writers do: the library then writes
 * a few bytes past the row, which the child survives. Anything further, a
 * move above the top, or data that ends first is refused. */
static int check_bmp_rle(long w, long h, int four)
{
   long stride = four ? (w + 7) / 8 * 8 : (w + 3) / 4 * 4;
   long line = h - 1; /* the library stores the bottom row first */
   for (;;) {
      long pos = 0;
      for (;;) {
         int count = check_byte();
         int value = check_byte();
         if (value < 0)
            return 1;
         long run;
         if (count > 0)
            run = count;
         else if (value == 0) /* end of the line */
            break;
         else if (value == 1) /* end of the picture */
            return 0;
         else if (value == 2) { /* a move right and up */
            int dx = check_byte();
            int dy = check_byte();
            if (dy < 0)
               return 1;
            pos += dx;
            line -= dy;
            if (line < 0)
               return 1;
            run = 0;
         }
         else { /* value pixels stored as they are, padded to 16 bits */
            if (check_skip(four ? (value + 3) / 4 * 2 : value + (value & 1)))
               return 1;
            run = value;
         }
         if (run > 0 && pos + run > stride)
            return 1;
         pos += run;
         if (pos - 1 > w) /* the library ends the line by itself */
            break;
      }
      if (--line < 0)
         return 0;
   }
}

/* A v4 or v5 header: the copy keeps its first keep bytes and leaves out
 * the rest up to upto, where the library goes on reading. An embedded colour
 * profile before the pixels, at offset, would be taken for palette entries. */
static int bmp_cut_header(unsigned long upto, unsigned long offset, unsigned long info, long keep)
{
   unsigned char rest[124 - 40];
   long fields = keep - 54; /* bytes of the header read so far past the 40 */
   if (upto < 14 + info || check_read(rest + fields, (size_t)(info - 40 - fields)))
      return 1;
   if (info == 124 && !memcmp(rest + 16, "DEBM", 4) /* 'MBED', stored backwards */
       && 14 + get32le(rest + 72) < offset)
      return 1;
   check_fix = FIX_BMP;
   check_cut_at = keep;
   check_cut = (long)upto - keep;
   return 0;
}

static int check_bmp(int *w, int *h)
{
   unsigned char head[66];
   if (check_read(head, 18) || head[0] != 'B' || head[1] != 'M')
      return 1;
   unsigned long offset = get32le(head + 10);
   unsigned long info = get32le(head + 14);
   unsigned long width, height, compression = BMP_RGB;
   unsigned bits;
   /* the longer headers add colour space fields that the library does not
    * know; it is given a copy with the 40 bytes it does */
   int longer = info == 108 || info == 124;
   if (info == 40 || longer) {
      if (check_read(head + 18, 36))
         return 1;
      width = get32le(head + 18);
      height = get32le(head + 22);
      bits = get16le(head + 28);
      compression = get32le(head + 30);
      /* A negative height stores the rows top first, which only
       * uncompressed files may do. The library refuses such a file, so it
       * is given a copy stored bottom first. */
      if (height & 0x80000000UL) {
         if (compression != BMP_RGB && compression != BMP_BITFIELDS)
            return 1;
         height = 0x100000000UL - height;
         check_top_down = 1;
      }
   }
   else if (info == 12) { /* OS/2 */
      if (check_read(head + 18, 8))
         return 1;
      width = get16le(head + 18);
      height = get16le(head + 20);
      bits = get16le(head + 24);
   }
   else
      return 1;
   if (!size_fits(width, height) || offset > (unsigned long)check_size)
      return 1;
   if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
      return 1;
   *w = (int)width;
   *h = (int)height;

   unsigned long row;
   if (compression == BMP_BITFIELDS) {
      /* the masks follow the header, and the pixels follow the masks */
      if ((bits != 16 && bits != 32) || check_read(head + 54, 12))
         return 1;
      if (longer && (bmp_cut_header(offset, offset, info, 66) || check_skip(offset - 14 - info)))
         return 1;
      unsigned long red = get32le(head + 54), blue = get32le(head + 62);
      unsigned long bytes;
      if (blue == 0x1f && (red == 0x7c00 || red == 0xf800))
         bytes = 2;
      else if (blue == 0xff && red == 0xff0000)
         bytes = 4;
      else
         return 1;
      row = (width * bytes + 3) / 4 * 4;
      check_rows_at = check_at;
      check_row_bytes = (long)row;
      check_height = (long)height;
      return check_skip((unsigned long long)row * height);
   }
   /* Everything between the header and the pixel offset is taken for the
    * palette, and the pixels follow it. */
   unsigned long header = 14 + info;
   if (longer && (offset < header || bmp_cut_header(header, offset, info, 54)))
      return 1;
   if (offset > header && check_skip(offset - header))
      return 1;
   switch (compression) {
      case BMP_RGB:
         row = (width * bits + 31) / 32 * 4;
         check_rows_at = check_at;
         check_row_bytes = (long)row;
         check_height = (long)height;
         return check_skip((unsigned long long)row * height);
      case BMP_RLE8: return bits != 8 || check_bmp_rle((long)width, (long)height, 0);
      case BMP_RLE4: return bits != 4 || check_bmp_rle((long)width, (long)height, 1);
      default: return 1;
   }
}

/* --- PCX ------------------------------------------------------------------ */

static int check_pcx(int *w, int *h)
{
   unsigned char head[128];
   if (check_read(head, 128) || head[3] != 8)
      return 1;
   long width = (long)get16le(head + 8) - (long)get16le(head + 4) + 1;
   long height = (long)get16le(head + 10) - (long)get16le(head + 6) + 1;
   int planes = head[65];
   long line = get16le(head + 66);
   if (width < 1 || height < 1 || !size_fits((unsigned long)width, (unsigned long)height))
      return 1;
   /* a shorter stored line would leave the rest of every row unset */
   if ((planes != 1 && planes != 3) || line < width)
      return 1;
   *w = (int)width;
   *h = (int)height;
   for (long y = 0; y < height; y++) {
      /* a run past the end of a line is cut there, so only the end of the
       * file needs watching */
      for (long x = 0; x < line * planes;) {
         int c = check_byte();
         if (c < 0)
            return 1;
         if ((c & 0xc0) == 0xc0) {
            if (check_byte() < 0)
               return 1;
            x += c & 0x3f;
         }
         else
            x++;
      }
   }
   return 0;
}

/* --- TGA ------------------------------------------------------------------ */

static int check_tga(int *w, int *h)
{
   unsigned char head[18];
   if (check_read(head, 18))
      return 1;
   int map_type = head[1], type = head[2] & 7, compressed = head[2] & 8;
   unsigned colours = get16le(head + 5), entry = head[7], bits = head[16];
   unsigned long width = get16le(head + 12), height = get16le(head + 14);
   if (!size_fits(width, height) || check_skip(head[0]))
      return 1;
   *w = (int)width;
   *h = (int)height;
   if (map_type == 1) {
      /* the library keeps the map in 256 entries on its stack */
      if (colours > PAL_SIZE)
         return 1;
      /* it reads no bytes for an entry size it does not know */
      int bytes = entry == 16 ? 2 : entry == 24 ? 3 : entry == 32 ? 4 : 0;
      if (colours > 0 && bytes == 0 && entry != 15)
         return 1;
      if (check_skip((unsigned long long)colours * bytes))
         return 1;
   }
   else if (map_type != 0)
      return 1;

   unsigned long pixel;
   if (type == 1 && map_type == 1 && bits == 8)
      pixel = 1;
   else if (type == 2 && map_type == 0 && (bits == 15 || bits == 16))
      pixel = 2;
   else if (type == 2 && map_type == 0 && (bits == 24 || bits == 32))
      pixel = bits / 8;
   else if (type == 3 && map_type == 0 && bits == 8)
      pixel = 1;
   else
      return 1;
   if (!compressed)
      return check_skip((unsigned long long)width * height * pixel);
   /* the library does not stop a packet at the end of its row */
   for (unsigned long y = 0; y < height; y++) {
      for (unsigned long x = 0; x < width;) {
         int c = check_byte();
         if (c < 0)
            return 1;
         unsigned long run = (c & 0x7f) + 1;
         if (x + run > width || check_skip(c & 0x80 ? pixel : run * pixel))
            return 1;
         x += run;
      }
   }
   return 0;
}

/* --- LBM ------------------------------------------------------------------ */

/* One stored line of an LBM body: line bytes, packed with ByteRun1 when
 * packed is set, whose runs must stay inside the line. */
static int check_lbm_line(long line, int packed)
{
   if (!packed)
      return check_skip((unsigned long long)line);
   for (long i = 0; i < line;) {
      int c = check_byte();
      if (c < 0)
         return 1;
      if (c < 128) {
         if (i + c + 1 > line || check_skip((unsigned long long)c + 1))
            return 1;
         i += c + 1;
      }
      else if (c > 128) {
         if (i + 257 - c > line || check_byte() < 0)
            return 1;
         i += 257 - c;
      }
   }
   return 0;
}

static int check_lbm(int *w, int *h)
{
   unsigned char head[20];
   if (check_read(head, 12) || memcmp(head, "FORM", 4))
      return 1;
   int chunky = !memcmp(head + 8, "PBM ", 4);
   if (!chunky && memcmp(head + 8, "ILBM", 4))
      return 1;
   if (check_read(head, 8) || memcmp(head, "BMHD", 4) || get32be(head + 4) != 20)
      return 1;
   if (check_read(head, 20))
      return 1;
   unsigned long width = get16be(head), height = get16be(head + 2);
   int planes = (signed char)head[8], packed = head[10];
   if (!size_fits(width, height) || planes < 1 || planes > 8 || packed > 1)
      return 1;
   *w = (int)width;
   *h = (int)height;
   long line = chunky ? (long)width : ((long)width + 7) / 8;
   line += line & 1;

   /* The library takes chunks until it has a palette and a body, or the file
    * ends; it ignores the lengths of both, and skips every other chunk. */
   int seen = 0; /* 1 for the palette, 2 for the body */
   do {
      unsigned char chunk[8];
      if (check_read(chunk, 8))
         return 1;
      unsigned long length = get32be(chunk + 4);
      if (!memcmp(chunk, "CMAP", 4)) {
         /* The library reads whole entries and passes over nothing after
          * them, not even the pad byte of an odd map; its copy leaves out
          * what follows the last whole entry. */
         unsigned long whole = length / 3 * 3;
         if (length > PAL_SIZE * 3 || check_skip(whole))
            return 1;
         unsigned long rest = length - whole + (length & 1);
         if (rest) {
            /* the pad byte may be missing at the very end */
            long skip = (long)MIN(rest, (unsigned long)(check_size - check_at));
            if (check_fix)
               return 1;
            check_fix = FIX_LBM;
            check_cut_field = check_at - (long)whole - 4;
            check_cut_at = check_at;
            check_cut = skip;
            check_skip((unsigned long long)skip);
         }
         seen |= 1;
      }
      else if (!memcmp(chunk, "BODY", 4)) {
         /* a second body would replace the first without freeing it */
         if (seen & 2)
            return 1;
         for (unsigned long y = 0; y < height; y++) {
            for (int p = 0; p < (chunky ? 1 : planes); p++) {
               if (check_lbm_line(line, packed))
                  return 1;
            }
         }
         seen |= 2;
      }
      else {
         if (length > (unsigned long)(check_size - check_at))
            return 1;
         /* the pad byte of an odd chunk may be missing at the very end */
         unsigned long left = (unsigned long)(check_size - check_at);
         length += length & 1;
         check_skip(length < left ? length : left);
      }
   } while (seen != 3 && check_at < check_size);
   return seen != 3;
}

/* --- PNG ------------------------------------------------------------------ */

static int check_png(int *w, int *h)
{
   unsigned char head[26];
   if (check_read(head, 26) || memcmp(head, "\x89PNG\r\n\x1a\n", 8) || memcmp(head + 12, "IHDR", 4))
      return 1;
   unsigned long width = get32be(head + 16), height = get32be(head + 20);
   if (!size_fits(width, height))
      return 1;
   *w = (int)width;
   *h = (int)height;
   if (head[25] != 3) /* only a palette image keeps its indices */
      return 0;
   /* The library turns a palette image with transparency into true colour;
    * it is given a copy without the transparency chunk, which comes before
    * the first data chunk. */
   if (get32be(head + 8) != 13)
      return 1;
   long at = 33; /* past the signature and the header chunk */
   while (check_skip((unsigned long long)(at - check_at)) == 0) {
      unsigned char chunk[8];
      if (check_read(chunk, 8))
         return 1;
      unsigned long length = get32be(chunk);
      if (!memcmp(chunk + 4, "IDAT", 4))
         return 0;
      if (length > 0x7fffffffUL || length + 4 > (unsigned long)(check_size - check_at))
         return 1;
      if (!memcmp(chunk + 4, "tRNS", 4) && !check_fix) {
         check_fix = FIX_PNG;
         check_cut_at = at;
         check_cut = 12 + (long)length;
      }
      at += 12 + (long)length;
   }
   return 1;
}

/* --- GIF ------------------------------------------------------------------ */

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

/* The sheet is the logical screen; only its first frame is read, so only
 * what comes before the end of that frame must be whole. Codes past the
 * decoder's table are the reader's to refuse. */
static int check_gif(int *w, int *h)
{
   unsigned char head[13];
   if (check_read(head, 13) || (memcmp(head, "GIF87a", 6) && memcmp(head, "GIF89a", 6)))
      return 1;
   unsigned long width = get16le(head + 6), height = get16le(head + 8);
   if (!size_fits(width, height))
      return 1;
   *w = (int)width;
   *h = (int)height;
   int colours = head[10] & 0x80;
   if (colours && check_skip(3ULL << ((head[10] & 7) + 1)))
      return 1;
   for (;;) {
      int c = check_byte();
      if (c == 0x2c) /* an image */
         break;
      /* anything but an extension before the first image leaves no picture */
      if (c != 0x21 || check_byte() < 0 || check_gif_blocks())
         return 1;
   }
   unsigned char frame[9];
   if (check_read(frame, 9) || !size_fits(get16le(frame + 4), get16le(frame + 6)))
      return 1;
   if (frame[8] & 0x80) {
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

/* Each format's check, and the library's reader of that format alone, which
 * never looks at the name it is given for an extension or a datafile. */
static const struct {
   const char *ext;
   int (*check)(int *, int *);
   BITMAP *(*read)(AL_CONST char *, RGB *);
} formats[] = {
    {"bmp", check_bmp, load_bmp}, {"pcx", check_pcx, load_pcx}, {"tga", check_tga, load_tga},
    {"lbm", check_lbm, load_lbm}, {"png", check_png, load_png}, {"gif", check_gif, load_gif},
};

int load_check(FILE *f, const char *ext, int *w, int *h)
{
   *w = *h = 0;
   check_top_down = 0;
   check_fix = FIX_NONE;
   if (fseek(f, 0, SEEK_END) != 0)
      return 1;
   check_file = f;
   check_size = ftell(f);
   check_at = 0;
   check_buf_at = check_buf_len = 0;
   check_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHECK_DEADLINE_MS);
   if (check_size < 0 || fseek(f, 0, SEEK_SET) != 0)
      return 1;
   for (const auto &format : formats) {
      if (!strcasecmp(ext, format.ext)) {
         int result = format.check(w, h);
         if (result)
            *w = *h = 0;
         return result;
      }
   }
   /* no reader is given any other name */
   return 0;
}

/* --- the reader in a child ------------------------------------------------ */

/* In the child: the checked top-down BMP in data, of check_size bytes,
 * stored bottom first. The sizes are those the checks saw, never the file's
 * bytes read again, which may have changed since. Returns 0, or 1 when they
 * no longer fit the data. */
static int load_flip(unsigned char *data)
{
   if (check_height < 1 || check_rows_at + check_height * check_row_bytes > check_size)
      return 1;
   unsigned long height = (unsigned long)check_height;
   for (int i = 0; i < 4; i++)
      data[22 + i] = (unsigned char)(height >> (8 * i));
   unsigned char *top = data + check_rows_at;
   unsigned char *bottom = top + (height - 1) * check_row_bytes;
   for (; top < bottom; top += check_row_bytes, bottom -= check_row_bytes) {
      for (long i = 0; i < check_row_bytes; i++) {
         unsigned char c = top[i];
         top[i] = bottom[i];
         bottom[i] = c;
      }
   }
   return 0;
}

/* Adds change to the 32-bit number at p, stored big-endian when big. */
static void load_adjust(unsigned char *p, long change, int big)
{
   unsigned long v = (big ? get32be(p) : get32le(p)) + (unsigned long)change;
   for (int i = 0; i < 4; i++)
      p[big ? 3 - i : i] = (unsigned char)(v >> (8 * i));
}

/* In the child: the copy of the sheet, read from the file that was
 * checked, that the library can read, read by the library. */
static BITMAP *load_copy(RGB *pal)
{
   unsigned char *data = (unsigned char *)malloc((size_t)check_size);
   size_t got = 0;
   if (data && fseek(check_file, 0, SEEK_SET) == 0)
      got = fread(data, 1, (size_t)check_size, check_file);
   if (got != (size_t)check_size || (check_top_down && load_flip(data))) {
      free(data);
      return NULL;
   }
   size_t size = (size_t)check_size;
   if (check_fix != FIX_NONE) {
      memmove(data + check_cut_at, data + check_cut_at + check_cut,
              size - (size_t)(check_cut_at + check_cut));
      size -= (size_t)check_cut;
   }
   if (check_fix == FIX_LBM) {
      load_adjust(data + 4, -check_cut, 1);
      /* the map's length is its whole entries alone */
      unsigned long length = get32be(data + check_cut_field);
      load_adjust(data + check_cut_field, (long)(length / 3 * 3) - (long)length, 1);
   }
   if (check_fix == FIX_BMP) {
      load_adjust(data + 2, -check_cut, 0);
      load_adjust(data + 10, -check_cut, 0);
      load_adjust(data + 14, 40 - (long)get32le(data + 14), 0);
   }
   BITMAP *bmp = NULL;
   char copy[64];
   if (check_fix == FIX_PNG)
      bmp = load_memory_png(data, (int)size, pal);
   /* the copy's name has no extension to choose the reader by */
   else if (!platform_child_file(data, size, copy, sizeof(copy)))
      bmp = check_fix == FIX_LBM ? load_lbm(copy, pal) : load_bmp(copy, pal);
   free(data);
   return bmp;
}

/* How many rows of bmp from row y on follow each other in memory, as those
 * of a memory bitmap do, so that one transfer takes them all: a row at a
 * time, the two processes would take turns at every row. */
static int load_rows_joined(BITMAP *bmp, int y)
{
   int n = 1;
   while (y + n < bmp->h && bmp->line[y + n] == bmp->line[y] + (size_t)n * bmp->w)
      n++;
   return n;
}

/* In the child: reads the sheet, open on sheet, with the library's reader
 * for ext, and sends its width and height, its rows and its palette. Never
 * returns. */
[[noreturn]] static void load_child(int fd, int sheet, const char *ext)
{
   PALETTE pal;
   /* entries the file does not define stay zero */
   memset(pal, 0, sizeof(pal));
   /* the same open file, under a name that holds no '#' */
   char path[64];
   BITMAP *(*read)(AL_CONST char *, RGB *) = NULL;
   for (const auto &format : formats) {
      if (!strcasecmp(ext, format.ext))
         read = format.read;
   }
   BITMAP *bmp = NULL;
   if (check_top_down || check_fix)
      bmp = load_copy(pal);
   else if (read && !platform_sheet_path(sheet, path, sizeof(path)))
      bmp = read(path, pal);
   if (!bmp || bitmap_color_depth(bmp) != 8)
      platform_child_leave(1);
   int size[2] = {bmp->w, bmp->h};
   int failed = platform_child_send(fd, size, sizeof(size));
   for (int y = 0, n; y < bmp->h && !failed; y += n) {
      n = load_rows_joined(bmp, y);
      failed = platform_child_send(fd, bmp->line[y], (size_t)bmp->w * n);
   }
   unsigned char rgb[PAL_SIZE * 3];
   for (int i = 0; i < PAL_SIZE; i++) {
      rgb[i * 3] = pal[i].r;
      rgb[i * 3 + 1] = pal[i].g;
      rgb[i * 3 + 2] = pal[i].b;
   }
   if (!failed)
      failed = platform_child_send(fd, rgb, sizeof(rgb));
   platform_child_leave(failed ? 1 : 0);
}

/* In pluk: takes the child's image, of the size the header declared (w and
 * h both 0 for a format that was not checked). Nothing is allocated before
 * the size is known to be the expected one. */
static int load_receive(int fd, int w, int h, BITMAP **bmp, PALETTE pal)
{
   int size[2];
   if (platform_child_receive(fd, size, sizeof(size)))
      return 1;
   if (w ? size[0] != w || size[1] != h
         : size[0] < 1 || size[1] < 1 || !size_fits((unsigned long)size[0], (unsigned long)size[1]))
      return 1;
   *bmp = create_bitmap_ex(8, size[0], size[1]);
   if (!*bmp)
      return 1;
   platform_memory_large((*bmp)->line[0], (size_t)size[0] * load_rows_joined(*bmp, 0));
   for (int y = 0, n; y < size[1]; y += n) {
      n = load_rows_joined(*bmp, y);
      if (platform_child_receive(fd, (*bmp)->line[y], (size_t)size[0] * n))
         return 1;
   }
   unsigned char rgb[PAL_SIZE * 3];
   if (platform_child_receive(fd, rgb, sizeof(rgb)))
      return 1;
   for (int i = 0; i < PAL_SIZE; i++) {
      /* a larger value would index past the library's tables of 64 */
      if (rgb[i * 3] > 63 || rgb[i * 3 + 1] > 63 || rgb[i * 3 + 2] > 63)
         return 1;
      pal[i].r = rgb[i * 3];
      pal[i].g = rgb[i * 3 + 1];
      pal[i].b = rgb[i * 3 + 2];
      pal[i].filler = 0;
   }
   return 0;
}

/* Closes the sheet kept from the last load, if any. */
static void load_forget(void)
{
   if (load_file)
      fclose(load_file);
   free(load_name);
   load_file = NULL;
   load_name = NULL;
}

int load_source(const char *path)
{
   int w, h, sheet;
   load_forget();
   FILE *f = platform_sheet_open(path, &sheet);
   if (!f)
      return 1;
   const char *ext = file_extension(path);
   int result = load_check(f, ext, &w, &h);
   long size = check_size;
   if (result) {
      fclose(f);
      return result;
   }

   long wall_ms = LOAD_BASE_MS + size / LOAD_BYTES_PER_MS + (long)w * h / LOAD_PIXELS_PER_MS;
   int fd;
   int child = platform_child_start((int)(wall_ms / 1000) + LOAD_CPU_SPARE, wall_ms, &fd);
   if (child < 0) {
      fclose(f);
      return 1;
   }
   if (child == 0)
      load_child(fd, sheet, ext);

   BITMAP *bmp = NULL;
   PALETTE pal;
   /* Escape held gives the load up */
   platform_child_watch(&key[KEY_ESC]);
   result = load_receive(fd, w, h, &bmp, pal);
   if (result)
      platform_child_stop(fd);
   else
      result = platform_child_end(fd);
   platform_child_watch(NULL);
   if (result) {
      if (bmp)
         destroy_bitmap(bmp);
      fclose(f);
      return result;
   }
   source_bitmap = bmp;
   memcpy(source_palette, pal, sizeof(PALETTE));
   load_file = f;
   load_name = strdup(path);
   return 0;
}

FILE *load_stream(const char *path)
{
   if (load_file && load_name && !strcmp(path, load_name)) {
      FILE *f = load_file;
      load_file = NULL;
      load_forget();
      return f;
   }
   int fd;
   return platform_regular_open(path, &fd);
}
