#include "SyntheticImage.h"

#include <algorithm>
#include <cmath>

namespace cephsim {
namespace {

struct Ellipse {
  float cx, cy, rx, ry;  // in fractions of the image's width and height
  // Squared normalised distance: 1 on the rim.
  float Distance2(float u, float v) const {
    const float dx = (u - cx) / rx;
    const float dy = (v - cy) / ry;
    return dx * dx + dy * dy;
  }
};

constexpr Ellipse kSoftTissue{0.48f, 0.50f, 0.46f, 0.47f};
constexpr Ellipse kSkull{0.55f, 0.34f, 0.40f, 0.27f};
constexpr Ellipse kOrbit{0.30f, 0.36f, 0.07f, 0.055f};
constexpr Ellipse kSella{0.50f, 0.40f, 0.035f, 0.03f};
constexpr Ellipse kJaw{0.42f, 0.57f, 0.27f, 0.22f};
constexpr Ellipse kMaxilla{0.30f, 0.57f, 0.12f, 0.035f};

// A cheap deterministic grain, so the picture is not suspiciously smooth.
int Grain(int x, int y) {
  unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<int>((h >> 24) & 0x3F) - 32;
}

}  // namespace

void RenderRow(int y, int width, int height, std::uint16_t* row) {
  const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
  const float background = 140.0f + 260.0f * v;
  // Cervical vertebrae: blocks with discs between them, behind the jaw.
  const bool vertebraRow = v > 0.58f && v < 0.97f && std::fmod(v - 0.58f, 0.08f) < 0.065f;
  // Ruler of the nasion rod, with ticks every 2 % of the height.
  const bool rulerRow = v > 0.10f && v < 0.60f;
  const bool tickRow = rulerRow && std::fmod(v - 0.10f, 0.02f) < 0.004f;

  for (int x = 0; x < width; ++x) {
    const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
    float value = background;

    if (const float d = kSoftTissue.Distance2(u, v); d < 1.0f) value += 420.0f * (1.0f - 0.3f * d);

    if (const float d = kSkull.Distance2(u, v); d < 1.0f) {
      value += 700.0f * (1.0f - 0.5f * d);
      if (d > 0.86f) value += 1900.0f;  // cortical bone of the cranium
    }
    if (kOrbit.Distance2(u, v) < 1.0f) value -= 350.0f;
    if (const float d = kSella.Distance2(u, v); d > 0.7f && d < 1.0f) value += 900.0f;

    // Mandible: the lower, front part of a ring.
    if (const float d = kJaw.Distance2(u, v); d > 0.80f && d < 1.0f && v > kJaw.cy - 0.02f && u < kJaw.cx + 0.2f) {
      value += 1600.0f;
    }
    if (kMaxilla.Distance2(u, v) < 1.0f) value += 1300.0f;
    if (vertebraRow && u > 0.70f && u < 0.80f) value += 1250.0f;
    if (rulerRow && u > 0.04f && u < (tickRow ? 0.07f : 0.05f)) value = 3900.0f;

    const int level = static_cast<int>(value) + Grain(x, y);
    row[x] = static_cast<std::uint16_t>(std::clamp(level, 0, static_cast<int>(kMaxPixelValue)));
  }
}

}  // namespace cephsim
