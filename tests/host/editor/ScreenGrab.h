// Pixels as the X server shows them: the hosted editor is the plug-in's own
// native window embedded in ours, so painting our component tree cannot see it.
#pragma once

#include <cstdint>
#include <vector>

namespace velmar::test
{

// 0xffRRGGBB pixels, row by row, of this area of the default screen; false
// when there is no display or the area is off screen.
bool grabScreenArea (int x, int y, int width, int height, std::vector<std::uint32_t>& pixels);

} // namespace velmar::test
