#!/usr/bin/env python3
"""Renders every HTML page of a package's documentation in headless Chromium
and fails, naming the page, when what a reader sees is broken:

    a line of a listing, a step view or a code excerpt that the browser wraps;
    a block wider than the page that does not scroll sideways;
    a picture that does not load, or a picture or table wider than the page;
    a link that leads nowhere: to a file the folder does not hold, or to an
    anchor its page does not have.

    browser_check.py FOLDER [--width PIXELS] [--screenshot PAGE PNG]

FOLDER is the documentation folder as a package installs it (index.html
and docs/ with the pages and their pictures). The pages are rendered from a
copy, into which the check's script (browser_check.js) is put. With
--screenshot, PAGE (relative to FOLDER) is also saved as a picture.
"""
import argparse
import html
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "browser_check.js")
BROWSER_SECONDS = 300


class Anchors(html.parser.HTMLParser):
    """The ids and names a page holds, which a link's #fragment may name."""

    def __init__(self):
        super().__init__()
        self.found = set()

    def handle_starttag(self, tag, attributes):
        for name, value in attributes:
            if name in ("id", "name") and value:
                self.found.add(value)


def anchors_of(path, cache={}):
    if path not in cache:
        parser = Anchors()
        parser.feed(open(path, encoding="utf-8", errors="replace").read())
        cache[path] = parser.found
    return cache[path]


def browser():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    raise SystemExit("browser check: no Chromium on this machine (apt-get install chromium)")


def chromium_words(width, profile):
    words = [browser(), "--headless", "--disable-gpu", "--hide-scrollbars",
             "--no-first-run", "--no-default-browser-check", "--mute-audio",
             "--user-data-dir=" + profile, "--window-size=%d,900" % width,
             "--virtual-time-budget=10000"]
    # Chromium refuses to run as root with its sandbox; the pages are our own.
    if os.geteuid() == 0:
        words.append("--no-sandbox")
    return words


# The page Chromium opens: every page in a frame of its own, as wide as a
# browser window; each frame's script sends its findings here, and they are
# left in the DOM that --dump-dom prints. One browser start for all pages.
FRAMES = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>browser check</title></head><body>
<script type="application/json" id="browser-check-findings">{}</script>
<script>
const findings = {};
window.addEventListener("message", (event) => {
  findings[event.data.page] = event.data.findings;
  document.getElementById("browser-check-findings").textContent = JSON.stringify(findings);
});
</script>
%s
</body></html>
"""


def render(folder, pages, width, profile):
    """Each page's findings, by its path."""
    frames = "\n".join('<iframe src="%s" width="%d" height="900"></iframe>' % (
        urllib.parse.quote("pages/" + name), width) for name in pages)
    opened = os.path.join(os.path.dirname(folder), "frames.html")
    with open(opened, "w", encoding="utf-8") as out:
        out.write(FRAMES % frames)
    words = chromium_words(width + 50, profile) + ["--dump-dom", "file://" + opened]
    try:
        done = subprocess.run(words, capture_output=True, text=True, timeout=BROWSER_SECONDS)
    except subprocess.TimeoutExpired:
        raise SystemExit("browser check: Chromium did not render the pages within %d s" %
                         BROWSER_SECONDS) from None
    start = done.stdout.find('id="browser-check-findings">')
    if done.returncode != 0 or start < 0:
        raise SystemExit("browser check: Chromium rendered no page (exit code %d):\n%s"
                         % (done.returncode, done.stderr[-2000:]))
    start = done.stdout.index(">", start) + 1
    end = done.stdout.index("</script>", start)
    found = json.loads(html.unescape(done.stdout[start:end]))
    by_path = {urllib.parse.unquote(urllib.parse.urlparse(url).path): each
               for url, each in found.items()}
    return {name: by_path.get(os.path.join(folder, name)) for name in pages}


def broken_link(folder, page, link):
    """Why a link leads nowhere, or None. Links out of the folder are not followed."""
    target = urllib.parse.urlparse(link["to"])
    if target.scheme != "file":
        return None
    path = urllib.parse.unquote(target.path)
    if not os.path.realpath(path).startswith(os.path.realpath(folder) + os.sep):
        return "it leads out of the folder (%s)" % link["href"]
    if not os.path.exists(path):
        return "no file %s" % os.path.relpath(path, folder)
    if target.fragment and path.endswith(".html"):
        if urllib.parse.unquote(target.fragment) not in anchors_of(path):
            return "%s has no anchor #%s" % (os.path.relpath(path, folder), target.fragment)
    return None


def check_page(folder, page, findings):
    said = []
    name = os.path.relpath(page, folder)
    for each in findings["wrapped"]:
        said.append("%s: block %d: a line wraps: %s" % (name, each["block"], each["line"]))
    for each in findings["unscrollable"]:
        said.append("%s: block %d is wider than the page and does not scroll sideways: %s" % (
            name, each["block"], each["line"]))
    for each in findings["pictures"]:
        said.append("%s: the picture %s does not load" % (name, each))
    for each in findings["wide"]:
        said.append("%s: the %s is wider than the page" % (name, each))
    for link in findings["links"]:
        why = broken_link(folder, page, link)
        if why:
            said.append("%s: the link \"%s\" (%s) leads nowhere: %s" % (
                name, link["text"], link["href"], why))
    return said


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--width", type=int, default=1024)
    parser.add_argument("--screenshot", nargs=2, metavar=("PAGE", "PNG"))
    arguments = parser.parse_args()
    source = os.path.abspath(arguments.folder)
    pages = sorted(os.path.relpath(os.path.join(root, name), source)
                   for root, _, names in os.walk(source) for name in names
                   if name.endswith(".html"))
    if not pages:
        raise SystemExit("browser check: no HTML page in %s" % source)
    script = open(SCRIPT, encoding="utf-8").read()
    problems = []
    with tempfile.TemporaryDirectory(prefix="browser-check-") as work:
        folder = os.path.join(work, "pages")
        shutil.copytree(source, folder, symlinks=True)
        profile = os.path.join(work, "profile")
        made = {}
        for name in pages:
            page = os.path.join(folder, name)
            made[name] = open(page, encoding="utf-8").read()
            if "</body>" not in made[name]:
                raise SystemExit("browser check: %s has no </body>: not a whole page" % name)
            with open(page, "w", encoding="utf-8") as out:
                out.write(made[name].replace("</body>", "<script>%s</script>\n</body>" % script,
                                             1))
        found = render(folder, pages, arguments.width, profile)
        # The links are followed to the pages as they were made.
        for name in pages:
            with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
                out.write(made[name])
        for name in pages:
            if found[name] is None:
                problems.append("%s: the page did not load in the browser" % name)
            else:
                problems += check_page(folder, os.path.join(folder, name), found[name])
        if arguments.screenshot:
            page, picture = arguments.screenshot
            words = chromium_words(arguments.width, profile)
            words[words.index("--window-size=%d,900" % arguments.width)] = \
                "--window-size=%d,1400" % arguments.width
            subprocess.run(words + ["--screenshot=" + os.path.abspath(picture),
                                    "file://" + os.path.join(folder, page)],
                           capture_output=True, timeout=BROWSER_SECONDS, check=True)
    for problem in problems:
        print("browser check: " + problem)
    if problems:
        print("browser check: %d problem%s in %d pages rendered at %d pixels" % (
            len(problems), "" if len(problems) == 1 else "s", len(pages), arguments.width))
        sys.exit(1)
    print("browser check: %d pages rendered at %d pixels: no line wraps, every picture loads "
          "and fits, every link leads to its page" % (len(pages), arguments.width))


main()
