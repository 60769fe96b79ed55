#!/bin/bash
# Makes lumo-k5's own Python for the local REA rules: a virtual environment over the system's
# Python 3 that sees the system's NumPy and OpenCV (Debian: python3-numpy python3-opencv
# python3-venv; ffmpeg for the tools). Nothing is downloaded.
set -euo pipefail

data="${XDG_DATA_HOME:-$HOME/.local/share}"
case "$data" in /*) ;; *) data="$HOME/.local/share" ;; esac
runtime="$data/lumo-k5/rea-runtime"

if [[ ! -x /usr/bin/python3 ]]; then
    echo "lumo-k5: /usr/bin/python3 is missing (Debian: apt-get install python3 python3-venv)" >&2
    exit 1
fi
mkdir -p "$runtime"
/usr/bin/python3 -m venv --system-site-packages "$runtime"
if ! "$runtime/bin/python" -I -c 'import numpy, cv2' 2>/dev/null; then
    echo "lumo-k5: NumPy or OpenCV is missing (Debian: apt-get install python3-numpy python3-opencv)" >&2
    exit 2
fi
for tool in ffmpeg ffprobe; do
    if ! command -v "$tool" >/dev/null; then
        echo "lumo-k5: $tool is missing (Debian: apt-get install ffmpeg)" >&2
        exit 2
    fi
done
echo "lumo-k5: local rules ready: $runtime/bin/python"
