"""The top-level NEWS file as a page: a section per release, its items (the
paragraphs that start with **) as a list. NEWS keeps the plain layout that
Octave's `news kelvara` prints, so it is read here rather than as markup."""

import os
import re

from docutils import nodes
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective

from plain_text import paragraph, paragraphs

logger = logging.getLogger(__name__)

UNDERLINE = re.compile(r"^=+$")


def releases(text):
    """(what comes before the first release, [(release title, its lines)])."""
    lines = text.splitlines()
    heads = [k for k in range(len(lines) - 1)
             if lines[k].strip() and UNDERLINE.match(lines[k + 1].strip())]
    preface = lines[:heads[0]] if heads else lines
    parts = []
    for n, k in enumerate(heads):
        end = heads[n + 1] if n + 1 < len(heads) else len(lines)
        parts.append((lines[k].strip(), lines[k + 2:end]))
    return preface, parts


def release_nodes(lines):
    """A release's paragraphs, the ** items gathered into bullet lists."""
    result = []
    for text in paragraphs(lines):
        if not text.startswith("**"):
            result.append(paragraph(text))
            continue
        if not result or not isinstance(result[-1], nodes.bullet_list):
            result.append(nodes.bullet_list(bullet="*"))
        item = text[2:].strip()
        result[-1] += nodes.list_item("", paragraph(item))
    return result


class NewsDirective(SphinxDirective):
    """.. kelvara-news::"""

    def run(self):
        path = os.path.join(self.config.kelvara_source_dir, "NEWS")
        self.env.note_dependency(path)
        with open(path, encoding="utf-8") as f:
            preface, parts = releases(f.read())
        if not parts:
            logger.warning("NEWS has no release heading (a title underlined with =)",
                           location=self.get_location())
        result = [paragraph(p) for p in paragraphs(preface)]
        for title, lines in parts:
            section = nodes.section(ids=["news-" + nodes.make_id(title)],
                                    names=[nodes.fully_normalize_name(title)])
            section += nodes.title(title, title)
            section.extend(release_nodes(lines))
            self.state.document.note_implicit_target(section)
            result.append(section)
        return result


def setup(app):
    app.add_directive("kelvara-news", NewsDirective)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
