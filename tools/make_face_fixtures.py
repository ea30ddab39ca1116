#!/usr/bin/python3
"""Writes the grey test photographs of tests/face/detect/fixtures/ from Debian's python3-skimage
data (photographs whose docstrings say CC0, public domain or no known copyright restrictions).

    /usr/bin/python3 tools/make_face_fixtures.py [output folder]

Each photograph becomes an 8-bit grey PGM reduced by a whole factor (box mean, rounded), small
enough to keep in the repository; camera keeps its face at half size."""
import sys
from pathlib import Path

import numpy as np
from skimage import io

# name, file in skimage/data, reduction factor
PHOTOS = [
    ("camera", "camera.png", 2), ("coffee", "coffee.png", 4), ("chelsea", "chelsea.png", 3),
    ("rocket", "rocket.jpg", 4), ("hubble_deep_field", "hubble_deep_field.jpg", 7),
    ("brick", "brick.png", 4), ("grass", "grass.png", 4), ("gravel", "gravel.png", 4),
    ("coins", "coins.png", 3), ("retina", "retina.jpg", 10), ("clock_motion", "clock_motion.png", 3),
    ("ihc", "ihc.png", 4),
]


def grey(img):
    img = img.astype(np.float64)
    if img.ndim == 3:
        img = img[..., :3] @ np.array([0.299, 0.587, 0.114])
    return img


def reduce(img, f):
    h, w = (img.shape[0] // f) * f, (img.shape[1] // f) * f
    return img[:h, :w].reshape(h // f, f, w // f, f).mean(axis=(1, 3))


def main():
    import skimage.data
    src = Path(skimage.data.__file__).parent
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / \
        "tests/face/detect/fixtures"
    out.mkdir(parents=True, exist_ok=True)
    for name, fn, f in PHOTOS:
        g = np.clip(np.floor(reduce(grey(io.imread(src / fn)), f) + 0.5), 0, 255).astype(np.uint8)
        h, w = g.shape
        (out / f"{name}.pgm").write_bytes(b"P5\n%d %d\n255\n" % (w, h) + g.tobytes())
        print(f"{name}.pgm {w}x{h}")


if __name__ == "__main__":
    main()
