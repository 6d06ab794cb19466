// ecc_align: OpenCV's enhanced correlation coefficient alone, the reference
// bench/align-compare holds our registration to. Each grey frame (binary PGM)
// is registered to the first with a Euclidean motion (a shift and a turn),
// from no motion at the coarsest level of a pyramid down to half resolution
// (--finish half) or full resolution (--finish full). Prints, for each frame
// after the first, its name and the nine coefficients of the homography that
// takes a pixel of the first frame to where it lies in the frame, or its name
// and "failed" with OpenCV's reason.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

cv::Mat ReadPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int most = 0;
    in >> magic >> width >> height >> most;
    in.get();
    if (!in || magic != "P5" || most != 255 || width <= 0 || height <= 0)
        throw std::runtime_error(path + ": not a binary 8-bit PGM file");
    cv::Mat grey(height, width, CV_8U);
    in.read(reinterpret_cast<char*>(grey.data), static_cast<std::streamsize>(width) * height);
    if (!in)
        throw std::runtime_error(path + ": cut short");
    cv::Mat real;
    grey.convertTo(real, CV_32F);
    return real;
}

// Levels down to about 160 pixels on the longer side, the first being the
// finest.
std::vector<cv::Mat> Pyramid(const cv::Mat& image, int finest) {
    std::vector<cv::Mat> levels{image};
    while (std::max(levels.back().cols, levels.back().rows) / 2 >= 160) {
        cv::Mat smaller;
        cv::pyrDown(levels.back(), smaller);
        levels.push_back(smaller);
    }
    levels.erase(levels.begin(), levels.begin() + std::min<std::ptrdiff_t>(finest, std::ssize(levels) - 1));
    return levels;
}

// A motion found at one level for the level twice as fine: pyrDown puts a
// coarse pixel x at the fine 2x + 0.5, so the shift doubles and takes what
// the turn does to that half pixel.
cv::Mat Finer(const cv::Mat& warp) {
    cv::Mat finer = warp.clone();
    for (int row = 0; row < 2; ++row)
        finer.at<float>(row, 2) =
            2 * warp.at<float>(row, 2) + 0.5f - 0.5f * (warp.at<float>(row, 0) + warp.at<float>(row, 1));
    return finer;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> frames;
    int finest = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--finish" && i + 1 < argc) {
            const std::string finish = argv[++i];
            if (finish != "half" && finish != "full") {
                std::fprintf(stderr, "--finish takes half or full\n");
                return 2;
            }
            finest = finish == "half" ? 1 : 0;
        } else {
            frames.push_back(argument);
        }
    }
    if (frames.size() < 2) {
        std::fprintf(stderr, "usage: ecc_align [--finish half|full] REFERENCE.pgm FRAME.pgm...\n");
        return 2;
    }
    try {
        const std::vector<cv::Mat> reference = Pyramid(ReadPgm(frames[0]), finest);
        const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-5);
        for (std::size_t f = 1; f < frames.size(); ++f) {
            const std::string name = std::filesystem::path(frames[f]).stem().string() + ".png";
            const std::vector<cv::Mat> frame = Pyramid(ReadPgm(frames[f]), finest);
            cv::Mat warp = cv::Mat::eye(2, 3, CV_32F);
            try {
                for (std::size_t level = reference.size(); level-- > 0;) {
                    cv::findTransformECC(reference[level], frame[level], warp, cv::MOTION_EUCLIDEAN, criteria,
                                         cv::noArray(), 5);
                    if (level > 0)
                        warp = Finer(warp);
                }
                for (int n = 0; n < finest; ++n)
                    warp = Finer(warp);
                std::printf("%s %.12g %.12g %.12g %.12g %.12g %.12g 0 0 1\n", name.c_str(), warp.at<float>(0, 0),
                            warp.at<float>(0, 1), warp.at<float>(0, 2), warp.at<float>(1, 0), warp.at<float>(1, 1),
                            warp.at<float>(1, 2));
            } catch (const cv::Exception& error) {
                std::printf("%s failed %s\n", name.c_str(), error.err.c_str());
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ecc_align: %s\n", error.what());
        return 1;
    }
    return 0;
}
