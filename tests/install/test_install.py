#!/usr/bin/env python3
"""Installing zefo as a user would: cmake --install into a staging folder, the manual pages
through man and groff with warnings on, the desktop entries through desktop-file-validate, and
the Debian package through CPack, dpkg-deb and lintian.

Environment: ZEFO_BUILD_DIR (a build folder with every program built), ZEFO_SOURCE_DIR,
ZEFO_VERSION (the project's version), ZEFO_CONTROLLER_HOST (the address it was configured with)."""

import glob
import gzip
import os
import re
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
from zefotest import processes as pr  # noqa: E402

BUILD = os.environ["ZEFO_BUILD_DIR"]
SOURCE = os.environ["ZEFO_SOURCE_DIR"]
VERSION = os.environ["ZEFO_VERSION"]
CONTROLLER_HOST = os.environ["ZEFO_CONTROLLER_HOST"]
PROGRAMS = ["zefo50", "zefo1000", "zefo-render", "zefo-scope", "zefo-panel"]
COMPANIONS = ["zefo-render", "zefo-scope", "zefo-panel"]
WITH_A_WINDOW = ["zefo50", "zefo1000", "zefo-scope"]


def run(*args, **kw):
    return pr.run(list(args), timeout=600, **kw)


def expected_files():
    """Paths under the prefix: the programs, a page each, the menu entries, the README with
    the guides and pictures it links to, and the copyright and changelog Debian asks for."""
    docs = sorted(os.path.basename(p) for ext in ("md", "png", "jpg", "gif")
                  for p in glob.glob(os.path.join(SOURCE, "docs", "*." + ext)))
    return sorted(["bin/" + p for p in PROGRAMS] +
                  ["share/man/man1/%s.1.gz" % p for p in PROGRAMS] +
                  ["share/applications/%s.desktop" % p for p in WITH_A_WINDOW] +
                  ["share/icons/hicolor/128x128/apps/zefo.png"] +
                  ["share/doc/zefo/" + f for f in ("README.md", "copyright", "changelog.gz")] +
                  ["share/doc/zefo/docs/" + f for f in docs + ["zefo-render.score"]])


def listing(root):
    out = []
    for folder, _, files in os.walk(root):
        out += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted(out)


def page_text(path):
    with gzip.open(path, "rt") as f:
        return f.read()


class Staged(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "usr")
        r = run("cmake", "--install", BUILD, "--prefix", cls.prefix)
        if r.returncode != 0:
            raise RuntimeError("cmake --install failed:\n" + r.stdout + r.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_exactly_the_expected_files(self):
        self.assertEqual(listing(self.prefix), expected_files())
        for p in PROGRAMS:
            self.assertTrue(os.access(os.path.join(self.prefix, "bin", p), os.X_OK), p)

    def test_the_readmes_links_to_files_hold(self):
        doc = os.path.join(self.prefix, "share/doc/zefo")
        with open(os.path.join(doc, "README.md")) as f:
            links = re.findall(r"\]\(([^)#:]+)\)", f.read())
        self.assertIn("docs/zefo-scope.png", links)
        self.assertIn("docs/README.md", links)
        for link in links:
            self.assertTrue(os.path.isfile(os.path.join(doc, link)), link)

    def test_the_guides_links_to_files_hold(self):
        docs = os.path.join(self.prefix, "share/doc/zefo/docs")
        guides = glob.glob(os.path.join(docs, "*.md"))
        self.assertIn(os.path.join(docs, "zefo-panel.md"), guides)
        for guide in guides:
            with open(guide) as f:
                links = re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", f.read())
            for link in links:
                self.assertTrue(os.path.isfile(os.path.join(docs, link)), (guide, link))

    def test_the_companions_print_the_projects_version(self):
        for p in COMPANIONS:
            r = run(os.path.join(self.prefix, "bin", p), "--version")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "%s %s\n" % (p, VERSION), ""), p)

    def test_pages_render_without_warnings(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        for p in PROGRAMS:
            with self.subTest(p):
                page = os.path.join(self.prefix, "share/man/man1/%s.1.gz" % p)
                with open(page, "rb") as f:
                    head = f.read(10)
                # gzip -9n: no file name, no time, best compression.
                self.assertEqual((head[3] & 0x08, head[4:8], head[8]), (0, b"\0\0\0\0", 2))
                r = run("man", "--warnings=all", "-l", page, env=env)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn("NAME", r.stdout)
                roff = page_text(page)
                r = run("groff", "-ww", "-z", "-man", "-Tutf8", input=roff)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "EXAMPLES", "SEE ALSO"):
                    self.assertRegex(roff, r"(?m)^\.SH %s$" % section)
                self.assertIn('"zefo %s"' % VERSION, roff)

    def test_each_companions_page_has_every_option_its_help_lists(self):
        for p in COMPANIONS:
            with self.subTest(p):
                help_text = run(os.path.join(self.prefix, "bin", p), "--help").stdout
                options = set(re.findall(r"(?m)^  (?:-h, )?(--[a-z0-9-]+)", help_text))
                self.assertIn("--version", options)
                roff = page_text(os.path.join(self.prefix, "share/man/man1/%s.1.gz" % p))
                for option in options:
                    self.assertIn(option.replace("-", r"\-"), roff, option)

    def test_live_pages_give_addresses_ports_announcement_and_keys(self):
        for p, carrier in (("zefo50", "50"), ("zefo1000", "1000")):
            with self.subTest(p):
                roff = page_text(os.path.join(self.prefix, "share/man/man1/%s.1.gz" % p))
                for word in ("/zefo/in/zefo_param1", "/zefo/in/zefo_param4", "/3/xy1", "/zefo ",
                             "/mouse/position", "/mouse/button", "UDP 7000", "UDP 8000",
                             "/zefo/out/inputs", "zefo_param1,zefo_param2,zefo_param3,zefo_param4",
                             ".SH KEYS", "Escape", "(%s Hz carrier)" % carrier,
                             "controller at %s (compiled in)" % CONTROLLER_HOST):
                    self.assertIn(word, roff)

    def test_desktop_entries_validate_and_start_what_is_installed(self):
        for p in WITH_A_WINDOW:
            with self.subTest(p):
                entry = os.path.join(self.prefix, "share/applications/%s.desktop" % p)
                r = run("desktop-file-validate", entry)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
                with open(entry) as f:
                    text = f.read()
                self.assertIn("\nCategories=AudioVideo;Audio;\n", text)
                self.assertIn("\nIcon=zefo\n", text)
                self.assertRegex(text, r"\nExec=%s( |\n)" % re.escape(p))


class Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        r = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                "-B", cls.tmp.name)
        debs = glob.glob(os.path.join(cls.tmp.name, "*.deb"))
        if r.returncode != 0 or len(debs) != 1:
            raise RuntimeError("cpack failed:\n" + r.stdout + r.stderr)
        cls.deb = debs[0]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_named_and_filed_as_debian_expects(self):
        self.assertEqual(os.path.basename(self.deb), "zefo_%s_amd64.deb" % VERSION)
        self.assertEqual(self.field("Package"), "zefo")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Section"), "sound")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>]+@[^@<>]+>$")
        description = self.field("Description").splitlines()
        self.assertGreater(len(description), 2)
        self.assertTrue(all(len(line) <= 80 for line in description), description)

    def test_holds_what_cmake_install_puts_under_usr(self):
        r = run("dpkg-deb", "-c", self.deb)
        print(r.stdout, file=sys.stderr)
        files = sorted(line.split()[-1][len("./usr/"):] for line in r.stdout.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, expected_files())

    def test_depends_on_the_run_time_libraries_only(self):
        depends = [d.strip() for d in self.field("Depends").split(",")]
        print("Depends: " + ", ".join(depends), file=sys.stderr)
        names = [d.split()[0] for d in depends]
        for needed in ("libc6", "libstdc++6", "libglut3.12", "librtaudio6", "libsndfile1",
                       "libqrencode4", "liboscpack1", "libasound2", "libavahi-client3"):
            self.assertIn(needed, names)
        self.assertFalse([n for n in names if n.endswith("-dev")])

    def test_lintian_reports_no_error(self):
        r = run("lintian", "--display-info", "--fail-on", "error", self.deb)
        print(r.stdout, file=sys.stderr)
        errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [])
        # A release build is fortified and bound at start, as Debian's own packages are.
        self.assertEqual([line for line in r.stdout.splitlines() if "hardening-" in line], [])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
