#!/usr/bin/env python3
"""Converts the two 20x20 stump cascades of Debian's opencv-data into the face detector's model
tables (C++ sources under face/detect/model/) and the float reference of their stumps (a test
fixture under tests/face/detect/fixtures/).

    convert_cascades.py [--source DIR] [--root DIR]    writes the files under ROOT
    convert_cascades.py --check [...]                   compares them with the files under ROOT
    convert_cascades.py --report [...]                  prints the counts of every table

Standard library only. A source stump "value < threshold ? left : right" over a Haar feature
normalised by the inner 18x18 window's standard deviation becomes a 48-bin LUT with one step:
bins 0-23 hold one leaf, bins 24-47 the other, and the LUT offset puts the step at the threshold.
In the sparse tables a stump's cells become a few box means of the level images, placed to follow
the feature's value as closely as a model of image pixels allows; where they only approximate it,
the step is softened over the value's remaining uncertainty.
"""
import argparse
import bisect
import functools
import math
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

SOURCE_DIR = "/usr/share/opencv4/haarcascades"
FRONTAL = "haarcascade_frontalface_alt.xml"
PROFILE = "haarcascade_profileface.xml"
MODEL_DIR = "face/detect/model"
FIXTURE = "tests/face/detect/fixtures/face_stumps.h"

WIN = 20
K = 32768                 # entries are round(K * leaf); thresholds ceil(K * threshold) - 1
LUT_SCALE = 16375         # largest scale for which i32LutScale * t + 0x100000 stays in 31 bits for |t| <= 2^17
X_ONE = 1 << 28           # invStd * value is 2^28 times the normalised feature value
# Smallest t = (offset + invStd * value) >> 14 whose bin (LUT_SCALE * t + 0x100000) >> 21 is 24.
T_STEP = -((-(24 * (1 << 21) - (1 << 20))) // LUT_SCALE)
DISABLED_ENTRY = -32767
DISABLED_THRESHOLD = 32767
DISABLED_STAGES = 3


def i32(v):
    assert -(1 << 31) <= v < (1 << 31), v
    return v


def round_half_up(v):
    return math.floor(v + 0.5)


# ---- source cascades ----------------------------------------------------------------------------

class Stump:
    """One source stump with its feature classified into a LUT Haar kind.

    kind 1 halves in x, 2 halves in y, 3 thirds in x, 4 thirds in y, 5 checkerboard. sign is +1 when
    the source's positively weighted rectangles are the ones the kind's template adds (left half,
    top half, middle third, top-left and bottom-right quadrants), -1 when they are the others."""

    def __init__(self, rects, threshold, left, right, texts):
        self.rects = rects
        self.threshold, self.left, self.right = threshold, left, right
        self.texts = texts
        x, y, w, h, w0 = rects[0]
        assert w0 == -1
        subs = [(r[0] - x, r[1] - y, r[2], r[3], r[4]) for r in rects[1:]]
        self.x, self.y, self.w, self.h = x, y, w, h
        if len(subs) == 1 and subs[0][4] == 2 and subs[0][3] == h and 2 * subs[0][2] == w:
            self.kind, self.sign = 1, (1 if subs[0][0] == 0 else -1)
            assert subs[0][0] in (0, w // 2) and subs[0][1] == 0
        elif len(subs) == 1 and subs[0][4] == 2 and subs[0][2] == w and 2 * subs[0][3] == h:
            self.kind, self.sign = 2, (1 if subs[0][1] == 0 else -1)
            assert subs[0][1] in (0, h // 2) and subs[0][0] == 0
        elif len(subs) == 1 and subs[0][4] == 3 and subs[0][3] == h and 3 * subs[0][2] == w:
            assert subs[0][:2] == (w // 3, 0)
            self.kind, self.sign = 3, 1
        elif len(subs) == 1 and subs[0][4] == 3 and subs[0][2] == w and 3 * subs[0][3] == h:
            assert subs[0][:2] == (0, h // 3)
            self.kind, self.sign = 4, 1
        elif len(subs) == 2 and all(s[4] == 2 and 2 * s[2] == w and 2 * s[3] == h for s in subs):
            corners = sorted(s[:2] for s in subs)
            if corners == [(0, 0), (w // 2, h // 2)]:
                self.kind, self.sign = 5, 1
            elif corners == [(0, h // 2), (w // 2, 0)]:
                self.kind, self.sign = 5, -1
            else:
                raise ValueError(f"checkerboard not expressible: {rects}")
        else:
            raise ValueError(f"feature not expressible: {rects}")

    def cells(self):
        """The feature's cells as (x, y, w, h): (added cells, subtracted cells), each cell of the
        source weight, so that value = sum over added - sum over subtracted, the middle third added
        twice."""
        x, y, w, h = self.x, self.y, self.w, self.h
        if self.kind == 1:
            a, b = (x, y, w // 2, h), (x + w // 2, y, w // 2, h)
        elif self.kind == 2:
            a, b = (x, y, w, h // 2), (x, y + h // 2, w, h // 2)
        elif self.kind == 3:
            t = w // 3
            return [(x + t, y, t, h)] * 2, [(x, y, t, h), (x + 2 * t, y, t, h)]
        elif self.kind == 4:
            t = h // 3
            return [(x, y + t, w, t)] * 2, [(x, y, w, t), (x, y + 2 * t, w, t)]
        else:
            hw, hh = w // 2, h // 2
            tl, tr = (x, y, hw, hh), (x + hw, y, hw, hh)
            bl, br = (x, y + hh, hw, hh), (x + hw, y + hh, hw, hh)
            return ([tl, br], [tr, bl]) if self.sign > 0 else ([tr, bl], [tl, br])
        return ([a], [b]) if self.sign > 0 else ([b], [a])


class Cascade:
    def __init__(self, path):
        self.path = path
        text = path.read_text()
        start, end = text.index("<!--") + 4, text.index("-->")
        self.notice = [line.rstrip() for line in text[start:end].strip("\n").split("\n")]
        root = ET.fromstring(text).find("cascade")
        assert root.find("featureType").text.strip() == "HAAR"
        assert (int(root.find("width").text), int(root.find("height").text)) == (WIN, WIN)
        features = []
        for f in root.find("features"):
            tilted = f.find("tilted")
            assert tilted is None or tilted.text.strip() == "0"
            rects = []
            for r in f.find("rects"):
                v = r.text.split()
                rects.append(tuple(int(c) for c in v[:4]) + (int(float(v[4])),))
            features.append(rects)
        self.stages = []
        for st in root.find("stages"):
            stumps = []
            for wc in st.find("weakClassifiers"):
                nodes = wc.find("internalNodes").text.split()
                assert nodes[0] == "0" and nodes[1] == "-1", "only stumps convert"
                leaves = wc.find("leafValues").text.split()
                stumps.append(Stump(features[int(nodes[2])], float(nodes[3]), float(leaves[0]),
                                    float(leaves[1]), (nodes[3], leaves[0], leaves[1])))
            # Features of a stage are stored grouped by kind; the stage sum does not depend on order.
            stumps.sort(key=lambda s: s.kind)
            self.stages.append((float(st.find("stageThreshold").text), stumps))


EXACT_STAGE_LIMIT = 28   # stages up to this many stumps get thresholds checked over every leaf choice


def stage_threshold(t, stumps):
    """ceil(K * t) - 1, moved where needed so that on a small stage every choice of leaves passes in
    integers exactly when it passes in float. Training puts a stage threshold within a float epsilon
    of some choice's sum, and rounding the entries alone can carry that choice across."""
    base = math.ceil(K * t) - 1
    if len(stumps) > EXACT_STAGE_LIMIT:
        return i32(base)

    def choices(part):
        out = [(0.0, 0)]
        for s in part:
            pairs = ((s.left, leaf_entry(s.left)), (s.right, leaf_entry(s.right)))
            out = [(f + lf, x + lx) for f, x in out for lf, lx in pairs]
        return out

    half = len(stumps) // 2
    a, b = choices(stumps[:half]), sorted(choices(stumps[half:]))
    best_below, least_above = [], []
    run = None
    for _, x in b:
        run = x if run is None else max(run, x)
        best_below.append(run)
    run = None
    for _, x in reversed(b):
        run = x if run is None else min(run, x)
        least_above.append(run)
    least_above.reverse()
    keys = [f for f, _ in b]
    most_rejected, fewest_passed = None, None
    for f, x in a:
        i = bisect.bisect_left(keys, t - f)  # b[:i] reject (sum below t), b[i:] pass
        if i > 0:
            v = x + best_below[i - 1]
            most_rejected = v if most_rejected is None else max(most_rejected, v)
        if i < len(b):
            v = x + least_above[i]
            fewest_passed = v if fewest_passed is None else min(fewest_passed, v)
    lo = most_rejected if most_rejected is not None else base
    hi = fewest_passed - 1 if fewest_passed is not None else base
    if lo > hi:
        return i32(base)  # no integer threshold separates them; keep the plain rule
    return i32(min(max(base, lo), hi))


def leaf_entry(v):
    e = round_half_up(K * v)
    assert -32767 <= e <= 32767, v
    return e


def lut_offset(boundary):
    """i32LutOffset for which (offset + X) >> 14 reaches the step bin exactly when X >= boundary."""
    return i32(T_STEP * (1 << 14) - boundary)


def haar_step(s):
    """(boundary, low leaf, high leaf) of a stump in its kind's template value X = invStd * value."""
    if s.sign > 0:  # right leaf when X >= 2^28 * threshold
        return math.ceil(X_ONE * s.threshold), leaf_entry(s.left), leaf_entry(s.right)
    # template value is minus the source value: left leaf when X > -2^28 * threshold
    return math.floor(-X_ONE * s.threshold) + 1, leaf_entry(s.right), leaf_entry(s.left)


# ---- table writers: every table is a list of (comment or None, [words as C expressions]) -------

def rect(x, y, w, h):
    assert 0 <= x and 0 <= y and x + w <= WIN and y + h <= WIN and w > 0 and h > 0
    return f"R({x}, {y}, {w}, {h})"


def haar_rects(kind, x, y, w, h):
    whole = rect(x, y, w, h)
    if kind == 1:
        return [whole, rect(x, y, w // 2, h)]
    if kind == 2:
        return [whole, rect(x, y, w, h // 2)]
    if kind == 3:
        return [whole, rect(x + w // 3, y, w // 3, h)]
    if kind == 4:
        return [whole, rect(x, y + h // 3, w, h // 3)]
    return [whole, rect(x, y, w // 2, h // 2), rect(x + w // 2, y + h // 2, w // 2, h // 2)]


class Table:
    def __init__(self, name):
        self.name = name
        self.rows = []       # (comment, [word expressions])
        self.nwords = 0
        self.stats = {}

    def add(self, words, comment=None):
        self.rows.append((comment, words))
        self.nwords += sum(24 if w.startswith("STEP") or w.startswith("FILL") else 1 for w in words)

    @property
    def nbytes(self):
        return 4 * self.nwords


def stage_counts(kinds, nkinds):
    return [sum(1 for k in kinds if k == i) for i in range(1, nkinds + 1)]


def lut_haar_table(name, stages, mirrored):
    """stages: [(threshold words, [(kind, x, y, w, h, offset, lo, hi)])] in table feature order."""
    t = Table(name)
    t.add(["0", f"{len(stages)}", f"{WIN}", f"{WIN}"], "size word, stages, window width, height")
    nfeat = 0
    for si, (threshold, feats) in enumerate(stages):
        counts = stage_counts([f[0] for f in feats], 11)
        t.add([f"{len(feats)}"] + [f"{c}" for c in counts] + [f"S({threshold})"],
              f"stage {si + 1}: features, kinds 1 to 11, threshold")
        for kind, x, y, w, h, off, lo, hi in feats:
            if mirrored:
                x = WIN - x - w  # kinds 1 and 5 keep their sub-rectangles on the left / top-left
            t.add(haar_rects(kind, x, y, w, h) + [f"S({8192 - off})", f"{LUT_SCALE}"])
        own = [f for f in feats if f[0] in (1, 5)]
        shared = [f for f in feats if f[0] not in (1, 5)]
        for block in ([own] if mirrored else [own, shared]):
            for f in block:
                t.add([f"STEP({f[6]}, {f[7]})"])
        nfeat += len(feats)
    t.stats = {"stages": len(stages), "features": nfeat}
    return t


def convert_lut_haar(cascade, name, mirror_name):
    stages, mstages = [], []
    for threshold, stumps in cascade.stages:
        feats, mfeats = [], []
        for s in stumps:
            boundary, lo, hi = haar_step(s)
            feats.append((s.kind, s.x, s.y, s.w, s.h, lut_offset(boundary), lo, hi))
            if s.kind in (1, 5):
                # The mirrored window negates a kind-1 or kind-5 value: X >= b becomes X' <= -b.
                mfeats.append((s.kind, s.x, s.y, s.w, s.h, lut_offset(1 - boundary), hi, lo))
            else:
                mfeats.append(feats[-1])
        stages.append((stage_threshold(threshold, stumps), feats))
        mstages.append((stage_threshold(threshold, stumps), mfeats))
    return lut_haar_table(name, stages, False), lut_haar_table(mirror_name, mstages, True)


# ---- sparse conversion --------------------------------------------------------------------------

def spread(start, length, side, n):
    """n box starts of the given side spread over [start, start + length), kept inside the window."""
    if n == 1:
        pos = [start + (length - side) // 2]
    else:
        pos = [start + round_half_up(i * (length - side) / (n - 1)) for i in range(n)]
    return [min(max(p, 0), WIN - side) for p in pos]


def place_boxes(cell, level, nx, ny):
    x, y, w, h = cell
    side = 1 << level
    return [(bx, by) for by in spread(y, h, side, ny) for bx in spread(x, w, side, nx)]


# The layouts are judged by how well the sum of box means follows the source's feature value on
# image windows, not pixel by pixel: neighbouring pixels are alike, so a box that misses a cell's
# edge by a pixel costs little. Pixels are modelled with a separable correlation RHO^|dx| * RHO^|dy|
# (unit variance); the covariance of two rectangle sums is then a product of two interval sums.
RHO = 0.6
ROUND_BIAS = 0.06     # charged per box point above level 0 that the other side lacks (box means round down)
POINT_COST = 0.004    # relative error a point must remove to be worth its two byte reads


def _interval_table():
    n = WIN + 1
    pre = [[0.0] * n for _ in range(n)]
    for i in range(WIN):
        for j in range(WIN):
            pre[i + 1][j + 1] = RHO ** abs(i - j) + pre[i][j + 1] + pre[i + 1][j] - pre[i][j]
    table = [0.0] * (n ** 4)
    for a0 in range(n):
        for a1 in range(a0, n):
            for b0 in range(n):
                for b1 in range(b0, n):
                    table[((a0 * n + a1) * n + b0) * n + b1] = pre[a1][b1] - pre[a0][b1] - pre[a1][b0] + pre[a0][b0]
    return table


_SPAN = None


def cov(r, q):
    """Covariance of the sums over rectangles r and q, (x, y, w, h) each."""
    global _SPAN
    if _SPAN is None:
        _SPAN = _interval_table()
    n = WIN + 1
    sx = _SPAN[((r[0] * n + r[0] + r[2]) * n + q[0]) * n + q[0] + q[2]]
    sy = _SPAN[((r[1] * n + r[1] + r[3]) * n + q[1]) * n + q[1] + q[3]]
    return sx * sy


def inner(a, b):
    """Covariance of two linear functionals given as [(rect, coefficient)]."""
    return sum(ca * cb * cov(ra, rb) for ra, ca in a for rb, cb in b)


def box_terms(points, sign):
    return [((x, y, 1 << l, 1 << l), sign / float(1 << (2 * l))) for x, y, l in points]


def fit(plus, minus, target, tt):
    """(relative error, c) of the box-mean sum d ~ c * value; target = [(cell, coefficient)]."""
    s = box_terms(plus, 1.0) + box_terms(minus, -1.0)
    ss, st = inner(s, s), inner(s, target)
    if ss <= 0 or st <= 0:
        return 2.0, 0.0
    return 1.0 - st * st / (ss * tt), st / tt


def cell_layouts(cell, n):
    """Grid layouts of n boxes of one level over a cell."""
    out = []
    for level in range(4):
        if (1 << level) > WIN:
            continue
        for nx in range(1, n + 1):
            if n % nx:
                continue
            out.append([(bx, by, level) for bx, by in place_boxes(cell, level, nx, n // nx)])
    return out


def best_cell_layout(cell, n):
    target = [(cell, 1.0)]
    tt = inner(target, target)
    best = None
    for pts in cell_layouts(cell, n):
        s = box_terms(pts, 1.0)
        ss, st = inner(s, s), inner(s, target)
        key = 1.0 - st * st / (ss * tt)
        if best is None or key < best[0] - 1e-12:
            best = (key, pts)
    return best[1]


def moves(p):
    x, y, l = p
    side = 1 << l
    out = [(x + 1, y, l), (x - 1, y, l), (x, y + 1, l), (x, y - 1, l)]
    if l < 3:
        out += [(x - side // 2, y - side // 2, l + 1), (x, y, l + 1), (x - side, y - side, l + 1)]
    if l > 0:
        out += [(x + side // 4, y + side // 4, l - 1), (x, y, l - 1), (x + side // 2, y + side // 2, l - 1)]
    return [(a, b, c) for a, b, c in out if a >= 0 and b >= 0 and a + (1 << c) <= WIN and b + (1 << c) <= WIN]


def layout_cost(plus, minus, target, tt):
    err, c = fit(plus, minus, target, tt)
    # Truncated box means lower a side by about half a grey level per point above level 0; the same
    # count of such points on both sides cancels, a difference biases d.
    up = sum(1 for p in plus if p[2]) - sum(1 for p in minus if p[2])
    return err + ROUND_BIAS * abs(up) / len(plus) + POINT_COST * len(plus), err, c


def refine(plus, minus, target, tt):
    """Point by point moves (one pixel, one level) while the cost falls."""
    pts = [list(plus), list(minus)]
    cost = layout_cost(pts[0], pts[1], target, tt)
    for _ in range(12):
        improved = False
        for side in (0, 1):
            for i in range(len(pts[side])):
                for q in moves(pts[side][i]):
                    old = pts[side][i]
                    pts[side][i] = q
                    c = layout_cost(pts[0], pts[1], target, tt)
                    if c[0] < cost[0] - 1e-9:
                        cost, improved = c, True
                    else:
                        pts[side][i] = old
        if not improved:
            break
    return cost, pts[0], pts[1]


@functools.lru_cache(maxsize=None)
def sparse_layout_for(kind, sign, x, y, w, h, cells_plus, cells_minus):
    target = [(c, 1.0) for c in cells_plus] + [(c, -1.0) for c in cells_minus]
    tt = inner(target, target)
    plus_cells = sorted(set(cells_plus))
    minus_cells = sorted(set(cells_minus))
    mult_p = {c: cells_plus.count(c) for c in plus_cells}
    mult_m = {c: cells_minus.count(c) for c in minus_cells}
    best = None
    for m in (1, 2, 3, 4):
        np_ = sum(mult_p.values()) * m
        nm = sum(mult_m.values()) * m
        if np_ > 4 or nm > 4 or np_ != nm:
            continue
        plus = [p for c in plus_cells for p in best_cell_layout(c, mult_p[c] * m)]
        minus = [p for c in minus_cells for p in best_cell_layout(c, mult_m[c] * m)]
        cand = refine(plus, minus, target, tt)
        if best is None or cand[0][0] < best[0][0] - 1e-9:
            best = cand
    (cost, err, c), plus, minus = best
    terms = box_terms(plus, 1.0) + box_terms(minus, -1.0)
    ss, st = inner(terms, terms), inner(terms, target)
    return err, c, tuple(plus), tuple(minus), ss, st, tt


def sparse_layout(stump):
    """Boxes for the stump's two sides and the scale c of d = sum(plus means) - sum(minus means)
    against the source value: (relative error, c, plus points, minus points, and the model's
    variance of d, covariance of d and the value, variance of the value)."""
    plus, minus = stump.cells()
    return sparse_layout_for(stump.kind, stump.sign, stump.x, stump.y, stump.w, stump.h, tuple(plus), tuple(minus))


def point(x, y, level):
    assert 0 <= x and 0 <= y and x + (1 << level) <= WIN and y + (1 << level) <= WIN
    return (x, y, level)


QZ_BINS = 48
SOFT = 0.4   # the soft step's width in the model's standard deviations (measured best on the fixtures)


def _window_std():
    inner18 = [((1, 1, WIN - 2, WIN - 2), 1.0 / ((WIN - 2) ** 2))]
    return math.sqrt(max(1.0 - inner(inner18, inner18), 1e-6))


def step_offset(scale, boundary):
    """i32LutOffset for which bin 24 starts exactly at X = boundary, for a LUT scale."""
    t_step = -((-(24 * (1 << 21) - (1 << 20))) // scale)
    return i32(t_step * (1 << 14) - boundary), t_step


def sparse_lut(s, err, c, ss, st, tt):
    """(LUT offset, LUT scale, LUT) of a stump whose d only approximates its value. An exact layout
    keeps the one-step LUT at c times the threshold. Otherwise the value given d is uncertain: under
    the pixel model the value's mean given d is d * st / ss, its variance tt * err; the LUT holds
    the leaves mixed by the chance that the value reaches the threshold, over 48 bins that span a
    few standard deviations around the point where that chance is one half."""
    lo, hi = leaf_entry(s.left), leaf_entry(s.right)
    if err < 1e-9 or SOFT <= 0:
        boundary = math.ceil(X_ONE * s.threshold * c)
        return lut_offset(boundary), LUT_SCALE, (lo, hi)
    # X = invStd * d; the value, normalised by the window's deviation, is (st / ss) * X / X_ONE.
    gain = st / ss
    centre = X_ONE * s.threshold / gain
    sigma_v = math.sqrt(tt * err) / ((WIN - 2) ** 2 * _window_std())  # normalised value units
    sigma = SOFT * sigma_v * X_ONE / gain                                # in X units
    # 46 inner bins over +-3 sigma; bins 0 and 47 take the rest.
    width = 6.0 * sigma / 46.0
    # Small scales put the step bin's offset past 31 bits.
    scale = min(LUT_SCALE, max(1024, int((1 << 35) / width)))
    boundary = math.ceil(centre)
    off, t_step = step_offset(scale, boundary)
    lut = []
    for b in range(QZ_BINS):
        t0 = -((-(b * (1 << 21) - (1 << 20))) // scale)
        t1 = -((-((b + 1) * (1 << 21) - (1 << 20))) // scale)
        x = boundary + ((t0 + t1) / 2.0 - t_step) * (1 << 14)
        if b == 0:
            x = boundary + (t1 - t_step) * (1 << 14)
        elif b == QZ_BINS - 1:
            x = boundary + (t0 - t_step) * (1 << 14)
        z = (x - centre) / sigma
        pr = 0.5 * math.erfc(-z / math.sqrt(2.0))
        lut.append(round_half_up(K * (s.left + (s.right - s.left) * pr)))
    return off, scale, lut


def convert_sparse(cascade, name, mirror_name):
    t, m = Table(name), Table(mirror_name)
    for tab in (t, m):
        tab.add(["0", f"{len(cascade.stages)}", f"{WIN}", f"{WIN}"], "size word, stages, window width, height")
    exact = 0
    nfeat = npoints = 0
    for si, (threshold, stumps) in enumerate(cascade.stages):
        feats = []
        for s in stumps:
            err, c, plus, minus, ss, st, tt = sparse_layout(s)
            exact += err < 1e-9
            pts = [point(*p) for p in plus + minus]
            k = len(pts) // 2
            assert 1 <= k <= 4 and len(pts) == 2 * k
            feats.append((k, pts) + sparse_lut(s, err, c, ss, st, tt))
        feats.sort(key=lambda f: f[0])
        counts = stage_counts([f[0] for f in feats], 4)
        head = [f"{len(feats)}", f"S({stage_threshold(threshold, stumps)})"] + [f"{c}" for c in counts]
        for tab in (t, m):
            tab.add(head, f"stage {si + 1}: features, threshold, kinds 1 to 4")
        for k, pts, off, scale, lut in feats:
            words, mwords = [], []
            for i in range(0, 2 * k, 2):
                a, b = pts[i], pts[i + 1]
                words.append(f"PW({a[0]}, {a[1]}, {a[2]}, {b[0]}, {b[1]}, {b[2]})")
                ma = (WIN - (1 << a[2]) - a[0], a[1], a[2])
                mb = (WIN - (1 << b[2]) - b[0], b[1], b[2])
                mwords.append(f"PW({ma[0]}, {ma[1]}, {ma[2]}, {mb[0]}, {mb[1]}, {mb[2]})")
            t.add(words)
            m.add(mwords)
            npoints += 2 * k
        for k, pts, off, scale, lut in feats:
            t.add([f"S({off})", f"{scale}"])
        for k, pts, off, scale, lut in feats:
            if isinstance(lut, tuple):
                t.add([f"STEP({lut[0]}, {lut[1]})"])
            else:
                t.add([f"P2({lut[i]}, {lut[i + 1]})" for i in range(0, QZ_BINS, 2)])
        nfeat += len(feats)
    for tab in (t, m):
        tab.stats = {"stages": len(cascade.stages), "features": nfeat, "points": npoints}
    t.stats["exact"] = exact
    return t, m


# ---- disabled views -----------------------------------------------------------------------------

def disabled_lut_haar(name, mirrored):
    t = Table(name)
    t.add(["0", f"{DISABLED_STAGES}", f"{WIN}", f"{WIN}"], "size word, stages, window width, height")
    for si in range(DISABLED_STAGES):
        t.add(["1", "0", "1"] + ["0"] * 9 + [f"S({DISABLED_THRESHOLD})"],
              f"stage {si + 1}: features, kinds 1 to 11, threshold")
        t.add(haar_rects(2, 0, 0, WIN, WIN) + ["8192", f"{LUT_SCALE}"])
        if not mirrored:
            t.add([f"FILL({DISABLED_ENTRY})"])
    t.stats = {"stages": DISABLED_STAGES, "features": DISABLED_STAGES}
    return t


def disabled_sparse(name, mirrored):
    t = Table(name)
    t.add(["0", f"{DISABLED_STAGES}", f"{WIN}", f"{WIN}"], "size word, stages, window width, height")
    a, b = (0, 0, 3), (12, 12, 3)
    if mirrored:
        a, b = (12, 0, 3), (0, 12, 3)
    for si in range(DISABLED_STAGES):
        t.add(["1", f"S({DISABLED_THRESHOLD})", "1", "0", "0", "0"],
              f"stage {si + 1}: features, threshold, kinds 1 to 4")
        t.add([f"PW({a[0]}, {a[1]}, {a[2]}, {b[0]}, {b[1]}, {b[2]})"])
        if not mirrored:
            t.add(["0", f"{LUT_SCALE}"])
            t.add([f"FILL({DISABLED_ENTRY})"])
    t.stats = {"stages": DISABLED_STAGES, "features": DISABLED_STAGES, "points": 2 * DISABLED_STAGES}
    return t


# ---- C++ output ---------------------------------------------------------------------------------

MACROS = """\
// Word builders. R: a rectangle x, y, width, height (one byte each, x lowest). S: a signed word.
// PW: a point word, two points of x (bits 0-4), y (bits 5-9) and level (bits 10-15), the first in
// the low half. STEP(lo, hi): a 48-entry i16 LUT, entries 0-23 lo and 24-47 hi, two per word, the
// lower-indexed entry in the low half. P2(a, b): two LUT entries, a in the low half. FILL(v): a
// 48-entry LUT of v.
#define R(x, y, w, h) ((uint32_t)(x) | (uint32_t)(y) << 8 | (uint32_t)(w) << 16 | (uint32_t)(h) << 24)
#define S(v) ((uint32_t)(int32_t)(v))
#define PT(x, y, l) ((uint32_t)(x) | (uint32_t)(y) << 5 | (uint32_t)(l) << 10)
#define PW(x0, y0, l0, x1, y1, l1) (PT(x0, y0, l0) | PT(x1, y1, l1) << 16)
#define E2(v) ((uint32_t)(uint16_t)(int16_t)(v) * 0x10001u)
#define E24(v) E2(v), E2(v), E2(v), E2(v), E2(v), E2(v), E2(v), E2(v), E2(v), E2(v), E2(v), E2(v)
#define STEP(lo, hi) E24(lo), E24(hi)
#define P2(a, b) ((uint32_t)(uint16_t)(int16_t)(a) | (uint32_t)(uint16_t)(int16_t)(b) << 16)
#define FILL(v) E24(v), E24(v)
"""

UNDEF = "#undef R\n#undef S\n#undef PT\n#undef PW\n#undef E2\n#undef E24\n#undef STEP\n#undef P2\n#undef FILL\n"


def notice_comment(notices):
    out = []
    for title, lines in notices:
        out.append(f"// {title}")
        out.append("//")
        out += [("// " + l).rstrip() for l in lines]
        out.append("//")
    return "\n".join(out) + "\n"


def table_source(t, per_line=13):
    out = [f"const uint32_t {t.name}[{t.nwords}] = {{"]
    # The size word is the table's own byte count.
    rows = [(t.rows[0][0], [f"{t.nbytes}"] + t.rows[0][1][1:])] + t.rows[1:]
    for comment, words in rows:
        if comment:
            out.append(f"    // {comment}")
        for i in range(0, len(words), per_line):
            out.append("    " + " ".join(w + "," for w in words[i:i + per_line]))
    out.append("};")
    return "\n".join(out) + "\n"


def alias_source(alias, target):
    return (f"extern const uint32_t {alias}[{target.nwords}]\n"
            f"    __attribute__((alias(\"{target.name}\")));\n")


def model_file(what, sources, notices, tables, aliases):
    out = ["// Face detector model tables: " + what + ".",
           f"// Generated by tools/convert_cascades.py {sources}; do not edit.",
           "//",
           "// The cascades the face model tables are converted from carry this notice:",
           "//"]
    text = "\n".join(out) + "\n" + notice_comment(notices)
    text += '\n#include "zvt_face_models.h"\n\n' + MACROS + "\n"
    for t in tables:
        stats = ", ".join(f"{v} {k}" for k, v in t.stats.items() if k != "exact")
        text += f"// {t.name}: {stats}, {t.nbytes} bytes.\n" + table_source(t) + "\n"
    if aliases:
        text += ("// Views without a table of their own share the bytes of the nearest one: the names are\n"
                 "// ELF aliases of it.\n")
        for alias, target in aliases:
            text += alias_source(alias, target)
        text += "\n"
    return text + UNDEF


def fixture_file(notices, cascades):
    def f32(v):
        # Shortest decimal that reads back as the same float; the sources hold float values.
        for digits in range(6, 10):
            s = f"{v:.{digits}g}"
            if float_round(float(s)) == float_round(v):
                break
        if "e" not in s and "." not in s:
            s += ".0"
        return s + "f"

    out = ["// Float reference of the face cascades' stumps, in the order of the LUT Haar tables'",
           "// features (each stage grouped by kind). Generated by tools/convert_cascades.py; do not edit.",
           "//",
           "// kind: 1 halves in x, 2 halves in y, 3 thirds in x, 4 thirds in y, 5 checkerboard; x, y, w,",
           "// h: the whole feature. sign +1: the source adds twice the left half, top half, or top-left",
           "// and bottom-right quadrants (three times the middle third) and subtracts the whole; -1: it",
           "// adds the other half or quadrants. The stump takes left when value / (area * stddev) of the",
           "// inner window is below threshold, else right; a stage passes when its sum reaches its threshold.",
           "//",
           "// The cascades carry this notice:",
           "//"]
    text = "\n".join(out) + "\n" + notice_comment(notices)
    text += ("\n#ifndef ZVT_TESTS_FACE_STUMPS_H\n#define ZVT_TESTS_FACE_STUMPS_H\n\n#include <cstdint>\n\n"
             "struct FaceStump {\n    uint8_t kind;\n    int8_t sign;\n    uint8_t x, y, w, h;\n"
             "    float threshold, left, right;\n};\n\n"
             "struct FaceStage {\n    int32_t count;\n    float threshold;\n};\n\n")
    for label, c in cascades:
        text += f"static const FaceStage k{label}Stages[{len(c.stages)}] = {{\n"
        for thr, stumps in c.stages:
            text += f"    {{{len(stumps)}, {f32(thr)}}},\n"
        n = sum(len(s) for _, s in c.stages)
        text += "};\n\n"
        text += f"static const FaceStump k{label}Stumps[{n}] = {{\n"
        for _, stumps in c.stages:
            for s in stumps:
                text += (f"    {{{s.kind}, {s.sign}, {s.x}, {s.y}, {s.w}, {s.h}, {f32(s.threshold)}, "
                         f"{f32(s.left)}, {f32(s.right)}}},\n")
        text += "};\n\n"
    return text + "#endif\n"


def float_round(v):
    import struct
    return struct.unpack("<f", struct.pack("<f", v))[0]


# ---- driver -------------------------------------------------------------------------------------

def build(source_dir):
    frontal = Cascade(Path(source_dir) / FRONTAL)
    profile = Cascade(Path(source_dir) / PROFILE)
    fn = [(FRONTAL, frontal.notice)]
    pn = [(PROFILE, profile.notice)]
    both = fn + pn

    lut_f, _ = convert_lut_haar(frontal, "qzFaceModelTable", "unused")
    lut_p, lut_pm = convert_lut_haar(profile, "qzFaceModelTableyaw60", "qzFaceModelTableyawn60")
    sp_f, _ = convert_sparse(frontal, "qzSmallFaceSparseModelTable_P365", "unused")
    sp_p, sp_pm = convert_sparse(profile, "qzFaceSparseModelTableyaw60", "qzFaceSparseModelTableyawn60")
    off_l = disabled_lut_haar("qzFaceModelTableRoll30", False)
    off_lm = disabled_lut_haar("qzFaceModelTableRolln30", True)
    off_s = disabled_sparse("qzFaceSparseModelTableRoll30", False)
    off_sm = disabled_sparse("qzFaceSparseModelTableRolln30", True)

    files = {
        f"{MODEL_DIR}/face_model_frontal_lut.cpp": model_file(
            "frontal view, LUT Haar", "from " + FRONTAL, fn, [lut_f], []),
        f"{MODEL_DIR}/face_model_frontal_sparse.cpp": model_file(
            "frontal view, sparse", "from " + FRONTAL, fn, [sp_f],
            [("qzFaceSparseModelTable", sp_f), ("qzSmallFaceSparseModelTable", sp_f)]),
        f"{MODEL_DIR}/face_model_profile_lut.cpp": model_file(
            "turned views, LUT Haar", "from " + PROFILE, pn, [lut_p, lut_pm], []),
        f"{MODEL_DIR}/face_model_profile_sparse.cpp": model_file(
            "turned views, sparse", "from " + PROFILE, pn, [sp_p, sp_pm],
            [("qzSmallFaceSparseModelTableyaw60", sp_p), ("qzSmallFaceSparseModelTableyawn60", sp_pm),
             ("qzSmallFaceSparseModelTable_YAW_90", sp_p),
             ("qzSmallFaceSparseModelTable_YAW_90_mirror", sp_pm)]),
        f"{MODEL_DIR}/face_model_disabled.cpp": model_file(
            "disabled views (tilted heads), which no window passes",
            "(no source: axis-aligned\n// features cannot turn by 30 degrees)", both, [off_l, off_lm, off_s, off_sm],
            [("qzSmallFaceSparseModelTableRoll30", off_s), ("qzSmallFaceSparseModelTableRolln30", off_sm),
             ("qzSmallFaceSparseModelTable_YAW_Roll_30", off_s),
             ("qzSmallFaceSparseModelTable_YAW_Roll_30_mirror", off_sm),
             ("qzSmallFaceSparseModelTable_YAW_Roll_n30", off_s),
             ("qzSmallFaceSparseModelTable_YAW_Roll_n30_mirror", off_sm)]),
        FIXTURE: fixture_file(both, [("Frontal", frontal), ("Profile", profile)]),
    }
    tables = [lut_f, lut_p, lut_pm, off_l, off_lm, sp_f, sp_p, sp_pm, off_s, off_sm]
    return files, tables


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--source", default=SOURCE_DIR)
    ap.add_argument("--root", default=str(Path(__file__).resolve().parent.parent))
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--report", action="store_true")
    args = ap.parse_args()
    files, tables = build(args.source)
    root = Path(args.root)
    if args.report:
        for t in tables:
            print(f"{t.name}: " + ", ".join(f"{v} {k}" for k, v in t.stats.items()) + f", {t.nbytes} bytes")
        return 0
    bad = 0
    for rel, text in files.items():
        path = root / rel
        if args.check:
            if not path.is_file() or path.read_text() != text:
                print(f"differs from the converter's output: {rel}")
                bad += 1
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
    if args.check:
        print(f"{len(files)} files compared, {bad} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
