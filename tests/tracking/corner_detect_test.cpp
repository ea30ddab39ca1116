// Corner detection against a one-pass reference of the strength and the greedy selection, and
// its exact cases: flat images, ties, borders, the minimum-distance disc, errors, memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "tests/tracking/texture_fixture.h"
#include "zvt_platform.h"
#include "zvt_tracking.h"

namespace {

using Corners = std::vector<std::pair<int, int>>;

int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Works in three full-size passes: gradients, a strength for each pixel, then repeated picks of
// the strongest pixel left. Since every pass covers the whole image before the next starts, the
// expected list can't depend on how rows are grouped.
Corners reference_corners(const std::vector<uint8_t>& img, int w, int h, int wanted, float quality,
                          int md_x, int md_y) {
    auto px = [&](int x, int y) { return int(img[size_t(clampi(y, 0, h - 1)) * w + clampi(x, 0, w - 1)]); };
    std::vector<int> dx(size_t(w) * h), dy(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int gx = 0, gy = 0;
            for (int j = -1; j <= 1; ++j) {
                // Weights 1, 2, 1 across the direction of the difference, so a gradient of 8-bit
                // pixels stays within 4 * 255 = 1020 either way.
                const int wj = j == 0 ? 2 : 1;
                gx += wj * (px(x + 1, y + j) - px(x - 1, y + j));
                gy += wj * (px(x + j, y + 1) - px(x + j, y - 1));
            }
            dx[size_t(y) * w + x] = gx;
            dy[size_t(y) * w + x] = gy;
        }
    // 64 bits are needed: a sum of nine squares can reach 9 * 1020 * 1020 = 9363600, and (9363100
    // / 36720) * 9363100 = 254 * 9363100 is already above the 32-bit limit.
    std::vector<int64_t> s(size_t(w) * h);
    int64_t largest = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int64_t a = 0, b = 0, c = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    // Past the border the nearest stored gradient is repeated. Computing a new
                    // gradient from clamped pixels out there would give other sums.
                    const size_t k = size_t(clampi(y + j, 0, h - 1)) * w + clampi(x + i, 0, w - 1);
                    a += dx[k] * dx[k];
                    b += dx[k] * dy[k];
                    c += dy[k] * dy[k];
                }
            const int64_t ap = a - 500, cp = c - 500;
            int64_t v = 0;
            // The divisions truncate before the multiplications, and this order is part of the
            // expected value. With ap = 73440, cp = 1000 and b = 36719 the strength is 2 * 1000 -
            // 0 * 36719 = 2000. At ap = 36720 exactly it is 0, because the comparison is strict.
            if (ap > 36720 && cp > 0) v = std::max<int64_t>(0, (ap / 36720) * cp - (b / 36720) * b);
            s[size_t(y) * w + x] = v;
            // The maximum includes border pixels, which can't be picked below, so a strong
            // response on the frame still raises the threshold for the interior.
            largest = std::max(largest, v);
        }
    // The product is taken in float and then truncated. A strength equal to the threshold is
    // dropped too, so with quality 0 the positive strengths all survive.
    const int64_t t = int64_t(float(largest) * quality);
    for (auto& v : s)
        if (v <= t) v = 0;
    Corners out;
    while (int(out.size()) < wanted) {
        int64_t best = 0;
        int bx = 0, by = 0;
        // The outermost rows and columns are left out, so an image two rows high has no
        // candidates. The strict comparison below keeps the first of equal strengths in row order.
        for (int y = 1; y <= h - 2; ++y)
            for (int x = 1; x <= w - 2; ++x)
                if (s[size_t(y) * w + x] > best) {
                    best = s[size_t(y) * w + x];
                    bx = x;
                    by = y;
                }
        if (best == 0) break;
        out.push_back({bx, by});
        // Clears the pick and its surroundings. With distances 3 and 3 the limit is 9: offset (2,
        // 2) gives 8 and is cleared, offset (3, 0) gives 9 and stays. The product must be
        // positive, or the pick itself would survive and be chosen again.
        for (int y = std::max(0, by - md_y); y <= std::min(h - 1, by + md_y); ++y)
            for (int x = std::max(0, bx - md_x); x <= std::min(w - 1, bx + md_x); ++x)
                if ((x - bx) * (x - bx) + (y - by) * (y - by) < md_x * md_y) s[size_t(y) * w + x] = 0;
    }
    return out;
}

struct Result {
    int32_t code;
    int32_t count;
    Corners corners;
};

// Runs one search with the same manager for the header and the search. The requested number goes
// in through r.count and the number found comes back in it.
Result detect(MMemMgr mgr, const std::vector<uint8_t>& img, int w, int h, int wanted, float quality = 0.1f,
              int md_x = 3, int md_y = 3) {
    cmImage* im = ZVT_cmCreateImageHeader(mgr, cmSize{w, h}, CM_IMG_DEPTH_8U, 1);
    EXPECT_NE(im, nullptr);
    // Rows wider than the image, as in a cell of a larger frame.
    std::vector<uint8_t> rows(size_t(im->i32WidthStep) * h, 0x99);
    for (int y = 0; y < h; ++y) std::copy_n(&img[size_t(y) * w], w, &rows[size_t(y) * im->i32WidthStep]);
    // The pixels stay owned by the local vector, which outlives the call; only the header is
    // released at the end.
    im->pu8Data = im->pu8DataOrigin = rows.data();
    // One slot more than requested, so that even a full result leaves a slot with the -5 marker
    // for the check after the call.
    std::vector<QimrPointF> pts(size_t(std::max(wanted, 1)) + 1, QimrPointF{-5, -5});
    Result r;
    r.count = wanted;
    r.code = ZVT_cmGoodFeaturesToTrack(mgr, im, pts.data(), &r.count, quality, md_x, md_y, nullptr, 0);
    for (int i = 0; i < r.count; ++i) r.corners.push_back({int(pts[i].x), int(pts[i].y)});
    EXPECT_EQ(pts[size_t(std::max(r.count, 0))].x, -5.0f);  // nothing written past the count
    ZVT_cmReleaseImageHeader(mgr, &im);
    return r;
}

// Each listed pixel stands alone on a background of 20, so well separated dots of the same value
// have exactly equal strengths.
std::vector<uint8_t> dots(int w, int h, const Corners& at, uint8_t value = 255) {
    std::vector<uint8_t> img(size_t(w) * h, 20);
    for (auto [x, y] : at) img[size_t(y) * w + x] = value;
    return img;
}

// With zero gradients both sums become -500 after the subtraction, so no strength is positive and
// the search succeeds with an empty list.
TEST(Corners, FlatImageHasNone) {
    const std::vector<uint8_t> flat(32 * 20, 128);
    const Result r = detect(nullptr, flat, 32, 20, 5);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.count, 0);
}

TEST(Corners, EqualsReferenceOverStripePlans) {
    uint32_t seed = 40;
    size_t total = 0;
    for (int h : {2, 3, 5, 10, 11, 12, 17, 18, 19, 20, 21, 37}) {
        for (int w : {3, 8, 33}) {
            std::vector<uint8_t> img(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    img[size_t(y) * w + x] = zvt_test::to_u8(zvt_test::texture_value(x * 1.7, y * 1.7, seed, 12.0));
            // Each image size gets a different texture, while the two requested counts below share
            // one.
            ++seed;
            // A request for 2 can stop the search early; a request for 12 lets it run on until
            // candidates are exhausted in small images.
            for (int wanted : {2, 12}) {
                const Result r = detect(nullptr, img, w, h, wanted, 0.1f, 3, 3);
                ASSERT_EQ(r.code, 0);
                EXPECT_EQ(r.corners, reference_corners(img, w, h, wanted, 0.1f, 3, 3)) << w << "x" << h;
                total += r.corners.size();
            }
        }
    }
    // Two empty lists also compare equal, so this total makes sure that corners were really
    // compared.
    EXPECT_GT(total, 100u);
}

TEST(Corners, TiesGoToScanOrderAndBordersAreNeverChosen) {
    const Corners three = {{20, 6}, {6, 14}, {30, 14}};
    const Result r = detect(nullptr, dots(40, 24, three), 40, 24, 2);
    // The three dots tie. Row 6 comes before row 14, and in row 14 column 6 comes before column
    // 30, so the request for two leaves out (30, 14).
    EXPECT_EQ(r.corners, (Corners{{20, 6}, {6, 14}}));
    // Dots on the frame: their strongest responses lie on the first and last rows and columns.
    const Result edge = detect(nullptr, dots(16, 12, {{0, 5}, {15, 0}, {7, 11}}), 16, 12, 20);
    for (auto [x, y] : edge.corners) {
        EXPECT_GE(x, 1);
        EXPECT_LE(x, 14);
        EXPECT_GE(y, 1);
        EXPECT_LE(y, 10);
    }
}

TEST(Corners, MinimumDistanceClearsADiscOfSquaredRadiusBelowTheProduct) {
    // Squared distance 4 * 4 = 16 is not below the product 4 * 4, so both dots stay. The second
    // pair is at 3 * 3 + 2 * 2 = 13, and the dot later in scan order is cleared.
    const Result apart = detect(nullptr, dots(32, 24, {{10, 10}, {14, 10}}), 32, 24, 10, 0.1f, 4, 4);
    std::set<std::pair<int, int>> got(apart.corners.begin(), apart.corners.end());
    EXPECT_TRUE(got.count({10, 10}));
    EXPECT_TRUE(got.count({14, 10}));
    const Result close = detect(nullptr, dots(32, 24, {{10, 10}, {13, 12}}), 32, 24, 10, 0.1f, 4, 4);
    ASSERT_FALSE(close.corners.empty());
    EXPECT_EQ(close.corners[0], std::make_pair(10, 10));
    for (auto c : close.corners) EXPECT_NE(c, std::make_pair(13, 12));
}

TEST(Corners, Errors) {
    const std::vector<uint8_t> img(16 * 8, 50);
    QimrPointF pts[4];
    cmImage im;
    ZVT_cmInitImageHeader(&im, cmSize{16, 8}, CM_IMG_DEPTH_8U, 1, 0, 4);
    im.pu8Data = const_cast<uint8_t*>(img.data());
    int32_t count = 3;
    // The expected codes also fix the order of the checks: a null image leaves the count alone,
    // while the later failures set it to 0. That is why count is set again before the calls that
    // follow.
    EXPECT_EQ(ZVT_cmGoodFeaturesToTrack(nullptr, nullptr, pts, &count, 0.1f, 2, 2, nullptr, 0), -2);
    EXPECT_EQ(count, 3);  // not read before the image is viewed
    EXPECT_EQ(ZVT_cmGoodFeaturesToTrack(nullptr, &im, nullptr, &count, 0.1f, 2, 2, nullptr, 0), -2);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ZVT_cmGoodFeaturesToTrack(nullptr, &im, pts, nullptr, 0.1f, 2, 2, nullptr, 0), -2);
    count = 0;
    EXPECT_EQ(ZVT_cmGoodFeaturesToTrack(nullptr, &im, pts, &count, 0.1f, 2, 2, nullptr, 0), -14);
    cmImage rgb;
    ZVT_cmInitImageHeader(&rgb, cmSize{16, 8}, CM_IMG_DEPTH_8U, 3, 0, 4);
    count = 3;
    // This header never gets pixel data, yet the channel count is reported and not the missing
    // data, so the channel check has to come first.
    EXPECT_EQ(ZVT_cmGoodFeaturesToTrack(nullptr, &rgb, pts, &count, 0.1f, 2, 2, nullptr, 0), -12);
    EXPECT_EQ(count, 0);
    cmImage one_row;
    ZVT_cmInitImageHeader(&one_row, cmSize{16, 1}, CM_IMG_DEPTH_8U, 1, 0, 4);
    one_row.pu8Data = const_cast<uint8_t*>(img.data());
    count = 3;
    // One row is refused with an error, whereas two rows succeed in the reference comparison
    // above.
    EXPECT_EQ(ZVT_cmGoodFeaturesToTrack(nullptr, &one_row, pts, &count, 0.1f, 2, 2, nullptr, 0), -1);
    EXPECT_EQ(count, 0);
    cmImage no_data;
    ZVT_cmInitImageHeader(&no_data, cmSize{16, 8}, CM_IMG_DEPTH_8U, 1, 0, 4);
    count = 3;
    EXPECT_EQ(ZVT_cmGoodFeaturesToTrack(nullptr, &no_data, pts, &count, 0.1f, 2, 2, nullptr, 0), -2);
}

TEST(Corners, ShortMemoryReportsNoCornersOrTheStateCodeAndLeaksNothing) {
    const int w = 40, h = 24;
    const auto img = dots(w, h, {{10, 10}, {25, 12}});
    bool saw_empty = false, saw_state_failure = false, saw_corners = false;
    // Each size gets a new buffer and manager, so a shortage in one round can't carry over into
    // the next.
    for (uint32_t bytes = 2048; bytes <= 24 * 1024; bytes += 128) {
        std::vector<uint8_t> buf(bytes);
        MMemMgr mgr = MMemMgrCreate(buf.data(), bytes);
        ASSERT_NE(mgr, nullptr);
        const uint32_t before = GetMaxAllocMemSize(mgr);
        cmImage* header = ZVT_cmCreateImageHeader(mgr, cmSize{w, h}, CM_IMG_DEPTH_8U, 1);
        // The helper uses its header without a null check that stops it, so sizes too small even
        // for a header are passed over here.
        if (!header) continue;
        ZVT_cmReleaseImageHeader(mgr, &header);
        const Result r = detect(mgr, img, w, h, 5);
        EXPECT_EQ(GetMaxAllocMemSize(mgr), before) << bytes;
        if (r.code == -3) saw_state_failure = true;
        // The image has two dots, so an empty list with code 0 can only come from the shortage.
        if (r.code == 0 && r.count == 0) saw_empty = true;
        // Strength reaches at most 2 pixels from a dot on each axis, and 2 * 2 + 2 * 2 = 8 is
        // below 9. Each pick therefore clears its whole dot and exactly two corners remain,
        // although five are requested.
        if (r.code == 0 && r.count == 2) saw_corners = true;
        EXPECT_TRUE(r.code == 0 || r.code == -2 || r.code == -3) << bytes << " " << r.code;
        if (r.code != 0) {
            EXPECT_EQ(r.count, 0);
        }
        MMemMgrDestroy(mgr);
    }
    // The three flags prove that the range of sizes crosses every outcome. If the memory needs of
    // the search change, the range may have to move.
    EXPECT_TRUE(saw_empty);
    EXPECT_TRUE(saw_state_failure);
    EXPECT_TRUE(saw_corners);
}

}  // namespace
