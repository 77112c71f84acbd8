#!/usr/bin/python3
"""Times our loads and saves, and the pixel-format conversions, the reflection's
canvas, the antialiased rotation and the Gaussian blur, next to Pillow, ImageMagick
and libvips doing the same on the same 6000 x 4000 photograph, and prints wall time,
CPU time of all threads and the ratio ours / fastest peer for each, from the median
of interleaved rounds.

Every run is a process of its own, so every tool starts from fresh memory:
- ours: tarnwick_codec_run (a Release build) times the operation alone inside
  the process (steady clock and getrusage of the whole process);
- Pillow: a /usr/bin/python3 process times the operation alone the same way;
- ImageMagick (/usr/bin/convert) and libvips (`vips`): the whole process, taken
  from wait4, less a baseline run that does the same but the operation (start-up,
  reading the source from ImageMagick's MPC or vips' own memory-mapped format).
  vips' baseline for a save or a processing row opens its memory-mapped picture
  and reads one pixel (getpoint).
- vips' loads: `vips rawsave IN /dev/null` (the file decoded and every pixel
  handed to the cheapest sink vips has) less the same command on a 1 x 1 picture
  of the same format (start-up, the loader's own set-up). Sinks that do work of
  their own cost about the same here (avg, or copy into a .v file), so the sink
  does not punish vips. The earlier baseline, `vips avg` of the memory-mapped
  6000 x 4000 picture, flattered vips: that pass takes page faults over 72 MB of
  mapped file and spreads its sum over all threads (about 230 ms of wall and
  400 ms of CPU time over start-up, 8-core VM at a load average of 12), work a
  load's pipeline never does, so it was taken off figures that never held it (a
  24 MP JPEG came out at 78 ms with no CPU time, below what libjpeg-turbo's
  decode alone takes: about 85 ms on one thread here).
vips streams a load into the sink that follows it and never holds the whole
picture, so its load figures carry no first touch of fresh picture memory;
ours, Pillow's and ImageMagick's do (the "in-memory" ratio compares those).
A second build directory given with --before DIR (e.g. a Release tree of an
earlier commit) adds a "before" column: its tarnwick_codec_run runs the same
rows, interleaved with the others, and the open-to-shown times are taken for
both builds in turn.
Peak memory is the process's highest resident size (VmHWM) for ours and Pillow.
Files live on /dev/shm where there is one, so disks do not enter.

The photograph: "Path" (a forest path, 2560 x 1600 JPEG) from Debian's
plasma-workspace-wallpapers, fetched with `apt-get download` into
~/.cache/tarnwick-bench (nothing is installed), enlarged 2.5 times with
ImageMagick's Lanczos filter to 6400 x 4000 and cut to the middle 6000 x 4000.
Without the package, the synthetic picture of proc_compare.py stands in.

Needs: python3-pil, python3-numpy, imagemagick, libvips-tools (all in
scripts/install-deps.sh), apt-get and dpkg for the photograph.

Usage (a Release build with the driver):
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
  cmake --build build/release --target tarnwick_codec_run tarnwick_bench tarnwick_desktop_bench
  /usr/bin/python3 bench/imaging/codecs/codec_compare.py build/release [--before DIR] [ROW-SUBSTRING...]
CODEC_COMPARE_ROUNDS sets the number of rounds (default 3). Each row of each round
takes the tools in an order drawn afresh (from a fixed seed), so that no tool always
runs after the same one.
With tarnwick_bench (and tarnwick_desktop_bench and Xvfb) built, the program's first
open of the photograph is timed too ("open to shown").

On a virtual machine that hands freed memory back to its host (free page
reporting), the first touch of fresh memory costs what the host takes to back it
again: from under 10 to over 400 ms for 72 MB on the 8-core VM these figures were
taken on, from one run to the next. That dominates the PPM and JPEG loads of every
tool that holds the whole picture; take ten rounds or more there.
"""
import glob, json, os, random, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "proc"))
import proc_compare  # noqa: E402  (the synthetic stand-in picture)

W, H = proc_compare.W, proc_compare.H
ROUNDS = int(os.environ.get("CODEC_COMPARE_ROUNDS", "3"))
CONVERT = "/usr/bin/convert"
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "tarnwick-bench")
PHOTO_PACKAGE = "plasma-workspace-wallpapers"
PHOTO_IN_PACKAGE = "usr/share/wallpapers/Path/contents/images/2560x1600.jpg"


def need_tools():
    missing = [t for t in (CONVERT, shutil.which("vips")) if not t or not os.path.exists(t)]
    try:
        import numpy, PIL  # noqa: F401
    except ImportError:
        missing.append("python3-pil / python3-numpy")
    if missing:
        sys.exit("missing: %s (run scripts/install-deps.sh)" % ", ".join(str(m) for m in missing))


def photo():
    """The 6000 x 4000 photograph as a PPM in the cache folder, made when missing."""
    os.makedirs(CACHE, exist_ok=True)
    out = os.path.join(CACHE, "photo-%dx%d.ppm" % (W, H))
    if os.path.exists(out):
        return out
    jpg = os.path.join(CACHE, "pkg", PHOTO_IN_PACKAGE)
    if not os.path.exists(jpg):
        subprocess.run(["apt-get", "download", PHOTO_PACKAGE], cwd=CACHE, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        debs = sorted(glob.glob(os.path.join(CACHE, PHOTO_PACKAGE + "_*.deb")))
        if debs:
            subprocess.run(["dpkg", "-x", debs[-1], os.path.join(CACHE, "pkg")], check=True)
    if os.path.exists(jpg):
        subprocess.run([CONVERT, jpg, "-filter", "Lanczos", "-resize", "%dx%d!" % (W * 16 // 15, H),
                        "-gravity", "center", "-crop", "%dx%d+0+0" % (W, H), "+repage", out], check=True)
    else:
        print("no photograph (%s not available): using the synthetic picture" % PHOTO_PACKAGE)
        proc_compare.picture().save(out)
    return out


def run(cmd):
    """Runs cmd; its stdout, wall ms and CPU ms of all its threads."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read().decode()
    _, status, ru = os.wait4(p.pid, 0)
    wall = (time.perf_counter() - t) * 1000
    p.stdout.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError("failed (%d): %s" % (p.returncode, " ".join(cmd)))
    return out, wall, (ru.ru_utime + ru.ru_stime) * 1000


def self_timed(cmd):
    """A process that prints the wall and CPU ms of its operation alone and its peak MB."""
    out = run(cmd)[0]
    return tuple(float(v) for v in out.split()[-3:])


# Pillow: SETUP runs untimed, OP is timed; IN and OUT are the row's files.
PILLOW = r"""
import resource, sys, time
from PIL import Image, ImageFilter
Image.MAX_IMAGE_PIXELS = None
IN, OUT = sys.argv[3], sys.argv[4]
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return (r.ru_utime + r.ru_stime) * 1000
exec(sys.argv[1])
c, t = cpu(), time.perf_counter()
exec(sys.argv[2])
wall, c = (time.perf_counter() - t) * 1000, cpu() - c
peak = [l for l in open("/proc/self/status") if l.startswith("VmHWM:")][0]
print(wall, c, float(peak.split()[1]) / 1024)
"""


class Row:
    """One operation: ours as tarnwick_codec_run arguments, Pillow as (setup, op)
    statements, ImageMagick and vips as (command, baseline command) pairs; None
    where a tool has no such operation. IN and OUT in any of them are the row's
    input and output files."""

    def __init__(self, name, infile, outfile, ours, pillow=None, im=None, vips=None):
        self.name, self.infile, self.outfile = name, infile, outfile
        self.ours, self.pillow, self.im, self.vips = ours, pillow, im, vips


# vips' start-up and the opening of its memory-mapped picture, without a pass over the pixels.
VIPS_OPEN = ["vips", "getpoint", "PIC.v", "0", "0"]


def load_row(name, infile, pillow=True, im=True, vips=True, pillow_op="im = Image.open(IN); im.load()"):
    return Row(name, infile, None, ["load", "IN"],
               pillow=("", pillow_op) if pillow else None,
               im=([CONVERT, "IN", "null:"], [CONVERT, "-size", "1x1", "xc:white", "null:"]) if im else None,
               vips=(["vips", "rawsave", "IN", "/dev/null"], ["vips", "rawsave", TINY + infile, "/dev/null"])
               if vips else None)


# The prefix of the 1 x 1 picture in each load row's format (vips' load baseline).
TINY = "1x1-"


def save_row(name, outfile, ours_params, pillow=None, im=None, vips=None):
    return Row(name, "PIC.ppm", outfile, ["save", "IN", "OUT"] + ours_params,
               pillow=("im = Image.open(IN); im.load()", pillow) if pillow else None,
               im=([CONVERT, "PIC.mpc"] + im + ["OUT"], [CONVERT, "PIC.mpc", "null:"]) if im is not None else None,
               vips=(["vips"] + vips, VIPS_OPEN) if vips else None)


def proc_row(name, ours, pillow=None, im=None, vips=None):
    """A processing operation on the picture: ours reads PIC.ppm first (untimed),
    Pillow too; ImageMagick works from its MPC into null:, vips writes its own
    format (the same first touch of fresh memory for the result as ours)."""
    return Row(name, "PIC.ppm", "out.v", ours,
               pillow=("im = Image.open(IN); im.load()", pillow) if pillow else None,
               im=([CONVERT, "PIC.mpc"] + im + ["null:"], [CONVERT, "PIC.mpc", "null:"]) if im else None,
               vips=(["vips", vips[0], "PIC.v", "OUT"] + vips[1:], VIPS_OPEN) if vips else None)


def proc_rows():
    white = ["--background", "255 255 255"]
    return [
        proc_row("24 -> 32 bits (RGBA; vips bandjoin_const)", ["convert", "IN", "32"], pillow="im.convert('RGBA')",
                 im=["-alpha", "set"], vips=["bandjoin_const", "255"]),
        # Pillow has no 48-bit RGB; ImageMagick's pixels already are 16 bits a channel.
        proc_row("24 -> 48 bits (vips colourspace rgb16)", ["convert", "IN", "48"], vips=["colourspace", "rgb16"]),
        proc_row("24 -> CMYK by formula (each its own)", ["convert", "IN", "cmyk-formula"],
                 pillow="im.convert('CMYK')", im=["-colorspace", "CMYK"]),
        proc_row("24 -> CMYK through a profile (LittleCMS in both)", ["convert", "IN", "cmyk"],
                 vips=["colourspace", "cmyk"]),
        # vips embeds the three bands only: it cannot add the alpha band in the same run.
        proc_row("Reflection canvas: 2 x width, alpha (vips 3 bands)", ["canvas", "IN"],
                 pillow="cv = Image.new('RGBA', (2 * im.width, im.height), (0, 0, 0, 0)); cv.paste(im, (im.width, 0))",
                 im=["-alpha", "set", "-background", "none", "-gravity", "east", "-extent", "%dx%d" % (2 * W, H)],
                 vips=["embed", str(W), "0", str(2 * W), str(H), "--extend", "background"]),
        proc_row("Rotate 30 antialiased (Pillow bilinear, expand)", ["rotate", "IN", "30"],
                 pillow="im.rotate(30, Image.BILINEAR, expand=True, fillcolor=(255, 255, 255))",
                 im=["-background", "white", "-rotate", "-30"], vips=["rotate", "30"] + white),
        # The standard deviation in every tool (Pillow approximates the Gaussian by box blurs).
        proc_row("Gaussian blur, sigma 3", ["blur", "IN", "3"], pillow="im.filter(ImageFilter.GaussianBlur(3))",
                 im=["-gaussian-blur", "0x3"], vips=["gaussblur", "3"]),
    ]


def rows():
    return proc_rows() + [
        # Ours reads a GIF into 24-bit RGB (with its 8-bit transparency mask), as ImageMagick and
        # vips do; Pillow keeps the palette indexes unless asked for RGB, so it is asked.
        load_row("GIF load to RGB (256 colours, dithered)", "in.gif",
                 pillow_op="im = Image.open(IN).convert('RGB')"),
        save_row("PSD save", "out.psd", [], im=[]),
        load_row("TIFF uncompressed load (Pillow's file)", "in.tif"),
        load_row("TIFF deflate load (Pillow's file)", "deflate.tif"),
        save_row("TIFF deflate save (each at its default level)", "out.tif", ["TIFFCompression=9"],
                 pillow="im.save(OUT, compression='tiff_adobe_deflate')", im=["-compress", "zip"],
                 vips=["tiffsave", "PIC.v", "OUT", "--compression", "deflate"]),
        load_row("PPM load", "in.ppm"),
        save_row("PPM save", "out.ppm", [], pillow="im.save(OUT)", im=[], vips=["ppmsave", "PIC.v", "OUT"]),
        save_row("JPEG 2000 lossless save (JP2)", "out.jp2", ["J2000Rate=1"], pillow="im.save(OUT)", im=[],
                 vips=["jp2ksave", "PIC.v", "OUT", "--lossless"]),
        # A twentieth of the raw size: Pillow by the same rate; vips has no rate, only its
        # quality (a PSNR aim), left at its default.
        save_row("JPEG 2000 lossy save (JP2, 1:20; vips at its default Q)", "out.jp2", ["J2000Rate=0.05"],
                 pillow="im.save(OUT, quality_mode='rates', quality_layers=[20], irreversible=True)",
                 vips=["jp2ksave", "PIC.v", "OUT"]),
        load_row("JPEG load (Pillow's file, quality 90)", "in.jpg"),
        save_row("JPEG save (quality 90, 4:2:0, slow integer DCT)", "out.jpg", ["JPEGQuality=90", "JPEGDCTMethod=0"],
                 pillow="im.save(OUT, quality=90)", im=["-quality", "90", "-sampling-factor", "2x2"],
                 vips=["jpegsave", "PIC.v", "OUT", "--Q", "90"]),
        load_row("PNG load (Pillow's file, level 6)", "in.png"),
    ]


def make_inputs(tmp, src):
    """The picture in every form the rows read."""
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    pic = os.path.join(tmp, "PIC.ppm")
    shutil.copy(src, pic)
    img = Image.open(pic)
    img.load()
    subprocess.run([CONVERT, pic, os.path.join(tmp, "PIC.mpc")], check=True)
    subprocess.run(["vips", "copy", pic, os.path.join(tmp, "PIC.v")], check=True)
    subprocess.run([CONVERT, pic, os.path.join(tmp, "in.gif")], check=True)
    img.save(os.path.join(tmp, "in.tif"))
    img.save(os.path.join(tmp, "deflate.tif"), compression="tiff_adobe_deflate")
    img.save(os.path.join(tmp, "in.ppm"))
    img.save(os.path.join(tmp, "in.jpg"), quality=90)
    img.save(os.path.join(tmp, "in.png"))
    tiny = Image.new("RGB", (1, 1), (255, 255, 255))
    for name, args in (("in.tif", {}), ("deflate.tif", {"compression": "tiff_adobe_deflate"}), ("in.ppm", {}),
                       ("in.jpg", {"quality": 90}), ("in.png", {})):
        tiny.save(os.path.join(tmp, TINY + name), **args)
    subprocess.run([CONVERT, "-size", "1x1", "xc:white", os.path.join(tmp, TINY + "in.gif")], check=True)


def files(args, tmp, row):
    names = {"IN": row.infile, "OUT": row.outfile}
    out = []
    for a in args:
        a = names.get(a, a)
        local = a and (a.startswith("PIC.") or a.startswith(TINY) or a in (row.infile, row.outfile))
        out.append(os.path.join(tmp, a) if local else a)
    return out


def measure(kind, row, tmp, exes, baselines):
    """(wall, cpu, peak MB) of one run of one tool on one row."""
    if kind in exes:
        return self_timed([exes[kind]] + files(row.ours, tmp, row))
    if kind == "Pillow":
        setup, op = row.pillow
        return self_timed(["/usr/bin/python3", "-c", PILLOW, setup, op] +
                          files(["IN", "OUT" if row.outfile else "IN"], tmp, row))
    cmd, base = row.im if kind == "IM" else row.vips
    base = files(base, tmp, row)
    key = tuple(base)
    if key not in baselines:
        baselines[key] = run(base)
    _, w, c = run(files(cmd, tmp, row))
    _, bw, bc = baselines[key]
    return max(w - bw, 0.01), max(c - bc, 0.01), float("nan")


TOOLS = ("ours", "Pillow", "IM", "vips")
PEERS = TOOLS[1:]


def driver(build):
    """The path of tarnwick_codec_run in the build tree, or the end with how to build it."""
    exe = os.path.join(build, "bench", "tarnwick_codec_run")
    if not os.path.exists(exe):
        sys.exit("no %s: build the target tarnwick_codec_run (see the usage above)" % exe)
    return exe


def main():
    need_tools()
    build, before = "build/release", None
    picks = []
    args = sys.argv[1:]
    while args:
        a = args.pop(0)
        if a == "--before" and args:
            before = args.pop(0)
        elif os.path.isdir(a):
            build = a
        else:
            picks.append(a.lower())
    exes = {"ours": driver(build)}
    if before:
        exes["before"] = driver(before)
    tools = ("ours", "before") + PEERS if before else TOOLS
    table = [r for r in rows() if not picks or any(p in r.name.lower() for p in picks)]
    src = photo()
    tmp = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        make_inputs(tmp, src)
        times = {}
        for r in range(ROUNDS):
            baselines = {}  # a baseline is run once per round
            for i, row in enumerate(table):
                # Each row of each round takes the tools in an order of its own, drawn
                # from a fixed seed: what a process pays for its first touch of fresh
                # memory depends on the process before it (memory just freed comes
                # back cheaply, memory freed seconds before may already be handed back
                # to a virtual machine's host), so no tool may always follow the same
                # one, as it would in a rotated order.
                order = random.Random(r * 1000 + i).sample(tools, len(tools))
                for kind in order:
                    spec = {"Pillow": row.pillow, "IM": row.im, "vips": row.vips}.get(kind, row.ours)
                    if spec is not None:
                        times.setdefault((row.name, kind), []).append(measure(kind, row, tmp, exes, baselines))
        report(table, times, tools)
        if not picks or any(p in "open to shown" for p in picks):
            open_to_shown([("", build)] + ([("before, ", before)] if before else []), os.path.join(tmp, "in.jpg"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


# A peer's time less its baseline below this is lost in the baseline's own noise.
NOISE_MS = 5.0


def ratio_text(o, peers):
    """ours / fastest peer, wall and CPU; "~0" where that peer's figure is within noise."""
    if not peers:
        return "-"
    parts = []
    for i in range(2):
        fastest = min(p[i] for p in peers)
        parts.append("~0" if fastest < NOISE_MS else "%.2f" % (o[i] / fastest))
    return "%5s/%-5s" % tuple(parts)


def open_to_shown(builds, jpg):
    """The program's first open of the photograph (as a JPEG), from choosing it to
    the picture and its reflection shown, with the peak memory by then: each round a
    fresh program on the headless backend (tarnwick_bench) and, where Xvfb is there,
    on the SDL backend (tarnwick_desktop_bench). builds: (label, build directory)
    pairs, taken in turn within each round."""
    env = dict(os.environ, TARNWICK_BENCH_PICTURE=jpg, TARNWICK_BACKEND="headless")
    runs = []
    for label, build in builds:
        if os.path.exists(bench_exe(build, "tarnwick_bench")):
            runs.append((label + "headless", [bench_exe(build, "tarnwick_bench"),
                                              "--benchmark_filter=BM_FirstOpenToReflectionShown"]))
        if shutil.which("Xvfb") and os.path.exists(bench_exe(build, "tarnwick_desktop_bench")):
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop",
                                  "run_desktop_bench.sh")
            runs.append((label + "SDL under Xvfb", ["bash", script, build, "--benchmark_filter=BM_OpenToShown"]))
    got = {}
    for r in range(ROUNDS):
        for name, cmd in runs[r % len(runs):] + runs[:r % len(runs)]:
            out = subprocess.run(cmd + ["--benchmark_format=json"], env=env, capture_output=True, text=True).stdout
            try:
                b = json.loads(out[out.index("{"):])["benchmarks"][0]
                got.setdefault(name, []).append((b["real_time"], b["peak_rss_MB"]))
            except (ValueError, KeyError, IndexError):
                pass
    for name, _ in runs:
        g = got.get(name)
        if g:
            print("open to shown, %s: %.0f ms, peak %.0f MB (median of %d)" %
                  (name, statistics.median(x[0] for x in g), statistics.median(x[1] for x in g), len(g)))


def bench_exe(build, exe):
    return os.path.join(build, "bench", exe)


def report(table, times, tools):
    print("rounds: %d, load average at the end: %.1f  (ms; wall / CPU of all threads; median)" %
          (ROUNDS, os.getloadavg()[0]))
    print("ratio: ours / fastest peer; in-memory: ours / the faster of Pillow and ImageMagick, which hold the"
          " whole picture as ours does (vips streams)")
    names = {"ours": "ours", "before": "before", "Pillow": "Pillow", "IM": "ImageMagick", "vips": "vips"}
    print("%-52s " % "operation" + " ".join("%15s" % names[k] for k in tools) +
          " %12s %12s %12s" % ("ratio w / c", "in-memory", "MB ours/Pil"))
    for row in table:
        med = {}
        for kind in tools:
            runs = times.get((row.name, kind))
            if runs:
                med[kind] = tuple(statistics.median(r[i] for r in runs) for i in range(3))
        # A figure within its baseline's noise shows as ~0 (the other one of the pair may still be clear).
        fig = lambda v: "%.0f" % v if v >= NOISE_MS else "~0"
        cells = ["%7s/%-7s" % (fig(med[k][0]), fig(med[k][1])) if k in med else "%15s" % "-" for k in tools]
        o = med["ours"]
        ratio = ratio_text(o, [med[k] for k in PEERS if k in med])
        in_memory = ratio_text(o, [med[k] for k in ("Pillow", "IM") if k in med])
        mem = "%5.0f/%-5.0f" % (o[2], med["Pillow"][2]) if "Pillow" in med else "%5.0f/-" % o[2]
        print("%-52s %s %12s %12s %12s" % (row.name[:52], " ".join(cells), ratio, in_memory, mem))


if __name__ == "__main__":
    main()
