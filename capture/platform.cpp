/* platform.cpp: POSIX services: entry tests that ignore links, and writing a
 * picture in private so that its name appears only when it is complete. */
#define _DEFAULT_SOURCE
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int platform_entry_exists(const char *name)
{
   struct stat st;
   return lstat(name, &st) == 0 || errno != ENOENT;
}

int platform_stage(const char *name, char *staged, size_t size)
{
   const char *slash = strrchr(name, '/');
   const char *dot = strrchr(name, '.');
   int dir_len = slash ? (int)(slash - name) + 1 : 0;
   int n = snprintf(staged, size, "%.*s.pluk-XXXXXX", dir_len, name);
   if (n < 0 || (size_t)n >= size)
      return ENAMETOOLONG;
   if (!mkdtemp(staged))
      return errno ? errno : EIO;
   size_t used = strlen(staged);
   n = snprintf(staged + used, size - used, "/picture%s", dot ? dot : "");
   if (n < 0 || (size_t)n >= size - used) {
      rmdir(staged);
      return ENAMETOOLONG;
   }
   return 0;
}

/* Copies the staged file into a name created exclusively; for file systems
 * without hard links. A partial copy is removed. */
static int publish_by_copy(const char *staged, const char *name)
{
   int in = open(staged, O_RDONLY);
   if (in < 0)
      return errno;
   int out = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
   if (out < 0) {
      int err = errno;
      close(in);
      return err;
   }
   int err = 0;
   char block[65536];
   for (;;) {
      ssize_t got = read(in, block, sizeof(block));
      if (got < 0 && errno == EINTR)
         continue;
      if (got <= 0) {
         err = got < 0 ? errno : 0;
         break;
      }
      for (ssize_t done = 0; done < got;) {
         ssize_t put = write(out, block + done, got - done);
         if (put < 0 && errno == EINTR)
            continue;
         if (put < 0) {
            err = errno;
            break;
         }
         done += put;
      }
      if (err)
         break;
   }
   if (close(out) != 0 && !err)
      err = errno;
   close(in);
   if (err)
      unlink(name);
   return err;
}

int platform_publish(const char *staged, const char *name)
{
   /* link() never follows or replaces whatever holds the name, so a taken
    * name, a racing pluk or a planted link all come back as EEXIST. */
   if (link(staged, name) == 0)
      return 0;
   int err = errno;
   if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EXDEV
       || err == EMLINK)
      return publish_by_copy(staged, name);
   return err;
}

void platform_unstage(const char *staged)
{
   char dir[STAGED_SIZE];
   snprintf(dir, sizeof(dir), "%s", staged);
   char *slash = strrchr(dir, '/');
   unlink(staged);
   if (slash && strstr(dir, ".pluk-")) {
      *slash = '\0';
      rmdir(dir);
   }
}
