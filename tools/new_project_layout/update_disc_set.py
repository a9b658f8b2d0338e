#!/usr/bin/env python3
"""Rewrites the discs array of the [game] table in a title configuration.

usage: update_disc_set.py --game-toml <game.toml> <disc> [<disc> ...]
"""
import argparse
import json
import os
import sys


def rewrite(text, discs):
    array = "discs = [" + ", ".join(json.dumps(d) for d in discs) + "]\n"
    lines = text.splitlines(keepends=True)
    out, in_game, seen_game, skipping, placed = [], False, False, False, False
    for line in lines:
        bare = line.lstrip(" \t")
        if skipping:
            if "]" in bare.split("#", 1)[0]:
                skipping = False
            continue
        if bare.startswith("["):
            if in_game and not placed:
                out.append(array)
                placed = True
            in_game = bare.startswith("[game]")
            seen_game = seen_game or in_game
        elif in_game and bare.startswith("discs") and bare[5:].lstrip(" \t").startswith("="):
            if not placed:
                out.append(array)
                placed = True
            skipping = "]" not in bare.split("#", 1)[0]
            continue
        out.append(line)
    if not placed:
        if not seen_game:
            if out and not out[-1].endswith("\n"):
                out.append("\n")
            out.append("[game]\n")
        elif out and not out[-1].endswith("\n"):
            out.append("\n")
        out.append(array)
    return "".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game-toml", required=True)
    parser.add_argument("discs", nargs="+")
    args = parser.parse_args()
    try:
        with open(args.game_toml, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        print("update_disc_set: %s" % e, file=sys.stderr)
        return 1
    tmp = args.game_toml + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(rewrite(text, args.discs))
    os.replace(tmp, args.game_toml)
    return 0


if __name__ == "__main__":
    sys.exit(main())
