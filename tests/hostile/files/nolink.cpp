/* nolink.cpp: an LD_PRELOAD shim for the tests that makes pluk's folder look
 * like a file system without hard links: link() and linkat() fail with
 * EPERM. With PLUK_SHIM_NO_RENAME set, renameat2() fails too, as on a kernel
 * or file system without RENAME_NOREPLACE; with PLUK_SHIM_RACE set, the
 * first rename finds its target just taken, as by another process. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

static int raced; /* the race has been run once */

extern "C" int link(const char *, const char *)
{
   errno = EPERM;
   return -1;
}

extern "C" int linkat(int, const char *, int, const char *, int)
{
   errno = EPERM;
   return -1;
}

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
   if (getenv("PLUK_SHIM_NO_RENAME")) {
      errno = EINVAL;
      return -1;
   }
   if (getenv("PLUK_SHIM_RACE") && !raced) {
      raced = 1;
      int fd = openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
         if (write(fd, "taken", 5) != 5)
            _exit(99);
         close(fd);
      }
   }
   auto real =
       (int (*)(int, const char *, int, const char *, unsigned))dlsym(RTLD_NEXT, "renameat2");
   return real(from_dir, from, to_dir, to, flags);
}
