#!/usr/bin/env bash
# Measures the whole test command as a new user meets it: a clean clone of the repository's
# current commit in a temporary folder, then scripts/test.sh under /usr/bin/time -v on the
# given CPUs. Prints the stage times of scripts/test.sh's summary and the time block.
#
#   bench/build_time.sh [-c CPUS] [-k CACHE_DIR] [REPO]
#     -c CPUS       CPU list for taskset (default: all of this process's CPUs)
#     -k CACHE_DIR  the caches (compiler cache, npm cache): empty or missing means a cold run;
#                   give the folder of an earlier run for a warm one (default: a fresh folder)
#     REPO          the repository to clone (default: the one holding this script)
#
# The clone and its log stay in the temporary folder it prints; nothing is judged.
set -euo pipefail
cpus="" cache=""
while getopts "c:k:" opt; do
  case $opt in
    c) cpus=$OPTARG ;;
    k) cache=$OPTARG ;;
    *) echo "usage: $0 [-c CPUS] [-k CACHE_DIR] [REPO]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
repo=${1:-$(cd "$(dirname "$0")/.." && pwd)}
work=$(mktemp -d "${TMPDIR:-/tmp}/dunmora-build-time.XXXXXX")
[ -n "$cache" ] || cache="$work/cache"
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
if [ -z "$(ls -A "$cache")" ]; then kind=cold; else kind=warm; fi

git clone -q "$repo" "$work/dunmora"
commit=$(git -C "$work/dunmora" log -1 --format='%h %s')
taskset_cmd=()
[ -n "$cpus" ] && taskset_cmd=(taskset -c "$cpus")
echo "clone: $work/dunmora ($commit)"
echo "caches: $cache ($kind)   CPUs: ${cpus:-all} ($( "${taskset_cmd[@]}" nproc ))"
echo "log: $work/test.log"

# Only this run's caches: the compiler cache and npm's, both below CACHE_DIR.
set +e
env -u CCACHE_DIR -u npm_config_cache XDG_CACHE_HOME="$cache" \
  /usr/bin/time -v "${taskset_cmd[@]}" "$work/dunmora/scripts/test.sh" > "$work/test.log" 2>&1
rc=$?
set -e
echo "scripts/test.sh ended with $rc"
sed -n '/^==> summary/,/Command being timed/p' "$work/test.log" | grep -v 'Command being timed'
grep -E 'Elapsed \(wall clock\)|User time|System time|Percent of CPU|Maximum resident' "$work/test.log" | sed 's/^\s*/  /'
exit $rc
