#!/usr/bin/env python3
"""The bulletins of a played game, read by programs that are not ours.

The demo game (scripts/demo.sh) is played with the built programs; then its
standings.ans is drawn through a terminal emulator (pyte) and compared cell by
cell with the door's own 'l' screen, standings.asc is checked for escape
bytes, standings.json is validated against doc/standings.schema.json and
compared with the bytes of player.dat and game.dat, and standings.html is
opened in headless Chromium (a temporary profile, every request sent to a
proxy of ours that must see none) for its table and two screenshots. A game
whose names hold '<', '&', quotes, CP437 and control bytes shows them escaped
and readable in every bulletin.

Usage: pages_test.py BUILD_DIR SOURCE_DIR [unittest options]
"""
import html.parser
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

import jsonschema
import pyte

BUILD = SOURCE = ""
SKIPPED = 77

SLOT_SIZE = 545
RACES = [
    "The Solar Federation", "The Lizards", "The Birdmen", "The Fascists",
    "The Privateers", "The Cyborgs", "The Crystals", "The Evil Empire",
    "The Robots", "The Rebelds", "The missing colonies of man",
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def i16(b, at):
    return struct.unpack_from("<h", b, at)[0]


def slots_of(player_dat):
    """(name bytes, rst, trn, clt) of the eleven slots, from the file's bytes."""
    out = []
    for k in range(11):
        s = player_dat[k * SLOT_SIZE:(k + 1) * SLOT_SIZE]
        name = s[:36].split(b"\0", 1)[0]
        out.append((name, i16(s, 43), i16(s, 41), i16(s, 39)))
    return out


def shown(name):
    """A name as the pages show it: CP437, a control byte as '?'."""
    return "".join("?" if c < 0x20 or c == 0x7F else bytes([c]).decode("cp437")
                   for c in name)


def screen_of(data, lnm=False, rows=60):
    """The cells of an 80-column terminal after data (CP437 bytes)."""
    screen = pyte.Screen(80, rows)
    if lnm:
        screen.set_mode(pyte.modes.LNM)
    stream = pyte.Stream(screen)
    stream.feed(data.decode("cp437"))
    return screen


def cells(screen, row):
    line = screen.buffer[row]
    return [(line[x].data, line[x].fg, line[x].bg, line[x].bold, line[x].reverse)
            for x in range(screen.columns)]


def text_rows(screen):
    return [screen.display[r] for r in range(screen.lines)]


def find_row(screen, needle):
    for r, text in enumerate(text_rows(screen)):
        if needle in text:
            return r
    raise AssertionError("no row with %r on the screen" % needle)


def chromium():
    """The chromium program; installed when missing and we may. None: cannot."""
    found = shutil.which("chromium")
    if found:
        return found
    deps = os.path.join(SOURCE, "scripts", "deps.sh")
    if subprocess.run(["bash", deps, "chromium"]).returncode == 0:
        return shutil.which("chromium")
    return None


# The browser's own services, which headless Chromium asks with any page,
# an empty one too (sign-in and component updates); a page's request goes
# to any other host.
BROWSER_HOSTS = {"accounts.google.com", "update.googleapis.com", "clients2.google.com"}


class Proxy:
    """A listener that every request of the browser is sent to: it notes the
    host each request names and answers none."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.hosts = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.settimeout(5)
            try:
                data = conn.recv(4096)
            except OSError:
                data = None
            conn.close()
            # A connection closed before it sent a byte (the browser drops
            # its spare connections as it ends) asks nothing; one that stays
            # silent, or sends no request line, is noted as "?".
            if data == b"":
                continue
            head = data.decode("latin-1").split(" ") if data else []
            target = head[1] if len(head) > 1 else "?"
            if "://" in target:
                target = target.split("://", 1)[1].split("/", 1)[0]
            self.hosts.append(target.rsplit(":", 1)[0] if ":" in target else target)

    def close(self):
        self.sock.close()

    def page_requests(self):
        return [h for h in self.hosts if h not in BROWSER_HOSTS]


def browse(page, work, *args):
    """Runs headless Chromium on page with a new profile; returns its stdout
    and the hosts that were asked for something beyond the browser's own."""
    exe = chromium()
    if not exe:
        raise unittest.SkipTest("chromium cannot be installed here")
    profile = tempfile.mkdtemp(dir=work, prefix="profile.")
    proxy = Proxy()
    try:
        r = subprocess.run(
            [exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--disable-extensions", "--no-pings",
             "--disable-default-apps", "--disable-domain-reliability",
             "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,Translate",
             "--user-data-dir=" + profile,
             "--proxy-server=http://127.0.0.1:%d" % proxy.port,
             "--proxy-bypass-list=<-loopback>", *args, "file://" + page],
            capture_output=True, timeout=120)
    finally:
        proxy.close()
    if r.returncode != 0:
        raise AssertionError("chromium failed (%d): %s" % (r.returncode, r.stderr[-2000:]))
    return r.stdout, proxy.page_requests()


class PageReader(html.parser.HTMLParser):
    """The page's table (header cells and rows of cell texts), every element
    that could load something, and the whole text."""

    LOADING = {"script", "link", "img", "iframe", "object", "embed", "audio",
               "video", "source", "frame", "base"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.head, self.rows, self.loaders = [], [], []
        self.cell = None
        self.in_head = False
        self.text = []

    def handle_starttag(self, tag, attrs):
        if tag in self.LOADING or any(a in ("src", "href", "srcset") for a, _ in attrs):
            self.loaders.append((tag, attrs))
        if tag == "thead":
            self.in_head = True
        if tag == "tr" and not self.in_head:
            self.rows.append([])
        if tag in ("th", "td"):
            self.cell = []

    def handle_endtag(self, tag):
        if tag == "thead":
            self.in_head = False
        if tag in ("th", "td") and self.cell is not None:
            text = "".join(self.cell)
            (self.head if tag == "th" else self.rows[-1]).append(text)
            self.cell = None

    def handle_data(self, data):
        self.text.append(data)
        if self.cell is not None:
            self.cell.append(data)


def read_page(markup):
    p = PageReader()
    p.feed(markup)
    return p


class DemoBulletins(unittest.TestCase):
    """The demo game's bulletins against the door and the record files."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zentara-bulletins.")
        cls.demo = os.path.join(cls.work, "demo")
        env = dict(os.environ, DEMO_NO_BUILD="1", DEMO_BIN=BUILD, DEMO_DIR=cls.demo)
        r = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "demo.sh")], env=env,
                           capture_output=True, timeout=300)
        if r.returncode != 0:
            raise AssertionError("the demo failed: %s" % r.stderr.decode(errors="replace"))
        cls.game = os.path.join(cls.demo, "game")
        cls.dir = os.path.join(cls.demo, "bulletins")
        # The demo ends with Carol joining again at the door; one more pass
        # brings the bulletins up to the records the door shows. The lines on
        # what it ran go to a log, so that standard error holds failures alone.
        log = os.path.join(cls.work, "turnwarden.log")
        r = subprocess.run([os.path.join(BUILD, "turnwarden"), "--log", log, "--bulletins",
                            cls.dir, cls.game], cwd=cls.game, capture_output=True, timeout=120)
        if r.returncode != 0 or r.stderr:
            raise AssertionError("the last pass failed: %r" % (r.stderr,))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def bulletin(self, name):
        return read(os.path.join(self.dir, "standings." + name))

    def door_standings(self):
        r = subprocess.run([os.path.join(BUILD, "zentara"), "--system-dir",
                            os.path.join(self.demo, "bbs"), "--user", "Alice",
                            "--colour", "ansi", "l"], input=b"\r", capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_ans_draws_the_door_screen_under_its_head_line(self):
        ans = self.bulletin("ans")
        # The door ends two note lines with a line feed alone: a BBS terminal
        # in new-line mode draws them at the left margin, as the bulletin's
        # CR LF does on any terminal.
        door = screen_of(self.door_standings(), lnm=True)
        page = screen_of(ans)
        door_top = find_row(door, "Race              -")
        page_top = find_row(page, "Race              -")
        self.assertGreater(page_top, 0, "no head line above the standings")
        lines = 11 + 3 + 3  # head, two rules, the notes; eleven rows
        for i in range(lines):
            self.assertEqual(cells(page, page_top + i), cells(door, door_top + i),
                             "row %d differs:\n%r\n%r" % (i, page.display[page_top + i],
                                                         door.display[door_top + i]))
        self.assertIn("ZENTARA standings: game", page.display[0])
        self.assertIn("last host run " + read(os.path.join(self.game, "lastturn.hst"))
                      [:18].decode("ascii"), page.display[0])
        active = sum(1 for s in slots_of(read(os.path.join(self.game, "player.dat")))
                     if s[0] != b"No player yet")
        self.assertIn("- %d active races" % active, page.display[0])
        self.assertTrue(ans.endswith(b"\r\n\x1b[0m"), ans[-20:])

    def test_asc_is_the_same_text_without_escape_bytes(self):
        asc = self.bulletin("asc")
        self.assertNotIn(b"\x1b", asc)
        self.assertNotIn(b"\n", asc.replace(b"\r\n", b""), "a line end without CR")
        self.assertNotIn(b"\r", asc.replace(b"\r\n", b""), "a CR without line feed")
        lines = asc.split(b"\r\n")
        self.assertEqual(lines[-1], b"", "the last line has no line end")
        page = text_rows(screen_of(self.bulletin("ans")))
        for i, line in enumerate(lines[:-1]):
            self.assertEqual(line.decode("cp437").ljust(80), page[i])

    def test_json_validates_and_agrees_with_the_records(self):
        schema = json.loads(read(os.path.join(SOURCE, "doc", "standings.schema.json")))
        data = json.loads(self.bulletin("json"))
        jsonschema.validate(data, schema)
        game = read(os.path.join(self.game, "game.dat"))
        self.assertEqual(data["min_players"], struct.unpack_from("b", game, 0)[0])
        self.assertEqual(data["started"], game[1] == 1)
        self.assertEqual(data["max_lost_turns"], struct.unpack_from("b", game, 2)[0])
        slots = slots_of(read(os.path.join(self.game, "player.dat")))
        self.assertEqual(len(data["races"]), 11)
        for k, (race, slot) in enumerate(zip(data["races"], slots)):
            name, rst, trn, clt = slot
            self.assertEqual(race["slot"], k + 1)
            self.assertEqual(race["letter"], "ABCDEFGHIJK"[k])
            self.assertEqual(race["race"], RACES[k])
            self.assertEqual(race["player"], name.decode("cp437"))
            self.assertEqual(race["free"], name == b"No player yet")
            self.assertEqual((race["rst"], race["trn"], race["clt"]), (rst, trn, clt))
        self.assertEqual(data["active_races"], sum(not r["free"] for r in data["races"]))
        self.assertEqual(data["last_host_run"],
                         read(os.path.join(self.game, "lastturn.hst"))[:18].decode())
        # The history, newest first: the last pass saw Carol joined again (at
        # the door, after the demo's third pass had erased her) and erased her
        # as a new player without a turn file.
        def events(record):
            return [(e["event"], e["slot"], e["player"], e["number"]) for e in record["events"]]
        history = data["history"]
        self.assertEqual([h["kind"] for h in history[:3]], ["pass", "door", "pass"])
        self.assertEqual(events(history[0]), [
            ("joined", 3, "Carol", 0), ("missed", 1, "Alice", 1), ("missed", 2, "Bob", 1),
            ("missed", 3, "Carol", 1), ("erased-new", 3, "Carol", 0)])
        self.assertEqual(events(history[1]), [("joined", 3, "Carol", 0)])
        self.assertIn(("erased-lost", 3, "Carol", 1), events(history[2]))
        self.assertEqual(len([h for h in history if h["kind"] == "pass"]), 4)
        times = [h["time"] for h in data["history"]]
        self.assertEqual(times, sorted(times, reverse=True))

    def test_html_table_in_chromium_loads_nothing_and_fits_phone_and_desktop(self):
        page = os.path.join(self.dir, "standings.html")
        # The watch sees a page's request: a probe page asks for an image.
        probe = os.path.join(self.work, "probe.html")
        with open(probe, "w") as f:
            f.write('<!DOCTYPE html><img src="http://zentara-probe.invalid/x.png">')
        _, requests = browse(probe, self.work, "--dump-dom")
        self.assertIn("zentara-probe.invalid", requests)
        dom, requests = browse(page, self.work, "--dump-dom")
        self.assertEqual(requests, [], "the page asked the network for something")
        seen = read_page(dom.decode("utf-8"))
        self.assertEqual(seen.loaders, [], "the page loads other files")
        self.assertEqual(seen.head, ["Race", "User", "RST's", "TRN's", "CLT"])
        slots = slots_of(read(os.path.join(self.game, "player.dat")))
        self.assertEqual(seen.rows, [[RACES[k], shown(s[0]), str(s[1]), str(s[2]), str(s[3])]
                                     for k, s in enumerate(slots)])
        raw = self.bulletin("html").decode("utf-8")
        self.assertIn('<meta name="viewport" content="width=device-width, initial-scale=1">',
                      raw)
        self.assertNotIn("url(", raw)
        self.assertNotIn("@import", raw)
        self.assertIn("Carol (The Birdmen) was erased: a new player who sent no turn file.",
                      "".join(seen.text))
        for width, height in ((375, 812), (1280, 900)):
            shot = os.path.join(self.work, "shot-%d.png" % width)
            _, requests = browse(page, self.work, "--window-size=%d,%d" % (width, height),
                                 "--screenshot=" + shot)
            self.assertEqual(requests, [])
            png = read(shot)
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", png[16:24]), (width, height))


class AwkwardNames(unittest.TestCase):
    """Names that markup, JSON and terminals treat specially."""

    NAMES = [
        b"<b>Bold</b> & Co",
        b"O'Brien \"the Third\"",
        b"Zo\x89 M\x81ller \x9b\xab",  # CP437: Zoë Müller ¢½
        b"Bell\x07 and \x1b[2J",      # control bytes
        b"No player yet",
    ]

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zentara-names.")
        self.game = os.path.join(self.work, "game")
        self.dir = os.path.join(self.work, "bulletins")
        os.mkdir(self.game)
        os.mkdir(self.dir)
        slot = bytearray(SLOT_SIZE)
        slots = b""
        for k in range(11):
            name = self.NAMES[k] if k < len(self.NAMES) else b"No player yet"
            s = bytearray(slot)
            s[:len(name) + 1] = name + b"\0"
            s[36] = 1
            struct.pack_into("<hhh", s, 39, k, 2 * k, 3 * k)
            slots += bytes(s)
        with open(os.path.join(self.game, "player.dat"), "wb") as f:
            f.write(slots)
        with open(os.path.join(self.game, "game.dat"), "wb") as f:
            f.write(bytes([2, 1, 3]) + bytes(500))
        r = subprocess.run([os.path.join(BUILD, "zentara-setup"), "--bulletins",
                            "--game-path", self.game, "--bulletin-dir", self.dir],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_names_come_out_escaped_and_readable(self):
        markup = read(os.path.join(self.dir, "standings.html")).decode("utf-8")
        self.assertNotIn("<b>Bold", markup)
        self.assertIn("&lt;b&gt;Bold&lt;/b&gt; &amp; Co", markup)
        self.assertIn("O&#39;Brien &quot;the Third&quot;", markup)
        self.assertNotIn("\x1b", markup)
        dom, _ = browse(os.path.join(self.dir, "standings.html"), self.work, "--dump-dom")
        rows = read_page(dom.decode("utf-8")).rows
        self.assertEqual([r[1] for r in rows[:4]],
                         ["<b>Bold</b> & Co", "O'Brien \"the Third\"", "Zoë Müller ¢½",
                          "Bell? and ?[2J"])
        data = json.loads(read(os.path.join(self.dir, "standings.json")))
        jsonschema.validate(data, json.loads(read(os.path.join(SOURCE, "doc",
                                                               "standings.schema.json"))))
        self.assertEqual([r["player"] for r in data["races"][:4]],
                         [n.decode("cp437") for n in self.NAMES[:4]])
        ans = read(os.path.join(self.dir, "standings.ans"))
        self.assertIn(b"Zo\x89 M\x81ller \x9b\xab", ans)
        self.assertNotIn(b"\x1b[2J", ans)
        self.assertNotIn(b"\x07 and", ans)
        page = screen_of(ans)
        self.assertIn("Zoë Müller ¢½", page.display[find_row(page, "The Birdmen")])
        asc = read(os.path.join(self.dir, "standings.asc"))
        self.assertIn(b"<b>Bold</b> & Co", asc)
        self.assertNotIn(b"\x1b", asc)


if __name__ == "__main__":
    BUILD, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    run = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2, exit=False)
    result = run.result
    if not result.wasSuccessful():
        sys.exit(1)
    # Only a browser that cannot be installed skips anything.
    sys.exit(SKIPPED if result.skipped else 0)
