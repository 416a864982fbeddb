// Point and 2x2 matrix types of the lens model mathematics.
#ifndef LENS_MODEL_BRAX_TYPES_H
#define LENS_MODEL_BRAX_TYPES_H

namespace brax {

// A point or vector of two doubles, x then y.
struct vec2d {
  double x;
  double y;

  vec2d() : x(0.0), y(0.0) {}
  vec2d(double x_value, double y_value) : x(x_value), y(y_value) {}
};

// A 2x2 matrix of doubles. m(i, j) is row i, column j; for a Jacobian of a map from points to
// points, element (i, j) is d out_i / d in_j, with index 0 for x and 1 for y. So m(0, 1) is the
// derivative of the x component of the result by the y component of the argument.
struct mat2d {
  double m[2][2];

  mat2d() : m{{0.0, 0.0}, {0.0, 0.0}} {}
  mat2d(double m00, double m01, double m10, double m11) : m{{m00, m01}, {m10, m11}} {}

  double& operator()(int i, int j) { return m[i][j]; }
  double operator()(int i, int j) const { return m[i][j]; }
};

}  // namespace brax

#endif  // LENS_MODEL_BRAX_TYPES_H
