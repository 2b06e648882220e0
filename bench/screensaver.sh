#!/usr/bin/env bash
# The whole screensaver beside the clocks a user might run instead (xclock -render -update 1,
# swisswatch), and beside a previous build of itself when given one, each measured the same
# way: a fresh Xvfb of 1920x1080 and of 3840x2160, no window manager, the program alone on it.
# For each run:
#   prog, X     CPU seconds over one minute of the program and of the X server (which copies
#               each frame the driver presents: without DRI3 that copy is a PutImage of the
#               whole window), from 5 s after the start
#   wakeups/s   voluntary context switches per second over the same minute, of all the
#               program's threads and by group: the main (event-loop) thread, the driver's
#               rasteriser threads (llvmpipe-N) and the others (the driver's queue and present
#               threads, the program's jobs)
#   rss 5s/60s  resident memory at 5 s and at the end (flat means no growth); peak = VmHWM
#   map ms      exec to the first window mapped on screen
#   load ms     exec to the first loading-indicator frame presented (pendravel only)
#   clock ms    exec to "First frame rendered", the first clock frame (pendravel only)
# and, for the current pendravel, the CPU of its busiest threads over the minute. With previous
# builds (--previous, once for each; labelled previous, previous2, ...) they run in turn with the
# current one, --runs times each (the machine's load varies less between neighbouring runs), and
# a summary gives the medians and the ratio current / previous for each.
# With --shots "T1;T2;..." each program is first shown once per instant Ti (a date(1) time such
# as "2026-12-16 10:20:30") under a frozen clock (libfaketime, TZ=UTC, a configuration folder of
# its own) at the first size, the screen read 3 s after its first clock frame, and the count of
# differing pixels against each previous build's screen printed (compare -metric AE), with the
# count of the current screen's pixels that are not black.
# CPU time from /proc is less sensitive to other load on the machine than wall time is; the
# load average is printed with each summary.
#
# Usage: bench/screensaver.sh [--previous path/to/pendravel]... [--runs N] [--sizes "WxH ..."]
#                             [--shots "T1;T2;..."] [seconds per run, default 60]
# Measures; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=60
previous=()
shots=""
runs=1
sizes="1920x1080 3840x2160"
while [ $# -gt 0 ]; do
  case $1 in
    --previous) previous+=("$(realpath "$2")"); shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    -h | --help) sed -n '2,32p' "$0"; exit 0 ;;
    *) seconds=$1; shift ;;
  esac
done
for p in "${previous[@]}"; do
  if [ ! -x "$p" ]; then
    echo "screensaver.sh: $p is not a program" >&2
    exit 2
  fi
done
# The label of previous build i (from 0).
previous_label() { if [ "$1" -eq 0 ]; then echo previous; else echo "previous$(($1 + 1))"; fi; }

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
# "tid name switches" for each thread, sorted by thread id, so that two samples can be joined
# (a thread that ended between them is missing from the second).
switch_sample() {
  local t name
  for t in /proc/"$1"/task/*; do
    name=$(tr ' ' '_' <"$t/comm" 2>/dev/null || true)
    echo "${t##*/} $name $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null || echo 0)"
  done | sort
}
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# "tid:name ticks" for each thread.
thread_ticks() {
  for t in /proc/"$1"/task/*; do
    echo "${t##*/}:$(tr ' ' '_' <"$t/comm" 2>/dev/null) $(awk '{ print $14 + $15 }' "$t/stat" 2>/dev/null)"
  done
}
# The milliseconds from t0 (epoch ms) to the first log line matching a pattern, or "-".
log_ms() {
  local stamp
  stamp=$(grep -m1 "$2" "$1" | sed -E 's/^\[([^ ]+) .*/\1/' || true)
  if [ -n "$stamp" ]; then echo $(($(date -d "$stamp" +%s%3N) - $3)); else echo -; fi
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

# measure <label> <size> <kind> <command...>; kind is pendravel or other. Prints one row and
# appends "label size prog x wakeups main llvmpipe other load clock" to $work/rows.
measure() {
  local label=$1 size=$2 kind=$3
  shift 3
  start_server "$size"
  local log=$work/log
  : >"$log"
  local x_before t0
  x_before=$(cpu_ticks "$server")
  t0=$(now_ms)
  PENDRAVEL_LOG_FILE=$log SPDLOG_LEVEL=info,pendravel_core::renderer::svg::loading=debug \
    "$@" >/dev/null 2>&1 &
  local pid=$!
  local mapped=""
  while [ -z "$mapped" ] && [ $(($(now_ms) - t0)) -lt 20000 ]; do
    if xdotool search --onlyvisible --name . >/dev/null 2>&1; then
      mapped=$(($(now_ms) - t0))
    else
      sleep 0.005
    fi
  done
  local loading=- clock=-
  if [ "$kind" = pendravel ]; then
    while ! grep -q "First frame rendered" "$log" && [ $(($(now_ms) - t0)) -lt 20000 ]; do
      sleep 0.01
    done
    loading=$(log_ms "$log" "Loading indicator frame presented" "$t0")
    clock=$(log_ms "$log" "First frame rendered" "$t0")
  fi
  local left=$((5000 - ($(now_ms) - t0)))
  if [ "$left" -gt 0 ]; then sleep "$(awk -v l="$left" 'BEGIN { print l / 1000 }')"; fi
  local rss5 start_cpu cpu0 x0
  rss5=$(status_kb "$pid" VmRSS)
  start_cpu=$(($(cpu_ticks "$pid") + $(cpu_ticks "$server") - x_before))
  cpu0=$(cpu_ticks "$pid")
  x0=$(cpu_ticks "$server")
  switch_sample "$pid" >"$work/sw0"
  thread_ticks "$pid" | sort >"$work/threads0"
  sleep "$seconds"
  local cpu1 x1 rss60 peak
  cpu1=$(cpu_ticks "$pid")
  x1=$(cpu_ticks "$server")
  switch_sample "$pid" >"$work/sw1"
  rss60=$(status_kb "$pid" VmRSS)
  peak=$(status_kb "$pid" VmHWM)
  thread_ticks "$pid" | sort >"$work/threads1"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true

  # Switches by group over the minute; threads met only at the end count from zero.
  local groups
  groups=$(join -a 2 -e 0 -o 2.1,2.2,1.3,2.3 "$work/sw0" "$work/sw1" 2>/dev/null |
    awk -v pid="$pid" -v sec="$seconds" '{ d = $4 - $3; if (d < 0) d = 0
        g = $1 == pid ? "main" : ($2 ~ /^llvmpipe-/ ? "llvmpipe" : "other"); s[g] += d; all += d }
      END { printf "%.1f %.1f %.1f %.1f", all / sec, s["main"] / sec, s["llvmpipe"] / sec,
                                          s["other"] / sec }')
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  read -r all main lp other <<<"$groups"
  awk -v l="$label" -v s="$size" -v p=$((cpu1 - cpu0)) -v x=$((x1 - x0)) -v t="$ticks" \
    -v sec="$seconds" -v all="$all" -v m="$main" -v lp="$lp" -v o="$other" -v r5="$rss5" \
    -v r60="$rss60" -v pk="$peak" -v map="$mapped" -v ld="$loading" -v ck="$clock" \
    -v sc="$start_cpu" -v load="$load" 'BEGIN {
      printf "%-11s %-9s %6.3f %6.3f %6.3f %7.1f (%5.1f %5.1f %5.1f) %6.1f %6.1f %6.1f %6s %6s %6s %6.2f %5s\n",
        l, s, (p + x) / t * 60 / sec, p / t * 60 / sec, x / t * 60 / sec, all, m, lp, o,
        r5 / 1024, r60 / 1024, pk / 1024, map, ld, ck, sc / t, load }'
  awk -v l="$label" -v s="$size" -v p=$((cpu1 - cpu0)) -v x=$((x1 - x0)) -v t="$ticks" \
    -v sec="$seconds" -v all="$all" -v m="$main" -v lp="$lp" -v o="$other" -v load="$load" \
    -v ld="$loading" -v ck="$clock" 'BEGIN {
      printf "%s %s %.4f %.4f %s %s %s %s %s %s %s\n", l, s, p / t * 60 / sec, x / t * 60 / sec,
        all, m, lp, o, load, ld, ck }' >>"$work/rows"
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

# The medians of the rows of one label and size: "prog x wakeups main llvmpipe other load clock".
medians() {
  awk -v l="$1" -v s="$2" '$1 == l && $2 == s' "$work/rows" |
    awk '{ for (i = 3; i <= NF; ++i) v[i, NR] = $i; n = NR; f = NF }
      END {
        for (i = 3; i <= f; ++i) {
          m = 0; k = 0
          for (r = 1; r <= n; ++r) if (v[i, r] != "-") a[++k] = v[i, r] + 0
          for (x = 1; x <= k; ++x) for (y = x + 1; y <= k; ++y) if (a[y] < a[x]) { t = a[x]; a[x] = a[y]; a[y] = t }
          if (k == 0) m = "-"; else m = k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
          printf "%s ", m
        }
        print "" }'
}

# shot <program> <WxH> <time> <png>: the screen of the program under a clock frozen at the time.
shot() {
  local log=$work/shot.log config=$work/config t0
  start_server "$2"
  : >"$log"
  rm -rf "$config"
  mkdir -p "$config"
  t0=$(now_ms)
  XDG_CONFIG_HOME=$config TZ=UTC LD_PRELOAD=$faketime FAKETIME=$3 FAKETIME_DONT_FAKE_MONOTONIC=1 \
    PENDRAVEL_LOG_FILE=$log SPDLOG_LEVEL=info "$1" >/dev/null 2>&1 &
  local pid=$!
  while ! grep -q "First frame rendered" "$log" && [ $(($(now_ms) - t0)) -lt 20000 ]; do
    sleep 0.01
  done
  sleep 3
  import -window root "$4"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
if [ -n "$shots" ]; then
  faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
  shot_size=${sizes%% *}
  IFS=';' read -r -a instants <<<"$shots"
  for k in "${!instants[@]}"; do
    shot "$program" "$shot_size" "${instants[$k]}" "$work/shot-current-$k.png"
    for i in "${!previous[@]}"; do
      shot "${previous[$i]}" "$shot_size" "${instants[$k]}" "$work/shot-$i-$k.png"
    done
    # The pixels not black (the clear colour of the default settings): a blank screen would
    # compare equal to anything blank.
    convert "$work/shot-current-$k.png" -fill black -colorize 100 "$work/black.png"
    drawn=$(compare -metric AE "$work/shot-current-$k.png" "$work/black.png" null: 2>&1 || true)
    line="shots at ${instants[$k]} ($shot_size, $drawn pixels drawn):"
    for i in "${!previous[@]}"; do
      ae=$(compare -metric AE "$work/shot-current-$k.png" "$work/shot-$i-$k.png" null: 2>&1 || true)
      line="$line AE current/$(previous_label "$i") $ae"
    done
    if [ "${#previous[@]}" -eq 0 ]; then line="$line (no previous build to compare with)"; fi
    echo "$line"
  done
fi

printf "%-11s %-9s %6s %6s %6s %7s (%5s %5s %5s) %6s %6s %6s %6s %6s %6s %6s %5s\n" program screen \
  "cpu" "prog" "X" "wake/s" main lp other "rss5" "rss60" peak "map" "load" "clock" "start" "avg1"
printf "%-11s %-9s %6s %6s %6s %7s (%5s %5s %5s) %6s %6s %6s %6s %6s %6s %6s %5s\n" "" "" \
  "s/min" "s/min" "s/min" "" "" "" "" MB MB MB ms ms ms "cpu s" ""
for size in $sizes; do
  for ((run = 1; run <= runs; ++run)); do
    measure pendravel "$size" pendravel "$program"
    for i in "${!previous[@]}"; do
      measure "$(previous_label "$i")" "$size" pendravel "${previous[$i]}"
    done
  done
  measure xclock "$size" other xclock -render -update 1
  measure swisswatch "$size" other swisswatch
  for i in "${!previous[@]}"; do
    label=$(previous_label "$i")
    read -r cp cx cw cm cl co cload cld cck <<<"$(medians pendravel "$size")"
    read -r pp px pw pm pl po pload pld pck <<<"$(medians "$label" "$size")"
    echo "  medians over $runs runs at $size (current / $label ${previous[$i]}, load average $cload / $pload):"
    awk -v cp="$cp" -v cx="$cx" -v cw="$cw" -v cm="$cm" -v cl="$cl" -v co="$co" \
      -v pp="$pp" -v px="$px" -v pw="$pw" -v pm="$pm" -v pl="$pl" -v po="$po" \
      -v cld="$cld" -v pld="$pld" -v cck="$cck" -v pck="$pck" 'function r(a, b) {
          return b > 0 ? sprintf("%.2f", a / b) : "-" }
      BEGIN {
        printf "    program CPU   %6.3f / %6.3f s/min   ratio %s\n", cp, pp, r(cp, pp)
        printf "    X server CPU  %6.3f / %6.3f s/min   ratio %s\n", cx, px, r(cx, px)
        printf "    both          %6.3f / %6.3f s/min   ratio %s\n", cp + cx, pp + px, r(cp + cx, pp + px)
        printf "    wake-ups      %6.1f / %6.1f per s    ratio %s (main %s / %s, llvmpipe %s / %s, other %s / %s)\n",
          cw, pw, r(cw, pw), cm, pm, cl, pl, co, po
        printf "    first loading frame %s / %s ms, first clock frame %s / %s ms\n", cld, pld, cck, pck
      }'
  done
done
