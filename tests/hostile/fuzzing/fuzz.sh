#!/usr/bin/env bash
# fuzz.sh: runs a fuzzing campaign of SECONDS (default 300) on pluk's loading
# path, with clang's address and undefined-behaviour sanitizers:
#
#     tests/hostile/fuzzing/fuzz.sh 600
#
# It builds the target into build-fuzz/ (FUZZ_BUILD to change), seeds it
# with the valid files and twins craft.py makes, keeps what it learns in
# build-fuzz/corpus/ and leaves any failing input in build-fuzz/artifacts/.
# FUZZ_JOBS=N runs N workers side by side. Prints libFuzzer's final figures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:-300}
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}

"$root/scripts/need" clang libclang-rt-14-dev cmake make pkg-config liballegro4-dev \
  libloadpng4-dev libpng-dev libgif-dev nlohmann-json3-dev python3-pil
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

rm -rf "$build/crafted"
/usr/bin/python3 "$here/../fixtures/craft.py" "$build/crafted"
mkdir -p "$build/corpus" "$build/artifacts"
# the reading child's stderr is the null device: every process's reports go
# to files of their own, so that a fault in the child is seen too
rm -rf "$build/reports"
mkdir -p "$build/reports"
options=$(sed -n 's/^set(FUZZ_ASAN_OPTIONS "\(.*\)")$/\1/p' "$here/../CMakeLists.txt")
export ASAN_OPTIONS="$options:log_path=$build/reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$build/reports/ubsan"

flags=(-max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1
  -artifact_prefix="$build/artifacts/")
if [ "$jobs" -gt 1 ]; then
  flags+=(-fork="$jobs" -ignore_crashes=0)
fi
cd "$build"
status=0
"$build/fuzz_load" "${flags[@]}" "$build/corpus" "$build/crafted/valid" "$build/crafted/twins" >"$build/campaign.log" 2>&1 \
  || status=$?
# the last progress line holds the number of inputs run; then any report
{ grep -E '^#[0-9]+:?[[:space:]]' "$build/campaign.log" || true; } | tail -1
grep -E '^(stat::|INFO: (fuzzed|exiting)|==[0-9]+==ERROR|SUMMARY|artifact_prefix)' \
  "$build/campaign.log" || true
echo "corpus: $(ls "$build/corpus" | wc -l) inputs; artifacts: $(ls "$build/artifacts" | wc -l)"
reports=$(ls "$build/reports" | wc -l)
echo "sanitizer reports: $reports (in $build/reports)"
if [ "$reports" -gt 0 ]; then
  grep -h -E '^(==[0-9]+==ERROR|SUMMARY)|runtime error' "$build/reports"/* | sort | uniq -c | head -20
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
