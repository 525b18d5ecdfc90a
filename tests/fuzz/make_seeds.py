#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into seeds/<target>/ from a
few small fixtures: record files as both programs write them, settings, and
the keys of an ordinary call. Run it again after changing the fixtures."""
import os
import shutil
import struct

SEP = b"\x1e\x1f"
HERE = os.path.dirname(os.path.abspath(__file__))
FREE = b"No player yet"


def game(min_players=2, started=0, max_lost=2):
    return struct.pack("<bBb", min_players, started, max_lost) + bytes(500)


def slot(name=FREE, autoplay=1, rst_taken=0, trn=0, lost=0, trns=0, rsts=0, tail=b"",
         reserved=b""):
    field = (name + b"\0" + tail).ljust(36, b"\0")[:36]
    body = struct.pack("<BBBhhh", autoplay, rst_taken, trn, lost, trns, rsts)
    return field + body + reserved.ljust(500, b"\0")[:500]


def roster(slots):
    slots = list(slots) + [slot()] * (11 - len(slots))
    return b"".join(slots)


def quit_record(name, race):
    return name.ljust(36, b"\0") + bytes([race]) + bytes(500)


def config(upload=b"upload"):
    block = bytearray(2000)
    block[300:300 + len(upload)] = upload
    return bytes(block)


STAMP = b"01-02-202412:00:00"
OLD_STAMP = b"30-01-202412:00:00"
INI = b"GamePath=game\nDefaultMinPlayers=2\nDefaultMaxLostTurns=2\n"


def turn(stamp=STAMP):
    return b"TRNHDR" + stamp + b"orders of the turn"


def door_input(action, slots, keys, caller=b"Alice", missing=0, game_dat=None, quit=b"",
               last=STAMP, trn=None, ini=INI, conf=None, no_param=0):
    head = bytes([missing, ord(action), no_param])
    fields = [head, game_dat if game_dat is not None else game(), slots, quit, last,
              trn if trn is not None else turn(), ini, conf if conf is not None else config(),
              keys, caller]
    return SEP.join(fields)


def runner_input(game_dat, slots, turns, quit=b"", missing=0):
    head = bytes([missing, turns & 0xff, turns >> 8])
    return SEP.join([head, game_dat, slots, quit, turn()])


alice = slot(b"Alice")
alice_bound = slot(b"Alice", rst_taken=1, rsts=1, trns=1)
alice_sent = slot(b"Alice", rst_taken=1, rsts=1, trns=2, trn=1)
bob = slot(b"Bob", rst_taken=1, rsts=1, trns=3, lost=1, tail=b"tail", reserved=b"keep")
all_free = roster([])
full = roster([slot(b"P%d" % k, rst_taken=k % 2, rsts=k % 2, trns=k) for k in range(1, 12)])

door = {
    "join": [
        ("free", door_input("j", all_free, b"C\r")),
        ("new_game", door_input("j", b"", b"A\r", missing=1 | 2 | 4)),
        ("already", door_input("j", roster([bob, alice]), b"\r")),
        ("previous", door_input("j", roster([bob]), b"\r", quit=quit_record(b"Alice", 4))),
        ("previous_taken", door_input("j", roster([bob]), b"\r", quit=quit_record(b"Alice", 1))),
        ("full", door_input("j", full, b"\r")),
        ("started", door_input("j", all_free, b"K\r", game_dat=game(started=1))),
        ("short_slots", door_input("j", all_free[:700], b"A\r")),
        ("empty_name", door_input("j", roster([slot(b"")]), b"B\r", caller=b"")),
    ],
    "download": [
        ("first", door_input("d", roster([bob, slot(), alice]), b"y")),
        ("first_no", door_input("d", roster([alice]), b"n\r")),
        ("again", door_input("d", roster([alice_bound]), b"")),
        ("none", door_input("d", all_free, b"\r")),
    ],
    "upload": [
        ("fresh", door_input("u", roster([bob, alice_bound]), b"\r")),
        ("stale", door_input("u", roster([alice_bound]), b"\r", trn=turn(OLD_STAMP))),
        ("overwrite", door_input("u", roster([alice_sent]), b"y\r")),
        ("not_started", door_input("u", roster([alice_bound]), b"\r", missing=8)),
        ("nothing_sent", door_input("u", roster([alice_bound]), b"\r", missing=16)),
        ("short_trn", door_input("u", roster([alice_bound]), b"\r", trn=b"TRN")),
        ("same_dir", door_input("u", roster([alice_bound]), b"\r", conf=config(b"game"))),
    ],
    "resign": [
        ("bound", door_input("r", roster([bob, alice_bound]), b"y\r", quit=quit_record(b"X", 2))),
        ("bound_no", door_input("r", roster([alice_bound]), b"n\r")),
        ("unbound", door_input("r", roster([alice]), b"\r")),
        ("none", door_input("r", all_free, b"\r")),
    ],
    "standings": [
        ("mixed", door_input("l", roster([bob, alice_bound, slot(b"Carol", lost=-1)]), b"\r")),
        ("full", door_input("l", full, b"\r", game_dat=game(max_lost=-1))),
    ],
}
door["any"] = [
    ("no_param", door_input("j", all_free, b"", no_param=1)),
    ("unfinished", door_input("i", all_free, b"\r")),
    ("unknown", door_input("x", all_free, b"")),
    ("no_config", door_input("l", all_free, b"\r", missing=32)),
    ("short_config", door_input("u", roster([alice_bound]), b"\r", conf=config()[:200])),
    ("long_game_path", door_input("j", all_free, b"A\r", ini=b"GamePath=" + b"g" * 100 + b"\n")),
    ("odd_ini", door_input("j", all_free, b"A\r",
                           ini=b"; settings\n[door]\n gamepath = game \nDefaultMinPlayers=250\n")),
]
for action, cases in list(door.items()):
    if action != "any":
        door["any"] += [(action + "_" + n, data) for n, data in cases]

runner = [
    ("not_started", runner_input(game(), all_free, 0)),
    ("start", runner_input(game(), roster([alice, bob]), 0b11)),
    ("erase", runner_input(game(started=1, max_lost=1), roster([alice_bound, bob, alice]), 0b100,
                           quit=quit_record(b"Old", 7))),
    ("full", runner_input(game(started=1), full, 0b10101010101)),
    ("no_slots", runner_input(game(min_players=-1), b"", 0, missing=2 | 4)),
    ("no_game", runner_input(b"", all_free, 0, missing=1)),
    ("short_files", runner_input(game()[:2], full[:1000], 0b1, quit=b"x" * 100)),
    ("negative_max", runner_input(game(started=1, max_lost=-1),
                                  roster([slot(b"Z", rst_taken=1), slot(rst_taken=1)]), 0)),
]


def write(target, cases):
    d = os.path.join(HERE, "seeds", target)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for name, data in cases:
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


for action, cases in door.items():
    write("fuzz_door" if action == "any" else "fuzz_door_" + action, cases)
write("fuzz_runner", runner)
