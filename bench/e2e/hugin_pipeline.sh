#!/usr/bin/env bash
# End-to-end peer: Hugin's command-line tools, each a child of this script, every argument quoted.
#   hugin_pipeline.sh --focal F [--along width|height] [--turner PNG_TURN] --out PANORAMA.png --work DIR FRAME.png...
# The horizontal view given to pto_gen follows from F and the frames' width, and only the camera
# positions are optimised (autooptimiser -p): the focal length stays the known one. Hugin's cylinder
# stands along the frames' height, so a height sweep's frames are turned a quarter first (PNG_TURN,
# bench/e2e/png_turn.cpp) and the panorama turned back. The tools' own output goes to DIR/tools.log.
set -euo pipefail
focal="" along=width out="" work="" turner=""
frames=()
while [ $# -gt 0 ]; do
  case "$1" in
    --focal) focal="$2"; shift 2 ;;
    --along) along="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --turner) turner="$2"; shift 2 ;;
    -*) echo "hugin_pipeline.sh: unknown option $1" >&2; exit 2 ;;
    *) frames+=("$1"); shift ;;
  esac
done
if [ -z "$focal" ] || [ -z "$out" ] || [ -z "$work" ] || [ ${#frames[@]} -lt 2 ] ||
   { [ "$along" != width ] && [ "$along" != height ]; } || { [ "$along" = height ] && [ -z "$turner" ]; }; then
  echo "usage: hugin_pipeline.sh --focal F [--along width|height] [--turner PNG_TURN] --out PANORAMA.png" \
       "--work DIR FRAME.png..." >&2
  exit 2
fi
for t in pto_gen cpfind cpclean autooptimiser pano_modify nona enblend; do
  command -v "$t" >/dev/null || { echo "hugin_pipeline.sh: $t is not installed (hugin-tools, enblend)" >&2; exit 3; }
done
mkdir -p -- "$work"
if [ "$along" = height ]; then
  turned=()
  for f in "${frames[@]}"; do
    t="$work/turned-$(basename -- "$f")"
    "$turner" cw "$f" "$t"
    turned+=("$t")
  done
  frames=("${turned[@]}")
fi
pto="$work/project.pto"
# Width of the first frame from its PNG header (bytes 16..19, big-endian).
width=$(od -An -tu1 -j16 -N4 -- "${frames[0]}" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
hfov=$(awk -v w="$width" -v f="$focal" 'BEGIN { printf "%.6f", 2 * atan2(w / 2, f) * 45 / atan2(1, 1) }')
pto_gen --projection=0 --fov="$hfov" -o "$pto" -- "${frames[@]}" >>"$work/tools.log" 2>&1
cpfind --multirow -o "$pto" -- "$pto" >>"$work/tools.log" 2>&1
cpclean -o "$pto" -- "$pto" >>"$work/tools.log" 2>&1
autooptimiser -p -l -s -o "$pto" -- "$pto" >>"$work/tools.log" 2>&1
pano_modify --projection=1 --fov=AUTO --canvas=AUTO --crop=AUTO -o "$pto" -- "$pto" >>"$work/tools.log" 2>&1
nona -m TIFF_m -o "$work/remapped" -- "$pto" >>"$work/tools.log" 2>&1
if [ "$along" = height ]; then
  enblend --wrap=none -o "$work/turned-panorama.png" -- "$work"/remapped*.tif >>"$work/tools.log" 2>&1
  "$turner" ccw "$work/turned-panorama.png" "$out"
else
  enblend --wrap=none -o "$out" -- "$work"/remapped*.tif >>"$work/tools.log" 2>&1
fi
echo "panorama: $out"
