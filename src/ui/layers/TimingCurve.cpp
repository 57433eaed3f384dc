// SPDX-License-Identifier: MIT
#include "TimingCurve.h"

#include <cmath>

namespace {

// Turns elapsed time into animation progress. The curve gives x (time) and y (progress) for a
// parameter s, so valueAt() first searches for the s whose x is t, using bezier() and its
// derivative bezierSlope(), and then returns y at that s.
double bezier(double a, double b, double s) {
    // Control points 0, a, b, 1.
    double inv = 1.0 - s;
    return 3 * inv * inv * s * a + 3 * inv * s * s * b + s * s * s;
}

double bezierSlope(double a, double b, double s) {
    double inv = 1.0 - s;
    return 3 * inv * inv * a + 6 * inv * s * (b - a) + 3 * s * s * (1.0 - b);
}

} // namespace

double TimingCurve::valueAt(double t) const {
    // Written as a negation so that NaN also gives 0.
    if (!(t > 0.0))
        return 0.0;
    if (t >= 1.0)
        return 1.0;
    // Solve x(s) = t: Newton steps, then bisection if the slope is too flat.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        double err = bezier(m_x1, m_x2, s) - t;
        if (std::fabs(err) < 1e-7)
            return bezier(m_y1, m_y2, s);
        double slope = bezierSlope(m_x1, m_x2, s);
        if (std::fabs(slope) < 1e-6)
            break;
        s -= err / slope;
    }
    // Halving relies on x rising with s, which holds when both x control values lie in [0, 1].
    double lo = 0.0, hi = 1.0;
    s = t;
    for (int i = 0; i < 60; ++i) {
        double x = bezier(m_x1, m_x2, s);
        if (std::fabs(x - t) < 1e-9)
            break;
        if (x < t)
            lo = s;
        else
            hi = s;
        s = (lo + hi) / 2;
    }
    return bezier(m_y1, m_y2, s);
}
