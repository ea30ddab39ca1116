#!/usr/bin/env python3
"""Writes the seed inputs of tests/fuzz/corpus/<family>/: the regression cases of the mended
faults, spelt in the byte order in which the targets read their choices (fuzz_support.h's Input:
range() takes four bytes, flag() and pick() one, real() two; an exhausted input reads zeros).
Each seed is checked by hand with ZVT_FUZZ_TRACE=1 build/fuzz/tests/fuzz/fuzz_<family> <file>.
Rerun after a change to the order in which a target reads its input:
    python3 tests/fuzz/make_seeds.py
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

ALL = [0x101, 0x105, 0x201, 0x204, 0x301, 0x302, 0x303, 0x304, 0x305, 0x501, 0x502, 0x503, 0x504,
       0x505, 0x506, 0x507, 0x508, 0x509, 0x601, 0x602, 0x603, 0x604, 0x605, 0x606, 0x607, 0x608,
       0x701, 0x801, 0x802, 0x803, 0x804, 0xc01, 0x0, 0x999]
RESIZE = [0x701, 0x601, 0x605, 0x801, 0x802, 0x501, 0x502, 0x603, 0x604, 0x803, 0x503, 0x509]
BLEND = [0x701, 0x601, 0x605, 0x603, 0x602, 0x604, 0x801, 0x802, 0x803, 0x501, 0x503, 0x505,
         0x506, 0x509, 0xc01, 0x804]
LUMA = [0x701, 0x802, 0x801, 0x601, 0x604, 0x603, 0x803, 0x501, 0x503, 0x509, 0xc01, 0x204]


class Seed:
    def __init__(self):
        self.b = bytearray()

    def u8(self, v):
        self.b.append(v & 0xFF)
        return self

    def u16(self, v):
        self.b += struct.pack("<H", v & 0xFFFF)
        return self

    def range(self, lo, v):  # the value v of range(lo, hi)
        self.b += struct.pack("<I", (v - lo) & 0xFFFFFFFF)
        return self

    def flag(self, on):
        return self.u8(1 if on else 0)

    def pick(self, table, value):
        return self.u8(table.index(value))

    def real(self, lo, hi, v):  # the nearest u16 at or above v
        u = int(-(-(v - lo) * 65535 // (hi - lo)))
        return self.u16(min(max(u, 0), 65535))

    def fill(self, n):
        self.b += bytes((7 * k + 3) & 0xFF for k in range(n))
        return self

    # Image.build_sized, created by the library with pitch `pitch` (block bytes for the fill).
    def created(self, w, h, block):
        self.range(0, w).range(0, h).flag(True).range(0, 0).flag(False)
        return self.fill(min(block, 64))

    # Image.build_sized, wrapped: pitch 0 extra, then (flag, extra) per further plane; the
    # buffers' sizes for the fill.
    def wrapped(self, w, h, extra0, extras, sizes):
        self.range(0, w).range(0, h).flag(False).range(0, extra0)
        for e in extras:
            self.flag(e is not None)
            if e is not None:
                self.range(0, e)
        for s in sizes:
            self.fill(min(s, 64))
        return self

    def rect(self, l, t, r, b, may_reach_out=True):  # rect_in, inside the image
        if may_reach_out:
            self.flag(False)
        return self.range(0, l).range(0, t).range(l, r).range(t, b)


def write(family, name, seed):
    os.makedirs(os.path.join(ROOT, family), exist_ok=True)
    with open(os.path.join(ROOT, family, name), "wb") as f:
        f.write(bytes(seed.b))


def nv_block(w, h, p):
    return p * h + p * ((h + 1) // 2)


def i420_block(w, h, p):
    table = (3 * h * p) // 2
    ceil_rows = p * h + 2 * (p >> 1) * ((h + 1) // 2)
    return ceil_rows if (h & 1) and ceil_rows > table else table


def resize():
    # Bicubic NV21 and I420 into an odd destination width (6x6 -> 7x6).
    write("resize", "bicubic-nv21-odd-width",
          Seed().range(0, 1).range(0, 1).created(6, 6, nv_block(6, 6, 6)).created(7, 6, nv_block(7, 6, 7))
          .range(0, 1).range(0, 0).range(0, 1))
    write("resize", "bicubic-i420-odd-width",
          Seed().range(0, 1).range(0, 2).created(6, 6, i420_block(6, 6, 6)).created(7, 6, i420_block(7, 6, 7))
          .range(0, 1).range(0, 0).range(0, 1))
    # Bicubic NV21 8x52 -> 8x44: chroma row 11 is source row 13.
    write("resize", "bicubic-nv21-chroma-row",
          Seed().range(0, 1).range(0, 1).created(8, 52, nv_block(8, 52, 8)).created(8, 44, nv_block(8, 44, 8))
          .range(0, 1).range(0, 0).range(0, 1))
    # 4:2:0 warps into a 5x6 destination.
    for name, which, block in (("warp-nv21-odd-side", 2, nv_block), ("warp-i420-odd-side", 3, i420_block)):
        write("resize", name,
              Seed().range(0, 2).range(0, which).created(6, 6, block(6, 6, 6)).created(5, 6, block(5, 6, 5))
              .flag(True).real(-70, 70, 0).real(-70, 70, 0))
    # mcvResize of NV12 and I420 wrapped from separate planes (16x16).
    write("resize", "front-end-nv12-separate-planes",
          Seed().range(0, 0).pick(RESIZE, 0x801).wrapped(16, 16, 1, [2], [17 * 16, 19 * 7 + 19])
          .flag(True).wrapped(16, 16, 3, [None], [19 * 16, 19 * 7 + 19]).flag(False).flag(False).flag(False))
    write("resize", "front-end-i420-separate-planes",
          Seed().range(0, 0).pick(RESIZE, 0x601).wrapped(16, 16, 2, [1, 3], [18 * 16, 10 * 7 + 10, 12 * 7 + 12])
          .flag(True).wrapped(16, 16, 0, [None, 2], [16 * 16, 8 * 7 + 8, 10 * 7 + 10]).flag(False).flag(False)
          .flag(False))


def blend():
    for f in (0x802, 0x601):
        block = nv_block if f == 0x802 else i420_block
        base = lambda: (Seed().range(0, 1).pick(BLEND, f).created(16, 4, block(16, 4, 16)).range(0, 1)
                        .created(16, 4, block(16, 4, 16)).flag(False).flag(False)
                        .rect(0, 0, 9, 1).rect(0, 0, 9, 1))
        # Odd overlap width into a created 9x1 destination, and into one laid out by the switch.
        write("blend", "linear-odd-width-%x" % f,
              base().range(0, 1).created(9, 1, block(9, 1, 9)).range(0, 0).range(0, 0).range(0, 1))
        write("blend", "linear-odd-width-init-%x" % f, base().range(0, 0).range(0, 0).range(0, 2))
    # Anti-ghost blend preparing a result wrapped from separate NV21 planes (16x8).
    write("blend", "antighost-prepare-wrapped",
          Seed().range(0, 1).pick(BLEND, 0x802).created(16, 8, nv_block(16, 8, 16)).range(0, 1)
          .created(16, 8, nv_block(16, 8, 16)).flag(False).flag(False).rect(0, 0, 16, 8).rect(0, 0, 16, 8)
          .range(0, 1).wrapped(16, 8, 4, [4], [20 * 8, 24 * 3 + 24]).range(0, 1).range(0, 0).range(0, 0))
    # Packed blend of height 0 from images of the library's own without pixels.
    write("blend", "packed-height-zero",
          Seed().range(0, 1).pick(BLEND, 0x501).created(8, 0, 0).range(0, 1).created(8, 0, 0).flag(False)
          .flag(False).rect(0, 0, 8, 0).rect(0, 0, 8, 0).range(0, 1).created(8, 0, 0).range(0, 0).range(0, 0)
          .range(0, 1))
    # Difference matrix of two 0x60 images.
    write("blend", "difference-empty",
          Seed().range(0, 0).pick(BLEND, 0x701).created(0, 60, 0).range(0, 1).created(0, 60, 0).flag(False)
          .rect(0, 0, 0, 60).rect(0, 0, 0, 60).range(0, 4).flag(False).flag(False))


def drawing():
    points = lambda s, pts: [s.real(-20, 84, x).real(-20, 84, y) for x, y in pts + [(0.0, 0.0)] * (16 - len(pts))]
    # Rectangle outline {-3, 0, 4, 4} on packed 4:2:2 8x8 images.
    for f in (0x501, 0x503, 0x505, 0x508):
        s = Seed().range(0, 1).pick(ALL, f).created(8, 8, 128).flag(False).u8(200).u8(10).u8(20)
        s.rect(0, 0, 0, 0).range(0, 0).range(0, 0).range(-1, 0)
        points(s, [])
        s.range(-2, 1).range(0, 2).rect(0, 0, 4, 4).range(0, 3)
        write("drawing", "rect-left-of-packed-%x" % f, s)
    # Points (3, 1) and (4, 0) from an origin 3 left of a YUYV image.
    s = Seed().range(0, 1).pick(ALL, 0x501).created(8, 2, 32).flag(False).u8(200).u8(10).u8(20)
    s.rect(0, 0, 0, 0).range(0, 3).range(0, 0).range(-1, 2)
    points(s, [(3.0, 1.0), (4.0, 0.0)])
    s.range(-2, 1).range(0, 0).flag(True)
    write("drawing", "points-left-of-packed", s)


def pyramid():
    # A whole pyramid with a scale just above 1 (64x64).
    write("pyramid", "scale-just-above-one",
          Seed().range(0, 0).pick(LUMA, 0x701).created(64, 64, 64 * 64).flag(False).flag(True).u8(2)
          .range(-10, 0).range(-10, 5000))
    # Tiled 60x60 source, rectangle {40, 40, 56, 56} into a 16x16 grey image.
    write("pyramid", "tiled-partial-tiles",
          Seed().range(0, 3).pick(LUMA, 0xc01).created(60, 60, 2 * 60 * 60).rect(40, 40, 56, 56).flag(True)
          .created(16, 16, 256).flag(True).flag(True))
    # Image alignment of empty images (57x0).
    write("pyramid", "align-empty",
          Seed().range(0, 2).pick(LUMA, 0x701).created(57, 0, 0).pick(LUMA, 0x701).created(57, 0, 0)
          .rect(0, 0, 57, 0).rect(0, 0, 57, 0))


def others():
    # Families without a mended fault: one plain sequence each.
    write("image", "nv21-copy-and-crop",
          Seed().range(0, 0).pick(ALL, 0x802).created(16, 8, nv_block(16, 8, 16)).flag(True)
          .created(16, 8, nv_block(16, 8, 16)).flag(False).flag(False).u8(1).u8(2).u8(3)
          .rect(2, 2, 10, 6, False).rect(0, 0, 8, 4, False).range(0, 2))
    write("colour", "nv21-to-rgb888",
          Seed().range(0, 1).pick([0x802, 0x801, 0x601, 0x304, 0x204, 0x201, 0x501, 0x603, 0x602, 0x604, 0x803,
                                   0x302, 0x305, 0x701, 0x605], 0x802).created(16, 8, nv_block(16, 8, 16))
          .pick([0x802, 0x801, 0x601, 0x304, 0x204, 0x201, 0x501, 0x603, 0x602, 0x604, 0x803, 0x302, 0x305,
                 0x701, 0x605], 0x204).created(16, 8, 16 * 8 * 3).flag(False).flag(False).u8(255).range(0, 1))
    s = Seed().range(0, 256).range(0, 3).range(0, 1).range(1, 5)
    for size in (16, 40, 8):
        s.range(0, 0).flag(True).range(0, size)
    s.range(0, 3).flag(True).range(0, 64).u8(1)
    s.range(0, 2).flag(True).range(0, 0).u8(0)
    write("memory", "alloc-realloc-free", s)
    s = Seed().flag(True).flag(False).range(0, 48).range(0, 40).pick([1, 2, 4, 8, 0, 3], 8).fill(64)
    s.range(-1, 0).flag(False).range(1, 2)
    for dx in (3, -2):
        s.range(-6, dx).range(-6, 1).real(-10, 10, 0).real(-10, 10, 0).range(0, 0).flag(False).flag(False)
    write("tracking", "grey-sweep", s)


CAPTURE_STATUSES = [0, 0, 0, 0, 1, 2, 3, 4, 5, -1, 0x7FFFFFFF]


def capture():
    # A sane 64x48 NV21 session (capture_fuzz.cpp open()), then `steps` calls; each step is
    # (op, status) with op 0 QRB_Process, 8 QRB_Capture; previews move 12 px per call.
    def session(mode_index, block_kind, steps):
        s = Seed().flag(False).range(0, 0).u8(0).range(64, 64).range(48, 48).real(40, 80, 60)
        s.real(100, 200, 180).range(3, 7).range(-1, 0).flag(True).flag(True)
        s.u8(mode_index).u8(0).range(0, 0).range(16, 64).range(-2, 10).range(-2, 4).range(-5, 20)
        s.range(0, block_kind).range(2, 4).fill(64).range(0, 0)
        s.range(0, len(steps))
        for op, status in steps:
            s.flag(False).range(0, 0).range(0, op)
            s.range(-4, 12).range(-3, 0).range(0, 0).range(0, 0).fill(32).range(0, 0)
            if op == 0:
                s.pick(CAPTURE_STATUSES, status).range(0, 0)
            else:
                s.range(0, 0)
        return s

    sweep = [(0, 0)] * 12 + [(0, 2), (0, 1)]
    write("capture", "two-sided-sweep", session(0, 0, sweep))
    write("capture", "two-sided-sweep-caller-block", session(0, 2, sweep))
    still = []
    for k in range(4):
        still += [(0, 0), (0, 0), (8, 0)]
    write("capture", "still-captures", session(3, 0, still + [(0, 3)]))


def stitch():
    # A 96x72 NV21 engine (stitch_fuzz.cpp session()) offered `frames` frames 32 px apart, then
    # one stitch and a frame after it.
    def engine(frames, block_kind, block_size=0):
        s = Seed().range(0, 0).flag(False).range(64, 96).flag(False).range(48, 72).u8(0)
        s.range(0, 0).flag(False).flag(False).real(30, 90, 60).flag(False).real(20, 70, 40)
        s.flag(False).flag(False).range(1, 6).range(0, block_kind)
        if block_kind == 1:
            s.range(1, block_size)
        s.fill(256).range(3, 6).range(2, 3).flag(True).range(0, 6 - frames)
        for k in range(frames):
            if k > 0:
                s.range(-3, 0).range(-2, 0).range(0, 0)
            s.range(0, 0).range(0, 0).fill(16).range(0, 0).range(0, 0)
        s.range(0, 1).range(0, 0).range(0, 0).range(0, 0).fill(16).range(0, 0)
        return s

    write("stitch", "four-frames", engine(4, 0))
    write("stitch", "four-frames-caller-block", engine(4, 1, 24 << 20))


if __name__ == "__main__":
    resize()
    blend()
    drawing()
    pyramid()
    others()
    capture()
    stitch()
