// mi_spline: a smooth curve through control values evenly spaced over [0, 1].
//
// The curve is a uniform Catmull-Rom spline: with n control values c[0..n-1]
// at t = k / (n - 1), segment i (between c[i] and c[i+1]) is the cubic
//
//   0.5 * (2 p1 + (p2 - p0) f + (2 p0 - 5 p1 + 4 p2 - p3) f^2
//          + (3 p1 - p0 - 3 p2 + p3) f^3)
//
// with p0..p3 = c[i-1], c[i], c[i+1], c[i+2] and f the position within the
// segment. At the ends the missing neighbour repeats the end value (clamped
// ends). The curve passes through every control value, is continuous with a
// continuous slope, and may overshoot slightly between values that change
// direction. t is clamped to [0, 1]; a NaN t reads as 0. One control value
// gives that value everywhere; none (or a null array) gives 0.
#include <cmath>

#include "frame/host_interface.h"

extern "C" float mi_spline(float t, int n, const float* control) {
  if (n <= 0 || !control) return 0.0f;
  if (n == 1) return control[0];
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  const double x = static_cast<double>(t) * (n - 1);
  int i = static_cast<int>(std::floor(x));
  if (i > n - 2) i = n - 2;
  const double f = x - i;
  const double p0 = control[i > 0 ? i - 1 : 0];
  const double p1 = control[i];
  const double p2 = control[i + 1];
  const double p3 = control[i + 2 < n ? i + 2 : n - 1];
  const double v = 0.5 * (2.0 * p1 + (p2 - p0) * f + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * f * f +
                          (3.0 * p1 - p0 - 3.0 * p2 + p3) * f * f * f);
  return static_cast<float>(v);
}
