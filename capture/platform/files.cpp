/* files.cpp: POSIX services for the files pluk writes: pictures given their
 * name only when whole, removal of exactly the file written that never loses
 * another, and the index's bounded lock and whole rewrite. The staging
 * directories they use have stage.cpp; the plain writes io.cpp. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "capture/platform/platform.h"
#include "capture/platform/stop.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define ASIDE_MAX 999      /* NAME.~N~ tried for a file undo cannot put back */
#define LOCK_WAIT_MS 20000 /* the longest pluk waits for the index's lock */
#define LOCK_NAP_MS 50     /* the longest pause between two tries of the lock */
#define LINK_DEPTH 5       /* links followed to the index itself, as git does */

static int replace_swept; /* the index's folder has been swept once */

/* --- pictures ---------------------------------------------------------------- */

static int lacks_links(int err)
{
   return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

/* Gives the file from the name to as well, never replacing an entry: a hard
 * link, or where the file system has none, a rename that refuses to
 * replace. Returns 0, EEXIST, or the error number (that of the link when
 * neither can be made). */
static int entry_place(const char *from, const char *to)
{
   /* link() never follows or replaces whatever holds the name, so a taken
    * name, a racing pluk or a planted link all come back as EEXIST. */
   if (link(from, to) == 0)
      return 0;
   int err = errno;
   if (!lacks_links(err))
      return err;
   /* The whole file moves in one step and, like the link, never replaces
    * an entry; a copy could leave half a picture under the name. */
   if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
      return 0;
   int moved = errno;
   return moved == EEXIST ? EEXIST : moved == EINVAL || lacks_links(moved) ? err : moved;
}

int platform_publish(const char *staged, const char *name)
{
   /* a picture being written when a signal came is not published */
   platform_signal_serve();
   return entry_place(staged, name);
}

/* --- undo's removal of the file written ------------------------------------- */

/* Whether path is still the regular file that id describes. */
static int file_is(const char *path, const long long id[FILE_ID_SIZE])
{
   long long now[FILE_ID_SIZE];
   return platform_identify(path, now) == 0 && memcmp(now, id, sizeof(now)) == 0;
}

/* Leaves the file moved, which is not the one written and whose name is taken
 * again, at the first free NAME.~N~, as a numbered backup is named, and puts
 * that name into kept. Where none can be had it stays where it is, and the
 * owner file goes, so that no sweep ever takes its directory for a leftover. */
static void remove_aside(const char *moved, const char *dir, const char *name, char *kept,
                         size_t size)
{
   for (int n = 1; n <= ASIDE_MAX; n++) {
      int len = snprintf(kept, size, "%s.~%d~", name, n);
      if (len < 0 || (size_t)len >= size)
         break;
      int err = entry_place(moved, kept);
      if (err == 0) {
         unlink(moved);
         stage_clear(dir);
         return;
      }
      if (err != EEXIST)
         break;
   }
   char owner[PATH_MAX];
   snprintf(owner, sizeof(owner), "%s/" STAGE_OWNER, dir);
   unlink(owner);
   snprintf(kept, size, "%s", moved);
}

/* The part of platform_remove_same that runs with every signal held back:
 * from the move on, a file that may be another's sits in the private
 * directory, and nothing may end pluk before it is removed or out again. */
static int remove_moved(const char *name, const long long id[FILE_ID_SIZE], char *kept, size_t size)
{
   char dir[STAGED_SIZE], moved[STAGED_SIZE];
   const char *dot = strrchr(name, '.');
   if (stage_make(name, dir, sizeof(dir)) != 0)
      return REMOVE_KEPT;
   if ((size_t)snprintf(moved, sizeof(moved), "%s/moved%s", dir, dot ? dot : "") >= sizeof(moved)
       || rename(name, moved) != 0) {
      stage_clear(dir);
      return REMOVE_KEPT;
   }
   /* Once moved, the file can no longer be swapped under us: what is
    * compared is what is removed. */
   int same = file_is(moved, id);
   if (same)
      unlink(moved);
   /* changed in the moment between the two looks: it goes back, never over
    * a newcomer, and is never removed */
   else if (entry_place(moved, name) != 0) {
      remove_aside(moved, dir, name, kept, size);
      return REMOVE_ASIDE;
   }
   else
      unlink(moved);
   stage_clear(dir);
   return same ? REMOVE_DONE : REMOVE_KEPT;
}

int platform_remove_same(const char *name, const long long id[FILE_ID_SIZE], char *kept,
                         size_t size)
{
   if (!file_is(name, id))
      return REMOVE_KEPT;
   sigset_t all, was;
   sigfillset(&all);
   pthread_sigmask(SIG_BLOCK, &all, &was);
   int result = remove_moved(name, id, kept, size);
   pthread_sigmask(SIG_SETMASK, &was, NULL);
   return result;
}

/* --- the index of cuts: one whole rewrite at a time ------------------------ */

int platform_lock(const char *path, int *fd)
{
   /* without waiting: a FIFO planted under the name opens at once, and the
    * type is looked at before anything waits on it */
   int f = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
   /* a lock needs no write access, so a lock file left by another user serves */
   if (f < 0 && (errno == EACCES || errno == EROFS)) {
      int err = errno;
      f = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
      if (f < 0)
         return err; /* the reason it could not be made, not that it is missing */
   }
   if (f < 0)
      return errno;
   struct stat st;
   int looked = fstat(f, &st) == 0;
   if (!looked || !S_ISREG(st.st_mode)) {
      int err = looked ? EINVAL : errno;
      close(f);
      return err;
   }
   /* one left readable by an older pluk becomes private: another user who
    * can open it could hold it for ever */
   if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0600)
      fchmod(f, 0600);
   struct timespec began, now;
   clock_gettime(CLOCK_MONOTONIC, &began);
   for (long nap_ms = 1;; nap_ms = nap_ms * 2 > LOCK_NAP_MS ? LOCK_NAP_MS : nap_ms * 2) {
      if (flock(f, LOCK_EX | LOCK_NB) == 0)
         break;
      int err = errno;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long waited = (now.tv_sec - began.tv_sec) * 1000L + (now.tv_nsec - began.tv_nsec) / 1000000L;
      if ((err != EWOULDBLOCK && err != EINTR) || waited >= LOCK_WAIT_MS) {
         close(f);
         return err == EWOULDBLOCK ? ETIMEDOUT : err;
      }
      struct timespec nap = {0, nap_ms * 1000000L};
      nanosleep(&nap, NULL);
   }
   *fd = f;
   return 0;
}

void platform_unlock(int fd)
{
   /* closing the last descriptor of the open file releases its lock */
   close(fd);
}

int platform_resolve(const char *path, char *out, size_t size)
{
   char now[PATH_MAX], target[PATH_MAX];
   if ((size_t)snprintf(now, sizeof(now), "%s", path) >= sizeof(now))
      return ENAMETOOLONG;
   for (int depth = 0; depth <= LINK_DEPTH; depth++) {
      ssize_t n = readlink(now, target, sizeof(target) - 1);
      if (n < 0) {
         /* not a link, or nothing there yet: this is the file itself */
         return (size_t)snprintf(out, size, "%s", now) < size ? 0 : ENAMETOOLONG;
      }
      target[n] = '\0';
      const char *slash = strrchr(now, '/');
      int dir_len = target[0] == '/' || !slash ? 0 : (int)(slash - now) + 1;
      char next[PATH_MAX];
      if ((size_t)snprintf(next, sizeof(next), "%.*s%s", dir_len, now, target) >= sizeof(next))
         return ENAMETOOLONG;
      memcpy(now, next, sizeof(now));
   }
   return ELOOP;
}

/* The process's umask, read without setting it: a rewrite may run on a
 * thread of its own while a picture is made, which a umask set to 0 for a
 * moment would leave open to all. */
static mode_t process_umask(void)
{
   FILE *f = fopen("/proc/self/status", "re");
   char line[256];
   unsigned mask = 0;
   int found = 0;
   while (f && !found && fgets(line, sizeof(line), f))
      found = sscanf(line, "Umask: %o", &mask) == 1;
   if (f)
      fclose(f);
   if (found)
      return (mode_t)mask;
   mode_t old = umask(0); /* a kernel without the line */
   umask(old);
   return old;
}

int platform_replace(const char *path, const void *data, size_t size)
{
   /* what a pluk killed in the middle of a rewrite left in this folder */
   if (!replace_swept) {
      replace_swept = 1;
      platform_sweep(path);
   }
   /* The new file takes the old one's permission bits, from the file itself
    * and never through a link: a link is refused, as the index's own name was
    * resolved at the start. Without a file, what a plain create would give
    * it; mkstemp's private 0600 would hide it from a web server. */
   struct stat st;
   mode_t mode;
   if (lstat(path, &st) == 0) {
      if (S_ISLNK(st.st_mode))
         return ELOOP;
      mode = st.st_mode & 0777;
   }
   else if (errno != ENOENT)
      return errno;
   else
      mode = 0666 & ~process_umask();
   char dir[PATH_MAX], temp[PATH_MAX];
   int err = stage_make(path, dir, sizeof(dir));
   if (err)
      return err;
   if ((size_t)snprintf(temp, sizeof(temp), "%s/" STAGE_INDEX, dir) >= sizeof(temp)) {
      stage_clear(dir);
      return ENAMETOOLONG;
   }
   /* a signal during a long rewrite removes the new text with its folder */
   stop_note(STOP_INDEX, temp, dir);
   int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   err = fd < 0 ? errno : fchmod(fd, mode) != 0 ? errno : 0;
   if (!err)
      err = platform_file_write(fd, data, size);
   /* the data reaches the disk before the name does, so a crash after the
    * rename cannot leave the name on an empty file */
   if (!err && fsync(fd) != 0)
      err = errno;
   if (fd >= 0 && close(fd) != 0 && !err)
      err = errno;
   if (!err && rename(temp, path) != 0)
      err = errno;
   if (err)
      unlink(temp);
   stage_clear(dir);
   stop_forget(STOP_INDEX);
   if (err)
      return err;
   const char *slash = strrchr(path, '/');
   int dir_len = slash ? (int)(slash - path) + 1 : 0;
   snprintf(dir, sizeof(dir), "%.*s", dir_len ? dir_len : 1, dir_len ? path : ".");
   int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (d >= 0) {
      /* the rename is already visible; this only makes it last a crash */
      fsync(d);
      close(d);
   }
   return 0;
}
