"""The user documentation of kelvara, built by `make docs` (site/build.sh).

Everything it makes goes to the output folder sphinx-build is given: the
figures of the examples and their console text into a `gallery` folder beside
the HTML, nothing into the sources. It reads:
  KELVARA_PYTHON_DIR  the built Python package (build/host/python), for autodoc
  KELVARA_OCTAVE_DIR  the built Octave modules (build/host/octave)
  KELVARA_OCTAVE_CLI  the octave-cli that runs the examples
"""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
source_dir = os.path.dirname(here)
sys.path.insert(0, os.path.join(here, "_ext"))
python_dir = os.environ.get("KELVARA_PYTHON_DIR", "")
if python_dir:
    sys.path.insert(0, python_dir)

project = "kelvara"
author = "the kelvara developers"
copyright = "the kelvara developers, MIT licence"
version = release = "1.0.0"

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "myst_parser",
    "toolbox_help",
    "gallery",
    "news",
    "run_code",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_ext", "_static"]
html_theme = "alabaster"
html_theme_options = {"description": "metric learning from pairwise constraints",
                      "page_width": "1240px", "code_font_size": "0.85em"}
html_sidebars = {"**": ["about.html", "navigation.html", "searchbox.html"]}
html_static_path = ["_static"]
html_css_files = ["kelvara.css"]
html_show_sourcelink = False
html_copy_source = False
pygments_style = "sphinx"
# Quotes stay as written: the texts quote option names and values ('K').
smartquotes = False

# The docstrings are in numpydoc's layout.
napoleon_google_docstring = False
napoleon_numpy_docstring = True
autodoc_default_options = {"members": True, "show-inheritance": True}
autodoc_member_order = "bysource"
autodoc_typehints = "none"

# Headings of the included Markdown files get anchors, as GitHub gives them.
myst_heading_anchors = 3

kelvara_source_dir = source_dir
kelvara_python_dir = python_dir
kelvara_octave_dir = os.environ.get("KELVARA_OCTAVE_DIR", "")
kelvara_octave_cli = os.environ.get("KELVARA_OCTAVE_CLI", "octave-cli")
kelvara_python = sys.executable
