#!/usr/bin/env bash
# The whole screensaver beside the clocks a user might run instead (xclock -render -update 1,
# swisswatch), each measured the same way: a fresh Xvfb of 1920x1080 and of 3840x2160, no
# window manager, the program alone on it. For each run:
#   cpu s/min   CPU seconds of the program plus the X server over one minute, from 5 s after
#               the start (start-up is reported apart, as "start cpu")
#   wakeups/s   voluntary context switches per second of all the program's threads, same minute
#   rss 5s/60s  resident memory at 5 s and at the end (flat means no growth); peak = VmHWM
#   map ms      exec to the first window mapped on screen
#   frame ms    exec to "First frame rendered" (pendravel only)
# and, for pendravel, the CPU of its busiest threads over the minute (where the time goes).
# Usage: bench/screensaver.sh [seconds per run, default 60]. Measures; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}

./scripts/bootstrap
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target pendravel >/dev/null
program=$root/$build/windows/pendravel
ticks=$(getconf CLK_TCK)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ms() { date +%s%3N; }
# utime + stime of a process (all its threads), in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
switches() {
  local total=0 n
  for f in /proc/"$1"/task/*/status; do
    n=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$f" 2>/dev/null || echo 0)
    total=$((total + ${n:-0}))
  done
  echo "$total"
}
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# "tid:name ticks" for each thread.
thread_ticks() {
  for t in /proc/"$1"/task/*; do
    echo "${t##*/}:$(tr ' ' '_' <"$t/comm" 2>/dev/null) $(awk '{ print $14 + $15 }' "$t/stat" 2>/dev/null)"
  done
}

start_server() {  # <WxH>: sets server and DISPLAY
  local fifo=$work/fifo number
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
  server=$!
  read -r -t 20 number <"$fifo"
  export DISPLAY=":$number"
}

measure() {  # <label> <size> <command...>
  local label=$1 size=$2
  shift 2
  start_server "$size"
  local log=$work/log
  : >"$log"
  local x_before
  x_before=$(cpu_ticks "$server")
  local t0
  t0=$(now_ms)
  PENDRAVEL_LOG_FILE=$log SPDLOG_LEVEL=info "$@" >/dev/null 2>&1 &
  local pid=$!
  local mapped=""
  while [ -z "$mapped" ] && [ $(($(now_ms) - t0)) -lt 20000 ]; do
    if xdotool search --onlyvisible --name . >/dev/null 2>&1; then
      mapped=$(($(now_ms) - t0))
    else
      sleep 0.005
    fi
  done
  local frame=-
  if [ "$label" = pendravel ]; then
    while ! grep -q "First frame rendered" "$log" && [ $(($(now_ms) - t0)) -lt 20000 ]; do
      sleep 0.01
    done
    local stamp
    stamp=$(grep -m1 "First frame rendered" "$log" | sed -E 's/^\[([^ ]+) .*/\1/')
    [ -n "$stamp" ] && frame=$(($(date -d "$stamp" +%s%3N) - t0))
  fi
  local left=$((5000 - ($(now_ms) - t0)))
  if [ "$left" -gt 0 ]; then sleep "$(awk -v l="$left" 'BEGIN { print l / 1000 }')"; fi
  local rss5 start_cpu cpu0 x0 sw0
  rss5=$(status_kb "$pid" VmRSS)
  start_cpu=$(( $(cpu_ticks "$pid") + $(cpu_ticks "$server") - x_before ))
  cpu0=$(cpu_ticks "$pid")
  x0=$(cpu_ticks "$server")
  sw0=$(switches "$pid")
  thread_ticks "$pid" | sort >"$work/threads0"
  sleep "$seconds"
  local cpu1 x1 sw1 rss60 peak
  cpu1=$(cpu_ticks "$pid")
  x1=$(cpu_ticks "$server")
  sw1=$(switches "$pid")
  rss60=$(status_kb "$pid" VmRSS)
  peak=$(status_kb "$pid" VmHWM)
  thread_ticks "$pid" | sort >"$work/threads1"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true

  awk -v l="$label" -v s="$size" -v p=$((cpu1 - cpu0)) -v x=$((x1 - x0)) -v t="$ticks" \
    -v sec="$seconds" -v sw=$((sw1 - sw0)) -v r5="$rss5" -v r60="$rss60" -v pk="$peak" \
    -v m="$mapped" -v f="$frame" -v sc="$start_cpu" 'BEGIN {
      printf "%-11s %-9s %6.3f (prog %6.3f + X %6.3f) %8.2f %7.1f %7.1f %7.1f %6s %6s %6.2f\n",
        l, s, (p + x) / t * 60 / sec, p / t * 60 / sec, x / t * 60 / sec, sw / sec,
        r5 / 1024, r60 / 1024, pk / 1024, m, f, sc / t }'
  if [ "$label" = pendravel ]; then
    # The busiest threads over the minute (llvmpipe-N are the driver's), and the driver's total.
    join -a 2 -e 0 -o 2.1,1.2,2.2 "$work/threads0" "$work/threads1" 2>/dev/null |
      awk -v t="$ticks" -v sec="$seconds" '{ d = $3 - $2; if (d > 0) a[$1] = d
          if ($1 ~ /llvmpipe/) lp += d }
        END { for (n in a) printf "    thread %-24s %6.3f s/min\n", n, a[n] / t * 60 / sec
              printf "    thread %-24s %6.3f s/min\n", "(all llvmpipe)", lp / t * 60 / sec }' |
      sort -k3 -rn | head -6
  fi
}

printf "%-11s %-9s %-33s %8s %7s %7s %7s %6s %6s %6s\n" program screen "cpu s/min" \
  "wakeup/s" "rss5 MB" "rss60" peak "map ms" frame "start cpu s"
for size in 1920x1080 3840x2160; do
  measure pendravel "$size" "$program"
  measure xclock "$size" xclock -render -update 1
  measure swisswatch "$size" swisswatch
done
