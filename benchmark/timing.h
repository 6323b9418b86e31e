/* timing.h: the benchmark's one way of timing contenders against each other.
 * They run side by side, round after round, each once per round, so that a
 * noisy neighbour or a change of clock speed hits all of them alike; each
 * figure is the median over the rounds. Any file of the benchmark can use it. */
#ifndef PLUK_TIMING_H
#define PLUK_TIMING_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#define TIMING_ROUNDS_MIN 7    /* the fewest rounds behind any figure */
#define TIMING_ROUNDS_MAX 301  /* the most, for contenders of microseconds */
#define TIMING_BUDGET_MS 250.0 /* rounds are added up to about this per contender */

typedef std::function<void()> TIMING_RUN; /* one run of one contender */

static inline double timing_now_ms(void)
{
   using namespace std::chrono;
   return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

/* timing_interleave: times the contenders in runs: one warm-up run of each,
 * then rounds in which every one runs once. The round's first contender turns
 * with each round, so that none always follows the same one (and finds the
 * caches as that one left them). ms[i] becomes the median of runs[i] over the
 * rounds. Rounds are at least TIMING_ROUNDS_MIN, odd, and as many more as a
 * budget of TIMING_BUDGET_MS per contender allows, judged by the warm-ups.
 * before, where given, holds for contender i a step that runs untimed just
 * before each of its runs, the warm-up's included, to set up what the run
 * must find; an empty one or one past the end of before does nothing.
 * Returns the number of rounds. */
static inline int timing_interleave(const std::vector<TIMING_RUN> &runs, double *ms,
                                    const std::vector<TIMING_RUN> &before = {})
{
   const size_t n = runs.size();
   auto prepare = [&](size_t i) {
      if (i < before.size() && before[i])
         before[i]();
   };
   double warm = 0;
   for (size_t i = 0; i < n; i++) {
      prepare(i);
      double t = timing_now_ms();
      runs[i]();
      warm += timing_now_ms() - t;
   }
   int rounds = warm > 0 ? (int)(TIMING_BUDGET_MS * n / warm) : TIMING_ROUNDS_MAX;
   rounds = std::min(std::max(rounds, TIMING_ROUNDS_MIN), TIMING_ROUNDS_MAX) | 1;
   std::vector<std::vector<double>> times(n, std::vector<double>(rounds));
   for (int r = 0; r < rounds; r++) {
      for (size_t k = 0; k < n; k++) {
         size_t i = (r + k) % n;
         prepare(i);
         double t = timing_now_ms();
         runs[i]();
         times[i][r] = timing_now_ms() - t;
      }
   }
   for (size_t i = 0; i < n; i++) {
      std::nth_element(times[i].begin(), times[i].begin() + rounds / 2, times[i].end());
      ms[i] = times[i][rounds / 2];
   }
   return rounds;
}

#endif
