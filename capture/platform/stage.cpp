/* stage.cpp: private staging directories beside the files pluk
 * writes. Each holds an owner file that says which process made it: its host,
 * the boot of that host, its PID namespace, number and start. So a sweep
 * removes only what a pluk shown to be dead left, and never a folder that
 * merely has such a name, one of another machine or container, or one that
 * holds anything pluk does not put there. */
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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define OWNER_TEXT 1024 /* bytes an owner file may hold */
#define STAGE_UNFINISHED_S                                                                         \
   60 /* age of a staging directory without a whole owner file that no live pluk is still making   \
       */
#define OWNER_FIELD 256 /* bytes of one of its fields */

/* Who made a staging directory: a process is known by its host, the boot of
 * that host, its PID namespace, its number there and when it started. */
typedef struct OWNER {
   char host[OWNER_FIELD];   /* the host's name */
   char boot[OWNER_FIELD];   /* the kernel's id of this boot, or "-" */
   char pidns[OWNER_FIELD];  /* the PID namespace, as /proc names it, or "-" */
   long pid;                 /* the process's number in that namespace */
   unsigned long long start; /* its start in clock ticks after boot, 0 when unknown */
} OWNER;

static OWNER owner_self;           /* this process, once owner_self_pid says so */
static long owner_self_pid;        /* the process owner_self describes, 0 before */
static char pending_dir[PATH_MAX]; /* the record of pictures without their entries yet, or "" */
static int pending_fd = -1;        /* the record in it, open for appending, or -1 */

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
          || !strcmp(entry, STAGE_PENDING) || !strncmp(entry, STAGE_PICTURE, strlen(STAGE_PICTURE));
}

/* A dead pluk's record of the pictures it published before their index
 * entries were written, a name a line: each that is still in the folder open
 * on dir is named in one line, as it may be missing from its index. */
static void stage_report(int dir, int stage, const char *folder)
{
   int fd = openat(stage, STAGE_PENDING, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0)
      return;
   struct stat st;
   FILE *f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() ? fdopen(fd, "r")
                                                                                  : NULL;
   if (!f) {
      close(fd);
      return;
   }
   char name[PATH_MAX];
   while (fgets(name, sizeof(name), f)) {
      name[strcspn(name, "\n")] = '\0';
      if (name[0] && !strchr(name, '/') && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
         fprintf(stderr, "Written by a pluk that was killed, perhaps not in its index: %s%s\n",
                 folder, name);
   }
   fclose(f);
}

/* Removes the staging directory entry inside dir, open as fd and found as
 * before, whose owner file is missing or not whole: what a pluk killed
 * between making the directory and finishing that file leaves, or a sweep
 * cut short after taking the file out. Only one that holds nothing else,
 * has not changed for a while and whose number no process here has is
 * taken: a live pluk writes its owner file at once, and holding nothing of
 * anyone's, the directory tells nothing more. */
static void stage_remove_unfinished(int dir, const char *entry, int fd, const struct stat *before)
{
   pid_t pid = (pid_t)stage_number(entry);
   if (time(NULL) - before->st_mtime < STAGE_UNFINISHED_S || kill(pid, 0) == 0 || errno != ESRCH)
      return;
   int listed = dup(fd);
   DIR *d = listed < 0 ? NULL : fdopendir(listed);
   if (!d) {
      if (listed >= 0)
         close(listed);
      return;
   }
   int only_owner = 1;
   while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
         only_owner = only_owner && !strcmp(e->d_name, STAGE_OWNER);
   closedir(d);
   struct stat st;
   int owner = fstatat(fd, STAGE_OWNER, &st, AT_SYMLINK_NOFOLLOW) == 0;
   if (!only_owner || (owner && (!S_ISREG(st.st_mode) || st.st_size >= OWNER_TEXT)))
      return;
   if (owner)
      unlinkat(fd, STAGE_OWNER, 0);
   unlinkat(dir, entry, AT_REMOVEDIR); /* fails, harmlessly, should anything have come in */
}

/* Removes the directory entry inside dir when it is a staging directory that
 * a pluk now gone made and that holds only what pluk puts there: a real,
 * private directory of this user's, with an owner file that names a process
 * shown to be dead. Nothing is followed; anything else is left as it is. */
static void stage_remove(int dir, const char *entry, const char *folder)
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
   if (fstat(fd, &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
      close(fd);
      return;
   }
   if (owner_read(fd, &o)) {
      stage_remove_unfinished(dir, entry, fd, &before);
      close(fd);
      return;
   }
   if (o.pid != stage_number(entry) || !owner_dead(&o) || !(d = fdopendir(fd))) {
      close(fd);
      return;
   }
   int own = 1;
   while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
         own = own && stage_own_entry(fd, e->d_name);
   rewinddir(d);
   if (own)
      stage_report(dir, fd, folder);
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
   /* a report names the picture as the folder was named */
   const char *folder = slash ? dir_name : "";
   while (struct dirent *e = readdir(d))
      if (stage_number(e->d_name))
         stage_remove(dirfd(d), e->d_name, folder);
   closedir(d);
}

/* Makes a private staging directory beside name, with its owner file, and
 * puts its path into dir. Returns 0, or the error number of the failure. */
int stage_make(const char *name, char *dir, size_t size)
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
void stage_clear(const char *dir)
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

/* Puts the base name of name as one more line of the record of pictures
 * without their entries, made with its private folder beside name when
 * there is none yet; into record its path. Returns 0, or 1 without one: a
 * kill then goes unreported, but nothing else changes. */
static int pending_line(const char *name, char *record, size_t size)
{
   const char *slash = strrchr(name, '/');
   const char *base = slash ? slash + 1 : name;
   if (!pending_dir[0] && stage_make(name, pending_dir, sizeof(pending_dir)) != 0) {
      pending_dir[0] = '\0';
      return 1;
   }
   snprintf(record, size, "%s/" STAGE_PENDING, pending_dir);
   /* kept open: a session adds a line at every cut */
   if (pending_fd < 0)
      pending_fd = open(record, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (pending_fd < 0)
      return 1;
   platform_file_write(pending_fd, base, strlen(base));
   platform_file_write(pending_fd, "\n", 1);
   return 0;
}

void platform_pending_add(const char *name)
{
   char record[PATH_MAX + 16];
   pending_line(name, record, sizeof(record));
}

void platform_pending_note(const char *name, const long long id[FILE_ID_SIZE])
{
   /* the pictures recorded before it stay recorded: their entries are
    * written in the same rewrite as this one's */
   stop_pending_forget();
   const char *slash = strrchr(name, '/');
   const char *dot = strrchr(slash ? slash + 1 : name, '.');
   char record[PATH_MAX + 16], aside[PATH_MAX + 16];
   if (pending_line(name, record, sizeof(record)))
      return;
   snprintf(aside, sizeof(aside), "%s/moved%s", pending_dir, dot ? dot : "");
   stop_note(STOP_PENDING, record, pending_dir);
   stop_pending_note(name, aside, id);
}

void platform_pending_empty(void)
{
   stop_pending_forget();
   if (pending_fd >= 0 && ftruncate(pending_fd, 0) != 0)
      platform_pending_forget(); /* a record that names too much goes whole */
}

void platform_pending_forget(void)
{
   stop_pending_forget();
   if (pending_fd >= 0)
      close(pending_fd);
   pending_fd = -1;
   if (!pending_dir[0])
      return;
   stop_forget(STOP_PENDING);
   char record[PATH_MAX + 16];
   snprintf(record, sizeof(record), "%s/" STAGE_PENDING, pending_dir);
   unlink(record);
   stage_clear(pending_dir);
   pending_dir[0] = '\0';
}

void platform_unstage_file(const char *staged)
{
   unlink(staged);
}
