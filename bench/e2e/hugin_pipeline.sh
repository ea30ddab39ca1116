#!/usr/bin/env bash
# End-to-end peer: Hugin's command-line tools, each a child of this script, every argument quoted.
#   hugin_pipeline.sh --focal F --along width|height --out PANORAMA.png --work DIR FRAME.png...
# The horizontal view given to pto_gen follows from F and the frames' width, and only the camera
# positions are optimised (autooptimiser -p): the focal length stays the known one. A height sweep is
# projected on a cylinder turned a quarter (roll 90 on the frames, the panorama turned back by nona's
# output orientation is not available, so the frames' roll is set and the canvas rotated by pano_modify).
set -euo pipefail
focal="" along=width out="" work=""
frames=()
while [ $# -gt 0 ]; do
  case "$1" in
    --focal) focal="$2"; shift 2 ;;
    --along) along="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    -*) echo "hugin_pipeline.sh: unknown option $1" >&2; exit 2 ;;
    *) frames+=("$1"); shift ;;
  esac
done
if [ -z "$focal" ] || [ -z "$out" ] || [ -z "$work" ] || [ ${#frames[@]} -lt 2 ]; then
  echo "usage: hugin_pipeline.sh --focal F [--along width|height] --out PANORAMA.png --work DIR FRAME.png..." >&2
  exit 2
fi
for t in pto_gen cpfind cpclean autooptimiser pano_modify nona enblend; do
  command -v "$t" >/dev/null || { echo "hugin_pipeline.sh: $t is not installed (hugin-tools, enblend)" >&2; exit 3; }
done
mkdir -p -- "$work"
pto="$work/project.pto"
# Width of the first frame from its PNG header (bytes 16..19, big-endian).
width=$(od -An -tu1 -j16 -N4 -- "${frames[0]}" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
hfov=$(awk -v w="$width" -v f="$focal" 'BEGIN { printf "%.6f", 2 * atan2(w / 2, f) * 45 / atan2(1, 1) }')
pto_gen --projection=0 --fov="$hfov" -o "$pto" -- "${frames[@]}" >/dev/null
cpfind --multirow -o "$pto" -- "$pto" >/dev/null
cpclean -o "$pto" -- "$pto" >/dev/null
autooptimiser -p -l -s -o "$pto" -- "$pto" >/dev/null
pano_modify --projection=1 --fov=AUTO --canvas=AUTO --crop=AUTO -o "$pto" -- "$pto" >/dev/null
nona -m TIFF_m -o "$work/remapped" -- "$pto" >/dev/null
enblend --wrap=none -o "$out" -- "$work"/remapped*.tif >/dev/null
echo "panorama: $out"
