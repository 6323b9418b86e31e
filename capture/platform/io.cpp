/* io.cpp: the plain file services the rest of the platform builds on, which
 * call nothing of pluk's own: entry tests that ignore links, whole writes,
 * copies, files in memory and a file's identity. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "capture/platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* --- entries and whole writes ------------------------------------------------ */

int platform_entry_exists(const char *name)
{
   struct stat st;
   return lstat(name, &st) == 0 || errno != ENOENT;
}

/* Writes all size bytes to fd. Returns 0, or the error number of the
 * failure. */
static int write_all(int fd, const void *data, size_t size)
{
   const char *at = (const char *)data;
   while (size > 0) {
      ssize_t put = write(fd, at, size);
      if (put < 0 && errno == EINTR)
         continue;
      if (put <= 0)
         return put < 0 ? errno : EIO;
      at += put;
      size -= (size_t)put;
   }
   return 0;
}

int platform_file_create(const char *path, int *err)
{
   int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
   *err = fd < 0 ? errno : 0;
   return fd;
}

int platform_file_write(int fd, const void *data, size_t size)
{
   return write_all(fd, data, size);
}

int platform_file_copy(int from, int to)
{
   char block[65536];
   for (off_t at = 0;;) {
      ssize_t got = pread(from, block, sizeof(block), at);
      if (got < 0 && errno == EINTR)
         continue;
      if (got <= 0)
         return got < 0 ? errno : 0;
      int err = write_all(to, block, (size_t)got);
      if (err)
         return err;
      at += got;
   }
}

int platform_file_close(int fd)
{
   return close(fd) == 0 ? 0 : errno;
}

/* --- the identity of a written file --------------------------------------- */

int platform_identify(const char *name, long long id[FILE_ID_SIZE])
{
   struct stat st;
   if (lstat(name, &st) != 0)
      return errno;
   if (!S_ISREG(st.st_mode))
      return EINVAL;
   id[FILE_DEVICE] = (long long)st.st_dev;
   id[FILE_INODE] = (long long)st.st_ino;
   id[FILE_SIZE] = (long long)st.st_size;
   id[FILE_MTIME_S] = (long long)st.st_mtim.tv_sec;
   id[FILE_MTIME_NS] = (long long)st.st_mtim.tv_nsec;
   return 0;
}

/* --- files in memory -------------------------------------------------------- */

int platform_sheet_path(int fd, char *path, size_t size)
{
   int n = snprintf(path, size, "/proc/self/fd/%d", fd);
   return n < 0 || (size_t)n >= size;
}

int platform_file_memory(char *path, size_t size, int *err)
{
   int fd = memfd_create("pluk-picture", MFD_CLOEXEC);
   *err = fd < 0 ? errno : 0;
   if (fd >= 0 && platform_sheet_path(fd, path, size)) {
      close(fd);
      *err = ENAMETOOLONG;
      return -1;
   }
   return fd;
}

FILE *platform_memory_stream(unsigned char *data, size_t size)
{
   return fmemopen(data, size, "r+b");
}
