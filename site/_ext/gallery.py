"""The gallery: every example in examples/ (.m run in Octave, .py in Python),
run when the site is built, with its description, its figure, what it printed
and its code. An example writes its figure to the file named by the
environment's KELVARA_DEMO_FIGURE; the figures go beside the HTML output."""

import ast
import os

from docutils import nodes
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective

import run_code
from plain_text import join_lines, paragraph
from toolbox_help import help_lines, split_help

logger = logging.getLogger(__name__)

LANGUAGE_OF = {".m": "octave", ".py": "python"}


def examples(folder):
    return sorted(f for f in os.listdir(folder) if os.path.splitext(f)[1] in LANGUAGE_OF)


def description(path):
    """(the summary line, the first paragraph after it) of the example's
    leading comment (.m) or docstring (.py)."""
    if path.endswith(".py"):
        with open(path, encoding="utf-8") as f:
            text = ast.get_docstring(ast.parse(f.read())) or ""
        summary, _, rest = text.partition("\n")
    else:
        _, summary, rest = split_help(help_lines(path))
    first = rest.strip().split("\n\n")[0]
    return summary.strip().rstrip("."), join_lines(first.splitlines())


class GalleryDirective(SphinxDirective):
    """.. kelvara-gallery::"""

    def run(self):
        folder = os.path.join(self.config.kelvara_source_dir, "examples")
        names = examples(folder)
        if not names:
            logger.warning("examples/ holds no .m or .py example", location=self.get_location())
        return [self.example_section(folder, name) for name in names]

    def example_section(self, folder, name):
        path = os.path.join(folder, name)
        self.env.note_dependency(path)
        language = LANGUAGE_OF[os.path.splitext(name)[1]]
        summary, about = description(path)
        section = nodes.section(ids=["gallery-" + nodes.make_id(name)], names=[name])
        title = f"{name}: {summary}" if summary else name
        section += nodes.title(title, title)
        self.state.document.note_implicit_target(section)
        if about:
            section += paragraph(about)
        section.extend(self.ran(path, name, language))
        section += nodes.paragraph("", "", nodes.Text("The code, "),
                                   nodes.literal(f"examples/{name}", f"examples/{name}"),
                                   nodes.Text(":"))
        with open(path, encoding="utf-8") as f:
            section += run_code.code_block(f.read().rstrip(), language)
        return section

    def ran(self, path, name, language):
        """The example run: its figure and what it printed."""
        stem = os.path.splitext(name)[0]
        figure = os.path.join(run_code.work_dir(self.env.app, "gallery"), stem + ".png")
        if os.path.exists(figure):
            os.remove(figure)
        cwd = run_code.work_dir(self.env.app, os.path.join("runs", stem))
        done = run_code.run(self.config, language, cwd, path=path,
                            env={"KELVARA_DEMO_FIGURE": figure})
        if done.returncode != 0:
            logger.warning("examples/%s failed (exit %d):\n%s", name, done.returncode,
                           run_code.failure_text(done), location=self.get_location())
            return []
        result = []
        if os.path.exists(figure):
            here = os.path.dirname(self.env.doc2path(self.env.docname))
            uri = os.path.relpath(figure, here)
            result.append(nodes.image(uri=uri, alt=f"the figure of {name}",
                                      candidates={"*": uri}))
        else:
            logger.warning("examples/%s wrote no figure to KELVARA_DEMO_FIGURE", name,
                           location=self.get_location())
        printed = done.stdout.rstrip().replace(figure, stem + ".png")
        result.append(paragraph("What it printed when this page was built:"))
        result.append(run_code.output_block(printed))
        return result


def setup(app):
    app.setup_extension("run_code")
    app.add_directive("kelvara-gallery", GalleryDirective)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
