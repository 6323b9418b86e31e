/* writer.cpp: the screen session's rewrites of the index on a thread of
 * their own. A rewrite of a large FILE, with its two flushes to the disk,
 * takes longer than a click may wait, so the event loop only hands the
 * changes over, in their order, and the thread puts everything that arrived
 * while it was busy into its next rewrite. The loop learns of a failure at
 * its next turn (index_poll) and takes back every picture whose entry was
 * not written, as a failed rewrite of one entry takes its picture back. */
#include "capture/capture.h"
#include "capture/index/index.h"
#include "capture/index/writer.h"
#include "capture/platform/platform.h"
#include "capture/platform/threads.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#define WRITER_SERVE_MS 5 /* how often a wait for the thread looks for a signal */

/* A picture written whose entry the thread has not written yet. */
struct WRITER_PICTURE {
   PICTURE picture;
   long change; /* the number of the change that puts its entry in */
};

/* shared with the thread, under writer_mutex */
static std::mutex writer_mutex;                /* guards the shared statics below */
static std::condition_variable writer_wake;    /* changes handed over, or the end asked */
static std::condition_variable writer_done;    /* a rewrite ended */
static std::vector<INDEX_CHANGE> writer_queue; /* changes not yet taken by the thread */
static long writer_queued;                     /* the number of the last change handed over */
static long writer_written;                    /* the number of the last change in FILE */
static int writer_busy;                        /* the thread is rewriting FILE */
static int writer_result;                      /* the first failed rewrite's status, or 0 */
static int writer_ending;                      /* the thread ends once the queue is done */
/* the loop's own */
static std::thread *writer_thread; /* the thread, or NULL; never destroyed while it runs */
static std::vector<WRITER_PICTURE> writer_unsettled; /* pictures without their entries yet */
static int writer_recorded;                          /* the record of such pictures may be there */
static int writer_said;                              /* the failure's lines are out */
static int writer_exit_set;                          /* whether writer_exit runs at exit */

/* The thread: rewrites FILE with whatever was handed over since its last
 * rewrite, until asked to end with nothing left; a failure stops every
 * rewrite after it, since the run ends. */
static void writer_main(void)
{
   /* every signal is served by the loop, which may end pluk meanwhile */
   platform_worker_begin();
   std::unique_lock<std::mutex> hold(writer_mutex);
   for (;;) {
      writer_wake.wait(hold, [] { return writer_ending || !writer_queue.empty(); });
      if (writer_result)
         writer_queue.clear();
      if (writer_queue.empty())
         break; /* asked to end, and nothing is left */
      std::vector<INDEX_CHANGE> changes;
      changes.swap(writer_queue);
      long last = writer_queued;
      writer_busy = 1;
      hold.unlock();
      int result = index_rewrite_changes(changes);
      hold.lock();
      writer_busy = 0;
      if (result)
         writer_result = result;
      else
         writer_written = last;
      writer_done.notify_all();
   }
}

/* Forgets the pictures whose entries are written (all with changes up to
 * written), takes the others back when take_back is set, and empties the
 * record of such pictures once none is left; at the end, it goes. */
static void writer_settle(long written, int take_back, int end)
{
   size_t kept = 0;
   for (WRITER_PICTURE &p : writer_unsettled) {
      if (p.change <= written)
         continue;
      if (take_back)
         index_take_back_one(&p.picture);
      else
         writer_unsettled[kept++] = p;
   }
   writer_unsettled.resize(kept);
   if (kept == 0 && end)
      platform_pending_forget();
   else if (kept == 0 && writer_recorded)
      platform_pending_empty();
   writer_recorded = kept != 0;
}

/* A signal ends pluk through exit(): what was handed over is written
 * first, as it would have been had the session written it at each cut, and
 * what could not be is taken back; a rewrite that blocks longer than a
 * signal waits leaves its pictures in the record for the next pluk. */
static void writer_exit(void)
{
   if (!writer_thread)
      return;
   {
      std::lock_guard<std::mutex> hold(writer_mutex);
      writer_ending = 1;
   }
   writer_wake.notify_all();
   writer_thread->join();
   delete writer_thread;
   writer_thread = NULL;
   writer_settle(writer_written, 1, 1);
}

void index_write_behind(void)
{
   if (writer_thread)
      return;
   writer_queue.clear();
   writer_queued = writer_written = 0;
   writer_busy = writer_result = writer_ending = 0;
   writer_unsettled.clear();
   writer_said = 0;
   if (!writer_exit_set)
      writer_exit_set = atexit(writer_exit) == 0;
   /* without an exit that waits for it, or without a thread, the loop
    * rewrites FILE itself, as a batch does */
   if (!writer_exit_set)
      return;
   try {
      writer_thread = new std::thread(writer_main);
   } catch (const std::exception &) {
      writer_thread = NULL;
   }
}

/* Hands change over as the number writer_queued; 0, or ENOMEM. */
static int writer_hand(INDEX_CHANGE &&change)
{
   {
      std::lock_guard<std::mutex> hold(writer_mutex);
      try {
         writer_queue.push_back(std::move(change));
      } catch (const std::exception &) {
         return ENOMEM;
      }
      writer_queued++;
   }
   writer_wake.notify_one();
   return 0;
}

int writer_keep(const PICTURE *picture, const INDEX_CUT &cut)
{
   int result = 0;
   try {
      INDEX_CHANGE change = {
          index_entry_cut(picture->name, picture->x, picture->y, picture->w, picture->h, cut), 0};
      writer_unsettled.push_back(WRITER_PICTURE{*picture, writer_queued + 1});
      /* should pluk be killed outright, the next pluk names it */
      platform_pending_add(picture->name);
      writer_recorded = 1;
      result = writer_hand(std::move(change));
   } catch (const std::exception &) {
      result = ENOMEM;
   }
   if (result) {
      if (!writer_unsettled.empty() && writer_unsettled.back().change > writer_queued)
         writer_unsettled.pop_back();
      fprintf(stderr, "Could not write index\n");
      index_take_back_one(picture);
   }
   return result;
}

int writer_drop(const char *name)
{
   int result;
   try {
      result = writer_hand(INDEX_CHANGE{index_entry_cut(name, 0, 0, 0, 0, INDEX_CUT()), 1});
   } catch (const std::exception &) {
      result = ENOMEM;
   }
   if (result)
      fprintf(stderr, "Could not write index\n");
   return result;
}

int index_keep_behind(const PICTURE *picture)
{
   return writer_thread ? writer_keep(picture, INDEX_CUT()) : index_keep(picture);
}

int index_drop_behind(const char *name)
{
   return writer_thread ? writer_drop(name) : index_drop(name);
}

int index_poll(void)
{
   if (!writer_thread)
      return 0;
   long written;
   int result;
   {
      std::lock_guard<std::mutex> hold(writer_mutex);
      written = writer_written;
      result = writer_result;
   }
   if (result && !writer_said) {
      writer_said = 1;
      index_say(result);
   }
   if (result || !writer_unsettled.empty() || writer_recorded)
      writer_settle(written, result != 0, 0);
   return result;
}

int index_finish(void)
{
   if (!writer_thread)
      return 0;
   /* a signal meanwhile still ends pluk, through writer_exit */
   std::unique_lock<std::mutex> hold(writer_mutex);
   while (!writer_done.wait_for(hold, std::chrono::milliseconds(WRITER_SERVE_MS), [] {
      return writer_result || (writer_queue.empty() && !writer_busy);
   })) {
      hold.unlock();
      platform_signal_serve();
      hold.lock();
   }
   hold.unlock();
   return index_poll();
}

int index_written(void)
{
   std::lock_guard<std::mutex> hold(writer_mutex);
   return !writer_thread || writer_result || (writer_queue.empty() && !writer_busy);
}

void index_stop_behind(void)
{
   if (!writer_thread)
      return;
   index_finish();
   writer_exit();
}
