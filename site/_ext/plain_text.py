"""Plain text (NEWS, the examples' comments) as docutils nodes: paragraphs
joined from wrapped lines, `quoted` words as literals, nothing else read as
markup, so that no stray character of the text can break the build."""

from docutils import nodes


def join_lines(lines):
    """Wrapped lines as one line: a word broken after its hyphen rejoined."""
    text = ""
    for line in (line.strip() for line in lines):
        if text and not text.endswith("-"):
            text += " "
        text += line
    return text


def paragraphs(lines):
    """Blank-line separated paragraphs, each joined into one line."""
    result, current = [], []
    for line in list(lines) + [""]:
        if line.strip():
            current.append(line)
        elif current:
            result.append(join_lines(current))
            current = []
    return result


def inline(text):
    """Text with `quoted` words as literals (an odd backtick: all plain)."""
    pieces = text.split("`")
    if len(pieces) % 2 == 0:
        return [nodes.Text(text)]
    return [nodes.literal(p, p) if k % 2 else nodes.Text(p) for k, p in enumerate(pieces)]


def paragraph(text):
    return nodes.paragraph("", "", *inline(text))
