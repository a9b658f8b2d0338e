#!/usr/bin/env python3
"""Rollback episode timing between two real processes.

Starts two headless rollback peers of the program on 127.0.0.1 with the
pad printer ROM and scripted pads, timestamps every line of their standard
error as it arrives, and reports per simulated latency:

  - the time from a misprediction (the initiator's "rb begin epoch=") to
    that side's next "rb episode commit through=";
  - the tip hold: its wall time ("rb tip-hold through=" to the commit) and
    the frames the peer ran while holding ("tty: pads" lines in between).

Usage: rb_episode_timing.py BUILD_DIR DISC.cue [--latency 0,80] [--seconds 20]
       [--env NAME=VALUE ...]
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def reader(stream, out):
    for raw in iter(stream.readline, b""):
        out.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))


def run_pair(build, latency, seconds, extra, disc):
    build = os.path.abspath(build)
    program = os.path.join(build, "src", "kestrix")
    rom = os.path.join(build, "guest", "netplay_pads_rom.bin")
    ports = [free_udp_port(), free_udp_port()]
    logs = [[], []]
    procs, threads = [], []
    with tempfile.TemporaryDirectory(prefix="kx-rbtiming-") as tmp:
        for slot in (0, 1):
            cwd = os.path.join(tmp, "peer%d" % slot)
            os.makedirs(cwd)
            env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
            env.update({
                "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
                "XDG_DATA_HOME": cwd, "XDG_CACHE_HOME": cwd, "XDG_CONFIG_HOME": cwd,
                "PSX_NETPLAY": "1", "PSX_NET_MODE": "rollback",
                "PSX_NET_SLOT": str(slot),
                "PSX_NET_BIND": "127.0.0.1:%d" % ports[slot],
                "PSX_NET_PEER": "127.0.0.1:%d" % ports[1 - slot],
                "PSX_NET_TEST_INPUT_SEED": "7",
                "PSX_EXIT_AFTER_MS": str((seconds + 30) * 1000),
                "RNET_SIM_LATENCY_MS": str(latency),
            })
            env.update(extra)
            p = subprocess.Popen([program, "--data-dir", os.path.join(cwd, "user"), "--headless", "--bios", rom, "--disc", disc],
                                 cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            t = threading.Thread(target=reader, args=(p.stderr, logs[slot]), daemon=True)
            t.start()
            procs.append(p)
            threads.append(t)
        time.sleep(seconds)
        for p in procs:
            p.kill()
            p.wait()
        for t in threads:
            t.join(timeout=5)
    return logs


def analyse(log):
    """Per committed episode on this side: misprediction (its begin) to
    commit, and its parts: handshake (begin or follow to the replay),
    replay (to the local POST), verify and hold (POST to commit); the tip
    hold's wall time and the frames run while holding."""
    out = {k: [] for k in ("to_commit", "handshake", "replay", "verify", "hold_ms", "hold_frames")}
    begin_at = start_at = replay_at = post_at = hold_at = None
    hold_pads = 0
    for at, line in log:
        if line.startswith("kestrix: rb begin epoch="):
            begin_at = at if begin_at is None else begin_at
            start_at = at
        elif line.startswith("kestrix: rb follow epoch="):
            start_at = at
        elif line.startswith("kestrix: rb replay ") and start_at is not None:
            replay_at = at
        elif line.startswith("kestrix: rb post sent tip="):
            post_at = at
        elif line.startswith("kestrix: rb tip-hold through="):
            hold_at, hold_pads = at, 0
        elif line.startswith("tty: pads ") and hold_at is not None:
            hold_pads += 1
        elif line.startswith("kestrix: rb episode commit through="):
            if begin_at is not None:
                out["to_commit"].append((at - begin_at) * 1000.0)
            if start_at is not None and replay_at is not None and post_at is not None:
                out["handshake"].append((replay_at - start_at) * 1000.0)
                out["replay"].append((post_at - replay_at) * 1000.0)
                out["verify"].append((at - post_at) * 1000.0)
            if hold_at is not None:
                out["hold_ms"].append((at - hold_at) * 1000.0)
                out["hold_frames"].append(hold_pads)
            begin_at = start_at = replay_at = post_at = hold_at = None
        elif line.startswith("kestrix: rb episode ABORT"):
            # A refusal for a peer ahead reopens the same correction at once.
            if "peer follow NACK" not in line:
                begin_at = None
            start_at = replay_at = post_at = hold_at = None
    return out


def summary(name, values, unit):
    if not values:
        return "%s: none" % name
    return "%s: n=%d median=%.0f%s mean=%.0f%s min=%.0f%s max=%.0f%s" % (
        name, len(values), statistics.median(values), unit, statistics.mean(values), unit,
        min(values), unit, max(values), unit)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("disc", help="a .cue both peers boot (netplay needs a disc)")
    ap.add_argument("--latency", default="0,80")
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--env", action="append", default=[])
    args = ap.parse_args()
    extra = dict(e.split("=", 1) for e in args.env)
    for latency in (int(x) for x in args.latency.split(",")):
        logs = run_pair(args.build, latency, args.seconds, extra, os.path.abspath(args.disc))
        total = {}
        episodes = 0
        for log in logs:
            for k, v in analyse(log).items():
                total.setdefault(k, []).extend(v)
            episodes += sum(1 for _, l in log if l.startswith("kestrix: rb begin epoch="))
        last = max((l for _, l in logs[0] if l.startswith("tty: pads ")), default="")
        print("latency %d ms (%d s, %d episodes begun, last %s)" % (latency, args.seconds, episodes, last))
        print("  " + summary("misprediction -> commit", total["to_commit"], " ms"))
        print("  " + summary("  handshake (begin/follow -> replay)", total["handshake"], " ms"))
        print("  " + summary("  replay (-> local POST)", total["replay"], " ms"))
        print("  " + summary("  verify and hold (POST -> commit)", total["verify"], " ms"))
        print("  " + summary("tip hold", total["hold_ms"], " ms"))
        print("  " + summary("frames run while holding", total["hold_frames"], ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
