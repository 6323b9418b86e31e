/* platform_files.cpp: POSIX services for the files pluk writes: private
 * staging directories that say which process made them, so that only a dead
 * pluk's own leftovers are ever swept; pictures given their name only when
 * whole; removal of exactly the file written; and the index's bounded lock
 * and whole rewrite. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "platform.h"
#include "platform_stop.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define OWNER_TEXT 1024    /* bytes an owner file may hold */
#define OWNER_FIELD 256    /* bytes of one of its fields */
#define ASIDE_MAX 999      /* NAME.~N~ tried for a file undo cannot put back */
#define LOCK_WAIT_MS 20000 /* the longest pluk waits for the index's lock */
#define LOCK_NAP_MS 50     /* the longest pause between two tries of the lock */
#define LINK_DEPTH 5       /* links followed to the index itself, as git does */

/* Who made a staging directory: a process is known by its host, the boot of
 * that host, its PID namespace, its number there and when it started. */
typedef struct OWNER {
   char host[OWNER_FIELD];   /* the host's name */
   char boot[OWNER_FIELD];   /* the kernel's id of this boot, or "-" */
   char pidns[OWNER_FIELD];  /* the PID namespace, as /proc names it, or "-" */
   long pid;                 /* the process's number in that namespace */
   unsigned long long start; /* its start in clock ticks after boot, 0 when unknown */
} OWNER;

static OWNER owner_self;    /* this process, once owner_self_pid says so */
static long owner_self_pid; /* the process owner_self describes, 0 before */
static int replace_swept;   /* the index's folder has been swept once */

/* --- who made a staging directory ----------------------------------------- */

/* The first line of path, without its end, into out; "-" when unreadable. */
static void owner_line(const char *path, char *out, size_t size)
{
   snprintf(out, size, "-");
   FILE *f = fopen(path, "re");
   if (!f)
      return;
   if (fgets(out, (int)size, f))
      out[strcspn(out, "\n")] = '\0';
   if (!out[0])
      snprintf(out, size, "-");
   fclose(f);
}

/* When process pid started, from /proc; 0 when that cannot be told. The
 * second field, the command, may hold spaces and brackets of its own. */
static unsigned long long process_start(long pid)
{
   char path[64], text[1024];
   snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0)
      return 0;
   ssize_t got = read(fd, text, sizeof(text) - 1);
   close(fd);
   if (got <= 0)
      return 0;
   text[got] = '\0';
   char *at = strrchr(text, ')');
   /* the start time is the 22nd field, the 20th after the command */
   for (int field = 0; at && field < 20; field++)
      at = strchr(at + 1, ' ');
   return at ? strtoull(at + 1, NULL, 10) : 0;
}

/* Whether /proc shows the processes of this process's own PID namespace,
 * so that a number read there is the number kill() means. */
static int proc_is_own(void)
{
   char self[32];
   ssize_t n = readlink("/proc/self", self, sizeof(self) - 1);
   if (n <= 0)
      return 0;
   self[n] = '\0';
   return strtol(self, NULL, 10) == (long)getpid();
}

static const OWNER *owner_own(void)
{
   if (owner_self_pid == (long)getpid())
      return &owner_self;
   OWNER *me = &owner_self;
   memset(me, 0, sizeof(*me));
   if (gethostname(me->host, sizeof(me->host) - 1) != 0 || !me->host[0])
      snprintf(me->host, sizeof(me->host), "-");
   owner_line("/proc/sys/kernel/random/boot_id", me->boot, sizeof(me->boot));
   ssize_t n = readlink("/proc/self/ns/pid", me->pidns, sizeof(me->pidns) - 1);
   snprintf(me->pidns + (n > 0 ? n : 0), sizeof(me->pidns) - (n > 0 ? (size_t)n : 0), "%s",
            n > 0 ? "" : "-");
   me->pid = (long)getpid();
   me->start = process_start(me->pid);
   owner_self_pid = me->pid;
   return me;
}

/* Writes the owner file into the new directory dir. Returns 0, or the error
 * number of the failure. */
static int owner_write(const char *dir)
{
   const OWNER *me = owner_own();
   char path[PATH_MAX], text[OWNER_TEXT];
   int n = snprintf(text, sizeof(text),
                    "pluk staging\nhost %s\nboot %s\npidns %s\npid %ld\nstart %llu\n", me->host,
                    me->boot, me->pidns, me->pid, me->start);
   if (n < 0 || (size_t)n >= sizeof(text)
       || (size_t)snprintf(path, sizeof(path), "%s/" STAGE_OWNER, dir) >= sizeof(path))
      return ENAMETOOLONG;
   int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (fd < 0)
      return errno;
   int err = platform_file_write(fd, text, (size_t)n);
   if (close(fd) != 0 && !err)
      err = errno;
   if (err)
      unlink(path);
   return err;
}

/* Reads the owner file of the directory open on dir into *o: only a regular
 * file of this user's, never through a link, and whole. Returns 0, or 1. */
static int owner_read(int dir, OWNER *o)
{
   int fd = openat(dir, STAGE_OWNER, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0)
      return 1;
   struct stat st;
   char text[OWNER_TEXT];
   ssize_t got = -1;
   if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1
       && st.st_size < (off_t)sizeof(text))
      got = read(fd, text, sizeof(text) - 1);
   close(fd);
   if (got <= 0)
      return 1;
   text[got] = '\0';
   memset(o, 0, sizeof(*o));
   /* the widths are OWNER_FIELD - 1 */
   int fields =
       sscanf(text, "pluk staging\nhost %255s\nboot %255s\npidns %255s\npid %ld\nstart %llu",
              o->host, o->boot, o->pidns, &o->pid, &o->start);
   return fields == 5 && o->pid > 0 ? 0 : 1;
}

/* Whether the process o describes is shown to be gone: on this host, after
 * a restart, or in this PID namespace with no process of that number and
 * start. A process elsewhere, or one that cannot be told, lives. */
static int owner_dead(const OWNER *o)
{
   const OWNER *me = owner_own();
   if (strcmp(o->host, me->host) || !strcmp(me->host, "-"))
      return 0;
   if (strcmp(o->boot, "-") && strcmp(me->boot, "-") && strcmp(o->boot, me->boot))
      return 1; /* the host has started again since */
   if (strcmp(o->pidns, me->pidns) || !strcmp(me->pidns, "-"))
      return 0;
   /* a process that cannot be signalled for want of permission lives */
   if (kill((pid_t)o->pid, 0) != 0 && errno == ESRCH)
      return 1;
   /* the number may belong to another process by now */
   unsigned long long start = o->start && proc_is_own() ? process_start(o->pid) : 0;
   return start && start != o->start;
}

/* --- staging directories --------------------------------------------------- */

/* The process number in a staging directory's name, or 0 when the name is
 * not one. */
static long stage_number(const char *entry)
{
   if (strncmp(entry, STAGE_MARK, strlen(STAGE_MARK)))
      return 0;
   char *end;
   long pid = strtol(entry + strlen(STAGE_MARK), &end, 10);
   return pid > 0 && *end == '-' && strlen(end) == 7 ? pid : 0;
}

/* Whether an entry of a dead pluk's staging directory is one that pluk puts
 * there: its owner file, a staged picture or an index's new text. */
static int stage_own_entry(int dir, const char *entry)
{
   struct stat st;
   if (fstatat(dir, entry, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return 1; /* gone meanwhile */
   if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return 0;
   return !strcmp(entry, STAGE_OWNER) || !strcmp(entry, STAGE_INDEX)
          || !strncmp(entry, STAGE_PICTURE, strlen(STAGE_PICTURE));
}

/* Removes the directory entry inside dir when it is a staging directory that
 * a pluk now gone made and that holds only what pluk puts there: a real,
 * private directory of this user's, with an owner file that names a process
 * shown to be dead. Nothing is followed; anything else is left as it is. */
static void stage_remove(int dir, const char *entry)
{
   struct stat before, st;
   if (fstatat(dir, entry, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(before.st_mode)
       || before.st_uid != geteuid() || (before.st_mode & 077))
      return;
   int fd = openat(dir, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0)
      return;
   OWNER o;
   /* the entry may have been swapped since it was looked at */
   DIR *d = NULL;
   if (fstat(fd, &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino
       || owner_read(fd, &o) || o.pid != stage_number(entry) || !owner_dead(&o)
       || !(d = fdopendir(fd))) {
      close(fd);
      return;
   }
   int own = 1;
   while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
         own = own && stage_own_entry(fd, e->d_name);
   rewinddir(d);
   while (struct dirent *e = own ? readdir(d) : NULL)
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, STAGE_OWNER))
         unlinkat(fd, e->d_name, 0); /* removes a link, never what it names */
   /* the owner file goes last, so a sweep cut short is finished by the next */
   if (own && unlinkat(fd, STAGE_OWNER, 0) == 0)
      unlinkat(dir, entry, AT_REMOVEDIR);
   closedir(d);
}

void platform_sweep(const char *name)
{
   const char *slash = strrchr(name, '/');
   char dir_name[PATH_MAX];
   int n = slash ? snprintf(dir_name, sizeof(dir_name), "%.*s", (int)(slash - name) + 1, name)
                 : snprintf(dir_name, sizeof(dir_name), ".");
   if (n < 0 || (size_t)n >= sizeof(dir_name))
      return;
   DIR *d = opendir(dir_name);
   if (!d)
      return;
   while (struct dirent *e = readdir(d))
      if (stage_number(e->d_name))
         stage_remove(dirfd(d), e->d_name);
   closedir(d);
}

/* Makes a private staging directory beside name, with its owner file, and
 * puts its path into dir. Returns 0, or the error number of the failure. */
static int stage_make(const char *name, char *dir, size_t size)
{
   const char *slash = strrchr(name, '/');
   int dir_len = slash ? (int)(slash - name) + 1 : 0;
   /* the owner's number lets a later pluk clear what a killed one left */
   int n = snprintf(dir, size, "%.*s" STAGE_MARK "%ld-XXXXXX", dir_len, name, (long)getpid());
   if (n < 0 || (size_t)n >= size)
      return ENAMETOOLONG;
   if (!mkdtemp(dir))
      return errno ? errno : EIO;
   int err = owner_write(dir);
   if (err)
      rmdir(dir);
   return err;
}

/* Removes the owner file of the staging directory dir, and dir itself when
 * nothing else is left in it. */
static void stage_clear(const char *dir)
{
   char owner[PATH_MAX];
   if ((size_t)snprintf(owner, sizeof(owner), "%s/" STAGE_OWNER, dir) < sizeof(owner))
      unlink(owner);
   rmdir(dir);
}

int platform_stage(const char *name, char *staged, size_t size)
{
   const char *dot = strrchr(name, '.');
   char dir[STAGED_SIZE];
   int err = stage_make(name, dir, sizeof(dir));
   if (err)
      return err;
   int n = snprintf(staged, size, "%s/" STAGE_PICTURE "%s", dir, dot ? dot : "");
   if (n < 0 || (size_t)n >= size) {
      stage_clear(dir);
      return ENAMETOOLONG;
   }
   /* a signal handler removes these */
   stop_note(STOP_PICTURE, staged, dir);
   return 0;
}

void platform_unstage(const char *staged)
{
   char dir[STAGED_SIZE];
   snprintf(dir, sizeof(dir), "%s", staged);
   char *slash = strrchr(dir, '/');
   stop_forget(STOP_PICTURE);
   unlink(staged);
   if (slash && strstr(dir, STAGE_MARK)) {
      *slash = '\0';
      stage_clear(dir);
   }
}

void platform_unstage_file(const char *staged)
{
   unlink(staged);
}

/* --- pictures ---------------------------------------------------------------- */

int platform_entry_exists(const char *name)
{
   struct stat st;
   return lstat(name, &st) == 0 || errno != ENOENT;
}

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
   else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
   }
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
      err = write_all(fd, data, size);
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
