// Driving a stage sample by sample in tests: a source makes each input pair,
// an inspector sees input and output.
#pragma once

#include <functional>

namespace velmar::test
{

using Source = std::function<void (int index, double& left, double& right)>;
using Inspector = std::function<void (int index, double inLeft, double inRight, double outLeft, double outRight)>;

template <typename Stage>
void run (Stage& stage, int n, const Source& source, const Inspector& inspect = {})
{
    for (int i = 0; i < n; ++i)
    {
        double l, r;
        source (i, l, r);
        const double inL = l, inR = r;
        stage.process (l, r);
        if (inspect)
            inspect (i, inL, inR, l, r);
    }
}

} // namespace velmar::test
