#!/bin/bash
# Reruns every backup pace figure (the benches of tests/e2e/bench, each on a
# loop-mounted ext4 image where it can mount one), niced, and prints them as
# one table. Every bench's whole output is kept in the output folder.
#
#   bench/run-pace.sh [build folder] [output folder]
#   (default build and a new temp folder)
#
# SH_BENCH_PAIRS (5: with three, one slow pair of a shared machine moved the
# median) sets the pairs of the ordinary runs and the rounds of the large
# accounts, SH_BENCH_RERUNS (5) the reruns; PACE_ONLY="picasa gmail ..." runs only those parts
# (picasa gmail facebook flickr googledocs youtube picasa50k gmail50k);
# PACE_ONLY=none prints the table of an output folder already filled.
# Needs root (loop mounts, Dovecot), curl, mbsync and strace; about 25
# minutes on this 15-core machine.
set -u
build=${1:-build}
out=${2:-$(mktemp -d /tmp/pace-XXXXXX)}
mkdir -p "$out"
bench="$build/bench"
for program in picasa_backup_bench gmail_backup_bench facebook_backup_bench flickr_backup_bench \
    googledocs_backup_bench youtube_backup_bench; do
    [ -x "$bench/$program" ] || {
        echo "no $bench/$program (configure with -DSH_BUILD_TESTS=ON -DSH_BUILD_BENCH=ON)" >&2
        exit 1
    }
done
export SH_BENCH_PAIRS=${SH_BENCH_PAIRS:-5}
export SH_BENCH_RERUNS=${SH_BENCH_RERUNS:-5}
only=${PACE_ONLY:-picasa gmail facebook flickr googledocs youtube picasa50k gmail50k}
wanted() { [[ " $only " == *" $1 "* ]]; }

# run <name> <program> [arguments...]: its output into <out>/<name>.txt.
run() {
    local name=$1
    shift
    echo "== $name: $* ($(date -u +%H:%M:%S) UTC, load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
    nice -n 10 "$@" >"$out/$name.txt" 2>&1
    echo "   exit $? ($(date -u +%H:%M:%S) UTC)" >&2
}
wanted picasa && run picasa "$bench/picasa_backup_bench" 2000,4000,8000
wanted gmail && run gmail "$bench/gmail_backup_bench" 2000 20000 "$SH_BENCH_PAIRS"
wanted facebook && run facebook "$bench/facebook_backup_bench"
wanted flickr && run flickr "$bench/flickr_backup_bench"
wanted googledocs && run googledocs "$bench/googledocs_backup_bench"
wanted youtube && run youtube "$bench/youtube_backup_bench"
# A large account: CPU per item and peak RSS only, no yardstick. The first
# runs of 2,000 and 50,000 items come in turn, SH_BENCH_PAIRS rounds.
wanted picasa50k &&
    SH_BENCH_IN_TURN=1 run picasa50k "$bench/picasa_backup_bench" 2000,50000
wanted gmail50k && SH_BENCH_IN_TURN=1 run gmail50k "$bench/gmail_backup_bench" 2000,50000 20000 "$SH_BENCH_PAIRS"

# pick <file> <extended regex with one group>: the group in the last line that matches.
pick() {
    [ -f "$1" ] || { echo "-"; return; }
    local value
    value=$(sed -nE "s#.*$2.*#\\1#p" "$1" | tail -n 1)
    echo "${value:--}"
}
# The lines of one account size in the Picasa output.
section() { [ -f "$1" ] && awk -v s="== $2 photos" 'index($0, s) == 1 { on = 1; next } /^== / { on = 0 } on' "$1"; }
p="$out/picasa"
for size in 2000 4000 8000; do section "$p.txt" "$size" >"$p-$size.txt"; done
drive=$(pick "$out/picasa.txt" '^drive: (.*)$')

ratio='median of [0-9]+ pairs: ([0-9.]+)'
rerun='rerun, in the application, median of [0-9]+: ([0-9.]+ s, [0-9.]+ %)'
whole='rerun, whole process, median of [0-9]+: ([0-9.]+ s, [0-9.]+ %)'

echo
echo "pace figures, $(date -u '+%Y-%m-%d %H:%M') UTC, commit $(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null)," \
    "$SH_BENCH_PAIRS pairs (medians), niced; load now $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores;" \
    "drive: $drive; outputs in $out"
echo
echo "| figure | now |"
echo "|---|---|"
echo "| Picasa first run / curl (one kept connection), 2,000 / 4,000 / 8,000 photos |" \
    "$(pick "$p-2000.txt" "$ratio") / $(pick "$p-4000.txt" "$ratio") / $(pick "$p-8000.txt" "$ratio") |"
echo "| sync calls in one Picasa first run of 2,000 photos |" \
    "$(pick "$p-2000.txt" 'sync calls of one first run[^:]*: ([0-9]+ \(.*\), [0-9.]+ s in them)')" \
    "of a $(pick "$p-2000.txt" 'median of [0-9]+ pairs: first run ([0-9.]+ s)') run;" \
    "by what they were for: $(pick "$p-2000.txt" 'sync calls of one first run by what they were for: (.*)$') |"
echo "| Gmail first run / mbsync with FSync no then one sync, 2,000 x 20 KB: wall, CPU |" \
    "$(pick "$out/gmail.txt" 'FSync no, one sync\): first run wall ([0-9.]+, CPU [0-9.]+)')" \
    "(per-message fsync: $(pick "$out/gmail.txt" 'fsync per message\): first run wall ([0-9.]+, CPU [0-9.]+)'));" \
    "beside the 1.0 s pause before the listing: wall" \
    "$(pick "$out/gmail.txt" 'beside the [0-9.]+ s pause.*: first run wall ([0-9.]+, rerun in the application [0-9.]+)') |"
echo "| Gmail rerun with nothing new / mbsync's rerun (in the application; whole process) |" \
    "$(pick "$out/gmail.txt" 'in the application / mbsync: ([0-9.]+ \(whole process [0-9.]+\))') against mbsync," \
    "$(pick "$out/gmail.txt" '/ mbsync \(FSync no, one sync\): ([0-9.]+ \(whole process [0-9.]+\))') against FSync no;" \
    "rerun $(pick "$out/gmail.txt" 'rerun, in the application, median of [0-9]+: ([0-9.]+ s; whole process [0-9.]+ s)') |"
echo "| Facebook first run / curl | $(pick "$out/facebook.txt" "$ratio") |"
echo "| rerun with nothing new / first run, in the application (whole process): Flickr, Facebook |" \
    "Flickr $(pick "$out/flickr.txt" "$rerun") ($(pick "$out/flickr.txt" "$whole")," \
    "$(pick "$out/flickr.txt" 'requests each, ([0-9]+) of them REST') REST calls)," \
    "Facebook $(pick "$out/facebook.txt" "$rerun") ($(pick "$out/facebook.txt" "$whole")) |"
echo "| Google Docs, YouTube first run / curl |" \
    "$(pick "$out/googledocs.txt" "$ratio"), $(pick "$out/youtube.txt" "$ratio") |"
inturn='in turn, %s photos: CPU per photo, median of [0-9]+: ([0-9.]+ ms; peak RSS [0-9.]+ MiB)'
userOnly='user-space CPU per %s only, median of [0-9]+ rounds: ([0-9.]+ \(.*\))'
echo "| Picasa 50,000 photos, in turn with 2,000: CPU per photo, peak RSS (2,000: CPU, RSS); ratio |" \
    "$(pick "$out/picasa50k.txt" "$(printf "$inturn" 50000)")" \
    "($(pick "$out/picasa50k.txt" "$(printf "$inturn" 2000)"));" \
    "$(pick "$out/picasa50k.txt" 'against 2000 photos, median of [0-9]+ rounds: ([0-9.]+)');" \
    "user space only $(pick "$out/picasa50k.txt" "$(printf "$userOnly" photo)") |"
inturnMail='in turn, %s messages: CPU per message, median of [0-9]+: ([0-9.]+ ms; peak RSS [0-9.]+ MiB)'
echo "| Gmail 50,000 messages, in turn with 2,000: CPU per message, peak RSS (2,000: CPU, RSS); ratio |" \
    "$(pick "$out/gmail50k.txt" "$(printf "$inturnMail" 50000)")" \
    "($(pick "$out/gmail50k.txt" "$(printf "$inturnMail" 2000)"));" \
    "$(pick "$out/gmail50k.txt" 'against 2000 messages, median of [0-9]+ rounds: ([0-9.]+)');" \
    "user space only $(pick "$out/gmail50k.txt" "$(printf "$userOnly" message)") |"
