"""Runs MATLAB-language code in Octave and Python code at build time, so that
every example on the site is one that ran as shown: `kelvara-run` shows a
snippet with what it printed, and the gallery runs the files of examples/.
A run that fails is a warning, which the site's build treats as an error."""

import os
import subprocess

from docutils import nodes
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective

logger = logging.getLogger(__name__)

LANGUAGES = {"octave": "matlab", "python": "python"}
# Octave 7 writes this at exit even after a clean run; the exit code decides.
OCTAVE_EXIT_NOISE = "error: ignoring const execution_exception"


def work_dir(app, name):
    """A folder of its own beside the HTML output, never in the sources."""
    folder = os.path.join(os.path.dirname(os.path.abspath(app.outdir)), name)
    os.makedirs(folder, exist_ok=True)
    return folder


def octave_command(config):
    toolbox = os.path.join(config.kelvara_source_dir, "toolbox")
    return [config.kelvara_octave_cli, "--no-gui", "--norc", "--no-history", "--no-window-system",
            "--path", config.kelvara_octave_dir, "--path", toolbox]


def run_environment(config, extra):
    env = dict(os.environ)
    env.update({"PYTHONPATH": config.kelvara_python_dir, "PYTHONDONTWRITEBYTECODE": "1",
                "MPLBACKEND": "Agg"})
    env.update(extra)
    return env


def run(config, language, cwd, code=None, path=None, env=None):
    """Runs `code` (text) or the file `path` in Octave or Python; returns the
    CompletedProcess, its stdout and stderr as text."""
    if language == "octave":
        command = octave_command(config) + ([path] if path else ["--eval", code])
    else:
        command = [config.kelvara_python] + ([path] if path else ["-c", code])
    return subprocess.run(command, cwd=cwd, env=run_environment(config, env or {}),
                          capture_output=True, text=True, timeout=600)


def failure_text(done):
    """What a failed run said, without Octave's exit noise."""
    lines = [line for line in (done.stdout + done.stderr).splitlines()
             if not line.startswith(OCTAVE_EXIT_NOISE)]
    return "\n".join(lines[-20:])


def code_block(text, language):
    block = nodes.literal_block(text, text)
    block["language"] = LANGUAGES.get(language, language)
    return block


def output_block(text):
    block = nodes.literal_block(text, text, classes=["kelvara-output"])
    block["language"] = "none"
    return block


class RunDirective(SphinxDirective):
    """.. kelvara-run:: octave|python

    The code, then what it printed when the site was built."""

    required_arguments = 1
    has_content = True

    def run(self):
        language = self.arguments[0]
        if language not in LANGUAGES:
            raise self.error(f"kelvara-run: the language must be one of {sorted(LANGUAGES)}")
        code = "\n".join(self.content)
        done = run(self.config, language, work_dir(self.env.app, "runs"), code=code)
        result = [code_block(code, language)]
        if done.returncode != 0:
            logger.warning("kelvara-run: the %s code failed (exit %d):\n%s", language,
                           done.returncode, failure_text(done), location=self.get_location())
            return result
        result.append(nodes.paragraph(text="It prints:"))
        result.append(output_block(done.stdout.rstrip()))
        return result


def setup(app):
    app.add_config_value("kelvara_source_dir", "", "env")
    app.add_config_value("kelvara_octave_dir", "", "env")
    app.add_config_value("kelvara_python_dir", "", "env")
    app.add_config_value("kelvara_octave_cli", "octave-cli", "env")
    app.add_config_value("kelvara_python", "python3", "env")
    app.add_directive("kelvara-run", RunDirective)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
