#!/usr/bin/env python3
"""Lists every format the shipped C++ code hands to its own printf-style functions,
as C++ source, so that a test can hold each one to the formatter's set.

    list_message_formats.py OUTPUT ROOT DIR...

The functions are those declared with a printf format attribute in the files
under ROOT/DIR. At each call, the format is the first argument made only of
string literals (and <cinttypes> macros); a call whose format is not a literal
is an error unless it forwards a parameter named `format`. Each entry is written
as {"file", line, <the format's own tokens>}.
"""
import pathlib
import re
import sys

STRING = r'"(?:[^"\\\n]|\\.)*"'


def without_comments(text):
    """The text with comments blanked (newlines kept), strings untouched."""
    out, i = [], 0
    pattern = re.compile(STRING + r"|'(?:[^'\\\n]|\\.)*'|//[^\n]*|/\*.*?\*/", re.S)
    for m in pattern.finditer(text):
        out.append(text[i:m.start()])
        token = m.group(0)
        if token.startswith('//') or token.startswith('/*'):
            token = re.sub(r'[^\n]', ' ', token)
        out.append(token)
        i = m.end()
    out.append(text[i:])
    return ''.join(out)


def arguments(text, start):
    """The top-level arguments of the call whose '(' is at text[start], with offsets."""
    depth, args, begin, i = 0, [], start + 1, start
    token = re.compile(STRING + r"|'(?:[^'\\\n]|\\.)*'|[()\[\]{},]")
    for m in token.finditer(text, start):
        t = m.group(0)
        if t in '([{':
            depth += 1
        elif t in ')]}':
            depth -= 1
            if depth == 0:
                args.append((text[begin:m.start()], begin))
                return args
        elif t == ',' and depth == 1:
            args.append((text[begin:m.start()], begin))
            begin = m.end()
    raise ValueError('unbalanced call at offset %d' % start)


FORMAT_ARGUMENT = re.compile(r'^\s*(?:(?:' + STRING + r'|PRI[diuxXo](?:8|16|32|64|MAX|PTR))\s*)+$')


def main():
    output, root, dirs = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3:]
    files = sorted(f for d in dirs for f in (root / d).rglob('*') if f.suffix in ('.cpp', '.h'))
    texts = {f: without_comments(f.read_text(encoding='utf-8')) for f in files}
    # The functions declared with a printf format attribute.
    names = set()
    attribute = re.compile(r'__attribute__\s*\(\(\s*format\s*\(')
    for text in texts.values():
        code = re.sub(r'(?m)^\s*#.*$', '', text)
        for m in attribute.finditer(code):
            # The declared name: the first one called after the attribute (and any
            # attribute beside it).
            for n in re.finditer(r'(\w+)\s*\(', code[m.end():]):
                if n.group(1) not in ('__attribute__', 'format'):
                    names.add(n.group(1))
                    break
    if not names:
        sys.exit('no function with a printf format attribute found under %s' % ', '.join(dirs))
    call = re.compile(r'\b(' + '|'.join(sorted(names)) + r')\s*\(')
    entries, errors = [], []
    for f, text in texts.items():
        name = f.relative_to(root).as_posix()
        for m in call.finditer(text):
            line = text.count('\n', 0, m.start()) + 1
            args = arguments(text, m.end() - 1)
            literal = [a for a, _ in args if FORMAT_ARGUMENT.match(a)]
            if literal:
                tokens = ' '.join(literal[0].split('\n'))
                entries.append('{"%s", %d, %s},' % (name, line, tokens.strip()))
            elif not any(re.search(r'\bformat\b', a) for a, _ in args):
                errors.append('%s:%d: %s is called with a format that is not a literal'
                              % (name, line, m.group(1)))
    if errors:
        sys.exit('\n'.join(errors))
    pathlib.Path(output).write_text('\n'.join(entries) + '\n', encoding='utf-8')


if __name__ == '__main__':
    main()
