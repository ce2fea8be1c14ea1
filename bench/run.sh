#!/usr/bin/env bash
# Benchmarks sumwalk beside the programs a user would pick instead, in one run, page cache warm:
#   - MD5 kernel: md5_bench (ours against OpenSSL's EVP MD5);
#   - 100,000 files of 0-4 KiB in 1,100 directories: rhash -r --md5, find | sort | xargs md5sum;
#   - one 512 MiB file: openssl md5;
#   - peak RSS for 100,000 and 1,000,000 files against the size of the list file.
# Usage: bench/run.sh [WORKDIR]   (inputs are generated once, seeded, and kept in WORKDIR)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/sumwalk-bench}
runs=${RUNS:-5}

need=()
for tool in hyperfine rhash python3 /usr/bin/time; do command -v "$tool" >/dev/null || need+=("$tool"); done
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update && $sudo apt-get install -y hyperfine rhash python3 time libbenchmark-dev libssl-dev
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target sumwalk md5_bench make_tree >/dev/null
sumwalk=$PWD/build/sumwalk
mkdir -p "$work"
cd "$work"

[ -d tree100k ] || "$OLDPWD/build/make_tree" tree tree100k 100000 1100 4096 1
[ -d tree1m ] || "$OLDPWD/build/make_tree" tree tree1m 1000000 11000 4096 2
[ -f big/big.bin ] || { mkdir -p big && "$OLDPWD/build/make_tree" file big/big.bin 536870912 7; }

rm -f ./*.json
echo "== digests agree (sumwalk, rhash, md5sum)"
"$sumwalk" tree100k >/dev/null
awk -F'|' '{sub(/\r$/, "", $2); print $2 "  tree100k/" $1}' tree100k/md5.txt | sort > sums.sumwalk
rhash -r --md5 tree100k | grep -v '  tree100k/md5.txt$' | sort > sums.rhash
find tree100k -type f ! -path tree100k/md5.txt -print0 | sort -z | xargs -0 md5sum | sort > sums.md5sum
cmp sums.sumwalk sums.rhash && cmp sums.sumwalk sums.md5sum
"$sumwalk" big >/dev/null
[ "$(cut -d'|' -f2 big/md5.txt | tr -d '\r')" = "$(openssl md5 -r big/big.bin | cut -d' ' -f1)" ]
echo "ok: $(wc -l < sums.sumwalk) files, and the large file"

echo "== MD5 kernel"
"$OLDPWD/build/md5_bench" --benchmark_repetitions=$runs --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out=md5_bench.json \
  >/dev/null

# Rounds alternate the programs, so that a slower spell of a shared machine hits them alike.
rounds=${ROUNDS:-3}
for round in $(seq "$rounds"); do
  echo "== many small files, round $round"
  hyperfine -w 1 -r "$runs" --export-json "small-$round.json" \
    -n sumwalk "$sumwalk tree100k" \
    -n rhash "rhash -r --md5 -o /dev/null tree100k" \
    -n md5sum "find tree100k -type f -print0 | sort -z | xargs -0 md5sum > /dev/null" >/dev/null
  echo "== one large file, round $round"
  hyperfine -N -w 1 -r "$runs" --export-json "large-$round.json" \
    -n sumwalk "$sumwalk big" -n openssl "openssl md5 big/big.bin" >/dev/null
done

echo "== 1,000,000 files"
hyperfine -N -w 1 -r 3 --export-json million-1.json "$sumwalk tree1m" >/dev/null

rss() { /usr/bin/time -f %M "$sumwalk" "$1" 2>&1 >/dev/null | tail -n 1; }
rss100k=$(rss tree100k)
rss1m=$(rss tree1m)

python3 - "$rss100k" "$rss1m" <<'PY'
import json, os, sys

import glob, statistics

def median(pattern, i):
    """Median over all runs of command i in every round."""
    times = []
    for path in glob.glob(pattern):
        times += json.load(open(path))["results"][i]["times"]
    return statistics.median(times)

def bench_median(name):
    for b in json.load(open("md5_bench.json"))["benchmarks"]:
        if b["name"] == name + "_median":
            return b["bytes_per_second"]

print()
print("MD5 kernel, MB/s (ours / OpenSSL):")
for size in (64, 4096, 1048576):
    ours, ref = bench_median(f"BM_Md5/{size}"), bench_median(f"BM_Md5OpenSsl/{size}")
    print(f"  {size:>8} B: {ours/1e6:7.1f} / {ref/1e6:7.1f}  = {ours/ref:.3f}x")

s, r, p = (median("small-*.json", i) for i in range(3))
print(f"100k small files: sumwalk {s:.3f} s; rhash {r:.3f} s (ratio {s/r:.3f}); "
      f"md5sum pipeline {p:.3f} s (ratio {s/p:.3f})")
l, o = (median("large-*.json", i) for i in range(2))
print(f"512 MiB file: sumwalk {l:.3f} s; openssl md5 {o:.3f} s (ratio {l/o:.3f})")
m = median("million-*.json", 0)
print(f"1M files: sumwalk {m:.3f} s ({m/s:.1f}x the time of 100k)")
for label, tree, kb in (("100k", "tree100k", sys.argv[1]), ("1M", "tree1m", sys.argv[2])):
    rss = int(kb) / 1024
    size = os.path.getsize(f"{tree}/md5.txt") / 2**20
    print(f"peak RSS {label}: {rss:.1f} MiB; list file {size:.1f} MiB; "
          f"bound 2x+8 = {2*size+8:.1f} MiB")
PY
