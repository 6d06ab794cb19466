#pragma once

#include <stdexcept>

namespace ombrix {

// The one error that reading, writing and averaging pictures throw: a picture
// that cannot be read, written or held in memory. The message names the file
// (where there is one) and the reason.
class BitmapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of the storage a run keeps for itself (its scratch file), not of
// any picture: no picture is to blame, and the run cannot go on.
class StorageError : public BitmapError {
public:
    using BitmapError::BitmapError;
};

}  // namespace ombrix
