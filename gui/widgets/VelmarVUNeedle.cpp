#include "VelmarVUNeedle.h"

#include <cmath>

namespace velmar::gui
{
namespace
{
constexpr float kBallistics = 0.35f;  // of the way to the reading per 30 Hz tick
constexpr float kStillDb = 1.0e-4f;   // closer than this the needle no longer moves on screen
constexpr int kMargin = 80;           // layout pixels around the element for the swing
constexpr float kPivotOffsetX = 25.0f, kPivotOffsetY = 7.0f; // the spindle, from the element's centre
} // namespace

VelmarVUNeedle::VelmarVUNeedle (const SkinElement& skinElement, std::function<float()> meterSource, const juce::String& skinName)
    : element (skinElement), source (std::move (meterSource)), angles (vuAnglesFor (skinName))
{
    setInterceptsMouseClicks (false, false);
    setPaintingIsUnclipped (true);
    startTimerHz (30);
}

VelmarVUNeedle::~VelmarVUNeedle() { stopTimer(); }

float VelmarVUNeedle::angleFor (const VuAngles& vu, float levelDb)
{
    const auto clamped = juce::jlimit (kLowestDb, kHighestDb, levelDb);
    return vu.minAngle + (vu.maxAngle - vu.minAngle) * (clamped - kLowestDb) / (kHighestDb - kLowestDb);
}

void VelmarVUNeedle::timerCallback()
{
    const auto reading = source != nullptr ? juce::jlimit (kLowestDb, kHighestDb, source()) : kLowestDb;
    const auto step = (reading - level) * kBallistics;
    level += step;
    if (std::abs (step) > kStillDb)
        repaint();
}

void VelmarVUNeedle::resized() { scaledPicture = {}; }

void VelmarVUNeedle::paint (juce::Graphics& g)
{
    const auto& picture = element.image;
    if (! picture.isValid())
        return;

    const auto divisor = element.width + 2 * kMargin;
    const auto c = divisor > 0 ? (float) getWidth() / (float) divisor : 1.0f;
    const auto offset = kMargin * c;

    // Scaling happens once per size; every frame only rotates the copy. The
    // residual scale corrects for the copy's whole-pixel size.
    const auto scaledWidth = juce::jmax (1, juce::roundToInt ((float) picture.getWidth() * c));
    const auto scaledHeight = juce::jmax (1, juce::roundToInt ((float) picture.getHeight() * c));
    if (! scaledPicture.isValid() || scaledFor != c)
    {
        scaledPicture = picture.rescaled (scaledWidth, scaledHeight, juce::Graphics::highResamplingQuality);
        scaledFor = c;
    }

    const auto pivotX = ((float) element.width * 0.5f + kPivotOffsetX) * c + offset;
    const auto pivotY = ((float) element.height * 0.5f + kPivotOffsetY) * c + offset;
    const auto transform = juce::AffineTransform::scale ((float) picture.getWidth() * c / (float) scaledWidth,
                                                         (float) picture.getHeight() * c / (float) scaledHeight)
                               .translated (offset, offset)
                               .rotated (juce::degreesToRadians (getAngle()), pivotX, pivotY);
    g.drawImageTransformed (scaledPicture, transform);
}

} // namespace velmar::gui
