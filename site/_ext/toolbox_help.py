"""The toolbox's reference, made at build time from the help text of each
public toolbox/kelvara*.m: the leading % block, as `help NAME` prints it.

Written here because that help is plain text laid out for a console (columns,
hanging indents), which Sphinx's own readers would reflow: it is shown as it
is, with the names of the other functions made into links. The sections follow
the groups of `help kelvara` (toolbox/kelvara.m); a function missing from that
catalogue, or a help whose first line names another function, is a warning."""

import os
import re
import textwrap

from docutils import nodes
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective

logger = logging.getLogger(__name__)

CATALOGUE = "kelvara"
ENTRY = re.compile(r"^\s+(kelvara_\w+)\s+- ")
NAME = re.compile(r"\bkelvara_\w+\b")


def public_functions(toolbox):
    """The toolbox's functions, the catalogue's own file apart (private/ is
    not on the user's path)."""
    names = [f[:-2] for f in os.listdir(toolbox) if f.startswith("kelvara_") and f.endswith(".m")]
    return sorted(names)


def help_lines(path):
    """The leading comment block of an .m file, each line without its %:
    what `help` prints (the function or classdef line before it skipped)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = 0
    while start < len(lines) and not lines[start].lstrip().startswith("%"):
        start += 1
    block = []
    for line in lines[start:]:
        if not line.lstrip().startswith("%"):
            break
        block.append(line.lstrip()[1:].rstrip())
    return block


def split_help(block):
    """(the name on the first line, the summary after it, the rest dedented)."""
    first = block[0].strip() if block else ""
    name, _, summary = first.partition(" ")
    body = textwrap.dedent("\n".join(block[1:])).strip("\n")
    return name.lower(), summary.strip(), body


def catalogue_groups(block):
    """`help kelvara`'s groups as (title, [function names]): a group's title is
    a line at the margin followed by entries `  kelvara_x  - what it does`."""
    groups = []
    for k, line in enumerate(block):
        entry = ENTRY.match(line)
        if entry and groups:
            groups[-1][1].append(entry.group(1))
        elif line.strip() and len(line) - len(line.lstrip()) <= 1 and k + 1 < len(block) \
                and ENTRY.match(block[k + 1]):
            groups.append((line.strip(), []))
    return [group for group in groups if group[1]]


def section_id(name):
    return "toolbox-" + nodes.make_id(name)


def linked_text(text, linked, own):
    """`text` as Text nodes, each name in `linked` but `own` a link to its section."""
    parts, last = [], 0
    for match in NAME.finditer(text):
        name = match.group(0)
        if name not in linked or name == own:
            continue
        parts.append(nodes.Text(text[last:match.start()]))
        parts.append(nodes.reference(name, name, refid=section_id(name), internal=True))
        last = match.end()
    parts.append(nodes.Text(text[last:]))
    return parts


class help_text(nodes.FixedTextElement):
    """A help text shown as it is, with links: no code to highlight (a
    literal_block would be), no quotes made smart."""


def visit_help_text(translator, node):
    translator.body.append(translator.starttag(node, "pre", CLASS="kelvara-help"))


def depart_help_text(translator, node):
    translator.body.append("</pre>\n")


def help_block(text, linked, own):
    return help_text("", "", *linked_text(text, linked, own))


class ToolboxDirective(SphinxDirective):
    """.. kelvara-toolbox::

    `help kelvara`, then a section for each public function, in its groups."""

    def run(self):
        toolbox = os.path.join(self.config.kelvara_source_dir, "toolbox")
        names = public_functions(toolbox)
        linked = set(names)
        catalogue = help_lines(os.path.join(toolbox, CATALOGUE + ".m"))
        self.env.note_dependency(os.path.join(toolbox, CATALOGUE + ".m"))
        groups = catalogue_groups(catalogue)
        self.check_catalogue(groups, names)
        text = textwrap.dedent("\n".join(catalogue)).strip("\n")
        result = [help_block(text, linked, CATALOGUE)]
        for title, members in groups:
            group = self.section(nodes.make_id("toolbox-group-" + title), title)
            for name in members:
                if name in linked:
                    group += self.function_section(toolbox, name, linked)
            result.append(group)
        return result

    def check_catalogue(self, groups, names):
        listed = [name for _, members in groups for name in members]
        for name in sorted(set(names) - set(listed)):
            logger.warning("toolbox/%s.m is not in help kelvara's catalogue (toolbox/%s.m): "
                           "list it there under its group", name, CATALOGUE,
                           location=self.get_location())
        for name in sorted(set(listed) - set(names)):
            logger.warning("help kelvara lists %s, but toolbox/%s.m does not exist", name, name,
                           location=self.get_location())

    def function_section(self, toolbox, name, linked):
        path = os.path.join(toolbox, name + ".m")
        self.env.note_dependency(path)
        said, summary, body = split_help(help_lines(path))
        if said != name:
            logger.warning("the help of toolbox/%s.m starts with %r, not its own name", name,
                           said, location=self.get_location())
        section = self.section(section_id(name), name)
        section += nodes.paragraph("", "", nodes.emphasis(summary, summary))
        section += help_block(body, linked, name)
        return section

    def section(self, ident, title):
        section = nodes.section(ids=[ident], names=[ident])
        section += nodes.title(title, title)
        self.state.document.note_implicit_target(section)
        return section


def setup(app):
    app.add_node(help_text, html=(visit_help_text, depart_help_text))
    app.add_directive("kelvara-toolbox", ToolboxDirective)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
