#!/usr/bin/env bash
# Builds Tovimar with its tests (installing what is missing) and runs them all:
# once built by the default compiler with every warning an error, once built by
# Clang under AddressSanitizer and UndefinedBehaviorSanitizer; and checks the
# formatting of every C++ file.
# The window tests need no display: they run on Qt's offscreen platform.
# Ends with the closing summary of both test runs; fails if anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
export QT_QPA_PLATFORM=offscreen
failed=0

echo "== Formatting (clang-format --dry-run -Werror)"
mapfile -t sources < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if clang-format --dry-run -Werror "${sources[@]}"; then
    format_result="Formatting: ${#sources[@]} files checked, all formatted."
else
    format_result="Formatting: FAILED (run clang-format -i on the files above)."
    failed=1
fi

# Runs the suite of one build dir, keeping ctest's closing summary for the end.
declare -A suite_failed
run_suite() {
    local dir=$1 log=$1/ctest.log
    echo "== Tests in $dir"
    suite_failed[$dir]=0
    if ! (cd "$dir" && ctest --output-on-failure --timeout 600) 2>&1 | tee "$log"; then
        suite_failed[$dir]=1
        failed=1
    fi
}

echo "== Build with warnings as errors (build-tests)"
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DTOVIMAR_WERROR=ON -DTOVIMAR_SANITIZE=OFF >/dev/null
cmake --build build-tests -j"$(nproc)"
run_suite build-tests

# Built by Clang: its UndefinedBehaviorSanitizer checks more than GCC's (null
# pointer arithmetic, for one), and its warnings are errors too. Debug at -O1:
# Qt's inline checks (index bounds...) stay on and the stacks stay readable.
# The benchmarks are left out of this build.
echo "== Build with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)"
cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DBUILD_TESTING=ON -DTOVIMAR_WERROR=ON \
    -DTOVIMAR_SANITIZE=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
# LeakSanitizer works here (it can attach to the test's threads), so leaks fail
# a test too. Qt's libraries are not instrumented; nothing of theirs has been
# reported, so nothing is suppressed.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan

# Both closing summaries come last, a failed run after a passing one, so the
# final lines are a failure's whenever there is one.
summary() {
    echo "-- $2 ($1):"
    grep -A4 '^FAIL!' "$1/ctest.log" || true
    sed -n '/tests passed, /,$p' "$1/ctest.log" | grep . || echo "(no ctest summary: see above)"
}
echo
echo "== Summary"
echo "$format_result"
for wanted in 0 1; do
    if [ "${suite_failed[build-tests]}" = "$wanted" ]; then
        summary build-tests "Warnings as errors"
    fi
    if [ "${suite_failed[build-asan]}" = "$wanted" ]; then
        summary build-asan "Clang, AddressSanitizer + UndefinedBehaviorSanitizer"
    fi
done
exit "$failed"
