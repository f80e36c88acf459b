#!/usr/bin/env bash
# Benchmarks beside the limits, on this machine in one run (by hand or from scripts/release.sh;
# never in CI): the Linux agent and nginx answering the same loopback requests under wrk
# (a 404, a preflight, a booking), start-up from exec to the first answer and idle memory of
# the Linux program, and the temporary-file walk against `find -delete` when its benchmark is
# built. Prints a Markdown table for the README.
# Usage: bench/run_benchmarks.sh [seconds per wrk run, default 10]
# BUILD_DIR overrides the build folder (default build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
seconds=${1:-10}

if [ "${NURVO_BENCH_MEASURE:-}" != 1 ]; then
    missing=()
    command -v wrk >/dev/null || missing+=(wrk)
    [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
    if [ ${#missing[@]} -gt 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q >/dev/null
        apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
    fi
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DNURVO_BUILD_BENCHMARKS=ON -DNURVO_BUILD_TESTS=ON >/dev/null
    targets=(nurvo_agent bench_startup_and_idle)
    for src in "$root"/bench/bench_tree_cleanup.cpp "$root"/bench/bench_temp_walk*.cpp; do
        [ -f "$src" ] && targets+=("$(basename "$src" .cpp)")
    done
    cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
    # Port 8000 and the nginx port must be free: measure in a network namespace of our own
    # where the system allows one.
    export NURVO_BENCH_MEASURE=1
    if command -v ip >/dev/null && unshare -n true 2>/dev/null; then
        exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
    fi
    exec "$0" "$@"
fi

work=$(mktemp -d /tmp/nurvo_bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

origin=https://care.nurvo.example
booking='{"name":"홍길동","phone":"010-1234-5678","service_type":"원격 점검","preferred_date":"내일 오전","message":"느려요","specs":{"ram":16}}'

# ---- The agent ----
mkdir -p "$work/agent/install" "$work/agent/run"
cp "$build/bin/nurvo_agent" "$work/agent/install/"
. "$root/tests/fixtures/loopback_settings.sh"
write_loopback_settings "$work/agent/install/nurvo_agent_settings.json" "$origin" \
    "http://127.0.0.1:9/AnyDesk.exe" "AIzaBenchKey-0123456789abcdefghijklmnopqr" \
    "AIzaBenchGemini-0123456789abcdefghijklm"
# A long pause between telemetry cycles keeps the loop out of the figures.
printf '{"interval_seconds": 3600}' >"$work/agent/run/nurvo_care_config.json"

# ---- nginx: the same three answers; the booking location appends one log line per request ----
mkdir -p "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    default_type application/json;
    server {
        listen 127.0.0.1:8081;
        location = /api/diagnose {
            if (\$request_method = OPTIONS) {
                add_header Access-Control-Allow-Origin \$http_origin always;
                add_header Access-Control-Allow-Methods "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT" always;
                add_header Access-Control-Allow-Headers \$http_access_control_request_headers always;
                add_header Access-Control-Max-Age 600 always;
                add_header Vary Origin always;
                add_header Access-Control-Allow-Private-Network true always;
                return 200 "OK";
            }
            return 405 '{"detail":"Method Not Allowed"}';
        }
        location = /api/request-support {
            access_log $work/nginx/bookings.log;
            add_header Access-Control-Allow-Private-Network true always;
            return 200 '{"status":"success","message":"accepted","logged_locally":true}';
        }
        location / {
            add_header Access-Control-Allow-Private-Network true always;
            return 404 '{"detail":"Not Found"}';
        }
    }
}
CONF

wait_for_port() {
    for _ in $(seq 1 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing answers on port $1" >&2
    return 1
}

# A listener already there would be measured in place of ours: stop and name it.
for port in 8000 8081; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "port $port is already taken, by: $(ss -Hltnp "sport = :$port" 2>/dev/null || echo 'a listener ss cannot name')" >&2
        exit 1
    fi
done
(cd "$work/agent/run" && exec "$work/agent/install/nurvo_agent" >"$work/agent/output.log" 2>&1) &
pids+=($!)
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
wait_for_port 8000
wait_for_port 8081

cat >"$work/preflight.lua" <<LUA
wrk.method = "OPTIONS"
wrk.headers["Origin"] = "$origin"
wrk.headers["Access-Control-Request-Method"] = "POST"
wrk.headers["Access-Control-Request-Headers"] = "content-type"
LUA
cat >"$work/booking.lua" <<LUA
wrk.method = "POST"
wrk.headers["Origin"] = "$origin"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$booking'
LUA
: >"$work/missing.lua"

# "1.23ms" / "456.00us" / "1.20s" -> milliseconds
to_ms() {
    awk -v v="$1" 'BEGIN {
        n = v + 0
        if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n *= 1; else if (v ~ /s$/) n *= 1000
        printf "%.3f", n }'
}

# wrk with one thread and 16 connections, keep-alive as browsers use it.
measure() {  # port path script -> "rps p99_ms"
    local out
    out=$(wrk -t1 -c16 -d"${seconds}s" --latency -s "$work/$3.lua" "http://127.0.0.1:$1$2")
    local rps p99 errors
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    errors=$(awk '/Non-2xx or 3xx responses:/ {print $NF}' <<<"$out")
    echo "$rps $(to_ms "$p99") ${errors:-0}"
}

rows=()
for case in "404 (no route)|/api/nothing|missing" "preflight|/api/diagnose|preflight" \
            "booking (POST, file append)|/api/request-support|booking"; do
    IFS='|' read -r label path script <<<"$case"
    # A short warm-up, then the measured runs: agent and nginx one after the other.
    wrk -t1 -c16 -d2s -s "$work/$script.lua" "http://127.0.0.1:8000$path" >/dev/null
    read -r agent_rps agent_p99 agent_non2xx <<<"$(measure 8000 "$path" "$script")"
    read -r nginx_rps nginx_p99 nginx_non2xx <<<"$(measure 8081 "$path" "$script")"
    rows+=("$(awk -v l="$label" -v ar="$agent_rps" -v ap="$agent_p99" -v nr="$nginx_rps" -v np="$nginx_p99" \
        'BEGIN { printf "| %s | %.0f | %.0f | %.2f | %.3f | %.3f | %.2f |", l, ar, nr, ar/nr, ap, np, ap/np }')")
done
bookings_written=$(grep -c '^\[접수 일시\]' "$work/agent/run/support_requests.txt" || true)
kill "${pids[0]}" 2>/dev/null || true

startup=$("$build/bench/bench_startup_and_idle" "$build/bin/nurvo_agent" 10)
startup_ms=$(sed -n 's/.*startup_ms_median=\([0-9.]*\).*/\1/p' <<<"$startup")
startup_range=$(sed -n 's/.*startup_ms_min=\([0-9.]*\) startup_ms_max=\([0-9.]*\).*/\1–\2/p' <<<"$startup")
idle_mib=$(sed -n 's/idle_rss_mib_median=\([0-9.]*\).*/\1/p' <<<"$startup")

walk="not built (no bench/bench_tree_cleanup.cpp or bench/bench_temp_walk*.cpp yet)"
for program in "$build"/bench/bench_tree_cleanup "$build"/bench/bench_temp_walk*; do
    if [ -x "$program" ]; then
        walk=$("$program" 50000 3 "$work" 2>&1 | tail -n 5)
    fi
done

cpu=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
echo
echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores ($cpu), $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr); load average before the run: $(cut -d' ' -f1-3 /proc/loadavg). wrk: 1 thread, 16 keep-alive connections, ${seconds} s per run; nginx $(/usr/sbin/nginx -v 2>&1 | sed 's/.*\///'), 1 worker process."
echo
echo "| Request | agent req/s | nginx req/s | agent/nginx | agent p99 ms | nginx p99 ms | agent/nginx p99 |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| Linux program | Figure |"
echo "|---|---|"
echo "| start-up, exec to first answer (median of 10) | ${startup_ms} ms (range ${startup_range} ms) |"
echo "| idle resident memory, 5 s after start | ${idle_mib} MiB |"
echo "| booking records in the log after the booking runs (warm-up included) | ${bookings_written} |"
echo
echo "Temporary-file walk against find -delete (50,000 files):"
echo "$walk"
