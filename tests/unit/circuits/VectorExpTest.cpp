// The vector exponentials lane by lane: a NaN lane stays NaN and leaves its
// neighbours exact. Built twice, with SSE2 and with the portable lanes
// (VELMAR_NO_SIMD), where a NaN converted to an integer would be undefined.
#include "circuits/dsp/FastMath.h"
#include "circuits/dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dsp = velmar::dsp;

TEST (VectorExp, ANaNLaneStaysNaNAndLeavesTheOthersExact)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] { -3.25, 0.5, 700.5, -800.0 };
    for (double x : values)
    {
        const double all[4] { x, x, x, x };
        double fastAll[4], preciseAll[4];
        dsp::fastExp (dsp::Double4::load (all)).store (fastAll);
        dsp::vmath::exp (dsp::Double4::load (all)).store (preciseAll);
        EXPECT_EQ (fastAll[0], dsp::fastExp (x)) << "lanes give what the scalar version gives";

        for (int nanLane = 0; nanLane < 4; ++nanLane)
        {
            double in[4] { x, x, x, x };
            in[nanLane] = nan;
            double fast[4], precise[4];
            dsp::fastExp (dsp::Double4::load (in)).store (fast);
            dsp::vmath::exp (dsp::Double4::load (in)).store (precise);
            for (int lane = 0; lane < 4; ++lane)
            {
                if (lane == nanLane)
                {
                    EXPECT_TRUE (std::isnan (fast[lane]));
                    EXPECT_TRUE (std::isnan (precise[lane]));
                }
                else
                {
                    EXPECT_EQ (fast[lane], fastAll[lane]) << x;
                    EXPECT_EQ (precise[lane], preciseAll[lane]) << x;
                }
            }
        }
    }
}
