#!/usr/bin/env python3
"""Soak of the agent's telemetry loop against Google's Firestore emulator (run by
bench/run_soak.sh inside a network namespace of its own; prints figures, asserts nothing).

The agent runs with interval_seconds 0, so cycles follow one another with no pause. Every
outside endpoint is on loopback: the emulator with the project's security rules for Firestore,
a listener on 127.0.0.77:53 for the latency probe (so every cycle is online), and a speed-test
stand-in that serves the bytes asked for (so every sixth cycle runs the four-thread speed test).
Every 60 s a request to the agent's own API keeps its idle watchdog from ending it.
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

PROJECT = "nurvo-studio"
EMULATOR = "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud_firestore_emulator"
RESOLVER = "127.0.0.77"
KEY = "AIzaSoakKey-0123456789abcdefghijklmnopq"  # 39 characters, as a real key


def request(url, method="GET", body=None, owner=False, timeout=30):
    headers = {"Content-Type": "application/json"} if body is not None else {}
    if owner:
        headers["Authorization"] = "Bearer owner"
    req = urllib.request.Request(url, data=body.encode() if body else None, method=method,
                                 headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_emulator(emulator, rules, log_path):
    port = free_port()
    log = open(log_path, "wb")
    process = subprocess.Popen([emulator, "--host", "127.0.0.1", "--port", str(port),
                                "--rules", rules], stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, start_new_session=True)
    base = f"http://127.0.0.1:{port}"
    started = time.monotonic()
    while True:
        if process.poll() is not None:
            sys.exit(f"[soak] the emulator ended at once; see {log_path}")
        try:
            if request(base + "/", timeout=1)[0] == 200:
                break
        except OSError:
            pass
        if time.monotonic() - started > 180:
            sys.exit("[soak] the emulator did not answer within 180 s")
        time.sleep(0.1)
    answered = time.monotonic() - started
    # Warm up until a write checked by the rules is answered within a second: a cold emulator
    # takes longer than the agent's 5-second upload time-out over its first requests.
    warm_doc = f"{base}/v1/projects/nurvo-warm-up/databases/(default)/documents/nurvo_care_devices/device_0"
    body = json.dumps({"fields": {"device_id": {"stringValue": "device_0"}}})
    for _ in range(60):
        t = time.monotonic()
        request(warm_doc, "PATCH", body)
        request(warm_doc, "PATCH", body, owner=True)
        request(warm_doc, owner=True)
        if time.monotonic() - t < 1:
            break
    request(f"{base}/emulator/v1/projects/nurvo-warm-up/databases/(default)/documents", "DELETE",
            owner=True)
    print(f"[soak] emulator on {base}: answered after {answered:.1f} s, warm after "
          f"{time.monotonic() - started - answered:.1f} s more", flush=True)
    return process, base


def serve_resolver():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((RESOLVER, 53))
    listener.listen(64)

    def accept():
        while True:
            connection, _ = listener.accept()
            connection.close()
    threading.Thread(target=accept, daemon=True).start()


class SpeedHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        size = 2500000
        for part in self.path.split("?", 1)[-1].split("&"):
            if part.startswith("bytes="):
                size = int(part[6:])
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"\0" * 65536
        left = size
        while left > 0:
            self.wfile.write(chunk[:min(left, len(chunk))])
            left -= min(left, len(chunk))

    def log_message(self, *args):
        pass


def serve_speed_test():
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), SpeedHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def sample(pid):
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            status[name] = value.strip()
    return {
        "rss_kib": int(status["VmRSS"].split()[0]),
        "threads": int(status["Threads"]),
        "fds": len(os.listdir(f"/proc/{pid}/fd")),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--emulator", default=os.environ.get("NURVO_FIRESTORE_EMULATOR", EMULATOR))
    args = parser.parse_args()
    if not os.access(args.emulator, os.X_OK):
        sys.exit(f"[soak] no Firestore emulator at {args.emulator}: install the Debian package "
                 "google-cloud-cli-firestore-emulator (and default-jre-headless)")

    folder = tempfile.mkdtemp(prefix="nurvo_soak_")
    emulator = None
    agent = None
    try:
        emulator, base = start_emulator(args.emulator, args.rules, os.path.join(folder, "emulator.log"))
        serve_resolver()
        speed_port = serve_speed_test()

        install = os.path.join(folder, "install")
        work = os.path.join(folder, "work")
        os.makedirs(install)
        os.makedirs(work)
        program = os.path.join(install, "nurvo_agent")
        shutil.copy(args.agent, program)
        with open(os.path.join(install, "nurvo_agent_settings.json"), "w") as f:
            json.dump({
                "api_key": KEY,
                "gemini_api_key_fallback": "AIzaSoakGemini-0123456789abcdefghijklmn",
                "allowed_origins": ["https://care.nurvo.example"],
                "firestore_base_url": base,
                "gemini_base_url": "http://127.0.0.1:9",
                "speed_test_url": f"http://127.0.0.1:{speed_port}/__down?bytes=2500000",
                "anydesk_download_url": "http://127.0.0.1:9/AnyDesk.exe",
                "public_dns_address": RESOLVER,
                "dns_check_host": "localhost",
            }, f)
        with open(os.path.join(work, "nurvo_care_config.json"), "w") as f:
            f.write('{"interval_seconds": 0}')

        counts = {"posted": 0, "errors": 0, "speed": 0}
        first_post = threading.Event()
        device = []
        errors = []
        agent = subprocess.Popen([program], cwd=work, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

        def read_output():
            for raw in agent.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                if "Device ID: " in line:
                    device.append(line.split("Device ID: ", 1)[1].strip())
                elif line.startswith("[Agent] Telemetry posted successfully."):
                    counts["posted"] += 1
                    first_post.set()
                elif line.startswith("[Agent Error]"):
                    counts["errors"] += 1
                    if len(errors) < 5:
                        errors.append(line)
                elif line.startswith("[Agent] Internet download speed:"):
                    counts["speed"] += 1
        threading.Thread(target=read_output, daemon=True).start()
        if not first_post.wait(60):
            sys.exit(f"[soak] no successful post within 60 s; errors: {errors}")

        start = time.monotonic()
        samples = []  # (elapsed, cycles, sample) once a second
        next_poke = start + 60
        print("[soak] minute | cycles | posted | speed tests | RSS KiB | descriptors | threads "
              "(min-max over the minute)", flush=True)
        minute = []
        while True:
            now = time.monotonic()
            if agent.poll() is not None:
                sys.exit(f"[soak] the agent ended after {now - start:.0f} s with {agent.returncode}")
            s = sample(agent.pid)
            cycles = counts["posted"] + counts["errors"]
            samples.append((now - start, cycles, s))
            minute.append(s)
            if now >= next_poke:  # any request counts as activity for the idle watchdog
                request("http://127.0.0.1:8000/api/soak-keep-alive", timeout=5)
                next_poke += 60
            if len(minute) >= 60 or now - start >= args.seconds:
                print(f"[soak] {(now - start) / 60:6.1f} | {cycles:6d} | {counts['posted']:6d} | "
                      f"{counts['speed']:11d} | {s['rss_kib']:7d} | "
                      f"{min(m['fds'] for m in minute)}-{max(m['fds'] for m in minute)} | "
                      f"{min(m['threads'] for m in minute)}-{max(m['threads'] for m in minute)}",
                      flush=True)
                minute = []
            if now - start >= args.seconds:
                break
            time.sleep(1)

        status, body = request(f"{base}/v1/projects/{PROJECT}/databases/(default)/documents/"
                               f"nurvo_care_devices/{device[0]}", owner=True)
        agent.kill()
        agent.wait()
        stored = json.loads(body)["fields"] if status == 200 else {}

        def window(first, last):
            chosen = [s for t, _, s in samples if first <= t < last]
            return ({k: min(s[k] for s in chosen) for k in ("rss_kib", "fds", "threads")},
                    {k: max(s[k] for s in chosen) for k in ("rss_kib", "fds", "threads")})
        elapsed = samples[-1][0]
        cycles = counts["posted"] + counts["errors"]
        head_lo, head_hi = window(0, 60)
        tail_lo, tail_hi = window(elapsed - 60, elapsed + 1)
        print(f"[soak] {elapsed:.0f} s, {cycles} cycles ({cycles / elapsed:.2f} a second), "
              f"{counts['posted']} posts answered 200, {counts['errors']} error lines, "
              f"{counts['speed']} speed tests")
        print(f"[soak] first minute: RSS {head_lo['rss_kib']}-{head_hi['rss_kib']} KiB, "
              f"descriptors {head_lo['fds']}-{head_hi['fds']}, threads {head_lo['threads']}-{head_hi['threads']}")
        print(f"[soak] last minute:  RSS {tail_lo['rss_kib']}-{tail_hi['rss_kib']} KiB, "
              f"descriptors {tail_lo['fds']}-{tail_hi['fds']}, threads {tail_lo['threads']}-{tail_hi['threads']}")
        print(f"[soak] stored record: {len(stored)} fields, device {device[0]}, "
              f"last_updated {stored.get('last_updated', {}).get('integerValue')}")
        for line in errors:
            print(f"[soak] error line: {line}")
    finally:
        if agent is not None and agent.poll() is None:
            agent.kill()
        if emulator is not None:
            os.killpg(emulator.pid, signal.SIGTERM)
            emulator.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
