#!/usr/bin/env bash
# A profile-guided build of the engine for this machine's processor, in build/pgo.
#
# 1. Build an instrumented engine and let it run the built-in bench, which records
#    where the search spends its branches and calls.
# 2. Rebuild the same objects with that profile.
# 3. Check that the optimised engine searches exactly the tree the instrumented one
#    searched (the bench node count): the profile may change only the speed.
#
# Uses clang++ with llvm-profdata where both are installed (their profile-guided code is
# the faster one here), else the default C++ compiler with GCC's profile format.
# usage: scripts/build-pgo.sh
# environment: JOBS (default: processor count), CXX (the compiler, default as above)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/pgo"
profile="$build/pgo-profile"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

compiler=()
merge=
if [ -n "${CXX:-}" ]; then
  # The caller's choice of compiler.
  compiler=(-DCMAKE_CXX_COMPILER="$CXX")
  case "$CXX" in *clang*) merge=llvm-profdata ;; esac
elif command -v clang++ >/dev/null && command -v llvm-profdata >/dev/null; then
  compiler=(-DCMAKE_CXX_COMPILER=clang++)
  merge=llvm-profdata
fi

configure() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Native "${compiler[@]}" \
    -DKORVALE_PGO="$1" -DKORVALE_PGO_DIR="$profile" >/dev/null
}
bench_nodes() {
  "$1" bench 2>&1 >/dev/null | sed -n 's/^Nodes searched  : //p'
}

rm -rf "$profile"
mkdir -p "$profile"
# A compiler change needs a fresh cache; the objects are rebuilt anyway.
rm -f "$build/CMakeCache.txt"

echo "pgo: instrumented build" >&2
configure generate
cmake --build "$build" -j"$jobs" --target korvale >/dev/null
echo "pgo: training run (bench)" >&2
trained=$(bench_nodes "$build/korvale")

if [ -n "$merge" ]; then
  llvm-profdata merge -o "$profile/korvale.profdata" "$profile"/*.profraw
fi

echo "pgo: optimised build" >&2
configure use
cmake --build "$build" -j"$jobs" --target korvale >/dev/null
nodes=$(bench_nodes "$build/korvale")
if [ "$nodes" != "$trained" ]; then
  echo "pgo: the optimised engine searched $nodes nodes, the instrumented one $trained" >&2
  exit 1
fi
echo "pgo: build/pgo/korvale ready (bench $nodes nodes)" >&2
