#pragma once

#include <array>
#include <random>
#include <vector>

#include "Bitmap.h"
#include "FrameTransform.h"

namespace ombrix::test {

// What a camera sees: a grey level (about 0 to 255) at any point.
class Scene {
public:
    virtual ~Scene() = default;
    virtual double Grey(double x, double y) const = 0;
};

// A scene to align: squares turned at random and discs of many sizes and
// contrasts over a smooth background, their edges a pixel wide, so that it
// has corners to match and may be sampled anywhere without aliasing.
class TexturedScene : public Scene {
public:
    TexturedScene(unsigned seed, int width, int height);

    double Grey(double x, double y) const override;

private:
    struct Shape {
        double x, y, radius, cosine, sine, contrast;
        bool square;
    };
    // The shapes that reach into each cell of a grid over the scene, so that
    // a point looks at a few shapes, not all.
    static constexpr double kCell = 64;
    const std::vector<int>& ShapesNear(double x, double y) const;

    std::vector<Shape> shapes_;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::vector<int>> cells_;
};

// A star field: stars of many brightnesses, each a Gaussian spot, over a dark
// sky.
class StarScene : public Scene {
public:
    StarScene(unsigned seed, int width, int height, int stars);

    double Grey(double x, double y) const override;

private:
    struct Spot {
        double x, y, peak;
    };
    // The stars that reach into each cell of a grid over the field, so that a
    // point of a field of thousands looks at a few.
    static constexpr double kCell = 16;

    std::vector<Spot> spots_;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::vector<int>> cells_;
};

// A picture's grey ((blue + 2 green + red) / 4), interpolated between its
// pixels; beyond its edges, its edge pixels'.
class PictureScene : public Scene {
public:
    explicit PictureScene(const Bitmap& picture);

    double Grey(double x, double y) const override;

private:
    double At(int x, int y) const { return grey_[static_cast<std::size_t>(y) * width_ + x]; }

    int width_;
    int height_;
    std::vector<double> grey_;
};

// The scene as a camera moved by transform sees it: pixel (u, v) of the
// picture shows the scene at transform⁻¹(u, v), so that transform takes the
// scene's pixels (the unmoved picture's) into the picture's. Each channel a
// little different, with Gaussian noise of sigma levels added.
Bitmap SceneFrame(const Scene& scene, int width, int height, const FrameTransform& transform, double sigma,
                  std::mt19937& random);

// A transform of a picture of that size: turned by degrees and scaled by
// scale about its centre, then shifted by (dx, dy).
FrameTransform Moved(int width, int height, double dx, double dy, double degrees, double scale = 1);

// How far apart two transforms put the corners of a picture of that size, at
// most, in pixels.
double CornerDistance(const FrameTransform& a, const FrameTransform& b, int width, int height);

// Where transform takes the point (x, y).
std::array<double, 2> Apply(const FrameTransform& transform, double x, double y);

// How far apart two transforms put the points of a 16 × 16 grid over a picture
// of that size, on average, in pixels.
double MeanResidual(const FrameTransform& found, const FrameTransform& truth, int width, int height);

}  // namespace ombrix::test
