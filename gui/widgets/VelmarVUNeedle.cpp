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
    const auto before = needleArea();
    level += step;
    // Only where the needle was and is now: the rest of the glass stays as it is.
    if (std::abs (step) > kStillDb)
        repaint (before.getUnion (needleArea()));
}

juce::AffineTransform VelmarVUNeedle::needleTransform (float& scale, int& scaledWidth, int& scaledHeight) const
{
    const auto& picture = element.image;
    const auto divisor = element.width + 2 * kMargin;
    scale = divisor > 0 ? (float) getWidth() / (float) divisor : 1.0f;
    const auto offset = kMargin * scale;
    scaledWidth = juce::jmax (1, juce::roundToInt ((float) picture.getWidth() * scale));
    scaledHeight = juce::jmax (1, juce::roundToInt ((float) picture.getHeight() * scale));

    // The residual scale corrects for the copy's whole-pixel size.
    const auto pivotX = ((float) element.width * 0.5f + kPivotOffsetX) * scale + offset;
    const auto pivotY = ((float) element.height * 0.5f + kPivotOffsetY) * scale + offset;
    return juce::AffineTransform::scale ((float) picture.getWidth() * scale / (float) scaledWidth,
                                         (float) picture.getHeight() * scale / (float) scaledHeight)
        .translated (offset, offset)
        .rotated (juce::degreesToRadians (getAngle()), pivotX, pivotY);
}

juce::Rectangle<int> VelmarVUNeedle::needleArea() const
{
    if (! element.image.isValid())
        return {};
    float scale = 1.0f;
    int w = 0, h = 0;
    const auto transform = needleTransform (scale, w, h);
    // A pixel more on every side for the resampled edge.
    return juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).transformedBy (transform).getSmallestIntegerContainer().expanded (2);
}

void VelmarVUNeedle::resized() { scaledPicture = {}; }

void VelmarVUNeedle::paint (juce::Graphics& g)
{
    const auto& picture = element.image;
    if (! picture.isValid())
        return;

    // Scaling happens once per size; every frame only rotates the copy.
    float c = 1.0f;
    int scaledWidth = 0, scaledHeight = 0;
    const auto transform = needleTransform (c, scaledWidth, scaledHeight);
    if (! scaledPicture.isValid() || scaledFor != c)
    {
        scaledPicture = picture.rescaled (scaledWidth, scaledHeight, juce::Graphics::highResamplingQuality);
        scaledFor = c;
    }

    g.drawImageTransformed (scaledPicture, transform);
}

} // namespace velmar::gui
