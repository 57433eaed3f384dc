// SPDX-License-Identifier: MIT
// A cubic Bezier timing function from (0,0) to (1,1), as used for implicit
// layer animations: maps elapsed fraction to progress fraction. A value type.
#pragma once

class TimingCurve {
public:
    constexpr TimingCurve(double x1, double y1, double x2, double y2)
        : m_x1(x1), m_y1(y1), m_x2(x2), m_y2(y2) {}

    static TimingCurve linear() { return {0.0, 0.0, 1.0, 1.0}; }
    static TimingCurve easeIn() { return {0.42, 0.0, 1.0, 1.0}; }
    static TimingCurve easeOut() { return {0.0, 0.0, 0.58, 1.0}; }
    static TimingCurve easeInEaseOut() { return {0.42, 0.0, 0.58, 1.0}; }
    // The curve of implicit animations.
    static TimingCurve defaultCurve() { return {0.25, 0.1, 0.25, 1.0}; }

    // t outside [0, 1] is clamped.
    double valueAt(double t) const;

private:
    double m_x1, m_y1, m_x2, m_y2;
};
