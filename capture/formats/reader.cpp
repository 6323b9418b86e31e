/* reader.cpp: the bounded, buffered reading of a file under check. A file
 * whose data does not hold up is refused in bounded time however large it
 * claims to be, and a valid one is read in blocks, not a byte at a time. */
#include "capture/formats/formats.h"
#include "capture/platform/platform.h"

#define CHECK_DEADLINE_MS 4000 /* so pluk, started, refuses any file within 5 s */

CHECK_READER check_reader; /* the one file under check */

void check_start(FILE *f, const unsigned char *map, long size, const volatile char *give_up)
{
   check_reader.file = f;
   check_reader.map = map;
   check_reader.size = size;
   check_reader.at = 0;
   check_reader.buf_at = check_reader.buf_len = 0;
   check_reader.give_up = give_up;
   check_reader.deadline =
       std::chrono::steady_clock::now() + std::chrono::milliseconds(CHECK_DEADLINE_MS);
}

/* Gives up past the deadline, while the give-up flag is set, or on a signal
 * (which ends pluk here). */
[[gnu::noinline]] int check_fill(void)
{
   CHECK_READER *r = &check_reader;
   platform_signal_serve();
   if (r->at >= r->size || (r->give_up && *r->give_up)
       || std::chrono::steady_clock::now() > r->deadline)
      return 1;
   long want = r->size - r->at < CHECK_BUFFER ? r->size - r->at : CHECK_BUFFER;
   /* the same blocks as read, so the deadline and signals are looked at as
    * often either way */
   if (r->map) {
      r->bytes = r->map + r->at;
      r->buf_at = r->at;
      r->buf_len = want;
      return 0;
   }
   r->bytes = r->buf;
   if (fseek(r->file, r->at, SEEK_SET) != 0)
      return 1;
   size_t got = fread(r->buf, 1, (size_t)want, r->file);
   r->buf_at = r->at;
   r->buf_len = (long)got;
   return got == 0;
}

int check_read(unsigned char *buf, size_t size)
{
   if ((unsigned long)(check_reader.size - check_reader.at) < size)
      return 1;
   for (size_t i = 0; i < size; i++) {
      int c = check_byte();
      if (c < 0)
         return 1;
      buf[i] = (unsigned char)c;
   }
   return 0;
}

/* Only the position moves: the bytes are read when a later check wants them. */
int check_skip(unsigned long long size)
{
   if ((unsigned long long)(check_reader.size - check_reader.at) < size)
      return 1;
   check_reader.at += (long)size;
   return 0;
}
