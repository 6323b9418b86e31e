/* bytes.h: little pieces for reading image files by hand: numbers stored in
 * either byte order, and the extension by which the library picks a format. */
#ifndef PLUK_BYTES_H
#define PLUK_BYTES_H

#include <cstring>

static inline unsigned get16le(const unsigned char *p)
{
   return p[0] | p[1] << 8;
}

static inline unsigned long get32le(const unsigned char *p)
{
   return get16le(p) | (unsigned long)get16le(p + 2) << 16;
}

static inline unsigned get16be(const unsigned char *p)
{
   return p[0] << 8 | p[1];
}

static inline unsigned long get32be(const unsigned char *p)
{
   return (unsigned long)get16be(p) << 16 | get16be(p + 2);
}

/* The text after the last dot of the file's own name, or "". */
static inline const char *file_extension(const char *path)
{
   const char *dot = strrchr(path, '.');
   const char *slash = strrchr(path, '/');
   return dot && (!slash || dot > slash) ? dot + 1 : "";
}

#endif
