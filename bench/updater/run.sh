#!/usr/bin/env bash
# Benchmarks one update of a 100 MiB release archive served over HTTPS from
# 127.0.0.1: KVO's download + verify + unpack + switch (kvo_bench_update_once)
# against `curl` + `minisign -V` + `tar -x` + `mv` of the same archive, in the
# same run, interleaved. Prints the medians of wall time and peak memory.
#   KVO_BENCH_ROUNDS  runs of each side (default 5)
#   KVO_BENCH_BUILD   build folder (default build/bench-updater)
#   KVO_BENCH_WORK    scratch folder (default build/bench-updater-work)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=${KVO_BENCH_BUILD:-build/bench-updater}
WORK=$(realpath -m "${KVO_BENCH_WORK:-build/bench-updater-work}")
ROUNDS=${KVO_BENCH_ROUNDS:-5}
PORT=${KVO_BENCH_PORT:-47614}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_BUILD_BENCH=ON -DKVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target kvo_bench_update_once -j2
ONCE="$ROOT/$BUILD/bench/updater/kvo_bench_update_once"

mkdir -p "$WORK"
cd "$WORK"
if [[ ! -f release.tar.gz ]]; then
  echo "making a 100 MiB release archive, a throwaway key and a throwaway CA..."
  rm -rf tree && mkdir -p tree/bin tree/share/kvo
  printf '#!/bin/sh\n' >tree/bin/kvo-lumbrel && chmod 755 tree/bin/kvo-lumbrel
  for i in 0 1 2 3; do head -c $((25 << 20)) /dev/urandom >"tree/share/kvo/blob$i.bin"; done
  tar -czf release.tar.gz -C tree .
  rm -rf tree
  minisign -G -W -f -p bench.pub -s bench.key >/dev/null
  minisign -S -s bench.key -m release.tar.gz -x release.tar.gz.minisig >/dev/null
  rm -f bench.key
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=bench-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 \
    -extfile server.ext 2>/dev/null
fi
ls -l release.tar.gz | awk '{printf "archive: %.1f MiB\n", $5 / 1048576}'

node -e '
  const https = require("https"), fs = require("fs");
  const body = fs.readFileSync("release.tar.gz");
  https.createServer({ key: fs.readFileSync("server.key"), cert: fs.readFileSync("server.pem") }, (req, res) => {
    res.writeHead(200, { "Content-Length": body.length }); res.end(body);
  }).listen(Number(process.argv[1]), "127.0.0.1");
' "$PORT" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$WORK/ours" "$WORK/ref"' EXIT
for _ in $(seq 50); do curl -s --cacert ca.pem -o /dev/null "https://127.0.0.1:$PORT/" && break; sleep 0.2; done
URL="https://127.0.0.1:$PORT/KVO-APP/release.tar.gz"

fresh_install() { # an installation with one version, as the install command leaves it
  rm -rf "$1" && mkdir -p "$1/versions/0.1.7/bin" && : >"$1/kvo-install"
  printf '#!/bin/sh\n' >"$1/versions/0.1.7/bin/kvo-lumbrel" && ln -s versions/0.1.7 "$1/current"
}

measure() { # prints "<seconds> <peak KiB>"
  /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null
  cat "$WORK/time.txt"
}

ours=() ref=() ours_mem=() ref_mem=()
for round in $(seq "$ROUNDS"); do
  fresh_install "$WORK/ours"
  read -r t m < <(measure "$ONCE" "$URL" "$WORK/ca.pem" "$WORK/bench.pub" "$WORK/release.tar.gz.minisig" "$WORK/ours" 0.2.0)
  ours+=("$t") ours_mem+=("$m")
  fresh_install "$WORK/ref"
  read -r t m < <(measure bash -c '
    set -e; cd "$1"
    curl -sf --cacert ../ca.pem -o download.tar.gz "$2"
    minisign -Vq -p ../bench.pub -m download.tar.gz -x ../release.tar.gz.minisig
    mkdir versions/.staging && tar -xzf download.tar.gz -C versions/.staging && sync
    mv -T versions/.staging versions/0.2.0 && ln -s versions/0.2.0 .current-new && mv -T .current-new current
    rm -f download.tar.gz' _ "$WORK/ref" "$URL")
  ref+=("$t") ref_mem+=("$m")
  echo "round $round: ours ${ours[-1]} s, ${ours_mem[-1]} KiB; reference ${ref[-1]} s, ${ref_mem[-1]} KiB"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mo=$(median "${ours[@]}") mr=$(median "${ref[@]}")
po=$(median "${ours_mem[@]}") pr=$(median "${ref_mem[@]}")
echo "median wall time: ours $mo s, reference $mr s, ratio $(awk -v a="$mo" -v b="$mr" 'BEGIN {printf "%.2f", a / b}') (target <= 1.10)"
echo "median peak memory: ours $po KiB, reference (largest process) $pr KiB"
