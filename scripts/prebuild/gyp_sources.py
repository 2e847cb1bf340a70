#!/usr/bin/env python3
"""Prints, from binding.gyp, what a build without gyp needs: one line per source file with the
C++ flags and defines its target gives it, as `path<TAB>flag flag ...`. Included .gypi files and
each target's variables are taken in, conditions evaluated for the variables given (OS,
target_arch), `<(name)` and `<@(name)` expanded, the `!` exclusion lists applied, target_defaults
merged in. Used by the mingw-w64 build, which gyp cannot drive.

Usage: gyp_sources.py binding.gyp OS=linux target_arch=x64
"""

import ast
import os
import re
import sys


def expand(value, variables):
    if isinstance(value, list):
        out = []
        for item in value:
            whole = re.fullmatch(r"<@\((\w+)\)", item) if isinstance(item, str) else None
            if whole:
                out.extend(variables[whole.group(1)])
            else:
                out.append(expand(item, variables))
        return out
    if isinstance(value, dict):
        return {key: expand(item, variables) for key, item in value.items()}
    if isinstance(value, str) and not value.startswith(("target_arch", "OS")):
        return re.sub(r"<\((\w+)\)", lambda m: str(variables.get(m.group(1), m.group(0))), value)
    return value


def with_includes(settings, base):
    settings = dict(settings)
    for include in settings.pop("includes", []):
        path = os.path.join(base, include)
        included = with_includes(ast.literal_eval(open(path).read()), os.path.dirname(path))
        for key, value in included.items():
            if isinstance(value, list):
                settings[key] = settings.get(key, []) + value
            else:
                settings.setdefault(key, value)
    return settings


def merge(into, settings, variables):
    for key, value in settings.items():
        if key == "variables":
            continue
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
    base = os.path.dirname(os.path.abspath(sys.argv[1]))
    given = dict(arg.split("=", 1) for arg in sys.argv[2:])
    for target in gyp["targets"]:
        target = with_includes(target, base)
        variables = dict(given, **target.get("variables", {}))
        settings = {}
        merge(settings, expand(with_includes(gyp.get("target_defaults", {}), base), variables), variables)
        merge(settings, expand(target, variables), variables)
        flags = resolved(settings, "cflags") + resolved(settings, "cflags_cc")
        flags += ["-D" + d for d in resolved(settings, "defines")]
        flags += ["-I" + d for d in resolved(settings, "include_dirs")]
        for source in resolved(settings, "sources"):
            if source.endswith((".cc", ".cpp", ".c")):
                print(source + "\t" + " ".join(flags))


if __name__ == "__main__":
    main()
