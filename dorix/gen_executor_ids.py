#!/usr/bin/env python3
"""Writes ExecutorId.h: one enumerator per executor named in CommandTable.def's EXECUTOR column.

The preprocessor cannot drop the repeats of a column (ExecClient serves five commands), so this
script makes the enum; the table itself is still expanded by X-macros. Usage:
    gen_executor_ids.py CommandTable.def OUT.h
"""
import re
import sys

ROW = re.compile(r'^\s*NB_COMMAND\(\s*"([A-Z0-9_]+)"\s*,\s*([A-Za-z_][A-Za-z0-9_]*)\s*\)')


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: gen_executor_ids.py CommandTable.def OUT.h\n")
        return 2
    executors = []
    with open(argv[1], encoding="utf-8") as table:
        for line in table:
            match = ROW.match(line)
            if match and match.group(2) not in executors:
                executors.append(match.group(2))
    if "ExecClient" not in executors:
        executors.insert(0, "ExecClient")
    lines = [
        "// Generated from CommandTable.def by gen_executor_ids.py; do not edit.",
        "#ifndef DORIX_EXECUTORID_H_",
        "#define DORIX_EXECUTORID_H_",
        "",
        "#include <cstdint>",
        "",
        "// The executors of the command table, in the order of their first row.",
        "enum class ExecutorId : int32_t {",
    ]
    lines += ["  %s = %d," % (name, number) for number, name in enumerate(executors)]
    lines += [
        "};",
        "",
        "inline constexpr int kExecutorCount = %d;" % len(executors),
        "",
        "// The identifier of |id| as the table writes it.",
        "constexpr const char* executor_name(ExecutorId id) {",
        "  switch (id) {",
    ]
    lines += ["    case ExecutorId::%s:\n      return \"%s\";" % (n, n) for n in executors]
    lines += ["  }", "  return \"\";", "}", "", "#endif  // DORIX_EXECUTORID_H_", ""]
    text = "\n".join(lines)
    try:
        with open(argv[2], encoding="utf-8") as old:
            if old.read() == text:
                return 0  # unchanged: keep the time stamp, spare the rebuild
    except OSError:
        pass
    with open(argv[2], "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
