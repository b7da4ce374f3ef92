"""Builds the user documentation with warnings as errors (site/build.sh: a
failed example, a broken include or a docstring autodoc cannot read fails it)
and checks that the pages hold what they are for: every toolbox function's
help, every public Python name, each example's figure, every release of NEWS,
every table of docs/quality.md, the snippets' output. Nothing is written into
the sources.
  site_test.py SOURCE_DIR OUT PYTHON_DIR OCTAVE_DIR OCTAVE_CLI
Exits 77 (skipped) when Sphinx is not installed."""

import html
import importlib
import os
import re
import subprocess
import sys
from html.parser import HTMLParser

SKIPPED = 77


class Page(HTMLParser):
    """A page's element ids, image sources, the text of its output blocks."""

    def __init__(self, path):
        super().__init__()
        self.ids, self.images, self.outputs, self.tables = set(), [], [], 0
        self._output_depth = None
        self._depth = 0
        with open(path, encoding="utf-8") as f:
            self.text = f.read()
        self.feed(self.text)
        # The text without its tags, smart quotes turned back.
        self.plain = html.unescape(re.sub(r"<[^>]+>", "", self.text)).replace("\u2019", "'")

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag not in ("img", "br", "meta", "link", "input", "hr"):
            self._depth += 1
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "img":
            self.images.append(attrs.get("src", ""))
        if tag == "table":
            self.tables += 1
        if "kelvara-output" in (attrs.get("class") or "").split():
            self._output_depth = self._depth
            self.outputs.append("")

    def handle_endtag(self, tag):
        if tag in ("img", "br", "meta", "link", "input", "hr"):
            return
        if self._output_depth == self._depth:
            self._output_depth = None
        self._depth -= 1

    def handle_data(self, data):
        if self._output_depth is not None:
            self.outputs[-1] += data


def tree_state(folders):
    """Every path under the folders with its modification time."""
    state = {}
    for top in folders:
        for folder, dirs, files in os.walk(top):
            for name in dirs + files:
                path = os.path.join(folder, name)
                state[path] = os.stat(path).st_mtime_ns
    return state


def leading_comment(path):
    """The first block of % lines: the help (the %! tests come later)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    first = next(k for k, line in enumerate(lines) if line.startswith("%"))
    block = []
    for line in lines[first:]:
        if not line.startswith("%"):
            break
        block.append(line)
    return block


def toolbox_problems(source, page):
    toolbox = os.path.join(source, "toolbox")
    problems = []
    for name in sorted(f[:-2] for f in os.listdir(toolbox)
                       if f.startswith("kelvara_") and f.endswith(".m")):
        if "toolbox-" + name.replace("_", "-") not in page.ids:
            problems.append(f"toolbox.html: no section for {name}")
            continue
        help_lines = leading_comment(os.path.join(toolbox, name + ".m"))
        # A line from the middle of the help, as the page shows it.
        line = help_lines[len(help_lines) // 2].lstrip("%").strip()
        if line and line not in page.plain:
            problems.append(f"toolbox.html: {name}'s help line {line!r} is not shown")
    return problems


def python_problems(page):
    kelvara = importlib.import_module("kelvara")
    dask = importlib.import_module("kelvara.dask")
    wanted = [f"kelvara.{name}" for name in kelvara.__all__]
    wanted += ["kelvara.MetricLearner.fit", "kelvara.MetricLearner.transform",
               "kelvara.dask.kneighbors", "kelvara.dask.transform"]
    problems = [f"python.html: {name} is not documented" for name in wanted
                if name not in page.ids]
    if dask.kneighbors.__doc__.split("\n")[0] not in page.plain:
        problems.append("python.html: kelvara.dask.kneighbors's docstring is not shown")
    return problems


def gallery_problems(source, out, page):
    examples = sorted(f for f in os.listdir(os.path.join(source, "examples"))
                      if f.endswith((".m", ".py")))
    problems = []
    if len(page.images) != len(examples):
        problems.append(f"gallery.html: {len(page.images)} figures for {len(examples)} examples")
    for src in page.images:
        with open(os.path.join(out, "html", src), "rb") as f:
            png = f.read()
        if not png.startswith(b"\x89PNG") or len(png) < 10000:
            problems.append(f"gallery.html: {src} is not a drawn PNG ({len(png)} bytes)")
    if len(page.outputs) != len(examples) or not all(o.strip() for o in page.outputs):
        problems.append("gallery.html: an example's output is missing or empty")
    return problems


def news_problems(source, page):
    with open(os.path.join(source, "NEWS"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    releases = [lines[k].strip() for k in range(len(lines) - 1)
                if lines[k].strip() and re.fullmatch(r"=+", lines[k + 1].strip())]
    problems = [] if releases else ["NEWS: no release found"]
    for release in releases:
        if not re.search(r"<h2>" + re.escape(html.escape(release)), page.text):
            problems.append(f"news.html: no heading for {release}")
    return problems


def quality_problems(source, page):
    with open(os.path.join(source, "docs", "quality.md"), encoding="utf-8") as f:
        tables = len(re.findall(r"^\|[-| ]+\|$", f.read(), re.M))
    if page.tables != tables:
        return [f"quality.html: {page.tables} tables, docs/quality.md has {tables}"]
    return []


def quickstart_problems(page):
    """The two snippets: the Octave one's held-out error and the Python one's
    accuracy, the same split of Iris."""
    if len(page.outputs) != 2:
        return [f"quickstart.html: {len(page.outputs)} outputs, not 2"]
    octave = re.search(r"heldOutError = ([0-9.]+)", page.outputs[0])
    try:
        accuracy = float(page.outputs[1].strip())
    except ValueError:
        accuracy = None
    if not octave or accuracy is None or not float(octave.group(1)) < 0.1 \
            or not 0.9 < accuracy <= 1:
        return [f"quickstart.html: unexpected outputs {page.outputs!r}"]
    return []


def main(source, out, python_dir, octave_dir, octave_cli):
    watched = [os.path.join(source, d) for d in ("site", "examples", "toolbox", "docs")]
    before = tree_state(watched)
    built = subprocess.run([os.path.join(source, "site", "build.sh"), out, python_dir,
                            octave_dir, octave_cli])
    if built.returncode == SKIPPED:
        return SKIPPED
    if built.returncode != 0:
        print("site_test: the site's build failed (above)")
        return 1
    sys.path.insert(0, python_dir)
    pages = {name: Page(os.path.join(out, "html", name + ".html"))
             for name in ("toolbox", "python", "gallery", "news", "quality", "quickstart")}
    problems = (toolbox_problems(source, pages["toolbox"]) + python_problems(pages["python"])
                + gallery_problems(source, out, pages["gallery"])
                + news_problems(source, pages["news"])
                + quality_problems(source, pages["quality"])
                + quickstart_problems(pages["quickstart"]))
    if tree_state(watched) != before:
        problems.append("the build changed files in the sources")
    for problem in problems:
        print("BAD", problem)
    print("site_test:", "failed" if problems else "the site holds what it should")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:6]))
