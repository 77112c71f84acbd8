#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing,
# so that a second run returns at once.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang
  # libFuzzer's runtime for the -DFUZZ=ON build (clang only recommends it)
  libclang-rt-14-dev
  # the arm64 C and C++ headers that scripts/check-arm64.sh checks every source against
  libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross
  # libraries the program links
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libopenjp2-7-dev
  # libdeflate inflates a whole deflate strip straight into the picture in one call,
  # about twice as fast as zlib
  libdeflate-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-wqy-microhei
  libsdl2-dev libcairo2-dev liblcms2-dev libcurl4-openssl-dev
  # FFmpeg's libraries read video files and capture devices for the platform layer
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libavdevice-dev
  # SANE for scanners; libsane1 carries the backends, the test one among them
  libsane-dev libsane1
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # gdb prints the stacks of a test that hangs in the thread check (scripts/run-with-stacks.sh)
  gdb
  # libvips command-line tool: a peer in the processing benchmark
  libvips-tools
  # independent oracles the tests compare against
  imagemagick netpbm python3-pil python3-numpy
  # Ghostscript, poppler and qpdf judge the PostScript and PDF documents we write
  ghostscript poppler-utils qpdf
  gifsicle icoutils libopenjp2-tools python3-psd-tools libwmf-bin
  # an EMF renderer of its own (to SVG, drawn by librsvg) judges the metafile paths
  emf2svg librsvg2-bin
  # TIFF and EXIF oracles: tiffcp/tiffinfo/tiffdump/tiff2rgba and exiftool
  libtiff-tools libimage-exiftool-perl
  # DICOM fixtures and references (dcmtk converts and judges windows, pydicom
  # writes and decodes); dcmtk also ships the data dictionary the DICOM table is
  # generated from
  dcmtk python3-pydicom
  # xxd reads back the byte lists of the export as source text
  xxd
  # openssl makes the test CA and server certificate of the https download tests
  openssl
  # the ftp server of the download tests
  python3-pyftpdlib
  # the video tests make their clips with ffmpeg and judge them with ffprobe
  ffmpeg
  # scanimage lists the test scanner and scans its picture for the scanner tests
  sane-utils
  # the real-window test: a virtual X server and a tool that types and clicks into it
  xvfb xdotool
  # setxkbmap and xkbcomp: the real-window test types on a German keyboard layout too,
  # and reads back that it took effect
  x11-xkb-utils
  # the SDL backend talks to X directly for waiting, error handling and window hints
  libx11-dev
  # and hears through XFixes which client holds the window manager's selection, so
  # that a window manager that starts, ends or replaces another is known as it happens
  libxfixes-dev
  # and through the shape extension, so that the mouse passes through a hint window
  libxext-dev
  # the real-window suite: a small window manager to run under, xprop and xwininfo
  # to read what the window system knows, wmctrl to maximise and restore
  openbox x11-utils wmctrl
  # two window managers of other kinds for the cases that start one after the program
  # or under it: metacity leaves its frame extents on a window it gives back when it
  # ends, fluxbox maps a window's frame only after the window
  metacity fluxbox
  # and one whose taskbar makes the work area smaller than the screen, which the cases
  # that replace a window manager by another start with --replace
  icewm
  # xdg-open: Help > Home page and the about box's links open in the desktop's browser
  # and mail program through it
  xdg-utils
)

# One query for the whole list: a query per package takes seconds on a busy machine.
declare -A installed=()
while read -r name status; do
  [[ "$status" == "install ok installed" ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
