#!/usr/bin/env python3
"""Checks of what a user or a packager gets: the installed tree, the library's CMake package
and the Debian packages with the programs started from them.

Usage: packaging_test.py SETTINGS.json STEP
  install        cmake --install into a fresh scratch prefix; check the files that land there
  copyright      the installed copyright files of the packages, read as Debian's
                 machine-readable format (needs python3-debian)
  install-system-user  the installed sysusers.d and tmpfiles.d entries, read from the
                 prefix /usr/local of a scratch root as at boot, make the logger's user and
                 folder there
  consumer DIR   build and run tests/packaging/consumer against the prefix DIR
  deb-build      cpack the build tree into scratch, extract every package into one root
  deb-fields     the packages' control fields and contents; no Qt or X in what the command's
                 packages depend on or recommend
  deb-system-user  the package's postinst makes the logger's user and folder in a scratch root
  deb-lintian    lintian on every package: no error, no warning, and every override with its
                 reason written above it in the package's override file
  deb-adcdecode  the extracted adcdecode decodes a line and tells the version
  deb-adcreader  the extracted adcreader opens its window under the X server of $DISPLAY with
                 the X11 class the desktop entry names, and ends with 0 when it is closed

SETTINGS.json is written by CMake (tests/packaging/CMakeLists.txt): the build tree, the
install directories, the version and the names. A step that needs an earlier one's output is
a CTest fixture of it.
"""
import configparser
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.ports import free_port  # noqa: E402

SKIP = 77  # the CTest SKIP_RETURN_CODE of these tests


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(*command, stdin=None, env=None, cwd=None):
    done = subprocess.run(command, input=stdin, capture_output=True, text=True, env=env,
                          cwd=cwd, check=False)
    if done.returncode != 0:
        raise Failure("%s exited with %d\n%s%s" % (" ".join(command), done.returncode,
                                                   done.stdout, done.stderr))
    return done.stdout


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def files_under(root):
    """Every file and symbolic link below root, as paths relative to it."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def window_program_files(d, name, appstream_id):
    """A window program, its menu entry, its icons and its AppStream description."""
    return {
        d["bin"] + "/" + name,
        d["data"] + "/applications/%s.desktop" % name,
        d["data"] + "/icons/hicolor/32x32/apps/%s.png" % name,
        d["data"] + "/icons/hicolor/scalable/apps/%s.svg" % name,
        d["data"] + "/metainfo/%s.metainfo.xml" % appstream_id,
    }


# The packages, by install component: runtime is the command with its logger, for a board
# without a display; windows the window programs.
PACKAGES = {"runtime": "adcdecode", "windows": "adcreader", "development": "libadcdecoder-dev",
            "mqtt": "adcdecode-mqtt", "influx": "adcdecode-influx"}

# adcdecode's modules, each loaded only by the option that needs it and packaged on its own
# with the libraries it brings: component -> (the file, the libraries its package depends on).
MODULES = {"mqtt": ("mqtt.so", ["libmosquitto1", "libssl3"]),  # --publish
           "influx": ("influx.so", ["libcurl4"])}  # --influx


def modules(s):
    return [c for c in MODULES if s.get("with_" + c)]


def with_windows(s):
    return s["with_ui"] or s.get("with_monitor")


def components(s):
    """The install components, each a package of its own."""
    return ["runtime"] + (["windows"] if with_windows(s) else []) + ["development"] + modules(s)


# The libraries of a display that the command's packages must not bring, by the beginnings of
# their Debian package names: Qt, QCustomPlot, X (Xlib, XCB) and OpenGL.
GRAPHICAL = ("libqt6", "libqcustomplot", "libxcb", "libx11", "libgl")


def relations(field):
    """The package names of a Depends or Recommends field, alternatives included."""
    return [choice.split()[0] for relation in field.split(",") if relation.strip()
            for choice in relation.split("|")]


def expected_files(s, component):
    """What one install component puts below the prefix: the exact files, and for the parts
    whose names follow the sources (headers, per-configuration target files) a folder and an
    ending that every further file there must have."""
    d = s["dirs"]
    documents = {d["data"] + "/doc/%s/%s" % (PACKAGES[component], name)
                 for name in ["copyright", "changelog.gz"]}
    if component in MODULES:
        return documents | {s["module_dir"] + "/" + MODULES[component][0]}, []
    if component == "runtime":
        return documents | {d["bin"] + "/adcdecode", d["man"] + "/man1/adcdecode.1.gz",
                            # the unattended logger's template unit, its user and folder, and
                            # an example of its configuration
                            "lib/systemd/system/adcdecode@.service",
                            "lib/sysusers.d/adcdecode.conf", "lib/tmpfiles.d/adcdecode.conf",
                            d["data"] + "/doc/adcdecode/examples/adcdecode-example.conf"}, []
    if component == "windows":
        exact = set(documents)
        if s["with_ui"]:
            exact |= {d["data"] + "/lintian/overrides/adcreader"}
            exact |= window_program_files(d, "adcreader", s["appstream_id"])
        if s.get("with_monitor"):
            exact |= window_program_files(d, "adcmonitor", s["monitor_appstream_id"])
            exact |= {d["man"] + "/man1/adcmonitor.1.gz"}
        return exact, []
    cmake_dir = d["lib"] + "/cmake/AdcDecoder"
    exact = documents | {
        d["include"] + "/adcreader/decoder/Decoder.h",
        d["lib"] + "/libadcdecoder.a",
        cmake_dir + "/AdcDecoderConfig.cmake",
        cmake_dir + "/AdcDecoderConfigVersion.cmake",
        cmake_dir + "/AdcDecoderTargets.cmake",
    }
    return exact, [(d["include"] + "/adcreader/decoder/", ".h"),
                   (cmake_dir + "/AdcDecoderTargets-", ".cmake")]


def check_files(found, expected, where):
    exact, patterns = expected
    missing = sorted(exact - found)
    check(not missing, "%s lacks %s" % (where, ", ".join(missing)))
    extra = sorted(f for f in found - exact
                   if not any(f.startswith(p) and f.endswith(e) for p, e in patterns))
    check(not extra, "%s holds unexpected files: %s" % (where, ", ".join(extra)))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path + " is not a PNG")
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    parser = configparser.RawConfigParser(delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    check(parser.read(path, encoding="utf-8") and parser.has_section("Desktop Entry"),
          path + " is no desktop entry")
    return parser["Desktop Entry"]


def check_program_names(s, prefix, program, appstream_id, entry, binaries):
    """The names that tie a window program to its desktop entry, icon and AppStream file, as
    installed below prefix: `entry` the keys its desktop entry must have, `binaries` the
    programs its AppStream file must provide."""
    d = s["dirs"]
    found = desktop_entry(os.path.join(prefix, d["data"], "applications/%s.desktop" % program))
    for key, value in entry:
        check(found.get(key) == value, "%s desktop entry: %s=%s, expected %s"
              % (program, key, found.get(key), value))
    check(png_size(os.path.join(prefix, d["data"], "icons/hicolor/32x32/apps/%s.png" % program))
          == (32, 32), "%s's hicolor 32x32 icon is not 32 x 32 pixels" % program)
    metainfo = open(os.path.join(prefix, d["data"], "metainfo/%s.metainfo.xml" % appstream_id),
                    encoding="utf-8").read()
    for text in (["<id>%s</id>" % appstream_id,
                  '<launchable type="desktop-id">%s.desktop</launchable>' % program]
                 + ["<binary>%s</binary>" % binary for binary in binaries]):
        check(text in metainfo, "%s metainfo lacks %s" % (program, text))


def check_desktop_names(s, prefix):
    """adcreader's names, and adcmonitor's where it is built."""
    check_program_names(s, prefix, "adcreader", s["appstream_id"],
                        [("Exec", "adcreader"), ("TryExec", "adcreader"), ("Icon", "adcreader"),
                         ("StartupWMClass", "adcreader"), ("Terminal", "false")],
                        ["adcreader"])  # adcdecode is in a package of its own
    if s.get("with_monitor"):
        check_program_names(s, prefix, "adcmonitor", s["monitor_appstream_id"],
                            [("Exec", "adcmonitor %f"), ("TryExec", "adcmonitor"),
                             ("Icon", "adcmonitor"), ("StartupWMClass", "adcmonitor")],
                            ["adcmonitor"])


# ---- install ----------------------------------------------------------------------------

def step_install(s):
    prefix = fresh_dir(s["prefix"])
    run(s["cmake"], "--install", s["build_dir"], "--prefix", prefix)
    found = files_under(prefix)
    exact, patterns = set(), []
    for component in components(s):
        files = expected_files(s, component)
        exact |= files[0]
        patterns += files[1]
    check_files(found, (exact, patterns), prefix)
    programs = ["adcreader", "adcdecode"] if s["with_ui"] else ["adcdecode"]
    for program in programs + (["adcmonitor"] if s.get("with_monitor") else []):
        check(os.access(os.path.join(prefix, s["dirs"]["bin"], program), os.X_OK),
              program + " is not executable")
    if s["with_ui"]:
        check_desktop_names(s, prefix)


# ---- copyright --------------------------------------------------------------------------

COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def words(text):
    return " ".join(text.split())


def step_copyright(s):
    import debian.copyright  # python3-debian: Debian's own reader of the format

    license_text = open(s["license_file"], encoding="utf-8").read()
    check("Copyright (c) 2026 The adcreader developers" in license_text,
          "LICENSE lacks the project's copyright line")
    permission = words(license_text.split("The adcreader developers", 1)[1])
    for package in [PACKAGES[c] for c in components(s)]:
        path = os.path.join(s["prefix"], s["dirs"]["data"], "doc", package, "copyright")
        with open(path, encoding="utf-8") as f:
            try:
                parsed = debian.copyright.Copyright(f, strict=True)
            except (debian.copyright.Error, ValueError) as error:
                raise Failure("%s: not in the machine-readable format: %s" % (path, error))
        check(parsed.header.format == COPYRIGHT_FORMAT, "%s: Format %r" % (path,
                                                                           parsed.header.format))
        check(parsed.header.upstream_name == "adcreader", path + ": Upstream-Name")
        # The paragraph that covers the project's own sources.
        ours = parsed.find_files_paragraph("decoder/Decoder.h")
        check(ours is not None, path + ": no Files paragraph covers the sources")
        check(ours.copyright == "2026 The adcreader developers",
              "%s: Copyright %r" % (path, ours.copyright))
        check(ours.license.synopsis == "Expat", "%s: License %r" % (path, ours.license.synopsis))
        # Every licence named is written out: in its Files paragraph or in one of its own.
        texts = {p.license.synopsis: p.license.text for p in parsed.all_license_paragraphs()}
        for paragraph in parsed.all_files_paragraphs():
            name = paragraph.license.synopsis
            check(paragraph.license.text or texts.get(name),
                  "%s: licence %s has no text" % (path, name))
        check(words(texts.get("Expat", "")) == permission,
              "%s: the Expat text differs from LICENSE" % path)


# ---- consumer ---------------------------------------------------------------------------

CONSUMER_OUTPUT = """\
AdcDecoder {version}
#ADC,1,0271 raw -> ADC|1|0271|
#ADC,1,0271 v1024 -> ADC|1|1.3232421875|
#ADC,1,0271 v1023 -> ADC|1|1.34837732160313|
#ADC,1,0271 rt -> ADC|1|1477.01714044025|
#ADC,1,0271 temp -> ADC|1|14.426 C|
#ADC,1,abc rt -> ADC|1||'abc' is not a valid integer value
ADC,1,0271 raw -> || Not #|
#ADX,1,0271 raw -> || Not ADC|
EConvertError: '12.5' is not a valid integer value
"""


def step_consumer(s, prefix):
    build = tempfile.mkdtemp(prefix="consumer-", dir=s["scratch"])
    try:
        run(s["cmake"], "-S", s["consumer_source"], "-B", build, "-G", s["generator"],
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_CXX_COMPILER=" + s["cxx"],
            "-DCMAKE_CXX_FLAGS=" + s["consumer_flags"], "-DCMAKE_PREFIX_PATH=" + prefix,
            "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF")
        cache = open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8").read()
        found_at = [l.split("=", 1)[1] for l in cache.splitlines()
                    if l.startswith("AdcDecoder_DIR:")]
        check(found_at and os.path.realpath(found_at[0]).startswith(os.path.realpath(prefix)),
              "AdcDecoder was found at %s, not below %s" % (found_at, prefix))
        run(s["cmake"], "--build", build)
        output = run(os.path.join(build, "decode_lines"), env=dict(os.environ, LC_ALL="C"))
        expected = CONSUMER_OUTPUT.format(version=s["version"])
        check(output == expected, "consumer output:\n%s\nexpected:\n%s" % (output, expected))
    finally:
        shutil.rmtree(build, ignore_errors=True)


# ---- Debian packages --------------------------------------------------------------------

def debs(s):
    """The package files cpack made, by component, as {component: path}."""
    arch = run("dpkg", "--print-architecture").strip()
    return {c: os.path.join(s["deb_dir"], "%s_%s_%s.deb" % (PACKAGES[c], s["version"], arch))
            for c in components(s)}


def step_deb_build(s):
    out = fresh_dir(s["deb_dir"])
    run(s["cpack"], "--config", os.path.join(s["build_dir"], "CPackConfig.cmake"), "-B", out)
    root = fresh_dir(s["deb_root"])
    for component, path in debs(s).items():
        check(os.path.isfile(path), "cpack made no " + path)
        run("dpkg", "-x", path, root)


SYNOPSES = {
    "runtime": "decoder for analog-to-digital converter reading lines",
    "windows": "window programs for analog-to-digital converter reading lines",
    "development": "decoder library of adcreader (static library and headers)",
    "mqtt": "MQTT publishing for adcdecode",
    "influx": "InfluxDB writes for adcdecode",
}


def step_deb_fields(s):
    arch = run("dpkg", "--print-architecture").strip()
    for component, path in debs(s).items():
        fields = {f: run("dpkg-deb", "-f", path, f).strip()
                  for f in ["Package", "Version", "Architecture", "Maintainer", "Description",
                            "Depends", "Recommends", "Section", "Homepage"]}
        name = os.path.basename(path).split("_")[0]
        for field, value in [("Package", name), ("Version", s["version"]),
                             ("Architecture", arch), ("Maintainer", s["maintainer"]),
                             ("Homepage", s["homepage"])]:
            check(fields[field] == value, "%s: %s is %r, expected %r"
                  % (name, field, fields[field], value))
        description = fields["Description"].splitlines()
        check(description[0] == SYNOPSES[component], "%s: synopsis %r, expected %r"
              % (name, description[0], SYNOPSES[component]))
        check(len(description) > 2, name + ": no long description")
        contents = {line.split()[-1][len("./usr/"):] for line in
                    run("dpkg-deb", "-c", path).splitlines() if not line.startswith("d")}
        check_files(contents, expected_files(s, component), name)
        depends = relations(fields["Depends"])
        version = "(= %s)" % s["version"]
        if component != "windows":
            # A headless board installs these: nothing of a display, asked for or recommended.
            graphical = [n for n in depends + relations(fields["Recommends"])
                         if n.startswith(GRAPHICAL)]
            check(not graphical, "%s brings %s (Depends %r, Recommends %r)"
                  % (name, graphical, fields["Depends"], fields["Recommends"]))
        if component == "runtime":
            # Computed from the program by dpkg-shlibdeps: the C and C++ run-time libraries;
            # the modules' libraries only with the modules, which the package recommends.
            needed = ["libc6", "libstdc++6", "adduser"]  # adduser: the postinst without systemd
            missing = [n for n in needed if n not in depends]
            check(not missing, "adcdecode Depends %r lacks %s" % (fields["Depends"], missing))
            check("(>=" in fields["Depends"], "adcdecode Depends has no versions")
            optional = [n for c in modules(s) for n in MODULES[c][1] if n in depends]
            check(not optional, "adcdecode depends on %s, which only a module needs" % optional)
            recommends = ", ".join("%s %s" % (PACKAGES[c], version) for c in modules(s))
            check(fields["Recommends"] == recommends, "adcdecode Recommends %r, expected %r"
                  % (fields["Recommends"], recommends))
        if component == "windows":
            # Qt's, and QCustomPlot's with adcmonitor; the command only recommended.
            needed = ["libc6", "libstdc++6"] + (["libqt6widgets6", "libqt6gui6", "libqt6core6"]
                                                if s["with_ui"] else [])
            needed += ["libqcustomplot2.1-qt6", "libqt6svg6"] if s.get("with_monitor") else []
            missing = [n for n in needed if n not in depends]
            check(not missing, "adcreader Depends %r lacks %s" % (fields["Depends"], missing))
            check("adcdecode" not in depends, "adcreader Depends %r: the command is only "
                  "recommended" % fields["Depends"])
            check(fields["Recommends"] == "adcdecode " + version,
                  "adcreader Recommends %r, expected adcdecode %s" % (fields["Recommends"],
                                                                      version))
        if component in MODULES:
            needed = ["libc6", "adcdecode"] + MODULES[component][1]
            missing = [n for n in needed if n not in depends]
            check(not missing, "%s Depends %r lacks %s" % (name, fields["Depends"], missing))
            check("adcdecode " + version in fields["Depends"],
                  "%s Depends %r: not of adcdecode's version" % (name, fields["Depends"]))
    if s["with_ui"]:
        check_desktop_names(s, os.path.join(s["deb_root"], "usr"))


# ---- the logger's system user -----------------------------------------------------------

def system_root(s, name):
    """A scratch root for systemd-sysusers and systemd-tmpfiles (--root): Debian's group
    dialout already there, no user adcdecode, no /etc/adcdecode."""
    root = fresh_dir(os.path.join(s["scratch"], name))
    os.makedirs(os.path.join(root, "etc"))
    for name, text in [("passwd", "root:x:0:0:root:/root:/bin/sh\n"),
                       ("group", "root:x:0:\ndialout:x:20:\n")]:
        with open(os.path.join(root, "etc", name), "w", encoding="utf-8") as f:
            f.write(text)
    return root


def check_system_user(root):
    """What the unit needs in root: the system user adcdecode with a group of its own and no
    login, in dialout; the folder of the configurations."""
    def table(name):
        with open(os.path.join(root, "etc", name), encoding="utf-8") as f:
            return {line.split(":")[0]: line.rstrip("\n").split(":") for line in f if line.strip()}
    users, groups = table("passwd"), table("group")
    check("adcdecode" in users, "%s/etc/passwd has no user adcdecode" % root)
    _, _, uid, gid, _, home, shell = users["adcdecode"]
    check(0 < int(uid) < 1000, "adcdecode's uid %s is no system user's" % uid)
    check(groups.get("adcdecode", [None, None, None])[2] == gid,
          "adcdecode's group %s is not the group adcdecode: %s" % (gid, groups.get("adcdecode")))
    check((home, shell) == ("/nonexistent", "/usr/sbin/nologin"),
          "adcdecode's home and shell: %s %s" % (home, shell))
    check(groups["dialout"][2] == "20" and "adcdecode" in groups["dialout"][3].split(","),
          "adcdecode is not in dialout: %s" % groups["dialout"])
    folder = os.path.join(root, "etc/adcdecode")
    check(os.path.isdir(folder), folder + " was not made")
    info = os.stat(folder)
    check((info.st_mode & 0o7777, info.st_uid) == (0o755, 0),
          "%s: mode %o, owner %d" % (folder, info.st_mode & 0o7777, info.st_uid))


def no_system_tools():
    """Why the user cannot be made here, or None: the tools, and root for the owners."""
    for tool in ["systemd-sysusers", "systemd-tmpfiles"]:
        if not shutil.which(tool):
            return "no " + tool
    return None if os.geteuid() == 0 else "not root: the folder's owner cannot be set"


def step_install_system_user(s):
    """The source install's entries, read by systemd-sysusers and systemd-tmpfiles as at boot
    (no file named) from a root whose /usr/local holds them."""
    if no_system_tools():
        print(no_system_tools())
        return SKIP
    root = system_root(s, "source-root")
    for kind in ["sysusers.d", "tmpfiles.d"]:
        folder = os.path.join(root, "usr/local/lib", kind)
        os.makedirs(folder)
        shutil.copy(os.path.join(s["prefix"], "lib", kind, "adcdecode.conf"), folder)
    run("systemd-sysusers", "--root=" + root)
    run("systemd-tmpfiles", "--root=" + root, "--create")
    check_system_user(root)


def step_deb_system_user(s):
    """The package's postinst, as dpkg runs it for a root of its own (DPKG_ROOT), with the
    package's files extracted there."""
    if no_system_tools():
        print(no_system_tools())
        return SKIP
    root = system_root(s, "deb-system-root")
    package = debs(s)["runtime"]
    run("dpkg", "-x", package, root)
    control = os.path.join(s["scratch"], "deb-control")
    shutil.rmtree(control, ignore_errors=True)
    run("dpkg-deb", "-e", package, control)
    run(os.path.join(control, "postinst"), "configure", env=dict(os.environ, DPKG_ROOT=root))
    check_system_user(root)


def step_deb_lintian(s):
    """Debian's package checker on every package: no error and no warning, and each override
    (a tag lintian would have reported) with the reason for it written above it."""
    if not shutil.which("lintian"):
        print("no lintian here")
        return SKIP
    paths = list(debs(s).values())
    done = subprocess.run(["lintian", "--tag-display-limit", "0", "--show-overrides"] + paths,
                          capture_output=True, text=True, check=False)
    tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:", "O:")]
    reported = [line for line in tags if not line.startswith("O:")]
    check(done.returncode == 0 and not reported, "lintian reports:\n" + "\n".join(
        reported or [done.stderr]))
    for package in [PACKAGES[c] for c in components(s)]:
        path = os.path.join(s["deb_root"], "usr", s["dirs"]["data"], "lintian/overrides", package)
        if not os.path.exists(path):
            continue
        lines = [line.strip() for line in open(path, encoding="utf-8")]
        for number, line in enumerate(lines):
            if line and not line.startswith("#"):
                check(number > 0 and lines[number - 1].startswith("#"),
                      "%s: the override %r has no reason above it" % (path, line))
    print("\n".join(tags))


def step_deb_adcdecode(s):
    program = os.path.join(s["deb_root"], "usr", s["dirs"]["bin"], "adcdecode")
    env = dict(os.environ, LC_ALL="C")
    rows = [  # (arguments, input, expected output)
        (["--mode", "temp"], "#ADC,1,0271\r\n", "14.426 C\n"),
        (["--mode", "v1023", "--decimal", ","], "#ADC,1,0271\n#ADX,1,0271\n",
         "1,34837732160313\n Not ADC\n"),
        (["--version"], "", "adcdecode %s\n" % s["version"]),
    ]
    for arguments, stdin, expected in rows:
        output = run(program, *arguments, stdin=stdin, env=env)
        check(output == expected, "adcdecode %s: %r, expected %r"
              % (" ".join(arguments), output, expected))
    if s.get("with_mqtt"):
        # The packaged program finds its MQTT module and the libraries that the module needs:
        # it tries the broker (a port of this machine where nobody listens) and queues.
        port = free_port()
        done = subprocess.run([program, "--publish", "mqtt://127.0.0.1:%d/lab" % port,
                               "--drain-timeout", "0"], input="#ADC,1,0271\n", env=env,
                              capture_output=True, text=True)
        check(done.returncode == 3 and "cannot reach the broker 127.0.0.1:%d" % port in done.stderr,
              "adcdecode --publish: status %d, %r" % (done.returncode, done.stderr))


def step_deb_adcmonitor(s):
    """The packaged adcmonitor answers --version and refuses a bad option without a display."""
    program = os.path.join(s["deb_root"], "usr", s["dirs"]["bin"], "adcmonitor")
    env = dict(os.environ, LC_ALL="C")
    env.pop("DISPLAY", None)
    env.pop("LD_LIBRARY_PATH", None)
    output = run(program, "--version", env=env)
    check(output == "adcmonitor %s\n" % s["version"], "adcmonitor --version: %r" % output)
    bad = subprocess.run([program, "--mode", "volts"], env=env, capture_output=True, text=True)
    check(bad.returncode == 2 and bad.stderr.startswith("adcmonitor: invalid mode"),
          "adcmonitor --mode volts: status %d, %r" % (bad.returncode, bad.stderr))


def x_window(pid, deadline=20.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid),
                                "--name", "^Form1$"], capture_output=True, text=True).stdout
        if found.split():
            return found.split()[0]
        time.sleep(0.05)
    raise Failure("no window Form1 within %g s" % deadline)


def step_deb_adcreader(s):
    if not os.environ.get("DISPLAY"):
        print("no X display (DISPLAY is not set): run under scripts/with-x11.sh")
        return SKIP
    program = os.path.join(s["deb_root"], "usr", s["dirs"]["bin"], "adcreader")
    entry = desktop_entry(os.path.join(s["deb_root"], "usr", s["dirs"]["data"],
                                       "applications/adcreader.desktop"))
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    env.pop("LD_LIBRARY_PATH", None)  # Qt and everything else come from the system
    # The output goes to a file: a pipe that nobody reads while the window is up could fill and
    # stop the program.
    log = tempfile.TemporaryFile(mode="w+")
    process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        window = x_window(process.pid)
        wm_class = run("xprop", "-id", window, "WM_CLASS").split("=", 1)[1].strip()
        expected = '"adcreader", "%s"' % entry["StartupWMClass"]
        check(wm_class == expected, "WM_CLASS is %s, expected %s" % (wm_class, expected))
        # The window manager's close command, as a user gives it (openbox: Alt+F4). On a loaded
        # machine the key can be lost between the activation and the window manager's grab; the
        # tests' X server shows no other window meanwhile, so asking again is safe.
        end = time.monotonic() + 20
        while process.poll() is None and time.monotonic() < end:
            # Not checked: the window may have gone since the poll.
            subprocess.run(["xdotool", "windowactivate", "--sync", window, "key",
                            "--clearmodifiers", "alt+F4"], capture_output=True, check=False)
            try:
                process.wait(timeout=2)
            except subprocess.TimeoutExpired:
                pass
        code = process.poll()
        log.seek(0)
        check(code == 0, "adcreader ended with %s\n%s" % (code, log.read()))
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
            process.wait()
        log.close()
    return 0


def main():
    settings = json.load(open(sys.argv[1], encoding="utf-8"))
    step, args = sys.argv[2], sys.argv[3:]
    steps = {"install": step_install, "copyright": step_copyright, "consumer": step_consumer,
             "deb-build": step_deb_build,
             "deb-fields": step_deb_fields, "deb-lintian": step_deb_lintian,
             "deb-adcdecode": step_deb_adcdecode, "deb-system-user": step_deb_system_user,
             "install-system-user": step_install_system_user,
             "deb-adcreader": step_deb_adcreader, "deb-adcmonitor": step_deb_adcmonitor}
    try:
        code = steps[step](settings, *args) or 0
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    if code == 0:
        print("%s: passed" % step)
    return code


if __name__ == "__main__":
    sys.exit(main())
