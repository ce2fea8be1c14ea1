#!/usr/bin/env bash
# Benchmarks sumwalk beside the programs a user would pick instead, in one run. Sections
# (SECTIONS, all by default):
#   md5     md5_bench: single stream and lanes, every kernel the CPU runs, OpenSSL's EVP MD5
#   warm    page cache warm: 100,000 files of 0-4 KiB in 1,100 directories against rhash -r
#           --md5 and find | sort | xargs md5sum; one 512 MiB file against openssl md5 and
#           md5sum; 1,000,000 files
#   cold    the same, the page cache dropped before every run (root only)
#   check   sumwalk-check on the 100,000-file tree against sumwalk on it, warm and cold, beside
#           itself on the same list in md5sum's form, md5sum -c and rhash -c on the same list in
#           their format; peak RSS of both
#   across  peak RSS of sumwalk-check against a Windows list ("\" between names) of a tree under
#           one folder, 300,000 and 1,000,000 files (every match read across), beside its own
#           list, against the bound sumwalk + 1.5 x the list
#   lanes   every file in the lanes, warm: 1,000 files of 16 KiB-1.8 MiB (0.9 GB) beside
#           rhash -r and md5sum, 100 files of 64 MiB, 40 files of 64 MiB in one folder beside
#           the same one per folder, one file of 2 GiB; the fraction of the lanes kernel's
#           rate (md5_bench, 1 MiB messages, in each round) the tool reaches; the page cache's
#           own rate for one thread (dd bs=1M of a cached file); peak RSS
#   update  sumwalk-update beside sumwalk and the stat floor (find -printf of size and times)
#           on an unchanged copy of /usr/share and the 100,000
#           small files, warm and cold (nothing read again, --reread=0; and at the default
#           share), with 1% of the files changed, killed at 90% of a cold
#           first run and picked up (bytes read again, from the kernel's count), memory and
#           the record's size; through bindfs too
#   records sumwalk-update's record where it must not cost: a garbage record of 1 GiB (after a
#           record's own header, and alone) before a run over 100 files, beside a run with its
#           own record (time and peak RSS); under Wine (WINDOWS_BUILD, the cross build's
#           folder), an unchanged tree of 10,000 small files against a whole sumwalk.exe run
#   mounts  a copy of a real system tree (/usr/share) on the native file system, through
#           overlayfs and through a FUSE mirror (bindfs), cold and warm, against rhash -r --md5;
#           the floor beside it: the same files read cold in walk order, no hashing (root only)
#   waits   files read twice, and the wait they share, beside rhash -r --md5 and the stat floor
#           (find -printf '%s %T@ %C@'), on trees younger and older than the window in which a
#           mapping may still write a file unseen (twice the kernel's write-back time, from
#           vm.dirty_expire_centisecs and vm.dirty_writeback_centisecs; said in the report):
#           1,000 small files held open for writing through sumwalk, sumwalk-check and
#           sumwalk-update (no record); 1,000 small files just copied to an exFAT disk
#           (exfat-fuse) and the same dated before the window (touch -d, which exFAT's change
#           time follows), and 100 files of 10 MB dated so, each read twice there; 100,000
#           small files on ext4 made just before the run and the same
#           with their change times set before the window (debugfs) (root only)
#   loop    cold trees at the disk's pace (root only): an ext4 image on a loop device with direct
#           I/O, mounted again before every cold run, holding 100,000 files of 0-4 KiB, 1,000
#           files of 16 KiB-1.8 MiB in 40 folders and 20 files of 64 MiB; sumwalk cold and warm
#           beside rhash -r --md5, 16 readers at once (xargs -P16 cat) and one cat in walk order;
#           the small and medium trees through bindfs and through sshfs to a server of its own
#           on 127.0.0.1, cold, beside rhash; the calls per file of a cold run (strace -f -c)
#   seekdisk a spinning disk (root only): the seek model (tests/seek_model.cc, 7,200 rpm) under
#           an aged ext4 on a rotational loop device with direct I/O, 1,020 files of 4-64 KiB in
#           30 folders and 10,000 in 300, cold beside rhash and cat in name and in inode order,
#           and warm
#   memory  peak RSS against the bound 2 x the list file + the largest listing + 24 MiB (a
#           listing: the names of one directory's entries and 8 bytes for each; 16 MiB are the
#           lanes' buffers), on trees made to stress it: 1,000,000 files of 1 byte in 1,000
#           directories (argument short and 259 characters long), 300,000 files in one
#           directory, 300,000 empty files behind one of 2 MiB, 100,000 directories of 4
#           dangling links, 200,000 empty directories of long names in one; warm and cold
# Commands alternate over ROUNDS rounds, so that a slower spell of a shared machine hits them
# alike; medians over all runs are reported. BASELINE=/path/to/an/older/sumwalk times that
# build beside this one. SEEK_MODEL=/path/to/another/model serves the seekdisk section's disk.
# REPORT=1 only reports what the last runs of the sections left.
# Usage: bench/run.sh [WORKDIR]   (inputs are generated once, seeded, and kept in WORKDIR)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=${1:-/tmp/sumwalk-bench}
runs=${RUNS:-5}
rounds=${ROUNDS:-3}
baseline=${BASELINE:-}
sections=${SECTIONS:-md5 warm cold lanes update records check across mounts loop seekdisk waits memory}
root=0
[ "$(id -u)" = 0 ] && root=1
want() { [[ " $sections " == *" $1 "* ]]; }  # (for the checks before the runs)

sudo=""
[ "$root" = 1 ] || sudo=sudo
need=()
for tool in hyperfine rhash python3 /usr/bin/time openssl bindfs sshfs strace; do
  command -v "$tool" >/dev/null || need+=("$tool")
done
# md5_bench is built only where Google Benchmark's and OpenSSL's development files are.
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok' || need+=(libbenchmark-dev)
dpkg-query -W -f='${Status}' libssl-dev 2>/dev/null | grep -q 'install ok' || need+=(libssl-dev)
dpkg-query -W -f='${Status}' libfuse3-dev 2>/dev/null | grep -q 'install ok' || need+=(libfuse3-dev)
if ((${#need[@]})); then
  $sudo apt-get update && $sudo apt-get install -y hyperfine rhash python3 time openssl \
    libbenchmark-dev libssl-dev bindfs sshfs openssh-server openssh-client strace libfuse3-dev \
    pkg-config fuse3
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSUMWALK_BUILD_BENCH=ON >/dev/null
cmake --build build -j2 --target sumwalk sumwalk-check sumwalk-update make_tree >/dev/null
if want md5 || want lanes; then
  cmake --build build -j2 --target md5_bench >/dev/null ||
    { echo "bench: md5_bench cannot be built (Google Benchmark and OpenSSL are needed)" >&2; exit 1; }
fi
sumwalk=$top/build/sumwalk
check=$top/build/sumwalk-check
update=$top/build/sumwalk-update
make_tree=$top/build/make_tree
mkdir -p "$work"
cd "$work"
report_only=${REPORT:-0}
if ((report_only)); then
  sections_run=""
else
  sections_run=$sections
fi
want() { [[ " $sections_run " == *" $1 "* ]]; }
want warm && rm -f small-*.json large-*.json million-*.json
want cold && rm -f cold-*.json
want check && rm -f check-*.json cold-check-*.json
want mounts && rm -f mount-*.json
want loop && rm -f loop-*.json loop-calls-*.txt
want seekdisk && rm -f seek-*.json
want lanes && rm -f lanes-*.json lanes.txt lanes-bytes.txt
want update && rm -f update-*.json update.txt
want records && rm -f records-*.json records.txt
want memory && : > memory.txt
want waits && rm -f waits-*.json waits.txt
want across && : > across.txt

drop() { sync && echo 3 > /proc/sys/vm/drop_caches; }
# The bytes of the largest listing below $1: the names of one directory's entries, and 8 for each.
largest_listing() {
  python3 -c 'import os, sys
most = 0
for top, dirs, files in os.walk(sys.argv[1]):
    most = max(most, sum(len(os.fsencode(n)) + 8 for n in dirs + files))
print(most)' "$1"
}
# The record of the tree $1 in $XDG_CACHE_HOME: its header names the root by its inode.
record_of() {
  python3 - "$XDG_CACHE_HOME/sumwalk" "$(stat -c %i "$1")" <<'PY'
import glob, struct, sys
for path in glob.glob(sys.argv[1] + "/*.record"):
    head = open(path, "rb").read(16 + 4 + 8192)
    size = struct.unpack("<I", head[16:20])[0]
    if head[20:20 + size].endswith(b"\nid:" + sys.argv[2].encode()):
        print(path)
PY
}
# Peak RSS in KiB of a run of the command $@.
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
prepare_cold='sh -c "sync; echo 3 > /proc/sys/vm/drop_caches"'
base=()
[ -n "$baseline" ] && base=(-n baseline "$baseline tree100k")

if want warm || want cold || want check; then
  [ -d tree100k ] || "$make_tree" tree tree100k 100000 1100 4096 1
  [ -d tree1m ] || "$make_tree" tree tree1m 1000000 11000 4096 2
  [ -f big/big.bin ] || { mkdir -p big && "$make_tree" file big/big.bin 536870912 7; }

  echo "== digests agree (sumwalk, rhash, md5sum; warm and cold)"
  "$sumwalk" tree100k >/dev/null
  awk -F'|' '{sub(/\r$/, "", $2); print $2 "  tree100k/" $1}' tree100k/md5.txt | sort > sums.sumwalk
  rhash -r --md5 tree100k | grep -v '  tree100k/md5.txt$' | sort > sums.rhash
  find tree100k -type f ! -path tree100k/md5.txt -print0 | sort -z | xargs -0 md5sum | sort > sums.md5sum
  cmp sums.sumwalk sums.rhash && cmp sums.sumwalk sums.md5sum
  "$sumwalk" big >/dev/null
  [ "$(cut -d'|' -f2 big/md5.txt | tr -d '\r')" = "$(openssl md5 -r big/big.bin | cut -d' ' -f1)" ]
  if ((root)); then
    cp tree100k/md5.txt warm.txt
    drop && "$sumwalk" tree100k >/dev/null
    cmp warm.txt tree100k/md5.txt
    echo "ok: $(wc -l < sums.sumwalk) files, the large file, and a cold run's list equals a warm run's"
  fi
fi

if want md5; then
  echo "== MD5"
  "$top/build/md5_bench" --benchmark_repetitions=$runs --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out=md5_bench.json \
    >/dev/null
fi

if want warm; then
  for round in $(seq "$rounds"); do
    echo "== warm, round $round"
    hyperfine -N -w 1 -r "$runs" --export-json "small-$round.json" \
      -n sumwalk "$sumwalk tree100k" \
      -n rhash "rhash -r --md5 -o /dev/null tree100k" \
      -n md5sum "sh -c 'find tree100k -type f -print0 | sort -z | xargs -0 md5sum > /dev/null'" \
      "${base[@]}" >/dev/null
    hyperfine -N -w 1 -r "$runs" --export-json "large-$round.json" \
      -n sumwalk "$sumwalk big" -n openssl "openssl md5 big/big.bin" \
      -n md5sum "md5sum big/big.bin" >/dev/null
  done
  hyperfine -N -w 1 -r 3 --export-json million-1.json "$sumwalk tree1m" >/dev/null
fi

if want lanes; then
  [ -d mixed ] || "$make_tree" tree mixed 1000 10 1887437 11 16384
  [ -d big64 ] || "$make_tree" tree big64 100 1 67108864 12 67108864
  [ -f one2g/big.bin ] || { mkdir -p one2g && "$make_tree" file one2g/big.bin 2147483648 13; }
  [ -d big40 ] || "$make_tree" tree big40 40 1 67108864 15 67108864
  [ -d each40 ] || "$make_tree" each each40 40 67108864 16
  for tree in mixed big40 each40; do
    "$sumwalk" $tree >/dev/null
    awk -F'|' -v t=$tree '{sub(/\r$/, "", $2); print $2 "  " t "/" $1}' $tree/md5.txt | md5sum -c --quiet
    echo "$tree|$(find $tree -type f ! -name md5.txt -printf '%s\n' | awk '{n += $1} END {printf "%.0f", n}')" >> lanes-bytes.txt
  done
  for round in $(seq "$rounds"); do
    echo "== lanes, warm, round $round"
    hyperfine -N -w 1 -r "$runs" --export-json "lanes-mixed-$round.json" \
      -n sumwalk "$sumwalk mixed" -n rhash "rhash -r --md5 -o /dev/null mixed" \
      -n md5sum "sh -c 'find mixed -type f -print0 | sort -z | xargs -0 md5sum > /dev/null'" \
      ${baseline:+-n baseline "$baseline mixed"} >/dev/null
    hyperfine -N -w 1 -r 3 --export-json "lanes-big64-$round.json" \
      -n sumwalk "$sumwalk big64" ${baseline:+-n baseline "$baseline big64"} >/dev/null
    hyperfine -N -w 1 -r 3 --export-json "lanes-one2g-$round.json" \
      -n sumwalk "$sumwalk one2g" ${baseline:+-n baseline "$baseline one2g"} >/dev/null
    # 40 files of 64 MiB in one folder and one per folder, side by side, then the kernel.
    hyperfine -N -w 1 -r 3 --export-json "lanes-folders-$round.json" \
      -n "one folder" "$sumwalk big40" -n "one per folder" "$sumwalk each40" \
      ${baseline:+-n "baseline, one folder" "$baseline big40" -n "baseline, one per folder" "$baseline each40"} >/dev/null
    "$top/build/md5_bench" --benchmark_filter='^BM_Md5Lanes/1048576$' --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true --benchmark_format=json > "lanes-kernel-$round.json"
  done
  # The physical limit: one thread copying a cached file out of the page cache.
  cat one2g/big.bin > /dev/null
  dd if=one2g/big.bin of=/dev/null bs=1M 2>&1 | tail -n 1 | sed 's/.*, //' > lanes.txt
  for tree in mixed big64 one2g; do
    echo "$tree|$(rss "$sumwalk" $tree)|${baseline:+$(rss "$baseline" $tree)}" >> lanes.txt
  done
fi

if want cold && ((root)); then
  for round in $(seq "$rounds"); do
    echo "== cold, round $round"
    # One run of each command at a time: the host's slow spells then hit them alike.
    for run in 1 2; do
      hyperfine -N -r 1 --prepare "$prepare_cold" --export-json "cold-small-$round-$run.json" \
        -n sumwalk "$sumwalk tree100k" \
        -n rhash "rhash -r --md5 -o /dev/null tree100k" \
        -n md5sum "sh -c 'find tree100k -type f -print0 | sort -z | xargs -0 md5sum > /dev/null'" \
        "${base[@]}" >/dev/null
    done
    hyperfine -N -r 4 --prepare "$prepare_cold" --export-json "cold-large-$round.json" \
      -n sumwalk "$sumwalk big" -n openssl "openssl md5 big/big.bin" \
      -n md5sum "md5sum big/big.bin" >/dev/null
  done
  echo "== cold, 1,000,000 files"
  hyperfine -N -r 1 --prepare "$prepare_cold" --export-json cold-million-1.json \
    -n sumwalk "$sumwalk tree1m" -n rhash "rhash -r --md5 -o /dev/null tree1m" \
    -n md5sum "sh -c 'find tree1m -type f -print0 | sort -z | xargs -0 md5sum > /dev/null'" \
    >/dev/null
fi

if want check; then
  "$sumwalk" tree100k >/dev/null
  # The same list in md5sum's format, which rhash -c reads too.
  awk -F'|' '{sub(/\r$/, "", $2); print $2 "  tree100k/" $1}' tree100k/md5.txt > sums.check
  "$check" tree100k >/dev/null && md5sum -c --quiet sums.check && rhash -c --skip-ok sums.check >/dev/null
  # And as md5sum writes it in the tree's root, for sumwalk-check.
  awk -F'|' '{sub(/\r$/, "", $2); print $2 "  ./" $1}' tree100k/md5.txt > sums.root
  "$check" tree100k sums.root >/dev/null
  peers=(-n sumwalk "$sumwalk tree100k" -n sumwalk-check "$check tree100k"
         -n "sumwalk-check, md5sum list" "$check tree100k sums.root"
         -n "md5sum -c" "md5sum -c --quiet sums.check" -n "rhash -c" "rhash -c --skip-ok sums.check")
  for round in $(seq "$rounds"); do
    echo "== check, warm, round $round"
    hyperfine -N -w 1 -r "$runs" --export-json "check-$round.json" "${peers[@]}" >/dev/null
    if ((root)); then
      echo "== check, cold, round $round"
      for run in 1 2; do
        hyperfine -N -r 1 --prepare "$prepare_cold" --export-json "cold-check-$round-$run.json" "${peers[@]}" >/dev/null
      done
    fi
  done
  echo "tree100k|$(stat -c %s tree100k/md5.txt)|$(/usr/bin/time -f %M "$sumwalk" tree100k 2>&1 >/dev/null | tail -n 1)|$(/usr/bin/time -f %M "$check" tree100k 2>&1 >/dev/null | tail -n 1)" > check-rss.txt
  if [ -d tree1m ]; then
    "$sumwalk" tree1m >/dev/null
    echo "tree1m|$(stat -c %s tree1m/md5.txt)|$(/usr/bin/time -f %M "$sumwalk" tree1m 2>&1 >/dev/null | tail -n 1)|$(/usr/bin/time -f %M "$check" tree1m 2>&1 >/dev/null | tail -n 1)" >> check-rss.txt
    # Loading lists, checked against an empty directory (all missing, written for scripts to
    # /dev/null): the 1,000,000-file tree's list, a million duplicates, and 80,000 paths that
    # differ only in / against \.
    mkdir -p empty-dir
    python3 - <<'PY'
line = "a|0cc175b9c0f1b6a831c399e269772661\r\n"
open("list-duplicates", "w", newline="").write(line * 1000000)
with open("list-separators", "w", newline="") as out:
    for i in range(80000):  # 80,000 paths of 17 names that differ only in their separators
        out.write("".join("d" + "/\\"[(i >> k) & 1] for k in range(17)) + "f|0cc175b9c0f1b6a831c399e269772661\r\n")
PY
    # Every listed file is missing: the check ends with status 1.
    hyperfine -N -i -w 1 -r "$runs" --export-json "load.json" \
      -n "1,000,000 lines" "$check --tsv empty-dir tree1m/md5.txt" \
      -n "1,000,000 duplicates" "$check --tsv empty-dir list-duplicates" \
      -n "80,000 paths that differ in / and \\ only" "$check --tsv empty-dir list-separators" >/dev/null
  fi
fi

if want across; then
  echo "== across"
  # The trees of the check, under one folder each (hard links, so that 1,000,000 files cost
  # no data), listed as a Windows tool lists them.
  [ -d tree1m ] || "$make_tree" tree tree1m 1000000 11000 4096 2
  [ -d top300k ] || { mkdir -p top300k/top && "$make_tree" tree top300k/top 300000 3300 4096 3; }
  [ -d top1m ] || { mkdir top1m && cp -al tree1m top1m/top && rm -f top1m/top/md5.txt; }
  for tree in top300k top1m; do
    "$sumwalk" "$tree" >/dev/null
    sed 's|/|\\|g' "$tree/md5.txt" > "$tree.windows"
    "$check" "$tree" "$tree.windows" >/dev/null || { echo "bench: $tree does not check clean against its Windows list" >&2; exit 1; }
    echo "$tree|$(stat -c %s "$tree/md5.txt")|$(rss "$sumwalk" "$tree")|$(rss "$check" "$tree")|$(rss "$check" "$tree" "$tree.windows")" >> across.txt
  done
fi

if want update; then
  source=${MOUNT_TREE:-/usr/share}
  [ -d share ] || cp -a "$source" share
  [ -d tree100k ] || "$make_tree" tree tree100k 100000 1100 4096 1
  export XDG_CACHE_HOME=$work/update-cache
  rm -rf "$XDG_CACHE_HOME"
  # A record the next runs can trust: read once, then again after the trees have settled.
  for tree in share tree100k; do "$update" --reread=0 $tree >/dev/null; done
  sleep 5
  for tree in share tree100k; do "$update" --reread=0 $tree >/dev/null; done
  for tree in share tree100k; do
    "$update" --reread=0 $tree | tail -n 1 | grep -q '已读 0 个文件' || { echo "bench: $tree is not unchanged" >&2; exit 1; }
    echo "$tree|$(stat -c %s $tree/md5.txt)|$(stat -c %s "$(record_of $tree)")|$(find $tree -type f ! -name md5.txt | wc -l)|$(rss "$sumwalk" $tree)|$(rss "$update" --reread=0 $tree)" >> update.txt
  done
  # 1% of the small files changed before each run: touched, so read again.
  find tree100k -type f ! -name md5.txt | LC_ALL=C sort | awk 'NR % 100 == 0' > changed.files
  for round in $(seq "$rounds"); do
    echo "== update, warm, round $round"
    for tree in share tree100k; do
      # The floor: a walk that only stats every file.
      hyperfine -N -w 1 -r "$runs" --export-json "update-warm-$tree-$round.json" \
        -n sumwalk "$sumwalk $tree" -n update "$update --reread=0 $tree" \
        -n floor "find $tree -type f -printf '%s %T@ %C@\\n'" >/dev/null
    done
    # At the default share, 4% of the bytes proved are read again each run.
    hyperfine -N -w 1 -r "$runs" --export-json "update-share-$round.json" \
      -n "default share" "$update tree100k" -n sumwalk "$sumwalk tree100k" >/dev/null
    hyperfine -N -w 1 -r "$runs" --export-json "update-changed-$round.json" \
      --prepare "sh -c 'xargs touch < changed.files'" -n changed "$update --reread=0 tree100k" \
      -n sumwalk "$sumwalk tree100k" >/dev/null
    # Settled again for the next rounds.
    sleep 5 && "$update" --reread=0 tree100k >/dev/null
    if ((root)); then
      echo "== update, cold, round $round"
      for tree in share tree100k; do
        hyperfine -N -r 2 --prepare "$prepare_cold" --export-json "update-cold-$tree-$round.json" \
          -n sumwalk "$sumwalk $tree" -n update "$update --reread=0 $tree" \
          -n floor "find $tree -type f -printf '%s %T@ %C@\\n'" >/dev/null
      done
    fi
  done
  if ((root)); then
    # Killed at 90% of a cold first run, then picked up cold: the bytes it reads from the
    # disk (the kernel's count of blocks read, /usr/bin/time %I) against a whole first run.
    record=$(record_of share)
    rm -f "$record"; drop
    start=$(date +%s.%N); full_blocks=$(/usr/bin/time -f %I "$update" --reread=0 share 2>&1 >/dev/null | tail -n 1)
    full=$(python3 -c "print($(date +%s.%N) - $start)")
    rm -f "$record"; drop
    # Killed once it has read 90% of what a whole first run reads (the kernel's count of the
    # bytes it had read from the disk), which a slower or faster spell cannot shift.
    "$update" --reread=0 share >/dev/null & pid=$!
    while kill -0 $pid 2>/dev/null; do
      read_bytes=$(awk '/^read_bytes/ {print $2}' /proc/$pid/io 2>/dev/null || true)
      if [ "${read_bytes:-0}" -ge $((full_blocks * 512 * 9 / 10)) ]; then kill -9 $pid 2>/dev/null || true; break; fi
      sleep 0.01
    done
    wait $pid 2>/dev/null || true
    drop
    resumed_blocks=$(/usr/bin/time -f %I "$update" --reread=0 share 2>&1 >/dev/null | tail -n 1)
    echo "killed|$full|$full_blocks|$resumed_blocks" >> update.txt
  fi
  if ((root)) && command -v bindfs >/dev/null; then
    mkdir -p fuse && { mountpoint -q fuse || bindfs share fuse; }
    "$update" --reread=0 fuse >/dev/null; sleep 5; "$update" --reread=0 fuse >/dev/null
    hyperfine -N -w 1 -r 3 --export-json update-fuse-1.json -n sumwalk "$sumwalk fuse" -n update "$update --reread=0 fuse" >/dev/null
    fusermount -u fuse 2>/dev/null || umount fuse
  fi
  rm -f share/md5.txt
  unset XDG_CACHE_HOME
fi

if want records; then
  export XDG_CACHE_HOME=$work/records-cache
  rm -rf "$XDG_CACHE_HOME" small100
  mkdir -p small100 && for i in $(seq 100); do echo "file $i" > small100/f$i; done
  sleep 5 && "$update" --reread=0 small100 >/dev/null && record=$(record_of small100) && cp "$record" own.record
  # 1 GiB of garbage after the record's own header, and 1 GiB of garbage alone (random bytes
  # made once), put in place and synced before each run, as a record lies on its disk.
  [ -f garbage.bin ] || head -c 1073741824 /dev/urandom > garbage.bin
  for round in $(seq "$rounds"); do
    echo "== records, round $round"
    hyperfine -N -w 1 -r "$runs" --export-json "records-$round.json" \
      --prepare "sh -c 'cp own.record $record && sync'" -n own "$update --reread=0 small100" \
      --prepare "sh -c 'cp own.record $record && cat garbage.bin >> $record && sync'" -n "after the header" "$update --reread=0 small100" \
      --prepare "sh -c 'cp garbage.bin $record && sync'" -n alone "$update --reread=0 small100" >/dev/null
  done
  for what in own after alone; do
    cp own.record "$record"
    [ $what = after ] && cat garbage.bin >> "$record"
    [ $what = alone ] && cp garbage.bin "$record"
    echo "$what|$(rss "$update" --reread=0 small100)" >> records.txt
  done
  unset XDG_CACHE_HOME
  if [ -n "${WINDOWS_BUILD:-}" ]; then
    [ -d tree10k ] || "$make_tree" tree tree10k 10000 110 4096 3
    wine_run="$top/tests/wine-run"
    tree_windows="Z:$(pwd | tr / '\\')\\tree10k"
    "$wine_run" "$WINDOWS_BUILD/sumwalk-update.exe" --reread=0 "$tree_windows" >/dev/null; sleep 5
    "$wine_run" "$WINDOWS_BUILD/sumwalk-update.exe" --reread=0 "$tree_windows" | tail -n 1 | grep -q '已读 0 个文件' ||
      { echo "bench: tree10k is not unchanged under Wine" >&2; exit 1; }
    for round in $(seq "$rounds"); do
      echo "== records under Wine, round $round"
      hyperfine -N -w 1 -r "$runs" --export-json "records-wine-$round.json" \
        -n sumwalk.exe "$wine_run $WINDOWS_BUILD/sumwalk.exe '$tree_windows'" \
        -n sumwalk-update.exe "$wine_run $WINDOWS_BUILD/sumwalk-update.exe --reread=0 '$tree_windows'" >/dev/null
    done
  fi
fi

if want mounts && ((root)); then
  source=${MOUNT_TREE:-/usr/share}
  [ -d share ] || cp -a "$source" share
  rm -f share/md5.txt
  mkdir -p ovl-upper ovl-work ovl fuse
  mountpoint -q ovl || mount -t overlay overlay \
    -o "lowerdir=$PWD/share,upperdir=$PWD/ovl-upper,workdir=$PWD/ovl-work" ovl
  mountpoint -q fuse || bindfs share fuse
  trap 'umount "$work/ovl" 2>/dev/null; fusermount -u "$work/fuse" 2>/dev/null || umount "$work/fuse" 2>/dev/null' EXIT
  find share -type f -print0 | LC_ALL=C sort -z > share.files
  echo "floor|$(du -sb share | cut -f1)|$(tr -cd '\0' < share.files | wc -c)" > mounts.txt
  for round in $(seq "$rounds"); do
    for tree in share ovl fuse; do
      echo "== $tree, cold and warm, round $round"
      # rhash fails on the dangling links a system tree has, after reading all the rest.
      peers=(-n sumwalk "$sumwalk $tree" -n rhash "rhash -r --md5 -o /dev/null $tree")
      [ -n "$baseline" ] && peers+=(-n baseline "$baseline $tree")
      hyperfine -N -i -r 1 --prepare "$prepare_cold" --export-json "mount-cold-$tree-$round.json" "${peers[@]}" >/dev/null
      hyperfine -N -i -w 1 -r 2 --export-json "mount-warm-$tree-$round.json" "${peers[@]}" >/dev/null
    done
    hyperfine -N -r 1 --prepare "$prepare_cold" --export-json "mount-floor-$round.json" \
      -n floor "sh -c 'xargs -0 cat < share.files > /dev/null'" >/dev/null
  done
  rm -f share/md5.txt ovl-upper/md5.txt
fi

if want waits && ((root)); then
  # As the tool finds it: twice the write-back time, a minute at least.
  expire=$(cat /proc/sys/vm/dirty_expire_centisecs) every=$(cat /proc/sys/vm/dirty_writeback_centisecs)
  window=$(( (2 * (expire + every) / 100) > 60 ? 2 * (expire + every) / 100 : 60 ))
  mkdir -p waits
  for m in waits/ext4 waits/exfat; do mountpoint -q $m && umount $m; done
  # ext4: 100,000 small files made now, and as many whose change times lie before the window.
  truncate -s 3G waits/ext4.img && mkfs.ext4 -q -F -N 300000 waits/ext4.img
  mkdir -p waits/ext4 && mount -o loop waits/ext4.img waits/ext4
  "$make_tree" tree waits/ext4/old 100000 1100 4096 1
  (cd waits/ext4 && find old -type f) | sed "s|^|sif /|; s|\$| ctime $(date -u -d "@$(( $(date +%s) - 2 * window ))" +%Y%m%d%H%M%S)|" > waits/ctimes
  umount waits/ext4 && debugfs -w -f waits/ctimes waits/ext4.img >/dev/null 2>&1
  mount -o loop waits/ext4.img waits/ext4
  "$make_tree" tree waits/ext4/young 100000 1100 4096 1
  # 1,000 small files of a log's size, held open for writing while they are read.
  "$make_tree" tree waits/ext4/held 1000 1 200 3
  python3 - waits/ext4/held waits/holding <<'PY' &
import os, sys, time
fds = [os.open(os.path.join(top, n), os.O_RDWR) for top, _, names in os.walk(sys.argv[1]) for n in names]
open(sys.argv[2], "w").close()
time.sleep(1e6)
PY
  holder=$!
  while [ ! -e waits/holding ]; do sleep 0.1; done
  "$sumwalk" waits/ext4/held >/dev/null
  export XDG_CACHE_HOME=$work/waits-cache
  for round in $(seq "$rounds"); do
    echo "== waits, round $round"
    hyperfine -N -w 1 -r "$runs" --export-json "waits-held-$round.json" \
      -n sumwalk "$sumwalk waits/ext4/held" -n sumwalk-check "$check waits/ext4/held" \
      --prepare "rm -rf $XDG_CACHE_HOME" -n sumwalk-update "$update waits/ext4/held" \
      -n rhash "rhash -r --md5 waits/ext4/held" -n floor "find waits/ext4/held -printf '%s %T@ %C@\n'" >/dev/null
    for tree in young old; do
      hyperfine -N -w 1 -r "$runs" --export-json "waits-ext4-$tree-$round.json" \
        -n sumwalk "$sumwalk waits/ext4/$tree" -n rhash "rhash -r --md5 waits/ext4/$tree" \
        -n floor "find waits/ext4/$tree -printf '%s %T@ %C@\n'" "${base[@]/tree100k/waits/ext4/$tree}" >/dev/null
    done
  done
  [ -n "$baseline" ] && hyperfine -N -r 1 --export-json "waits-held-baseline.json" -n baseline "$baseline waits/ext4/held" >/dev/null
  kill $holder; wait $holder 2>/dev/null || true
  rm -f waits/holding
  # exFAT: 1,000 small files just copied to the disk, then the same dated before the window.
  truncate -s 1536M waits/exfat.img && mkfs.exfat waits/exfat.img >/dev/null
  loop=$(losetup -f --show waits/exfat.img)
  mkdir -p waits/exfat && mount.exfat-fuse "$loop" waits/exfat >/dev/null
  cp -r waits/ext4/held waits/exfat/fresh
  for round in $(seq "$rounds"); do
    hyperfine -N -r "$runs" --export-json "waits-exfat-fresh-$round.json" \
      -n sumwalk "$sumwalk waits/exfat/fresh" -n rhash "rhash -r --md5 waits/exfat/fresh" >/dev/null
  done
  [ -n "$baseline" ] && hyperfine -N -r 1 --export-json "waits-exfat-baseline.json" -n baseline "$baseline waits/exfat/fresh" >/dev/null
  # And 100 files of 10 MB, a camera's: where times show no write, each is read twice.
  "$make_tree" tree waits/exfat/large 100 10 10000000 5 10000000
  find waits/exfat/fresh waits/exfat/large -exec touch -h -d "@$(( $(date +%s) - 2 * window ))" {} +
  for round in $(seq "$rounds"); do
    hyperfine -N -w 1 -r "$runs" --export-json "waits-exfat-old-$round.json" \
      -n sumwalk "$sumwalk waits/exfat/fresh" -n rhash "rhash -r --md5 waits/exfat/fresh" >/dev/null
    hyperfine -N -w 1 -r "$runs" --export-json "waits-exfat-large-$round.json" \
      -n sumwalk "$sumwalk waits/exfat/large" -n rhash "rhash -r --md5 waits/exfat/large" \
      ${baseline:+-n baseline "$baseline waits/exfat/large"} >/dev/null
  done
  umount waits/exfat && losetup -d "$loop"
  umount waits/ext4
  unset XDG_CACHE_HOME
  echo "$window|$expire|$every" > waits.txt
fi

if want loop && ((root)); then
  # The image is made once, through a plain loop device; its trees must be older than the
  # window in which the tool reads a file twice where a mapping may write it unseen (twice
  # the kernel's writeback period, from its settings), as a real tree is.
  if [ ! -f loop.img ]; then
    truncate -s 5G loop.img && mkfs.ext4 -q -F loop.img
    mkdir -p loop-mnt && made=$(losetup -f --show loop.img) && mount "$made" loop-mnt
    "$make_tree" tree loop-mnt/small 100000 1100 4096 1
    "$make_tree" tree loop-mnt/medium 1000 40 1887437 11 16384
    "$make_tree" tree loop-mnt/large 20 1 67108864 12 67108864
    umount loop-mnt && losetup -d "$made"
  fi
  loop_dev=$(losetup -f --show --direct-io=on loop.img)
  mkdir -p loop-mnt loop-fuse loop-ssh loop-sshd
  mount "$loop_dev" loop-mnt
  window=$(( $(cat /proc/sys/vm/dirty_expire_centisecs) + $(cat /proc/sys/vm/dirty_writeback_centisecs) ))
  window=$(( window * 2 / 100 < 60 ? 60 : window * 2 / 100 ))
  newest=$(find loop-mnt -type f ! -name md5.txt -printf '%C@\n' | sort -n | tail -n 1)
  age=$(( $(date +%s) - ${newest%.*} ))
  if ((age < window + 5)); then
    echo "== loop: the trees are $age s old; waiting $((window + 5 - age)) s until they are older than $window s"
    sleep $((window + 5 - age))
  fi
  # An ssh server of its own on a free port of 127.0.0.1, with keys made for it.
  sshd=$work/loop-sshd
  if [ ! -f "$sshd/user" ]; then
    ssh-keygen -q -t ed25519 -N '' -f "$sshd/host" && ssh-keygen -q -t ed25519 -N '' -f "$sshd/user"
    cp "$sshd/user.pub" "$sshd/authorized_keys"
  fi
  ssh_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'Port %s\nListenAddress 127.0.0.1\nHostKey %s/host\nAuthorizedKeysFile %s/authorized_keys\nPasswordAuthentication no\nPermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPidFile %s/pid\nSubsystem sftp internal-sftp\n' \
    "$ssh_port" "$sshd" "$sshd" "$sshd" > "$sshd/sshd_config"
  mkdir -p /run/sshd && rm -f "$sshd/pid" && /usr/sbin/sshd -f "$sshd/sshd_config" -E "$sshd/log"
  for _ in $(seq 50); do [ -s "$sshd/pid" ] && break; sleep 0.1; done
  loop_cleanup() {
    fusermount -u "$work/loop-fuse" 2>/dev/null || true
    fusermount -u "$work/loop-ssh" 2>/dev/null || true
    if [ -s "$sshd/pid" ]; then kill "$(cat "$sshd/pid")" 2>/dev/null || true; fi
    for _ in $(seq 50); do umount "$work/loop-mnt" 2>/dev/null && break; sleep 0.1; done
    losetup -d "$loop_dev" 2>/dev/null || true
  }
  trap loop_cleanup EXIT
  # Mounted again before every cold run: nothing of the image is in memory then (the device
  # reads with direct I/O, so neither is any of its backing file). The server of an sshfs
  # mount lets go of the image a moment after it is unmounted.
  {
    echo '#!/bin/sh'
    echo "fusermount -u $work/loop-fuse 2>/dev/null; fusermount -u $work/loop-ssh 2>/dev/null"
    echo "mountpoint -q $work/loop-mnt && for i in \$(seq 100); do umount $work/loop-mnt 2>/dev/null && break; sleep 0.1; done"
    echo "mount $loop_dev $work/loop-mnt || exit 1"
    echo "[ \"\$1\" = fuse ] && bindfs $work/loop-mnt $work/loop-fuse"
    echo "[ \"\$1\" = ssh ] && sshfs -o IdentityFile=$sshd/user,port=$ssh_port,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes root@127.0.0.1:$work/loop-mnt $work/loop-ssh"
    echo 'exit 0'
  } > loop-remount
  chmod +x loop-remount
  ./loop-remount
  queue=/sys/block/${loop_dev#/dev/}
  echo "device|$(cat $queue/queue/rotational)|$(cat $queue/queue/read_ahead_kb)|$(cat $queue/loop/dio)" > loop.txt
  for tree in small medium large; do
    echo "$tree|$(find loop-mnt/$tree -type f ! -name md5.txt | wc -l)" >> loop.txt
  done
  for round in $(seq "$rounds"); do
    for tree in small medium large; do
      echo "== loop, $tree, round $round"
      t=loop-mnt/$tree
      # Each command after its own preparation: the cold ones after a mount, the warm one
      # after a run that reads the tree.
      hyperfine -N -r 1 --export-json "loop-$tree-$round.json" \
        --prepare ./loop-remount -n "sumwalk cold" "$sumwalk $t" \
        --prepare "$sumwalk $t" -n "sumwalk warm" "$sumwalk $t" \
        --prepare ./loop-remount -n rhash "rhash -r --md5 -o /dev/null $t" \
        --prepare ./loop-remount -n "16 readers" "sh -c 'find $t -type f -print0 | xargs -0 -P16 -n 64 cat > /dev/null'" \
        --prepare ./loop-remount -n "one cat" "sh -c 'find $t -type f -print0 | sort -z | xargs -0 cat > /dev/null'" \
        ${baseline:+--prepare ./loop-remount -n baseline "$baseline $t"} >/dev/null
    done
    for mount in fuse ssh; do
      for tree in small medium; do
        echo "== loop, $tree through $mount, round $round"
        t=loop-$mount/$tree
        hyperfine -N -r 1 --export-json "loop-$mount-$tree-$round.json" \
          --prepare "./loop-remount $mount" -n "sumwalk cold" "$sumwalk $t" \
          --prepare "./loop-remount $mount" -n rhash "rhash -r --md5 -o /dev/null $t" \
          ${baseline:+--prepare "./loop-remount $mount" -n baseline "$baseline $t"} >/dev/null
      done
    done
  done
  # The calls a cold run makes, per file.
  for where in mnt fuse ssh; do
    for tree in small medium large; do
      [ $where != mnt ] && [ $tree = large ] && continue
      ./loop-remount "${where#mnt}"
      strace -f -c -o "loop-calls-$where-$tree.txt" "$sumwalk" "loop-$where/$tree" >/dev/null
    done
  done
  ./loop-remount
  loop_cleanup
  trap - EXIT
fi

if want seekdisk && ((root)); then
  # The seek model (tests/seek_model.cc), built where FUSE's development files are.
  cmake --build "$top/build" -j2 --target seek_model >/dev/null ||
    { echo "bench: the seek model cannot be built (libfuse3-dev, pkg-config)" >&2; exit 1; }
  seek_model=${SEEK_MODEL:-$top/build/seek_model}
  # An aged tree: files of 4-64 KiB written in an order unrelated to their names, with larger
  # files of another folder between them, as years of copies leave a disk.
  if [ ! -f seek-back.img ]; then
    truncate -s 2G seek-back.img && mkfs.ext4 -q -F seek-back.img
    mkdir -p seek-mnt && made=$(losetup -f --show seek-back.img) && mount "$made" seek-mnt
    for spec in "tree 1020 30 46" "t10k 10000 300 47"; do
      python3 - seek-mnt $spec <<'PY'
import os, random, sys
root, top, files, dirs, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(seed)
names = [(f"{top}/d{i % dirs:03d}", f"f{i:05d}") for i in range(files)]
for d in range(dirs):
    os.makedirs(os.path.join(root, f"{top}/d{d:03d}"), exist_ok=True)
os.makedirs(os.path.join(root, f"{top}-other"), exist_ok=True)
rng.shuffle(names)
for n, (folder, name) in enumerate(names):
    with open(os.path.join(root, folder, name), "wb") as out:
        out.write(rng.randbytes(rng.randint(4096, 65536)))
    if n % 40 == 39:
        with open(os.path.join(root, f"{top}-other", f"big{n:05d}"), "wb") as out:
            out.write(rng.randbytes(rng.randint(1 << 20, 4 << 20)))
    if n % 200 == 199:
        os.sync()
PY
    done
    umount seek-mnt && losetup -d "$made"
  fi
  mkdir -p seek-sd seek-mnt
  "$seek_model" seek-back.img seek-sd -f -s & model=$!
  for _ in $(seq 100); do [ -f seek-sd/disk.img ] && break; sleep 0.1; done
  seek_dev=$(losetup -f --show --direct-io=on seek-sd/disk.img)
  echo 1 > /sys/block/${seek_dev#/dev/}/queue/rotational
  seek_cleanup() {
    for _ in $(seq 50); do umount "$work/seek-mnt" 2>/dev/null && break; sleep 0.1; done
    losetup -d "$seek_dev" 2>/dev/null || true
    fusermount -u "$work/seek-sd" 2>/dev/null || true
    kill "$model" 2>/dev/null || true
  }
  trap seek_cleanup EXIT
  mount "$seek_dev" seek-mnt
  printf '#!/bin/sh\nmountpoint -q %s && umount %s\nmount %s %s\n' "$work/seek-mnt" "$work/seek-mnt" "$seek_dev" "$work/seek-mnt" > seek-remount
  chmod +x seek-remount
  for round in $(seq "$rounds"); do
    for tree in tree t10k; do
      echo "== seekdisk, $tree, round $round"
      t=seek-mnt/$tree
      hyperfine -N -r 1 --prepare ./seek-remount --export-json "seek-$tree-$round.json" \
        -n sumwalk "$sumwalk $t" -n rhash "rhash -r --md5 -o /dev/null $t" \
        -n "cat, inode order" "sh -c 'find $t -type f -printf \"%i %p\\n\" | sort -n | cut -d\" \" -f2 | xargs cat > /dev/null'" \
        -n "cat, name order" "sh -c 'find $t -type f | LC_ALL=C sort | xargs cat > /dev/null'" \
        ${baseline:+-n baseline "$baseline $t"} >/dev/null
      # Warm: the same tree again, from the page cache.
      hyperfine -N -w 1 -r 3 --export-json "seek-warm-$tree-$round.json" -n sumwalk "$sumwalk $t" \
        ${baseline:+-n baseline "$baseline $t"} >/dev/null
    done
  done
  seek_cleanup
  trap - EXIT
fi

if want memory; then
  echo "== memory"
  [ -d mem-million ] || "$make_tree" flat mem-million 1000000 1000 1 f
  [ -d mem-one ] || "$make_tree" flat mem-one 300000 1 1 a-long-file-name-of-about-forty-eight-chars-x
  [ -d mem-behind ] || { "$make_tree" flat mem-behind 300000 1 0 f && "$make_tree" file mem-behind/0-large 2097152 14; }
  [ -d mem-links ] || "$make_tree" links mem-links 100000 4
  [ -d mem-dirs ] || "$make_tree" dirs mem-dirs 200000 \
    "$(printf 'a-directory-name-of-about-a-hundred-and-twenty-bytes-%.0s' 1 2)-"
  long=mem-million
  while [ ${#long} -lt 259 ]; do long="./$long"; done
  long=${long:$((${#long} - 259))}
  for case in "1,000,000 files of 1 byte in 1,000 directories|mem-million" \
              "the same, a 259-character argument|$long" \
              "300,000 files in one directory|mem-one" \
              "300,000 empty files behind one of 2 MiB|mem-behind" \
              "100,000 directories x 4 dangling links|mem-links" \
              "200,000 empty directories of long names in one|mem-dirs"; do
    name=${case%%|*} dir=${case#*|}
    for build in "sumwalk|$sumwalk" ${baseline:+"baseline|$baseline"}; do
      warm=$(rss "${build#*|}" "$dir")
      cold=-
      if ((root)); then drop; cold=$(rss "${build#*|}" "$dir"); fi
      echo "$name|${build%%|*}|$(stat -c %s "$dir/md5.txt")|$warm|$cold|$(largest_listing "$dir")" >> memory.txt
    done
  done
fi
if want warm; then
  echo "$(rss "$sumwalk" tree100k) $(rss "$sumwalk" tree1m)" > warm-rss.txt
fi
read -r rss100k rss1m 2>/dev/null < warm-rss.txt || { rss100k=0; rss1m=0; }

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')
flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -E '^(avx2|avx512f|avx512vl|bmi2)$' | tr '\n' ' ')
python3 - "$rss100k" "$rss1m" "$cpu" "$flags" "$root" "$sections" <<'PY'
import glob, json, os, statistics, sys

rss100k, rss1m, cpu, flags, root, sections = sys.argv[1:7]
sections = sections.split()

def median(pattern, name):
    """Median over all runs of the command called name in every matching file."""
    times = []
    for path in glob.glob(pattern):
        for result in json.load(open(path))["results"]:
            if result["command"] == name:
                times += result["times"]
    return statistics.median(times) if times else None

def paired(pattern, ours, peer):
    """Median over the files of the ratio of the two commands' medians in the same file: the
    commands of one file ran close together, so a slow spell of the host hits both."""
    ratios = []
    for path in glob.glob(pattern):
        times = {r["command"]: statistics.median(r["times"]) for r in json.load(open(path))["results"]}
        if ours in times and peer in times:
            ratios.append(times[ours] / times[peer])
    return statistics.median(ratios) if ratios else None

def readme_row(what, pattern, ours, peers):
    """The figures as the README's table gives them: | what | ours | the others | ratios |."""
    t = median(pattern, ours)
    others = [(peer, median(pattern, peer)) for peer in peers]
    others = [(peer, p) for peer, p in others if p]
    times = "; ".join(f"{peer} {p:.2f} s" for peer, p in others)
    ratios = "; ".join(f"{paired(pattern, ours, peer):.2f}×" for peer, _ in others)
    readme.append(f"| {what} | {ours} {t:.2f} s | {times} | {ratios} |")

readme = []  # printed last, to be pasted over the README's rows

def report(title, pattern, ours, peers):
    t = median(pattern, ours)
    line = f"{title}: {ours} {t:.3f} s"
    for peer in peers:
        p = median(pattern, peer)
        if p:
            line += f"; {peer} {p:.3f} s (ratio {paired(pattern, ours, peer):.3f})"
    print(line)
    return t

print()
print(f"CPU: {cpu}; flags: {flags}; kernel: {os.uname().release}")
if "md5" in sections:
    bench = {b["name"]: b for b in json.load(open("md5_bench.json"))["benchmarks"]}
    def rate(name):
        b = bench.get(name + "_median")
        return (b["bytes_per_second"], b.get("label", "")) if b else (None, "")
    single, single_kernel = rate("BM_Md5/1048576")
    lanes, lanes_kernel = rate("BM_Md5Lanes/4096")
    ref1m, _ = rate("BM_Md5OpenSsl/1048576")
    ref4k, _ = rate("BM_Md5OpenSsl/4096")
    print(f"MD5 single stream, 1 MiB ({single_kernel}): {single/1e6:.0f} MB/s; "
          f"OpenSSL {ref1m/1e6:.0f} MB/s = {single/ref1m:.2f}x")
    print(f"MD5 lanes, 4 KiB messages ({lanes_kernel}): {lanes/1e6:.0f} MB/s; "
          f"OpenSSL {ref4k/1e6:.0f} MB/s = {lanes/ref4k:.2f}x")
    for name in sorted(n for n in bench if "Kernel/" in n and n.endswith("_median")):
        print(f"  {name[:-7]}: {bench[name]['bytes_per_second']/1e6:.0f} MB/s")
if "warm" in sections:
    print("warm:")
    s = report("  100k small files", "small-*.json", "sumwalk", ["rhash", "md5sum", "baseline"])
    readme_row("warm: 100,000 files of 0–4 KiB", "small-*.json", "sumwalk", ["rhash", "md5sum"])
    report("  512 MiB file", "large-*.json", "sumwalk", ["openssl", "md5sum"])
    m = json.load(open("million-1.json"))["results"][0]["median"]
    print(f"  1M files: sumwalk {m:.3f} s ({m/s:.1f}x the time of 100k)")
    for label, tree, kb in (("100k", "tree100k", rss100k), ("1M", "tree1m", rss1m)):
        size = os.path.getsize(f"{tree}/md5.txt") / 2**20
        print(f"  peak RSS {label}: {int(kb)/1024:.1f} MiB; list file {size:.1f} MiB; "
              f"bound 2x+8 = {2*size+8:.1f} MiB")
if "cold" in sections and root == "1":
    print("cold (page cache dropped before every run):")
    report("  100k small files", "cold-small-*.json", "sumwalk", ["rhash", "md5sum", "baseline"])
    report("  512 MiB file", "cold-large-*.json", "sumwalk", ["openssl", "md5sum"])
    report("  1M files", "cold-million-*.json", "sumwalk", ["rhash", "md5sum"])
if "lanes" in sections:
    print("every file in the lanes, warm:")
    report("  1,000 files of 16 KiB-1.8 MiB", "lanes-mixed-*.json", "sumwalk", ["rhash", "md5sum", "baseline"])
    report("  100 files of 64 MiB", "lanes-big64-*.json", "sumwalk", ["baseline"])
    report("  one file of 2 GiB", "lanes-one2g-*.json", "sumwalk", ["baseline"])
    report("  40 files of 64 MiB, one per folder", "lanes-folders-*.json", "one per folder",
           ["one folder", "baseline, one per folder"])
    report("  the same in one folder", "lanes-folders-*.json", "one folder", ["baseline, one folder"])
    # The rate the tool reaches on a tree, as a fraction of the lanes kernel's in the same round.
    sizes = dict(line.strip().split("|") for line in open("lanes-bytes.txt"))
    def fraction(pattern, command, tree):
        fractions = []
        for path in glob.glob(pattern):
            round_ = path.rsplit("-", 1)[1][:-5]
            kernel = {b["name"]: b for b in json.load(open(f"lanes-kernel-{round_}.json"))["benchmarks"]}
            rate = kernel["BM_Md5Lanes/1048576_median"]["bytes_per_second"]
            times = {r["command"]: statistics.median(r["times"]) for r in json.load(open(path))["results"]}
            fractions.append(int(sizes[tree]) / times[command] / rate)
        return statistics.median(fractions)
    for label, pattern, command, tree in (("1,000 files of 16 KiB-1.8 MiB", "lanes-mixed-*.json", "sumwalk", "mixed"),
                                          ("40 x 64 MiB, one folder", "lanes-folders-*.json", "one folder", "big40"),
                                          ("40 x 64 MiB, one per folder", "lanes-folders-*.json", "one per folder", "each40")):
        print(f"  {label}: {fraction(pattern, command, tree):.2f} of the lanes kernel's rate")
    lines = open("lanes.txt").read().splitlines()
    print(f"  page cache to one thread (dd bs=1M of a cached file): {lines[0]}")
    for line in lines[1:]:
        tree, ours, theirs = line.split("|")
        print(f"  peak RSS {tree}: {int(ours)/1024:.1f} MiB" + (f"; baseline {int(theirs)/1024:.1f} MiB" if theirs else ""))
if "update" in sections:
    print("sumwalk-update, nothing changed (ratio: update / sumwalk, update / the stat floor):")
    for tree in ("share", "tree100k"):
        report(f"  {tree}, warm", f"update-warm-{tree}-*.json", "update", ["sumwalk", "floor"])
        if root == "1":
            report(f"  {tree}, cold", f"update-cold-{tree}-*.json", "update", ["sumwalk", "floor"])
    report("  1% of tree100k changed, warm", "update-changed-*.json", "changed", ["sumwalk"])
    report("  tree100k at the default share (4% read again), warm", "update-share-*.json", "default share", ["sumwalk"])
    for line in open("update.txt"):
        parts = line.strip().split("|")
        if parts[0] == "killed":
            full, blocks, resumed = float(parts[1]), int(parts[2]), int(parts[3])
            print(f"  killed at 90% of a cold first run ({full:.1f} s), picked up: read {resumed*512/1e6:.1f} MB "
                  f"of the first run's {blocks*512/1e6:.1f} MB = {resumed/max(blocks,1):.1%}")
        else:
            tree, listed, record, count, rss_sumwalk, rss_update = parts
            print(f"  {tree}: record {int(record)/1e6:.2f} MB for {count} files (list {int(listed)/1e6:.2f} MB, "
                  f"bound list + 48 B a file = {(int(listed)+48*int(count))/1e6:.2f} MB); peak RSS update "
                  f"{int(rss_update)/1024:.1f} MiB, sumwalk {int(rss_sumwalk)/1024:.1f} MiB, bound sumwalk + 1.5 x record "
                  f"= {int(rss_sumwalk)/1024 + 1.5*int(record)/2**20:.1f} MiB")
    if os.path.exists("update-fuse-1.json"):
        report("  the copy through bindfs, warm", "update-fuse-*.json", "update", ["sumwalk"])
if "records" in sections:
    print("sumwalk-update's record, 100 files (ratio: against a run with its own record):")
    report("  1 GiB of garbage after the record's header", "records-[0-9]*.json", "after the header", ["own"])
    report("  1 GiB of garbage alone", "records-[0-9]*.json", "alone", ["own"])
    print("  peak RSS: " + ", ".join(f"{what} {int(kb)/1024:.1f} MiB"
                                     for what, kb in (l.strip().split("|") for l in open("records.txt"))))
    if glob.glob("records-wine-*.json"):
        report("  under Wine, 10,000 small files unchanged", "records-wine-*.json", "sumwalk-update.exe", ["sumwalk.exe"])
if "check" in sections:
    print("check, warm:")
    report("  100k small files", "check-*.json", "sumwalk-check",
           ["sumwalk", "sumwalk-check, md5sum list", "md5sum -c", "rhash -c"])
    readme_row("check, warm: 100,000 files", "check-*.json", "sumwalk-check", ["sumwalk", "md5sum -c", "rhash -c"])
    readme_row("the same against the list in md5sum's form", "check-*.json", "sumwalk-check, md5sum list",
               ["sumwalk-check"])
    if os.path.exists("load.json"):
        for result in json.load(open("load.json"))["results"]:
            print(f"  load and report as missing, {result['command']}: {result['median']:.3f} s")
    if root == "1":
        print("check, cold:")
        report("  100k small files", "cold-check-*.json", "sumwalk-check", ["sumwalk", "md5sum -c", "rhash -c"])
        readme_row("check, cold: same tree", "cold-check-*.json", "sumwalk-check", ["sumwalk", "md5sum -c", "rhash -c"])
    for line in open("check-rss.txt"):
        tree, size, ours, theirs = line.strip().split("|")
        bound = int(ours) / 1024 + 1.5 * int(size) / 2**20
        print(f"  peak RSS {tree}: sumwalk-check {int(theirs)/1024:.1f} MiB; sumwalk {int(ours)/1024:.1f} MiB; "
              f"list {int(size)/2**20:.1f} MiB; bound sumwalk + 1.5 x list = {bound:.1f} MiB")
if "across" in sections:
    print("peak RSS of the check against a Windows list of a tree under one folder, every match read across:")
    for line in open("across.txt"):
        tree, size, walk, own, windows = line.strip().split("|")
        bound = int(walk) / 1024 + 1.5 * int(size) / 2**20
        print(f"  {tree}: Windows list {int(windows)/1024:.1f} MiB; own list {int(own)/1024:.1f} MiB; "
              f"sumwalk {int(walk)/1024:.1f} MiB; list {int(size)/2**20:.1f} MiB; bound sumwalk + 1.5 x list = "
              f"{bound:.1f} MiB: {'within' if int(windows) / 1024 <= bound else 'OVER'}")
if "mounts" in sections and root == "1":
    print(f"a copy of a real tree ({open('mounts.txt').read().split('|')[1]} bytes): cold and warm")
    for tree, what in (("share", "native"), ("ovl", "overlayfs"), ("fuse", "bindfs")):
        cold = report(f"  {what}, cold", f"mount-cold-{tree}-*.json", "sumwalk", ["rhash", "baseline"])
        warm = report(f"  {what}, warm", f"mount-warm-{tree}-*.json", "sumwalk", ["rhash", "baseline"])
        print(f"    cold / warm: {cold / warm:.2f}")
    print(f"  floor, native: the files read cold in walk order, no hashing: {median('mount-floor-*.json', 'floor'):.3f} s")
if "waits" in sections and os.path.exists("waits.txt"):
    window, expire, every = open("waits.txt").read().strip().split("|")
    print(f"files read twice: the window a mapping may write unseen in, found: {window} s "
          f"(2 x (vm.dirty_expire_centisecs {expire} + vm.dirty_writeback_centisecs {every}) / 100)")
    for ours in ("sumwalk", "sumwalk-check", "sumwalk-update"):
        report(f"  1,000 files held open for writing", "waits-held-[0-9]*.json", ours, ["rhash", "floor"])
    if os.path.exists("waits-held-baseline.json"):
        print(f"    baseline sumwalk: {median('waits-held-baseline.json', 'baseline'):.3f} s")
    report("  exFAT, 1,000 files just copied", "waits-exfat-fresh-*.json", "sumwalk", ["rhash"])
    if os.path.exists("waits-exfat-baseline.json"):
        print(f"    baseline sumwalk: {median('waits-exfat-baseline.json', 'baseline'):.3f} s")
    report("  exFAT, the same dated before the window", "waits-exfat-old-*.json", "sumwalk", ["rhash"])
    report("  exFAT, 100 files of 10 MB dated before the window (each read twice)", "waits-exfat-large-*.json",
           "sumwalk", ["rhash", "baseline"])
    for tree, what in (("young", "made just before"), ("old", "changed before the window")):
        report(f"  ext4, 100,000 small files {what}", f"waits-ext4-{tree}-*.json", "sumwalk", ["rhash", "floor", "baseline"])
if "loop" in sections and root == "1":
    lines = dict(l.strip().split("|", 1) for l in open("loop.txt"))
    rotational, read_ahead, dio = lines["device"].split("|")
    print(f"cold trees on an ext4 image on a loop device (direct I/O: {dio}; reports itself rotational: "
          f"{rotational}; read-ahead {read_ahead} KiB), mounted again before every cold run:")
    for tree in ("small", "medium", "large"):
        report(f"  {tree} ({lines[tree]} files)", f"loop-{tree}-[0-9]*.json", "sumwalk cold",
               ["sumwalk warm", "16 readers", "rhash", "one cat", "baseline"])
    for mount, what in (("fuse", "bindfs"), ("ssh", "sshfs to 127.0.0.1")):
        for tree in ("small", "medium"):
            report(f"  {tree} through {what}", f"loop-{mount}-{tree}-*.json", "sumwalk cold", ["rhash", "baseline"])
    print("  calls per file of a cold run (strace -f -c), the most made:")
    for where in ("mnt", "fuse", "ssh"):
        for tree in ("small", "medium", "large"):
            path = f"loop-calls-{where}-{tree}.txt"
            if not os.path.exists(path):
                continue
            calls = {}
            for line in open(path):
                parts = line.split()
                if len(parts) >= 5 and parts[3].isdigit():
                    calls[parts[-1]] = int(parts[3])
            top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
            print(f"    {where} {tree}: " + ", ".join(f"{name} {n / int(lines[tree]):.2f}" for name, n in top))
if "seekdisk" in sections and root == "1":
    print("a spinning disk (the seek model, 7,200 rpm, serving in arrival order), cold, an aged ext4:")
    for tree, what in (("tree", "1,020 files of 4-64 KiB in 30 folders"), ("t10k", "10,000 files in 300 folders")):
        report(f"  {what}", f"seek-{tree}-*.json", "sumwalk", ["cat, inode order", "cat, name order", "rhash", "baseline"])
        report(f"  the same, warm", f"seek-warm-{tree}-*.json", "sumwalk", ["baseline"])
if "memory" in sections:
    print("peak RSS (MiB), warm / cold, against the bound 2 x the list file + the largest listing + 24 MiB:")
    for line in open("memory.txt"):
        name, build, size, warm, cold, listing = (line.strip().split("|") + ["0"])[:6]
        bound = 2 * int(size) / 2**20 + int(listing) / 2**20 + 24
        mib = lambda kb: "-" if kb == "-" else f"{int(kb)/1024:.1f}"
        verdict = "within" if all(k == "-" or int(k) / 1024 <= bound for k in (warm, cold)) else "OVER"
        print(f"  {name} ({build}): {mib(warm)} / {mib(cold)}; list {int(size)/2**20:.1f} MiB, "
              f"largest listing {int(listing)/2**20:.1f} MiB, bound {bound:.1f}: {verdict}")
if readme:
    print("README rows (the Performance table, on this machine):")
    for row in readme:
        print(row)
PY
