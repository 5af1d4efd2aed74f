#!/usr/bin/python3
"""The man page and the bash completion of zolaria name every command and every option that
zolaria --help and each command's --help give; the desktop entry validates where the tool is.
After those four arguments, pairs of PROGRAM MAN_PAGE: the options the man page's OPTIONS
section lists are exactly those the program's --help lists, and --version names the program."""
import re
import shutil
import subprocess
import sys

zolaria, man_page, completion, desktop = sys.argv[1:5]
others = list(zip(sys.argv[5::2], sys.argv[6::2]))
man = open(man_page, encoding="utf-8").read().replace("\\-", "-")
comp = open(completion, encoding="utf-8").read()


def help_of(*words):
    return subprocess.run([zolaria, *words, "--help"], capture_output=True, text=True, check=True).stdout


def options(text):
    return sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", text)) - {"--help"})


top = help_of()
commands = re.findall(r"^  ([a-z]+) {2,}", top.split("Commands:")[1].split("Every command:")[0], re.M)
problems = []
for option in options(top.split("Commands:")[0]):
    if option not in man:
        problems.append(f"{man_page}: no {option}")
    if option not in comp:
        problems.append(f"{completion}: no {option}")
comp_commands = re.search(r'commands="([^"]*)"', comp).group(1).split()
for command in commands:
    if not re.search(rf"^\.B {command}\b", man, re.M):
        problems.append(f"{man_page}: no command {command}")
    if command not in comp_commands:
        problems.append(f"{completion}: no command {command}")
    text = help_of(command)
    subcommands = re.findall(r"^  ([a-z-]+) {2,}", text.split("Commands:")[1], re.M) if "Commands:" in text else []
    texts = [text] + [help_of(command, sub) for sub in subcommands]
    for option in sorted({o for t in texts for o in options(t)}):
        if option not in man:
            problems.append(f"{man_page}: {command} has no {option}")
        if option not in comp:
            problems.append(f"{completion}: {command} has no {option}")
for command in comp_commands:
    if command not in commands:
        problems.append(f"{completion}: {command} is no command of zolaria")

# A check that cannot run fails, rather than passing unseen.
if shutil.which("desktop-file-validate"):
    run = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    if run.returncode != 0:
        problems.append(f"{desktop}: {run.stdout}{run.stderr}")
else:
    problems.append("desktop-file-validate is missing (desktop-file-utils): the desktop entry is not checked")


def help_options(program):
    """The first word of every line of the Options section of PROGRAM --help."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    if "Options:" not in text:
        return None
    section = text.split("Options:", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"^  (\S+)", section, re.M))


def man_options(page):
    """The option each .TP entry of the man page's OPTIONS section begins with."""
    text = open(page, encoding="utf-8").read().replace("\\-", "-")
    match = re.search(r"^\.SH OPTIONS\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
    if not match:
        return set()
    return set(re.findall(r"^\.TP\n\.BI? (\S+)", match.group(1), re.M))


for program, page in others:
    name = program.rsplit("/", 1)[-1]
    in_help = help_options(program)
    if in_help is None:
        problems.append(f"{name} --help lists no options")
        continue
    in_man = man_options(page)
    for option in sorted(in_help - in_man):
        problems.append(f"{page}: no {option}, which {name} --help lists")
    for option in sorted(in_man - in_help):
        problems.append(f"{page}: {option} is not in {name} --help")
    version = subprocess.run([program, "--version"], capture_output=True, text=True, check=True).stdout
    if not version.startswith(name + " "):
        problems.append(f"{name} --version says {version!r}")

# Every man page tells what a user looks for first: examples, the files, the exit status.
for page in [man_page] + [page for _, page in others]:
    sections = re.findall(r"^\.SH (.+)$", open(page, encoding="utf-8").read(), re.M)
    for wanted in ("EXIT STATUS", "FILES", "EXAMPLES"):
        if wanted not in sections:
            problems.append(f"{page}: no {wanted} section")

for p in problems:
    print(p)
print(f"{len(commands)} commands and {len(others)} other programs checked, {len(problems)} problems")
sys.exit(1 if problems else 0)
