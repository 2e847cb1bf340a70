#!/usr/bin/env python3
"""Prints, from binding.gyp, what a build without gyp needs: one line per source file with the
C++ flags and defines its target gives it, as `path<TAB>flag flag ...`. Conditions are evaluated
for the variables given (OS, target_arch), the `!` exclusion lists applied, target_defaults
merged in. Used by the mingw-w64 build, which gyp cannot drive.

Usage: gyp_sources.py binding.gyp OS=linux target_arch=x64
"""

import ast
import sys


def merge(into, settings, variables):
    for key, value in settings.items():
        if key == "conditions":
            for condition in value:
                expression, then = condition[0], condition[1]
                otherwise = condition[2] if len(condition) > 2 else None
                if eval(expression, {}, dict(variables)):
                    merge(into, then, variables)
                elif otherwise:
                    merge(into, otherwise, variables)
        elif isinstance(value, list):
            into.setdefault(key, []).extend(value)
        elif isinstance(value, dict):
            merge(into.setdefault(key, {}), value, variables)
        else:
            into[key] = value


def resolved(settings, key):
    removed = set(settings.get(key + "!", []))
    return [item for item in settings.get(key, []) if item not in removed]


def main():
    gyp = ast.literal_eval(open(sys.argv[1]).read())
    variables = dict(arg.split("=", 1) for arg in sys.argv[2:])
    for target in gyp["targets"]:
        settings = {}
        merge(settings, gyp.get("target_defaults", {}), variables)
        merge(settings, target, variables)
        flags = resolved(settings, "cflags") + resolved(settings, "cflags_cc")
        flags += ["-D" + d for d in resolved(settings, "defines")]
        flags += ["-I" + d for d in resolved(settings, "include_dirs")]
        for source in resolved(settings, "sources"):
            if source.endswith((".cc", ".cpp", ".c")):
                print(source + "\t" + " ".join(flags))


if __name__ == "__main__":
    main()
