// The strip lists of the rewrap: every item listed in each strip its rows meet, in item order,
// the same whether the list is built on one worker or in chunks on many.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "uv/UVRewrap.h"

using uv_detail::RowSpan;
using uv_detail::StripBins;

// Each strip's slice of items, from start[k] to start[k+1], is compared with a brute-force scan of
// every span, once for a build on one worker and once on eight. Comparing whole vectors checks
// membership, that nothing is listed twice, and ascending item order, all in one step.
TEST(UVStripBins, ListsEveryItemOnceInItemOrderWhateverTheWorkers)
{
    struct Case {
        const char* name;
        size_t count;
        int H;
        int maxRows;  // tallest span
    } cases[] = {{"few short", 100, 1080, 40},
                 {"long list, short spans", 150000, 1080, 30},
                 {"long list, tall spans", 70000, 600, 600}};
    for (const Case& c : cases) {
        std::mt19937 rng(7);
        std::vector<RowSpan> spans(c.count);
        for (RowSpan& s : spans) {
            // About one span in seven is set to kNoRows, so the lists must also leave out spans
            // that have no rows.
            if (rng() % 7 == 0) {
                s = uv_detail::kNoRows;
                continue;
            }
            s.row0 = static_cast<int>(rng() % static_cast<unsigned>(c.H));
            // Clamping keeps row1 on the frame. For example, with H 1080, row0 1070 and a draw of
            // 25, row1 is min(1079, 1095) = 1079.
            s.row1 = std::min(c.H - 1, s.row0 + static_cast<int>(rng() % static_cast<unsigned>(c.maxRows)));
        }
        StripBins one, many;
        one.build(spans.data(), spans.size(), c.H, 1);
        many.build(spans.data(), spans.size(), c.H, 8);
        for (const StripBins* b : {&one, &many}) {
            // There are strips + 1 offsets, and the last one closes the final strip.
            ASSERT_EQ(b->start.size(), static_cast<size_t>(b->strips) + 1) << c.name;
            for (int k = 0; k < b->strips; ++k) {
                // Strip k covers rows r0..r1 inclusive. With a stripHeight of 16, strip 2 is rows
                // 32..47.
                const int r0 = k * b->stripHeight, r1 = r0 + b->stripHeight - 1;
                std::vector<uint32_t> expect;
                for (size_t i = 0; i < spans.size(); ++i)
                    if (spans[i].row0 <= spans[i].row1 && spans[i].row0 <= r1 && spans[i].row1 >= r0)
                        expect.push_back(static_cast<uint32_t>(i));
                const std::vector<uint32_t> got(b->items.get() + b->start[static_cast<size_t>(k)],
                                                b->items.get() + b->start[static_cast<size_t>(k) + 1]);
                ASSERT_EQ(got, expect) << c.name << ", strip " << k << ", height " << b->stripHeight;
            }
        }
    }
}
