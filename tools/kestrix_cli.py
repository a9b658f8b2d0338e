#!/usr/bin/env python3
"""Stand-in for the toolkit's command-line tool, for tests and local setups.

It speaks the setup host's protocol: plain lines and one-line JSON events
("phase" with "pct", "log", "error", "result") on standard output, exit 0 on
success and 3 with an error event marked "refused_given_disc" when the given
disc cannot be read.

generate     writes the game dispatch source and the BIOS backend files.
rebuild      configures and builds the project folder with CMake and Ninja.
diagnostics  prints a short report of the project folder.

KESTRIX_CLI_RECORD names a file that receives the argument list (one JSON
array a line). KESTRIX_CLI_SCRIPT names a JSON file {"lines": [...],
"exit": N}, or one such object per command name, that is replayed instead
of doing the work.
"""
import argparse
import json
import os
import subprocess
import sys


def emit(event, **fields):
    fields = dict({"event": event}, **fields)
    print(json.dumps(fields, separators=(",", ":")), flush=True)


def say(args, event, **fields):
    if args.json_progress:
        emit(event, **fields)
    elif "message" in fields:
        print(fields["message"], flush=True)


def record_argv():
    path = os.environ.get("KESTRIX_CLI_RECORD")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(sys.argv[1:]) + "\n")


def replay_script():
    path = os.environ.get("KESTRIX_CLI_SCRIPT")
    if not path:
        return None
    with open(path, encoding="utf-8") as f:
        script = json.load(f)
    # A script may hold one run per command: {"generate": {...}, ...}.
    if len(sys.argv) > 1 and isinstance(script.get(sys.argv[1]), dict):
        script = script[sys.argv[1]]
    for line in script.get("lines", []):
        print(line, flush=True)
    return int(script.get("exit", 0))


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def cmd_generate(args):
    try:
        with open(args.disc, "rb") as f:
            head = f.read(2352 * 17)
    except OSError as e:
        emit("error", message="cannot read the disc image: %s" % e, refused_given_disc=True)
        return 3
    if not head:
        emit("error", message="the disc image is empty", refused_given_disc=True)
        return 3
    say(args, "phase", phase="scan", pct=0.1)
    bios_size = 0
    if args.bios:
        try:
            bios_size = os.path.getsize(args.bios)
        except OSError as e:
            say(args, "error", message="cannot read the BIOS: %s" % e)
            return 1
    say(args, "phase", phase="lift", message="Writing game sources", pct=0.5)
    name = os.path.basename(args.gen_marker)
    write_text(os.path.join(args.project_root, "generated", name),
               "/* game dispatch generated from %s */\nint kestrix_game_dispatch_present = 1;\n"
               % os.path.basename(args.disc))
    if args.bios and args.bios_stem:
        stem = args.bios_stem
        gen = os.path.join(args.project_root, "kestrix", "generated")
        write_text(os.path.join(gen, stem + "_full.c"),
                   "/* BIOS image of %d bytes */\nint %s_full_present = 1;\n" % (bios_size, stem))
        write_text(os.path.join(gen, stem + "_dispatch.c"),
                   "extern int %s_psx_bios_backend;\nvoid* %s_backend_ref = &%s_psx_bios_backend;\n"
                   % (stem, stem, stem))
    say(args, "phase", phase="done", pct=1.0)
    emit("result", ok=True)
    return 0


def run_logged(args, cmd):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout.splitlines():
        say(args, "log", message=line)
    return proc.returncode


def cmd_rebuild(args):
    build_dir = args.diagnostic_dir if args.diagnostic_only else args.build_dir
    if not build_dir:
        say(args, "error", message="no build folder given")
        return 2
    say(args, "phase", phase="configure", pct=0.1)
    rc = run_logged(args, ["cmake", "-S", args.project_root, "-B", build_dir, "-G", "Ninja",
                           "-DKESTRIX_EXE_BASENAME=" + args.exe_basename])
    if rc != 0:
        say(args, "error", message="CMake configure failed (exit %d)" % rc)
        return 1
    say(args, "phase", phase="build", pct=0.4)
    rc = run_logged(args, ["cmake", "--build", build_dir, "--target", args.target])
    if rc != 0:
        say(args, "error", message="CMake build failed (exit %d)" % rc)
        return 1
    product = os.path.join(build_dir, args.exe_basename)
    if not os.path.isfile(product):
        say(args, "error", message="the build left no %s" % product)
        return 1
    say(args, "phase", phase="done", pct=1.0)
    emit("result", ok=True, product=product)
    return 0


def cmd_diagnostics(args):
    root = args.project_root
    print("kestrix diagnostics for %s" % root)
    for rel in ("game.toml", "generated", "kestrix/generated", "build-release", "build-diagnostic"):
        print("  %-20s %s" % (rel, "present" if os.path.exists(os.path.join(root, rel)) else "missing"))
    return 0


def main():
    record_argv()
    replayed = replay_script()
    if replayed is not None:
        return replayed
    parser = argparse.ArgumentParser(prog="kestrix_cli.py")
    sub = parser.add_subparsers(dest="command", required=True)
    gen = sub.add_parser("generate")
    gen.add_argument("--project-root", required=True)
    gen.add_argument("--config", required=True)
    gen.add_argument("--disc", required=True)
    gen.add_argument("--bios")
    gen.add_argument("--bios-stem")
    gen.add_argument("--gen-marker", required=True)
    gen.add_argument("--json-progress", action="store_true")
    reb = sub.add_parser("rebuild")
    reb.add_argument("--project-root", required=True)
    reb.add_argument("--config", required=True)
    reb.add_argument("--build-dir", required=True)
    reb.add_argument("--target", required=True)
    reb.add_argument("--exe-basename", required=True)
    reb.add_argument("--disc")
    reb.add_argument("--no-pgo", action="store_true")
    reb.add_argument("--prune-after")
    reb.add_argument("--force-pgo", action="store_true")
    reb.add_argument("--pgo-video", action="store_true")
    reb.add_argument("--diagnostic-only", action="store_true")
    reb.add_argument("--diagnostic-dir")
    reb.add_argument("--json-progress", action="store_true")
    diag = sub.add_parser("diagnostics")
    diag.add_argument("--project-root", required=True)
    args = parser.parse_args()
    if args.command == "generate":
        return cmd_generate(args)
    if args.command == "rebuild":
        return cmd_rebuild(args)
    return cmd_diagnostics(args)


if __name__ == "__main__":
    sys.exit(main())
