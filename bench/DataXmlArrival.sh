#!/bin/sh
# Runs DataXmlBench's arrival case (entries arriving at 80 and 265 a second)
# on a loop-mounted ext4 image, so that syncs are the drive's own (a temp
# folder when no image can be mounted), three times per rate, then once more
# under strace to count its sync calls (fsync, fdatasync, syncfs) per entry.
# Given two programs (a copy built before a change, and after), it runs them
# in turn: A B A B A B.
# Usage: bench/DataXmlArrival.sh [program ...] (default build/bench/DataXmlBench)
set -eu
[ $# -gt 0 ] || set -- build/bench/DataXmlBench
for bench in "$@"; do
    [ -x "$bench" ] || { echo "no $bench (configure with -DSH_BUILD_BENCH=ON)" >&2; exit 1; }
done
work=$(mktemp -d)
drive="$work/drive"
mkdir -p "$drive"
cleanup() {
    if mountpoint -q "$drive"; then umount -l "$drive"; fi
    rm -rf "$work"
}
trap cleanup EXIT
if [ "$(id -u)" = 0 ] && truncate -s 512M "$work/drive.img" && mkfs.ext4 -q -F "$work/drive.img" &&
    mount -o loop "$work/drive.img" "$drive"; then
    echo "drive: ext4 image loop-mounted on $drive"
else
    echo "drive: a folder of $(df -T "$work" | awk 'NR==2 {print $2}') (no image could be mounted)"
fi
uptime
for rate in 80 265; do
    filter="BM_EntriesArrivingAtARate/$rate/"
    for run in 1 2 3; do
        for bench in "$@"; do
            printf '%s: ' "$bench"
            TMPDIR="$drive" "$bench" --benchmark_filter="$filter" 2>/dev/null | grep "^BM_"
        done
    done
    for bench in "$@"; do
    printf '%s: ' "$bench"
    TMPDIR="$drive" strace -f --seccomp-bpf -c -e trace=fsync,fdatasync,syncfs -o "$work/syncs.txt" \
        "$bench" --benchmark_filter="$filter" >"$work/out.txt" 2>/dev/null
    entries=$(sed -n 's/.*entries=\([0-9.k]*\).*/\1/p' "$work/out.txt" | sed 's/k$/*1000/' | bc)
    awk -v entries="$entries" -v rate="$rate" '
        $NF ~ /^(fsync|fdatasync|syncfs)$/ { calls[$NF] = ($(NF-1) ~ /^[0-9]+$/ && NF == 6) ? $(NF-2) : $(NF-1); total += calls[$NF] }
        END {
            printf "%d/s: %d entries, syncs %d (", rate, entries, total
            for (name in calls) printf " %s %d", name, calls[name]
            printf " ), per entry %.4f\n", total / entries
        }' "$work/syncs.txt"
    done
done
uptime
