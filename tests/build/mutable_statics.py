#!/usr/bin/env python3
"""Finds variables of static storage that the program can change, in C++ sources.

One copy's state lives in one object, so a host and its players run side by side in one
process; a variable that lives as long as the process would be shared by all of them. This
lists every such variable that is not a constant: at namespace scope, static in a function or a
class, thread_local, or made with Q_GLOBAL_STATIC. A constant is declared constexpr, or const
down to the object itself ("const char *const", not "const char *"). It reads declarations as
they are written in this code base, not every form C++ allows.

    mutable_statics.py DIR...         lists them under DIR; exit status 1 if there are any
    mutable_statics.py --marked FILE  checks that what it finds in FILE is exactly the lines
                                      marked "// mutable", to test this script
"""

import pathlib
import re
import sys

TOKEN = re.compile(r"[A-Za-z_]\w*|\d[\w.']*|::|->|\[\[|\]\]|\S")
MACRO = re.compile(r"[A-Z][A-Z0-9_]*$")
ACCESS = {"public", "protected", "private", "signals", "slots", "Q_SIGNALS", "Q_SLOTS"}
NOT_VARIABLES = {"using", "typedef", "friend", "static_assert", "template", "namespace"}
TYPE_KEYS = {"class", "struct", "union", "enum"}
LITERAL_PREFIXES = {"", "u", "U", "L", "u8"}


def blank(text):
    """The text with comments, literals and preprocessor lines as spaces, lines kept."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            at_line_start = True
        elif at_line_start and c == "#":
            end = i
            while True:
                end = text.find("\n", end)
                if end < 0 or text[end - 1] != "\\":
                    break
                end += 1
            end = n if end < 0 else end
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        elif not c.isspace():
            at_line_start = False
        prefix = re.search(r"\w*$", text[max(0, i - 8):i]).group()
        end = None
        if text.startswith("//", i):
            end = text.find("\n", i)
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2) + 2
        elif c == '"' and prefix.endswith("R") and prefix[:-1] in LITERAL_PREFIXES:
            delimiter = text[i + 1:text.index("(", i)]
            end = text.index(")" + delimiter + '"', i) + len(delimiter) + 2
        elif c == '"' or (c == "'" and prefix in LITERAL_PREFIXES):
            end = i + 1
            while end < n and text[end] != c:
                end += 2 if text[end] == "\\" else 1
            end += 1
        if end is None:
            out.append(c)
            i += 1
            continue
        end = n if end <= i else end
        out.append(re.sub(r"[^\n]", " ", text[i:end]))
        i = end
    return "".join(out)


def tokens(text):
    for number, line in enumerate(blank(text).split("\n"), start=1):
        for match in TOKEN.finditer(line):
            yield match.group(), number


def split_top(words, stops):
    """The words before the first of stops outside brackets, and whether there was one."""
    depth = 0
    for index, word in enumerate(words):
        if depth == 0 and word in stops:
            return words[:index], True
        if word in "(<[":
            depth += 1
        elif word in ")>]":
            depth -= 1
    return words, False


def is_constant(declarator):
    """Whether the words of a declaration, up to and with its name, make the object constant."""
    if "constexpr" in declarator:
        return True
    # Template arguments say nothing of the object: QList<const char *> is no constant.
    outside = []
    depth = 0
    for word in declarator:
        if depth == 0:
            outside.append(word)
        depth += {"<": 1, "(": 1, ">": -1, ")": -1}.get(word, 0)
    pointer = len(outside) - outside[::-1].index("*") if "*" in outside else 0
    return "const" in outside[pointer:]


def without_macros(words):
    """Drops leading macro calls that end without a semicolon, as Q_OBJECT or Q_DISABLE_COPY(X)."""
    while words and (words[0] == "[[" or MACRO.match(words[0])):
        if words[0] == "[[":
            words = words[words.index("]]") + 1:] if "]]" in words else []
            continue
        words = words[1:]
        if words[:1] == ["("]:
            depth = 0
            for index, word in enumerate(words):
                depth += {"(": 1, ")": -1}.get(word, 0)
                if depth == 0:
                    words = words[index + 1:]
                    break
    return words


def declaration(statement):
    """A statement's words without what ended the one before it and without leading macros."""
    return without_macros(statement[1:] if statement[:1] == ["<body>"] else statement)


def is_mutable_declaration(statement, scope):
    """Whether a statement ended by ";" at namespace or class scope declares a mutable static."""
    words = declaration(statement)
    if not words or words[0] in NOT_VARIABLES or "operator" in words:
        return False
    if words[0] in TYPE_KEYS:
        return False
    declarator, _ = split_top(words, {"=", "<init>", ":"})
    if split_top(declarator, {"("})[1]:
        return False
    if scope == "class" and "static" not in declarator and "thread_local" not in declarator:
        return False
    return not is_constant(declarator)


def opens(head):
    """What a "{" at namespace or class scope opens, after the statement words before it, and
    whether that statement goes on after the matching "}"."""
    if head.count("(") > head.count(")"):
        # A default argument: void f(const QString &name = {});
        return "init", True
    if head[:1] == ["namespace"] or head[:2] == ["inline", "namespace"] or head == ["extern"]:
        return "namespace", False
    before, assigned = split_top(head, {"="})
    if assigned:
        return "code", True
    has_call = split_top(before, {"("})[1]
    if any(word in TYPE_KEYS for word in before) and not has_call:
        return ("enum" if "enum" in before else "class"), False
    if has_call:
        # A member's braces in a constructor's initialiser list: Foo() : m_bar{1} {
        in_initialisers = split_top(before, {":"})[1] and before[-1] not in (")", "<init>")
        return "code", in_initialisers and (before[-1].isidentifier() or before[-1] == ">")
    return "init", True


def find(text):
    """The line numbers and words of each mutable static in a source text."""
    found = {}
    stack = [("namespace", False)]
    statement = []
    first_line = None
    words = list(tokens(text))
    for index, (word, line) in enumerate(words):
        scope, goes_on = stack[-1]
        if scope in ("code", "enum", "init"):
            if word == "{":
                stack.append((scope, False))
            elif word == "}":
                stack.pop()
                if stack[-1][0] in ("namespace", "class"):
                    if scope == "enum":
                        statement = ["<body>"]
                    elif goes_on:
                        statement.append("<init>")
                    else:
                        statement, first_line = ["<body>"], None
            elif scope == "code" and word in ("static", "thread_local"):
                following = [w for w, _ in words[index + 1:index + 60]]
                declarator, _ = split_top(following, {";", "=", "{", "("})
                if not is_constant(declarator):
                    found.setdefault(line, f"{word} {' '.join(declarator)}")
            continue
        if word in ("Q_GLOBAL_STATIC", "Q_GLOBAL_STATIC_WITH_ARGS"):
            found.setdefault(line, word)
        if word == ":" and statement and statement[-1] in ACCESS:
            statement, first_line = [], None
        elif word == ";":
            if is_mutable_declaration(statement, scope):
                found.setdefault(first_line, " ".join(statement))
            statement, first_line = [], None
        elif word == "}":
            stack.pop()
            statement, first_line = (["<body>"] if scope == "class" else []), None
        elif word == "{":
            kind, goes_on = opens(declaration(statement))
            stack.append((kind, goes_on))
            if not goes_on:
                statement, first_line = [], None
        else:
            if first_line is None and word != "<body>":
                first_line = line
            statement.append(word)
    return found


def sources(roots):
    for root in roots:
        for path in sorted(pathlib.Path(root).rglob("*")):
            if path.suffix in (".cpp", ".h") and path.is_file():
                yield path


def check_marked(paths):
    status = 0
    for path in map(pathlib.Path, paths):
        text = path.read_text(encoding="utf-8")
        marked = {number for number, line in enumerate(text.split("\n"), start=1)
                  if "// mutable" in line}
        lines = set(find(text))
        for line in sorted(marked - lines):
            print(f"{path}:{line}: marked, not found")
            status = 1
        for line in sorted(lines - marked):
            print(f"{path}:{line}: found, not marked")
            status = 1
    return status


def main(arguments):
    if arguments[:1] == ["--marked"]:
        return check_marked(arguments[1:])
    count = 0
    for path in sources(arguments):
        for line, words in sorted(find(path.read_text(encoding="utf-8")).items()):
            print(f"{path}:{line}: can change for the whole process: {words}")
            count += 1
    if count:
        print(f"{count} variables of static storage can change: one copy's state belongs in "
              "an object of that copy, and a constant is constexpr or const")
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
