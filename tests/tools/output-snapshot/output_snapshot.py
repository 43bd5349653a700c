#!/usr/bin/python3
"""output-snapshot: proves that a change of the code changes nothing a user
sees, by comparing everything the headless tools write before and after it.

Usage
  output_snapshot.py snapshot BIN OUT [--jobs N] [--samples-from DIR]
                                       [--large-count N] [--testdata DIR]
                                       [--only PATTERN]
  output_snapshot.py compare BEFORE1 BEFORE2 AFTER [--max-lines N]
  output_snapshot.py renormalize OUT [--jobs N]   (OUT/norm again from
                                                   OUT/raw, after a change
                                                   of the normalizers)

  BIN is a build folder (the tools under tests/tools/NAME/NAME) or a flat
  folder holding store-dump, export-run, make-edb (and vostrel, the sibling
  program, when the build has one). OUT must not exist yet.
  Run /usr/bin/python3: it needs python3-olefile; pffexport (pff-tools)
  must be on the PATH.

snapshot: writes OUT/samples/*.edb with make-edb (or copies them from
  --samples-from, e.g. an earlier snapshot's samples folder, so that both
  sides read the same bytes): every store sample `make-edb --list` names,
  with --large-count N (10,000 at least) also store-2007-large and
  store-2010-large of N messages (slow: tens of minutes), and the ESE
  databases under ../shared/testdata/ese, each read in the three layouts. For each database and layout it runs
    store-dump FILE LAYOUT, with --list, --spool and --paths
    export-run FILE LAYOUT save-pst|save-msg|save-eml|save-html DEST, and
      save-pst --split-bytes 300000 (20000000 on a large store),
      save-eml --from 2005-01-01 --to 2016-12-31
    export-run FILE LAYOUT list-eml|list-msg|list-html|list-pst|list-att DEST
      --folder PATH, for every folder that store-dump --list shows with rows
      and the first without (the first 12 of a large store).
  Raw outputs go to OUT/raw, their comparable forms to OUT/norm:
    - each tool's standard output, error and exit status (the snapshot's
      own folder written as <OUT>, the temporary folder as <TMP>);
    - the list of files each run wrote, with sizes;
    - PST files as what `pffexport -d -f all -m all` extracts (every file
      of its folder tree, ItemValues.txt included), with the creation and
      modification times (and their ItemValues entries) masked;
    - MSG files as every storage, stream and property olefile reads, with
      times (PT_SYSTIME) and ids (entry, record, search and change keys,
      conversation index, Internet message id) masked and no directory
      times or CLSIDs;
    - EML files as bytes with the Message-Id value and the MIME boundaries
      masked (the same masks apply to the transport headers inside MSG and
      PST files, and their sizes are left out of the file lists);
    - HTML, attachment and all other files as bytes.
  OUT/snapshot-info.txt says how long the snapshot took.

compare: reports every difference between BEFORE1 and AFTER (files present
  on one side only, lines changed) that is not also a difference between
  BEFORE1 and BEFORE2. A line of BEFORE1 that two runs of the same code
  already write differently may differ in AFTER in any way; nothing else
  may. Such lines, left after the masks above: the random keys in
  pffexport's text (search keys and the like). The message sizes in
  pffexport's text (they follow the Message-Id's length) and the
  "Modified:" row that HTML exports of notes and journal items show (the
  time of the export) are masked outright: two runs before a change may
  write them alike by chance.
  Exit status 0 when nothing else differs, 1 with a readable list
  otherwise, 2 bad arguments.

  Typical use: two snapshots of the code before a change, one after it
  (with --samples-from BEFORE1/samples), then
  compare BEFORE1 BEFORE2 AFTER.
"""

import argparse
import concurrent.futures
import difflib
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time

TOOLS = ("store-dump", "export-run", "make-edb")
SAVE_RUNS = (
    ("save-pst", []),
    ("save-msg", []),
    ("save-eml", []),
    ("save-html", []),
    ("save-pst-split", ["--split-bytes", "300000"]),
    ("save-eml-dates", ["--from", "2005-01-01", "--to", "2016-12-31"]),
)
LIST_MODES = ("list-eml", "list-msg", "list-html", "list-pst", "list-att")
LAYOUTS = ("2007", "2010", "2013")
RUN_TIMEOUT = 600
LARGE_LIST_FOLDERS = 12  # the list modes run on this many folders of a large store
LARGE_SPLIT_BYTES = "20000000"  # save-pst-split's part size on a large store


# ------------------------------------------------------------------ tools
def find_tool(bin_dir, name):
    for candidate in (os.path.join(bin_dir, name), os.path.join(bin_dir, "tests", "tools", name, name)):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    return None


def find_sibling(bin_dir):
    direct = find_tool(bin_dir, "vostrel")
    if direct:
        return direct
    for root, dirs, files in os.walk(bin_dir):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        if "vostrel" in files and os.access(os.path.join(root, "vostrel"), os.X_OK):
            return os.path.abspath(os.path.join(root, "vostrel"))
    return None


# ------------------------------------------------------------- snapshot
class Snapshot:
    def __init__(self, args):
        self.out = os.path.abspath(args.out)
        self.raw = os.path.join(self.out, "raw")
        self.norm = os.path.join(self.out, "norm")
        self.tmp = os.path.join(self.out, "tmp")
        self.env = dict(os.environ)
        self.args = args
        if args.command != "snapshot":
            return
        self.tools = {name: find_tool(args.bin, name) for name in TOOLS}
        missing = [n for n, p in self.tools.items() if not p]
        if missing:
            sys.exit("output-snapshot: not found in %s: %s" % (args.bin, ", ".join(missing)))
        # Private temporary and user-data folders: nothing shared with other
        # runs on the machine, and one name to mask in the logs.
        self.env["TMPDIR"] = self.tmp
        self.env["XDG_DATA_HOME"] = os.path.join(self.out, "userdata")
        self.env["HOME"] = os.path.join(self.out, "home")
        self.env["LC_ALL"] = "C.UTF-8"
        sibling = find_sibling(args.bin)
        if sibling:
            self.env["VOSTREL_PATH"] = sibling

    def run(self, argv, timeout=RUN_TIMEOUT):
        try:
            p = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
            return p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired as e:
            return "timeout", e.stdout or b"", e.stderr or b""

    def mask_paths(self, data):
        text = data.decode("utf-8", "replace")
        text = text.replace(self.tmp, "<TMP>").replace(self.out, "<OUT>")
        return text

    def write_norm(self, rel, text):
        path = os.path.join(self.norm, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("utf-8"))

    def write_run_log(self, rel, argv, code, out, err):
        shown = [os.path.basename(argv[0])] + [self.mask_paths(a.encode()) for a in argv[1:]]
        self.write_norm(rel, "command: %s\nexit: %s\n--- stdout\n%s--- stderr\n%s" %
                        (" ".join(shown), code, self.mask_paths(out), self.mask_paths(err)))

    # The sample databases.
    def make_samples(self):
        folder = os.path.join(self.out, "samples")
        os.makedirs(folder)
        samples = []  # (file, [layouts])
        if self.args.samples_from:
            for name in sorted(os.listdir(self.args.samples_from)):
                if name.endswith(".edb"):
                    shutil.copyfile(os.path.join(self.args.samples_from, name), os.path.join(folder, name))
        else:
            code, out, err = self.run([self.tools["make-edb"], "--list"])
            if code != 0:
                sys.exit("output-snapshot: make-edb --list failed: %s" % err.decode())
            names = [line.split("\t")[0] for line in out.decode().splitlines()]
            for name in names:
                if not name.startswith("store-") or not re.search(self.args.only, name):
                    continue
                argv = [self.tools["make-edb"], name, os.path.join(folder, name + ".edb")]
                if name.endswith("-large"):
                    if not self.args.large_count:
                        continue
                    argv.append(str(self.args.large_count))
                code, _, err = self.run(argv)
                if code != 0:
                    sys.exit("output-snapshot: make-edb %s failed: %s" % (name, err.decode()))
        for name in sorted(os.listdir(folder)):
            m = re.match(r"store-(2007|2010|2013)-", name)
            if m:
                samples.append((os.path.join(folder, name), [m.group(1)]))
        testdata = self.args.testdata
        if testdata and os.path.isdir(testdata):
            for name in sorted(os.listdir(testdata)):
                path = os.path.join(testdata, name)
                if os.path.isfile(path) and re.search(self.args.only, name):
                    samples.append((os.path.abspath(path), list(LAYOUTS)))
        # The inputs themselves, so that a comparison shows when they differ.
        lines = []
        for path, layouts in samples:
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            lines.append("%s %s %s\n" % (os.path.basename(path), ",".join(layouts), digest))
        self.write_norm("inputs.txt", "".join(lines))
        return samples

    # One database in one layout: the store-dump runs, then the export runs.
    def dump_runs(self, edb, layout, tag):
        outputs = {}
        for option in ("", "--list", "--spool", "--paths"):
            argv = [self.tools["store-dump"], edb, layout] + ([option] if option else [])
            code, out, err = self.run(argv)
            label = option.lstrip("-") or "tree"
            self.write_run_log(os.path.join(tag, "store-dump", label + ".txt"), argv, code, out, err)
            outputs[option] = out.decode("utf-8", "replace").splitlines()
        return folders_to_list(outputs["--paths"], outputs["--list"])

    def export_jobs(self, edb, layout, tag, folder_paths):
        jobs = []
        large = "-large" in os.path.basename(edb)
        for label, extra in SAVE_RUNS:
            mode = label if label in ("save-pst", "save-msg", "save-eml", "save-html") else label.rsplit("-", 1)[0]
            if large and extra[:1] == ["--split-bytes"]:
                extra = ["--split-bytes", LARGE_SPLIT_BYTES]  # a few parts, not a thousand
            jobs.append((os.path.join(tag, label), [self.tools["export-run"], edb, layout, mode, None] + extra))
        if large:
            folder_paths = folder_paths[:LARGE_LIST_FOLDERS]
        for index, folder in enumerate(folder_paths):
            safe = "%03d-%s" % (index, re.sub(r"[^A-Za-z0-9._-]", "_", folder))[:80]
            for mode in LIST_MODES:
                jobs.append((os.path.join(tag, "list", safe, mode),
                             [self.tools["export-run"], edb, layout, mode, None, "--folder", folder]))
        return jobs

    def export_run(self, rel, argv):
        dest = os.path.join(self.raw, rel)
        os.makedirs(dest)
        argv = list(argv)
        argv[4] = dest
        code, out, err = self.run(argv)
        self.write_run_log(os.path.join(rel, "run.txt"), argv, code, out, err)
        self.normalize_run(rel)

    # What one export run wrote (OUT/raw/REL) in its comparable form: the
    # list of files, and each file normalized.
    def normalize_run(self, rel):
        dest = os.path.join(self.raw, rel)
        shutil.rmtree(os.path.join(self.norm, rel, "files"), ignore_errors=True)
        listing = []
        for root, dirs, files in os.walk(dest):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                file_rel = os.path.relpath(path, dest)
                # The size of a file whose content is compared masked would
                # show the masked parts' lengths again.
                size = "-" if os.path.splitext(name)[1].lower() in MASKED_KINDS else os.path.getsize(path)
                listing.append("%s %s\n" % (file_rel, size))
                self.write_norm(os.path.join(rel, "files", file_rel + normal_suffix(name)), normalize_file(path, self))
            if not files and not dirs:
                listing.append("%s/ (empty folder)\n" % os.path.relpath(root, dest))
        self.write_norm(os.path.join(rel, "listing.txt"), "".join(listing))

    def renormalize(self):
        """Normalizes the raw outputs of a snapshot again (after a change
        of the normalizers)."""
        runs = []
        for root, dirs, files in os.walk(self.norm):
            if "run.txt" in files:
                runs.append(os.path.relpath(root, self.norm))
                dirs[:] = []
        os.makedirs(self.tmp, exist_ok=True)
        with concurrent.futures.ThreadPoolExecutor(self.args.jobs) as pool:
            for future in [pool.submit(self.normalize_run, rel) for rel in runs]:
                future.result()
        print("output-snapshot: %d export runs normalized again in %s" % (len(runs), self.out))

    def take(self):
        started = time.time()
        os.makedirs(self.out)
        for folder in (self.raw, self.norm, self.tmp, self.env["XDG_DATA_HOME"], self.env["HOME"]):
            os.makedirs(folder, exist_ok=True)
        samples = self.make_samples()
        pairs = [(edb, layout, "%s.%s" % (os.path.basename(edb), layout)) for edb, layouts in samples for layout in layouts]
        with concurrent.futures.ThreadPoolExecutor(self.args.jobs) as pool:
            folder_paths = list(pool.map(lambda p: self.dump_runs(*p), pairs))
            jobs = []
            for (edb, layout, tag), paths in zip(pairs, folder_paths):
                jobs.extend(self.export_jobs(edb, layout, tag, paths))
            for future in [pool.submit(self.export_run, rel, argv) for rel, argv in jobs]:
                future.result()
        elapsed = time.time() - started
        with open(os.path.join(self.out, "snapshot-info.txt"), "w") as f:
            f.write("tools: %s\nsibling: %s\ndatabases x layouts: %d\nexport runs: %d\nseconds: %.1f\n" %
                    (", ".join(self.tools.values()), self.env.get("VOSTREL_PATH", "-"), len(pairs), len(jobs), elapsed))
        print("output-snapshot: %d databases x layouts, %d export runs, %.1f s -> %s" %
              (len(pairs), len(jobs), elapsed, self.out))


def folders_to_list(paths_lines, list_lines):
    """The folder paths the list modes run on: those whose folder lists rows,
    and the first one that lists none. store-dump prints the folders in the
    same order with --paths and --list; when the counts disagree, all."""
    paths = [line[len("path "):] for line in paths_lines if line.startswith("path ")]
    has_rows = []
    for line in list_lines:
        stripped = line.lstrip(" ")
        if stripped.startswith("folder "):
            has_rows.append(False)
        elif stripped.startswith("row\t") and has_rows:
            has_rows[-1] = True
    if len(has_rows) != len(paths):
        return paths
    chosen, empty_taken = [], False
    for path, rows in zip(paths, has_rows):
        if rows or not empty_taken:
            chosen.append(path)
            empty_taken = empty_taken or not rows
    return chosen


# --------------------------------------------------------- normalizers
MASKED_KINDS = (".eml", ".msg", ".pst")
MESSAGE_ID_VALUE = re.compile(r"(?im)^(Message-Id:[ \t]*)\S.*?(?=\r?$)")
BOUNDARY_VALUE = re.compile(r'(?i)boundary="?([^";\r\n]+)"?')


def mask_mime_text(text):
    """Masks what two runs of one export write differently in a MIME text:
    the Message-Id value and the MIME boundaries (numbered in order)."""
    text = MESSAGE_ID_VALUE.sub(r"\1<message-id>", text)
    for number, boundary in enumerate(dict.fromkeys(BOUNDARY_VALUE.findall(text))):
        text = text.replace(boundary, "<boundary-%d>" % number)
    return text


def normal_suffix(name):
    ext = os.path.splitext(name)[1].lower()
    return ".txt" if ext in (".pst", ".msg") else ""


def normalize_file(path, snap):
    ext = os.path.splitext(path)[1].lower()
    if ext == ".pst":
        return pst_text(path, snap)
    if ext == ".msg":
        return msg_text(path)
    with open(path, "rb") as f:
        data = f.read()
    if ext == ".eml":
        data = mask_mime_text(data.decode("latin-1")).encode("latin-1")
    if ext in (".htm", ".html"):
        data = HTML_MODIFIED_ROW.sub(rb"\1<time>\2", data)
    return data


PFF_TIME_LINE = re.compile(r"(?im)^(\s*(Creation|Modification) time:).*$")
# ItemValues.txt blocks of the creation (0x3007) and modification (0x3008)
# time: their hex value lines.
PFF_TIME_VALUE = re.compile(r"(Entry type:\s*0x0000300[78]\nValue type:\s*0x00000040\nValue:\n)0x00000000:[^\n]*")
# ItemValues.txt blocks of the transport headers (0x007d) and the Internet
# message id (0x1035): their hex dumps, whose length follows the Message-Id
# and boundaries (InternetHeaders.txt shows the same text, masked).
PFF_HEADER_VALUE = re.compile(r"(Entry type:\s*0x0000(?:007d|1035)\nValue type:\s*0x0000001[ef]\nValue:\n)(0x[0-9a-f]{8}:[^\n]*\n)+")


# The message size (0x0e08) and pffexport's "Size:" line of each message:
# they follow the length of the Message-Id, which is random.
PFF_SIZE_VALUE = re.compile(r"(Entry type:\s*0x00000e08\nValue type:\s*0x00000003\nValue:\n)0x00000000:[^\n]*")
PFF_SIZE_LINE = re.compile(r"(?m)^(Size:)[ \t]+\d+$")
# An HTML export's "Modified:" row of a note or journal item: the time of
# the export.
HTML_MODIFIED_ROW = re.compile(rb"(<tr><th>Modified:</th><td>)[^<]*(</td></tr>)")


def pst_text(path, snap):
    target = os.path.join(snap.tmp, "pff-" + hashlib.sha1(path.encode()).hexdigest())
    shutil.rmtree(target + ".export", ignore_errors=True)
    code, out, err = snap.run(["pffexport", "-d", "-f", "all", "-m", "all", "-q", "-t", target, path])
    parts = ["pffexport exit: %s\n" % code]
    if code != 0:
        parts.append(snap.mask_paths(out) + snap.mask_paths(err))
    for suffix in (".export", ".orphans", ".recovered"):
        tree = target + suffix
        if not os.path.isdir(tree):
            continue
        for root, dirs, files in os.walk(tree):
            dirs.sort()
            for name in sorted(files):
                file_path = os.path.join(root, name)
                with open(file_path, "rb") as f:
                    text = f.read().decode("utf-8", "replace")
                text = PFF_TIME_VALUE.sub(r"\1<time>", PFF_TIME_LINE.sub(r"\1 <time>", text))
                text = PFF_HEADER_VALUE.sub(r"\1<headers>\n", text)
                text = PFF_SIZE_LINE.sub(r"\1 <size>", PFF_SIZE_VALUE.sub(r"\1<size>", text))
                if name == "InternetHeaders.txt":
                    text = mask_mime_text(text)
                parts.append("=== %s%s/%s\n%s\n" % (suffix, "" if root == tree else "/" + os.path.relpath(root, tree),
                                                      name, text))
            if not files and not dirs:
                parts.append("=== %s/%s (empty folder)\n" % (suffix, os.path.relpath(root, tree)))
        shutil.rmtree(tree, ignore_errors=True)
    return "".join(parts)


# MSG: the property ids that name or stamp an item rather than hold its
# content; their values differ from run to run.
MSG_ID_PROPERTIES = {
    0x0FFF,  # entry id
    0x0FF9,  # record key
    0x300B,  # search key
    0x0071,  # conversation index (holds a time)
    0x1035,  # Internet message id
    0x65E2,  # change key
    0x65E3,  # predecessor change list
    0x0FF8,  # mapping signature
    0x3013,  # instance key
}
PT_SYSTIME = 0x0040
SUBSTG = re.compile(r"^__substg1\.0_([0-9A-Fa-f]{4})([0-9A-Fa-f]{4})(-[0-9A-Fa-f]{8})?$")


def msg_value_text(prop_type, data):
    if prop_type == 0x001F:
        return "unicode %r" % mask_mime_text(data.decode("utf-16-le", "replace"))
    if prop_type == 0x001E:
        return "string8 %r" % mask_mime_text(data.decode("latin-1"))
    return "bytes[%d] %s" % (len(data), data.hex())


def msg_properties_stream(data, header_size, stream_sizes):
    """stream_sizes: the size of each __substg1.0_ stream of the storage by
    its tag; a variable-length entry's size is shown against it."""
    lines = ["  header %s\n" % data[:header_size].hex()]
    for offset in range(header_size, len(data) - 15, 16):
        tag, flags = struct.unpack_from("<II", data, offset)
        value = data[offset + 8:offset + 16]
        prop_id, prop_type = tag >> 16, tag & 0xFFFF
        if prop_type == PT_SYSTIME:
            shown = "<time>"
        elif prop_id in MSG_ID_PROPERTIES:
            shown = "<id>"
        elif tag in stream_sizes:
            size = struct.unpack_from("<I", value)[0]
            shown = "size stream%+d %s" % (size - stream_sizes[tag], value[4:].hex())
        else:
            shown = value.hex()
        lines.append("  %08X flags %08X %s\n" % (tag, flags, shown))
    return "".join(lines)


def msg_text(path):
    import olefile  # python3-olefile
    try:
        ole = olefile.OleFileIO(path)
    except Exception as e:  # not a compound file: compare its bytes
        with open(path, "rb") as f:
            return "not a compound file (%s): %s\n" % (e, f.read().hex())
    lines = []
    entries = sorted(ole.listdir(streams=True, storages=True), key=lambda p: [s.lower() for s in p])
    for entry in entries:
        name = "/".join(entry)
        if ole.get_type(entry) == olefile.STGTY_STORAGE:
            lines.append("storage %s\n" % name)
            continue
        data = ole.openstream(entry).read()
        leaf = entry[-1]
        m = SUBSTG.match(leaf)
        if leaf == "__properties_version1.0":
            parent = entry[-2] if len(entry) > 1 else ""
            header = 32 if len(entry) == 1 else 24 if parent.startswith("__substg1.0_3701") else 8
            sizes = {}
            for other in entries:
                sub = SUBSTG.match(other[-1])
                if other[:-1] == entry[:-1] and sub and not sub.group(3) and ole.get_type(other) == olefile.STGTY_STREAM:
                    sizes[int(sub.group(1) + sub.group(2), 16)] = ole.get_size(other)
            lines.append("stream %s\n%s" % (name, msg_properties_stream(data, header, sizes)))
        elif m:
            prop_id, prop_type = int(m.group(1), 16), int(m.group(2), 16)
            if prop_id in MSG_ID_PROPERTIES:
                shown = "<id>"
            elif m.group(3):  # one value of a multi-valued property
                shown = msg_value_text(prop_type & ~0x1000, data)
            else:
                shown = msg_value_text(prop_type, data)
            lines.append("stream %s = %s\n" % (name, shown))
        else:
            lines.append("stream %s = bytes[%d] %s\n" % (name, len(data), data.hex()))
    ole.close()
    return "".join(lines)


# -------------------------------------------------------------- compare
def tree_files(root):
    found = {}
    norm = os.path.join(root, "norm")
    for folder, dirs, files in os.walk(norm):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, norm)] = path
    return found


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        return data.decode("utf-8").splitlines(keepends=True), False
    except UnicodeDecodeError:
        return [data.hex()[i:i + 64] + "\n" for i in range(0, len(data) * 2, 64)], True


def changed_positions(a, b):
    """Positions of `a` that the edit from a to b touches: replaced or
    deleted lines by index, insertions as ("ins", index)."""
    touched = set()
    for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if op == "equal":
            continue
        touched.update(range(i1, i2))
        if i1 == i2:
            touched.add(("ins", i1))
    return touched


def unexpected_changes(b1, b2, after):
    """The hunks of b1 -> after that b1 -> b2 does not explain."""
    if len(b1) == len(b2) == len(after):
        # The usual case, and quick on large files: line for line.
        hunks = []
        for i, (one, two, three) in enumerate(zip(b1, b2, after)):
            if one != three and one == two:
                if hunks and hunks[-1][1] == i:
                    hunks[-1] = (hunks[-1][0], i + 1, hunks[-1][2], i + 1)
                else:
                    hunks.append((i, i + 1, i, i + 1))
        return hunks
    noisy = changed_positions(b1, b2) if b1 != b2 else set()
    hunks = []
    for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, b1, after, autojunk=False).get_opcodes():
        if op == "equal":
            continue
        positions = set(range(i1, i2)) if i1 != i2 else {("ins", i1)}
        # An insertion next to a noisy line may be that line's new form.
        if i1 == i2 and (i1 in noisy or i1 - 1 in noisy):
            continue
        if positions <= noisy:
            continue
        hunks.append((i1, i2, j1, j2))
    return hunks


def compare(args):
    trees = [tree_files(t) for t in (args.before1, args.before2, args.after)]
    for t, files in zip((args.before1, args.before2, args.after), trees):
        if not files:
            print("output-snapshot: %s has no norm folder" % t, file=sys.stderr)
            return 2
    b1, b2, after = trees
    problems = []
    for rel in sorted(set(b1) | set(after)):
        in_b1, in_b2, in_after = rel in b1, rel in b2, rel in after
        if in_b1 and not in_after:
            if in_b2:
                problems.append("missing in after: %s" % rel)
            continue
        if in_after and not in_b1:
            if not in_b2:
                problems.append("new in after: %s" % rel)
            continue
        with open(b1[rel], "rb") as f1, open(after[rel], "rb") as f3:
            if f1.read() == f3.read():
                continue
        lines1, binary = read_lines(b1[rel])
        lines3, _ = read_lines(after[rel])
        lines2 = read_lines(b2[rel])[0] if in_b2 else []
        hunks = unexpected_changes(lines1, lines2 if in_b2 else lines1, lines3)
        if not hunks:
            continue
        shown = ["differs: %s%s\n" % (rel, " (binary, as hex)" if binary else "")]
        budget = args.max_lines
        for i1, i2, j1, j2 in hunks:
            shown.append("  @@ before line %d, after line %d\n" % (i1 + 1, j1 + 1))
            for line in lines1[i1:i2]:
                shown.append("  - " + line.rstrip("\n") + "\n")
            for line in lines3[j1:j2]:
                shown.append("  + " + line.rstrip("\n") + "\n")
            budget -= (i2 - i1) + (j2 - j1)
            if budget <= 0:
                shown.append("  ... (more differences cut)\n")
                break
        problems.append("".join(shown).rstrip("\n"))
    for problem in problems:
        print(problem)
    print("output-snapshot: %d files compared, %d unexpected difference(s)" % (len(set(b1) | set(after)), len(problems)))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    snap = sub.add_parser("snapshot")
    snap.add_argument("bin")
    snap.add_argument("out")
    snap.add_argument("--jobs", type=int, default=4)
    snap.add_argument("--samples-from")
    snap.add_argument("--large-count", type=int, default=0)
    snap.add_argument("--only", default="", help="a pattern the sample names must match (a quick partial check)")
    here = os.path.dirname(os.path.abspath(__file__))
    snap.add_argument("--testdata", default=os.path.normpath(os.path.join(here, "..", "..", "..", "..", "shared",
                                                                          "testdata", "ese")))
    again = sub.add_parser("renormalize")
    again.add_argument("out")
    again.add_argument("--jobs", type=int, default=4)
    cmp = sub.add_parser("compare")
    cmp.add_argument("before1")
    cmp.add_argument("before2")
    cmp.add_argument("after")
    cmp.add_argument("--max-lines", type=int, default=40)
    args = parser.parse_args()
    if args.command == "snapshot":
        if os.path.exists(args.out):
            parser.error("%s exists already" % args.out)
        Snapshot(args).take()
        return 0
    if args.command == "renormalize":
        Snapshot(args).renormalize()
        return 0
    return compare(args)


if __name__ == "__main__":
    sys.exit(main())
