// Abstract interface through which a host drives one lens distortion model.
//
// A model plug-in is created with `new` on its concrete class and destroyed with `delete` through a
// pointer to vorx_ld_plugin. The host then, in this order: optionally enumerates the parameters,
// sets values by identifier, calls initialize_parameters() once after the last change, and maps any
// number of points with undistort()/distort(). Mapping calls may overlap on several threads;
// everything else happens on one thread with no mapping in progress.
//
// Conventions shared by every operation:
// - The result is true when the operation was carried out, false when the plug-in does not know the
//   identifier or does not support the operation. A false result leaves the outputs as they were,
//   except for the defaults below that store a zero before refusing.
// - Identifiers are zero-terminated 8-bit strings, matched exactly and case-sensitively.
// - Texts are copied with their terminating zero into a caller-owned buffer whose size is not
// passed;
//   callers pass at least 1,000 bytes (the longest text of the classic model is 21 bytes).
// - Points are unit image coordinates: 0..1 across the filmback's width (x) and height (y).
// - Nothing throws; numerical trouble shows as non-finite results.
//
// The declaration order of the virtual operations is part of the interface.
#ifndef LENS_MODEL_VORX_LD_PLUGIN_H
#define LENS_MODEL_VORX_LD_PLUGIN_H

// Parameter type codes. 1 and 5 both carry a double: 1 marks a lens parameter, 5 a coefficient of
// the distortion model itself.
enum {
  param_type_double = 1,
  param_type_int = 2,
  param_type_coefficient = 5,
};

class vorx_ld_plugin {
 public:
  virtual ~vorx_ld_plugin() {}

  // Writes the model's display name into `name`.
  virtual bool get_model_name(char* name) = 0;
  // Number of the model's own parameters (the lens parameters are not counted).
  virtual bool get_num_parameters(int& n) = 0;
  // Writes the identifier of model parameter i into `identifier`.
  virtual bool get_parameter_name(int i, char* identifier) = 0;
  // Type code of any accepted identifier, lens parameters included.
  virtual bool get_parameter_type(const char* identifier, int& ptype) = 0;

  // Defaults. The two byte-sized kinds are bool and char; no model of this system has parameters of
  // those kinds, nor of the integer kind, so the interface answers with a zero and false.
  virtual bool get_parameter_default_value(const char* /*identifier*/, bool& v) {
    v = false;
    return false;
  }
  virtual bool get_parameter_default_value(const char* /*identifier*/, int& v) {
    v = 0;
    return false;
  }
  virtual bool get_parameter_default_value(const char* /*identifier*/, char& v) {
    v = '\0';
    return false;
  }
  virtual bool get_parameter_default_value(const char* identifier, double& v) = 0;
  // Bounds of a double parameter, lower first.
  virtual bool get_parameter_range(const char* identifier, double& lower, double& upper) = 0;

  // Setters by identifier. Mapping results are defined only after initialize_parameters() has been
  // called following the last change.
  virtual bool set_parameter_value(const char* /*identifier*/, bool /*v*/) { return false; }
  virtual bool set_parameter_value(const char* /*identifier*/, int /*v*/) { return false; }
  virtual bool set_parameter_value(const char* /*identifier*/, char /*v*/) { return false; }
  virtual bool set_parameter_value(const char* identifier, double v) = 0;

  // Recomputes everything the plug-in derives from the parameter values.
  virtual bool initialize_parameters() = 0;

  // Distorted (x0, y0) -> undistorted (x1, y1), by evaluating the model.
  virtual bool undistort(double x0, double y0, double& x1, double& y1) = 0;
  // Undistorted (x0, y0) -> distorted (x1, y1), by numerical inversion from the guess
  // (x1_start, y1_start). A model without use for a guess inverts as the plain form does.
  virtual bool distort(double x0, double y0, double x1_start, double y1_start, double& x1,
                       double& y1) {
    (void)x1_start;
    (void)y1_start;
    return distort(x0, y0, x1, y1);
  }
  // Undistorted (x0, y0) -> distorted (x1, y1); the plug-in finds its own starting point.
  virtual bool distort(double x0, double y0, double& x1, double& y1) = 0;

  // Derivatives of the model by its parameters at a point; not offered unless overridden.
  virtual bool provides_parameter_derivatives() { return false; }
  virtual bool get_parameter_derivatives(double /*x0*/, double /*y0*/, int /*n*/,
                                         double* /*derivatives*/) {
    return false;
  }
};

#endif  // LENS_MODEL_VORX_LD_PLUGIN_H
