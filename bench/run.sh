#!/usr/bin/env bash
# Benchmarks sumwalk beside the programs a user would pick instead, in one run:
#   - MD5: md5_bench (single stream and lanes, every kernel the CPU runs, OpenSSL's EVP MD5);
#   - page cache warm: 100,000 files of 0-4 KiB in 1,100 directories against rhash -r --md5
#     and find | sort | xargs md5sum; one 512 MiB file against openssl md5; 1,000,000 files;
#   - page cache cold (as root; COLD=0 to skip): the same trees and file, the cache dropped
#     before every run;
#   - peak RSS for 100,000 and 1,000,000 files against the size of the list file.
# Commands alternate over ROUNDS rounds, so that a slower spell of a shared machine hits them
# alike; medians over all runs are reported. BASELINE=/path/to/an/older/sumwalk times that
# build beside this one.
# Usage: bench/run.sh [WORKDIR]   (inputs are generated once, seeded, and kept in WORKDIR)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/sumwalk-bench}
runs=${RUNS:-5}
rounds=${ROUNDS:-3}
cold=${COLD:-1}
baseline=${BASELINE:-}
[ "$(id -u)" = 0 ] || cold=0

need=()
for tool in hyperfine rhash python3 /usr/bin/time openssl; do
  command -v "$tool" >/dev/null || need+=("$tool")
done
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update && $sudo apt-get install -y hyperfine rhash python3 time openssl \
    libbenchmark-dev libssl-dev
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target sumwalk md5_bench make_tree >/dev/null
sumwalk=$PWD/build/sumwalk
mkdir -p "$work"
cd "$work"

[ -d tree100k ] || "$OLDPWD/build/make_tree" tree tree100k 100000 1100 4096 1
[ -d tree1m ] || "$OLDPWD/build/make_tree" tree tree1m 1000000 11000 4096 2
[ -f big/big.bin ] || { mkdir -p big && "$OLDPWD/build/make_tree" file big/big.bin 536870912 7; }

drop() { sync && echo 3 > /proc/sys/vm/drop_caches; }

rm -f ./*.json
echo "== digests agree (sumwalk, rhash, md5sum; warm and cold)"
"$sumwalk" tree100k >/dev/null
awk -F'|' '{sub(/\r$/, "", $2); print $2 "  tree100k/" $1}' tree100k/md5.txt | sort > sums.sumwalk
rhash -r --md5 tree100k | grep -v '  tree100k/md5.txt$' | sort > sums.rhash
find tree100k -type f ! -path tree100k/md5.txt -print0 | sort -z | xargs -0 md5sum | sort > sums.md5sum
cmp sums.sumwalk sums.rhash && cmp sums.sumwalk sums.md5sum
"$sumwalk" big >/dev/null
[ "$(cut -d'|' -f2 big/md5.txt | tr -d '\r')" = "$(openssl md5 -r big/big.bin | cut -d' ' -f1)" ]
if ((cold)); then
  cp tree100k/md5.txt warm.txt
  drop && "$sumwalk" tree100k >/dev/null
  cmp warm.txt tree100k/md5.txt
  echo "ok: $(wc -l < sums.sumwalk) files, the large file, and a cold run's list equals a warm run's"
else
  echo "ok: $(wc -l < sums.sumwalk) files, and the large file (not root: no cold runs)"
fi

echo "== MD5"
"$OLDPWD/build/md5_bench" --benchmark_repetitions=$runs --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out=md5_bench.json \
  >/dev/null

base=()
[ -n "$baseline" ] && base=(-n baseline "$baseline tree100k")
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

if ((cold)); then
  for round in $(seq "$rounds"); do
    echo "== cold, round $round"
    hyperfine -N -r 2 --prepare 'sh -c "sync; echo 3 > /proc/sys/vm/drop_caches"' \
      --export-json "cold-small-$round.json" \
      -n sumwalk "$sumwalk tree100k" \
      -n rhash "rhash -r --md5 -o /dev/null tree100k" \
      -n md5sum "sh -c 'find tree100k -type f -print0 | sort -z | xargs -0 md5sum > /dev/null'" \
      "${base[@]}" >/dev/null
    hyperfine -N -r 4 --prepare 'sh -c "sync; echo 3 > /proc/sys/vm/drop_caches"' \
      --export-json "cold-large-$round.json" \
      -n sumwalk "$sumwalk big" -n openssl "openssl md5 big/big.bin" \
      -n md5sum "md5sum big/big.bin" >/dev/null
  done
  echo "== cold, 1,000,000 files"
  hyperfine -N -r 1 --prepare 'sh -c "sync; echo 3 > /proc/sys/vm/drop_caches"' \
    --export-json cold-million-1.json \
    -n sumwalk "$sumwalk tree1m" -n rhash "rhash -r --md5 -o /dev/null tree1m" \
    -n md5sum "sh -c 'find tree1m -type f -print0 | sort -z | xargs -0 md5sum > /dev/null'" \
    >/dev/null
fi

rss() { /usr/bin/time -f %M "$sumwalk" "$1" 2>&1 >/dev/null | tail -n 1; }
rss100k=$(rss tree100k)
rss1m=$(rss tree1m)

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')
flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -E '^(avx2|avx512f|avx512vl|bmi2)$' | tr '\n' ' ')
python3 - "$rss100k" "$rss1m" "$cpu" "$flags" "$cold" "$baseline" <<'PY'
import glob, json, os, statistics, sys

rss100k, rss1m, cpu, flags, cold, baseline = sys.argv[1:7]

def median(pattern, name):
    """Median over all runs of the command called name in every matching file."""
    times = []
    for path in glob.glob(pattern):
        for result in json.load(open(path))["results"]:
            if result["command"] == name:
                times += result["times"]
    return statistics.median(times) if times else None

bench = {b["name"]: b for b in json.load(open("md5_bench.json"))["benchmarks"]}
def rate(name):
    b = bench.get(name + "_median")
    return (b["bytes_per_second"], b.get("label", "")) if b else (None, "")

print()
print(f"CPU: {cpu}; flags: {flags}")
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

def report(title, pattern, ours, peers):
    t = median(pattern, ours)
    line = f"{title}: sumwalk {t:.3f} s"
    for peer in peers:
        p = median(pattern, peer)
        if p:
            line += f"; {peer} {p:.3f} s (ratio {t/p:.3f})"
    print(line)
    return t

print("warm:")
s = report("  100k small files", "small-*.json", "sumwalk", ["rhash", "md5sum", "baseline"])
report("  512 MiB file", "large-*.json", "sumwalk", ["openssl", "md5sum"])
m = json.load(open("million-1.json"))["results"][0]["median"]
print(f"  1M files: sumwalk {m:.3f} s ({m/s:.1f}x the time of 100k)")
if cold == "1":
    print("cold (page cache dropped before every run):")
    report("  100k small files", "cold-small-*.json", "sumwalk", ["rhash", "md5sum", "baseline"])
    report("  512 MiB file", "cold-large-*.json", "sumwalk", ["openssl", "md5sum"])
    report("  1M files", "cold-million-*.json", "sumwalk", ["rhash", "md5sum"])
for label, tree, kb in (("100k", "tree100k", rss100k), ("1M", "tree1m", rss1m)):
    size = os.path.getsize(f"{tree}/md5.txt") / 2**20
    print(f"peak RSS {label}: {int(kb)/1024:.1f} MiB; list file {size:.1f} MiB; "
          f"bound 2x+8 = {2*size+8:.1f} MiB")
PY
