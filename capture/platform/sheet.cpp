/* sheet.cpp: opening the sheet without blocking, and a sealed copy of it in
 * memory, so that the checks and the library's reader read exactly the same
 * bytes whatever is done to the file meanwhile. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "capture/platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h> /* memfd_create */
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#define COPY_MAX (3L << 30)    /* bytes of data a sheet may hold: far above any it can declare */
#define COPY_PIECE (64L << 20) /* bytes copied between two looks for a signal */

/* --- the sheet -------------------------------------------------------------- */

FILE *platform_regular_open(const char *path, int *fd)
{
   /* Opening a FIFO or a device could wait for ever; nothing waits with
    * O_NONBLOCK, and fstat then tells what was opened. */
   int d = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (d < 0)
      return NULL;
   struct stat st;
   int flags = fcntl(d, F_GETFL);
   if (fstat(d, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0
       || fcntl(d, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      int err = fstat(d, &st) == 0 && !S_ISREG(st.st_mode) ? EINVAL : errno;
      close(d);
      errno = err;
      return NULL;
   }
   FILE *f = fdopen(d, "rb");
   if (!f) {
      close(d);
      return NULL;
   }
   *fd = d;
   return f;
}

/* Copies the bytes from..from+size of the file on in into the same place of
 * the file on out. Returns 0, or the error number of the failure. */
static int sheet_copy_part(int in, int out, off_t from, off_t size)
{
   if (lseek(out, from, SEEK_SET) != from)
      return errno;
   off_t at = from, end = from + size;
   while (at < end) {
      platform_signal_serve();
      size_t piece = end - at < COPY_PIECE ? (size_t)(end - at) : (size_t)COPY_PIECE;
      /* in the kernel, with no trip through a buffer of pluk's */
      ssize_t put = sendfile(out, in, &at, piece);
      if (put < 0 && errno == EINTR)
         continue;
      if (put < 0)
         return errno;
      if (put == 0)
         break; /* the file has shrunk meanwhile: the rest reads as zeros */
   }
   return 0;
}

/* A sealed copy of the regular file on fd, in memory: its descriptor, or -1
 * with errno set. Holes stay holes, so a sparse file costs no memory. */
static int sheet_copy(int fd)
{
   struct stat st;
   if (fstat(fd, &st) != 0)
      return -1;
   int copy = memfd_create("pluk-sheet", MFD_CLOEXEC | MFD_ALLOW_SEALING);
   if (copy < 0)
      return -1;
   int err = ftruncate(copy, st.st_size) != 0 ? errno : 0;
   off_t data_size = 0;
   for (off_t at = 0; !err && at < st.st_size;) {
      off_t data = lseek(fd, at, SEEK_DATA);
      if (data < 0 && errno == ENXIO)
         break; /* a hole to the end */
      off_t hole = data < 0 ? st.st_size : lseek(fd, data, SEEK_HOLE);
      /* where the file system cannot tell holes, it is data throughout */
      if (data < 0)
         data = at;
      if (hole < 0 || hole > st.st_size)
         hole = st.st_size;
      data_size += hole - data;
      err = data_size > COPY_MAX ? EFBIG : sheet_copy_part(fd, copy, data, hole - data);
      at = hole;
   }
   /* no one, not even pluk, can change it from now on */
   if (!err && fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL))
      err = errno;
   if (!err && lseek(copy, 0, SEEK_SET) != 0)
      err = errno;
   if (err) {
      close(copy);
      errno = err;
      return -1;
   }
   return copy;
}

FILE *platform_sheet_open(const char *path, int *fd)
{
   int original;
   FILE *f = platform_regular_open(path, &original);
   if (!f)
      return NULL;
   int copy = sheet_copy(original);
   int err = errno;
   fclose(f);
   FILE *c = copy < 0 ? NULL : fdopen(copy, "rb");
   if (!c) {
      if (copy >= 0)
         close(copy);
      errno = copy < 0 ? err : errno;
      return NULL;
   }
   *fd = copy;
   return c;
}

const unsigned char *platform_sheet_map(int fd, size_t *size)
{
   struct stat st;
   /* only a copy that cannot shrink is mapped: no reader of the map can be
    * cut short by a fault */
   int seals = fcntl(fd, F_GET_SEALS);
   if (seals < 0 || !(seals & F_SEAL_SHRINK) || fstat(fd, &st) != 0 || st.st_size <= 0)
      return NULL;
   /* pages come in as they are read: a check that reads only a header
    * leaves the rest out of the resident set */
   void *map = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
   if (map == MAP_FAILED)
      return NULL;
   *size = (size_t)st.st_size;
   return (const unsigned char *)map;
}

void platform_sheet_unmap(const unsigned char *map, size_t size)
{
   if (map)
      munmap((void *)map, size);
}
