// Long randomised runs are shortened where the suite runs slowly (under
// qemu-arm): BOARD_TEST_SCALE (0 < scale <= 1, default 1) multiplies their
// simulated length or size.
#pragma once

#include <cstdlib>

namespace testing_support {

inline double testScale()
{
    const char* text = std::getenv("BOARD_TEST_SCALE");
    if (text == nullptr)
        return 1.0;
    double scale = std::atof(text);
    return scale > 0.0 && scale <= 1.0 ? scale : 1.0;
}

template <typename T> T scaled(T full)
{
    T value = static_cast<T>(static_cast<double>(full) * testScale());
    return value > 0 ? value : 1;
}

} // namespace testing_support
